/*
 * Compiles the --jq program into the context and prints its results; UseJqFilter must come first,
 * as PrintFiltered dereferences ctx.jq.
 */
#include "cmd/engine/jq_output.h"

#include <ostream>

#include "cli/command.h"
#include "cmd/engine/output.h"
#include "util/utf8.h"

namespace kelbar::cmd {

void PrintFiltered(Context& ctx, std::string_view json) {
  jq::RunResult run = ctx.jq->Run(json);
  for (const auto& o : run.outputs) {
    // A string is the server's text: on a terminal it passes the text filter.
    if (o.isString && ctx.io.outTerminal) {
      ctx.io.out << utf8::TerminalSafe(o.text) << "\n";
    } else {
      ctx.io.out << o.text << "\n";
    }
  }
  // Flushed before the error line, so results come first when both streams share a terminal.
  ctx.io.out.flush();
  if (run.error) ErrorLine(ctx, run.error->message);
}

void UseJqFilter(Context& ctx, cli::Command& cmd, std::string_view program) {
  auto filter = jq::Filter::Compile(program);
  if (!filter) ErrorLine(ctx, filter.error().message);
  ctx.jq = std::move(*filter);
  // A "json" flag of another type is left alone.
  if (cli::Flag* json = cmd.FindFlag("json"); json && json->type == cli::FlagType::Bool) {
    (void)json->set("true");
  }
}

}  // namespace kelbar::cmd

#include "cmd/engine/jq_output.h"

#include <ostream>

#include "cli/command.h"
#include "cmd/engine/output.h"
#include "json/json_index.h"
#include "json/json_text.h"
#include "util/atomic_file.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace kelbar::cmd {

namespace {

// Runs the filter with each result handed to write; ends the run on an
// error (its line) or a halt (jq's message and status).
void RunFilter(Context& ctx, std::string_view json, const jq::Emit& write) {
  jq::RunEnd end = ctx.jq->Run(json, write);
  ctx.io.out.flush();
  if (end.halt) {
    ctx.io.err << end.halt->message;
    ctx.io.err.flush();
    ExitRun(end.halt->status);
  }
  if (end.error) ErrorLine(ctx, end.error->message);
}

}  // namespace

bool PrintsJson(cli::Command& cmd) {
  if (cmd.printsJson) return *cmd.printsJson;
  const cli::Flag* json = cmd.Flags().Lookup("json");
  return json != nullptr && json->type == cli::FlagType::Bool;
}

void CheckJqFilter(Context& ctx, cli::Command& cmd, std::string_view program) {
  if (!PrintsJson(cmd)) ErrorLine(ctx, kJqNeedsJson);
  auto filter = jq::Filter::Compile(program);
  if (!filter) ErrorLine(ctx, filter.error().message);
  ctx.jq = std::move(*filter);
  if (cli::Flag* json = cmd.FindFlag("json"); json && json->type == cli::FlagType::Bool) {
    (void)json->set("true");
  }
}

void PrintFiltered(Context& ctx, std::string_view json) {
  // On a terminal each result shows as it comes; to a pipe they go on in
  // blocks, as jq writes them, and a reader that has gone ends the run.
  RunFilter(ctx, json, [&ctx](const jq::Output& o) {
    // A string is the server's text: on a terminal it passes the text filter.
    if (o.isString && ctx.io.outTerminal) {
      ctx.io.out << utf8::TerminalSafe(o.text) << "\n";
    } else {
      ctx.io.out << o.text << "\n";
    }
    if (ctx.io.outTerminal) ctx.io.out.flush();
    return static_cast<bool>(ctx.io.out);
  });
}

void PrintFilteredData(Context& ctx, std::string&& data) {
  if (data.empty()) return PrintFiltered(ctx, "null");
  // Checked with the text index, as Parse would read it, without decoding.
  {
    std::string sanitized;
    std::string_view text = data;
    if (!utf8::IsValid(text)) text = sanitized = utf8::Sanitize(text);
    if (jsonfmt::TextIndex::Of(text)) return PrintFiltered(ctx, data);
  }
  std::string asString = jsonfmt::Compact(nlohmann::json(utf8::Sanitize(data)));
  std::string().swap(data);
  PrintFiltered(ctx, asString);
}

void SaveFiltered(Context& ctx, std::string_view json, const std::string& path) {
  if (auto r = fs::MkdirAll(fs::DirName(path), 0755); !r) {
    ErrorLine(ctx, "创建目录失败: " + r.error().message);
  }
  fs::AtomicFile file;
  if (auto r = file.Open(path, {.mode = 0644}); !r) {
    ErrorLine(ctx, "写入文件失败: " + r.error().message);
  }
  Status written;
  RunFilter(ctx, json, [&](const jq::Output& o) {
    written = file.Write(std::string(o.text) + "\n");
    return written.has_value();
  });
  if (!written) ErrorLine(ctx, "写入文件失败: " + written.error().message);
  if (auto r = file.Commit(); !r) ErrorLine(ctx, "写入文件失败: " + r.error().message);
  SuccessLine(ctx, "输出已保存到: " + path);
}

void WriteJsonOutput(Context& ctx, std::string_view json, const std::string& path) {
  if (!ctx.jq) return WriteOutput(ctx, json, path);
  if (!path.empty()) return SaveFiltered(ctx, json, path);
  PrintFiltered(ctx, json);
}

}  // namespace kelbar::cmd

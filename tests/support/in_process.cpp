#include "support/in_process.h"

#include <sstream>

#include "cmd/engine/root.h"
#include "support/process.h"
#include "util/env.h"

namespace kelbar::testing {

RunResult RunInProcess(const TempHome& home, const std::vector<std::string>& args,
                       const RunOptions& opts, Clock* clock,
                       const std::function<void(cli::Command&, cmd::Context&)>& extend) {
  MapEnv env(KelbarProcess(home, args, opts).env);
  std::ostringstream out, err;
  std::istringstream in(opts.stdinText);
  cmd::IO io{out, err, in};
  io.clock = clock;
  io.outTerminal = opts.outTerminal;
  io.errTerminal = opts.errTerminal;
  RunResult r;
  r.status = cmd::Execute(args, io, env, extend);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace kelbar::testing

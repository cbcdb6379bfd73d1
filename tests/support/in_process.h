// Runs a command line in the test process through cmd::Execute, with the
// same environment a child process would get (see KelbarProcess) and string
// streams for its input and output: fast, and nothing of one run stays for
// the next. The working directory is the test process's own, so commands
// that write files are given explicit paths.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/engine/context.h"
#include "support/run_kelbar.h"
#include "util/clock.h"

namespace kelbar::testing {

// extend: adds commands to the tree before the run (made-up tables).
RunResult RunInProcess(const TempHome& home, const std::vector<std::string>& args,
                       const RunOptions& opts = {}, Clock* clock = nullptr,
                       const std::function<void(cli::Command&, cmd::Context&)>& extend = nullptr);

}  // namespace kelbar::testing

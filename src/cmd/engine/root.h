// The root command, its global options and pre-run, and the registration of
// every command group from the registry.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/engine/context.h"

namespace kelbar::cmd {

extern const char* const Version;
extern const char* const GitCommit;
extern const char* const BuildDate;

// The one command of the root that is no group: kelbar api <path>.
void RegisterApiCmd(cli::Command& root, Context& ctx);

// KELBAR_DEBUG set (and not "0" or "false"): the HTTP trace is on.
bool DebugFromEnv(const Env& env);

// The command tree around ctx: the root with its own commands, and every
// group known by name, built when looked up.
std::unique_ptr<cli::Command> NewRootCommand(Context& ctx);

// Runs one command line; returns the process exit status.
int Execute(const std::vector<std::string>& argv, IO& io, const Env& env);
// The same with commands added to the tree first (tests of made-up tables).
int Execute(const std::vector<std::string>& argv, IO& io, const Env& env,
            const std::function<void(cli::Command&, Context&)>& extend);

}  // namespace kelbar::cmd

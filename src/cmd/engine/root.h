// The root command, its global options and pre-run, and the registration of
// every command group.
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

// Group registration: each builds its group with all subcommands and adds it
// to the root.
void RegisterUserCmd(cli::Command& root, Context& ctx);
void RegisterPatientCmd(cli::Command& root, Context& ctx);
void RegisterConfigCmd(cli::Command& root, Context& ctx);
void RegisterImportCmd(cli::Command& root, Context& ctx);
void RegisterApiCmd(cli::Command& root, Context& ctx);

// KELBAR_DEBUG set (and not "0" or "false"): the HTTP trace is on.
bool DebugFromEnv(const Env& env);

// Builds the whole command tree around ctx.
std::unique_ptr<cli::Command> NewRootCommand(Context& ctx);

// Runs one command line; returns the process exit status.
int Execute(const std::vector<std::string>& argv, IO& io, const Env& env);
// The same with commands added to the tree first (tests of made-up tables).
int Execute(const std::vector<std::string>& argv, IO& io, const Env& env,
            const std::function<void(cli::Command&, Context&)>& extend);

}  // namespace kelbar::cmd

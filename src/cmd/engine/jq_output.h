// JSON output through the run's --jq filter: strings raw, other values as
// compact JSON, one result a line, each written as the filter produces it.
// Whether a command prints JSON at all is declared on the command
// (cli::Command::printsJson, or its --json switch) and checked here once,
// before anything is sent: --jq is applied or refused, never ignored.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.h"
#include "cmd/engine/context.h"

namespace kelbar::cmd {

// The error line of --jq on a command that prints no JSON.
inline constexpr const char* kJqNeedsJson = "--jq 需要 JSON 输出: 该命令不输出 JSON";

// Whether cmd prints JSON: it says so, or it has a --json switch.
bool PrintsJson(cli::Command& cmd);

// Runs before the argument rule of every command: with --jq given, refuses
// a command that prints no JSON, else compiles the program into ctx (an
// error line when it does not compile) and switches the command's --json
// on, since the filter works on JSON.
void CheckJqFilter(Context& ctx, cli::Command& cmd, std::string_view program);

// Prints the results of the filter on one JSON text as they come; a failing
// program ends the run with its error line after the results it gave, a
// halting one with its own message and status.
void PrintFiltered(Context& ctx, std::string_view json);

// The same for a reply's data, read where it lies: absent is null, text
// that is not JSON is a string.
void PrintFilteredData(Context& ctx, std::string&& data);

// Writes the results of the filter on json to the file at path (each a
// line, replaced whole once complete), then the saved line.
void SaveFiltered(Context& ctx, std::string_view json, const std::string& path);

// WriteOutput of a JSON text (to stdout, or to path when given), through
// the filter under --jq.
void WriteJsonOutput(Context& ctx, std::string_view json, const std::string& path);

}  // namespace kelbar::cmd

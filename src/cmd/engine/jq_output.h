// JSON output through the run's --jq filter: strings raw, other values as
// compact JSON, one result a line.
#pragma once

#include <string_view>

#include "cli/command.h"
#include "cmd/engine/context.h"

namespace kelbar::cmd {

// Prints the results of the filter on one JSON text; a failing program ends
// the run with its error line after the results it gave.
void PrintFiltered(Context& ctx, std::string_view json);

// Compiles --jq into ctx (an error line before any request when it does not
// compile); when the command has a --json flag, it is switched on, since the
// filter works on JSON.
void UseJqFilter(Context& ctx, cli::Command& cmd, std::string_view program);

}  // namespace kelbar::cmd

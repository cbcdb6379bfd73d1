// Interactive prompts: one line from standard input, or a secret read without
// echo when standard input is a terminal.
#pragma once

#include <string>
#include <string_view>

#include "cmd/engine/context.h"

namespace kelbar::cmd {

// Prints prompt on standard output (no line feed) and reads one line from
// ctx.io.in without its surrounding white space, ASCII and Unicode (no-break
// space, ideographic space, ...). End of input counts as an empty line.
std::string PromptLine(Context& ctx, std::string_view prompt);

// As PromptLine, but when standard input is a terminal the typed characters
// are not echoed. The echo comes back on every way out: a normal return, an
// exception, and SIGINT/SIGTERM/SIGHUP/SIGQUIT (the handler restores the
// terminal and re-raises the signal with its previous disposition).
std::string PromptSecret(Context& ctx, std::string_view prompt);

}  // namespace kelbar::cmd

// The hidden "__man" command, which writes the manual pages of the live
// command tree (the build runs it, as it runs "completion" for the shell
// completion files).
#pragma once

#include "cli/command.h"
#include "cli/man.h"
#include "cmd/engine/context.h"

namespace kelbar::cmd {

// What kelbar's root page says beyond the tree: environment, files and exit
// status, and the sandbox page among the related pages.
cli::ManInfo KelbarManInfo();

// __man DIR [NAME HELP-FILE]...: writes DIR/kelbar.1 and one
// DIR/kelbar-GROUP.1 per group, then for each NAME and HELP-FILE the page
// DIR/NAME.1 made from that program's help text.
void RegisterManCmd(cli::Command& root, Context& ctx);

}  // namespace kelbar::cmd

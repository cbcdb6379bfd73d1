// The commands of the sop group, split by kind; SopTable registers them in
// the order users know from the help.
#pragma once

#include "cli/command.h"
#include "cmd/engine/context.h"

namespace kelbar::cmd::sop {

// Reading: windows, list.
void AddWindows(cli::Command& g, Context& ctx);
void AddList(cli::Command& g, Context& ctx);
// One SOP and writing: get, save.
void AddGet(cli::Command& g, Context& ctx);
void AddSave(cli::Command& g, Context& ctx);
// State changes: publish, unpublish, delete.
void AddStateCommands(cli::Command& g, Context& ctx);

}  // namespace kelbar::cmd::sop

// Default output names built from what the user typed (an id, a format):
// they stay in the current directory. An explicit -o path is the user's
// own choice and is never checked here.
#pragma once

#include <string>

#include "cmd/engine/context.h"

namespace kelbar::cmd {

// built when it names one file of the current directory (a leading "./"
// allowed); otherwise the error line, before any request, and status 1.
const std::string& CheckedDefaultName(Context& ctx, const std::string& built);

}  // namespace kelbar::cmd

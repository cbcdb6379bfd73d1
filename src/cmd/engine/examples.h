// Where the examples shown at the end of each command's help are kept: one
// table for every group, so that the suite can run each of them.
#pragma once

#include <string_view>
#include <vector>

#include "cli/command.h"

namespace kelbar::cmd {

// The examples of "kelbar <group> <name>", or nullptr when it has none.
const std::vector<cli::Example>* ExamplesOf(std::string_view group, std::string_view name);

}  // namespace kelbar::cmd

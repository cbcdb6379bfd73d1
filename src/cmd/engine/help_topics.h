// The texts that no single command's help holds: the environment, the files,
// the exit statuses, the output forms and the import layout. `kelbar help
// TOPIC` shows each; the manual pages are made from the same entries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"

namespace kelbar::cmd {

// A name (a variable, a path, a status) and what it means.
using TopicEntries = std::vector<std::pair<std::string, std::string>>;

const TopicEntries& EnvironmentEntries();
const TopicEntries& FileEntries();
const TopicEntries& ExitStatusEntries();

// environment, exit-codes, output, import.
std::vector<cli::HelpTopic> HelpTopics();

}  // namespace kelbar::cmd

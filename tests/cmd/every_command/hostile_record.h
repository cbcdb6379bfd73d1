// A record from a hostile server: the given text in every member that some
// renderer reads, and the same record again under every member that holds
// a list of records, so each table, tree and line of every command shows it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kelbar::testing {

// Every member name the renderers read, each holding text.
nlohmann::json HostileRecord(const std::string& text);
// HostileRecord with a list of itself under each list member (records,
// list, rows, items, data, children, ...).
nlohmann::json HostileNested(const std::string& text);

}  // namespace kelbar::testing

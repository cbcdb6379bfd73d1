/*
 * Merges the per-group tables of command lines and expected requests into one map sorted by "group
 * command", from which the group names and a single group's rows are read.
 */
#include "cmd/every_command/row_cases.h"

namespace kelbar::cmd::row::samples {

const std::multimap<std::string, RowCase>& AllRowCases() {
  static const std::multimap<std::string, RowCase> cases = [] {
    std::multimap<std::string, RowCase> all;
    const RowCases* lists[] = {
        &ExamineRowCases(),  &GtdbRowCases(),       &TaskRowCases(),  &EformRowCases(),
        &BigQueryRowCases(), &QueueRowCases(),      &EventRowCases(), &ScaleRowCases(),
        &FollowRowCases(),   &MediaRowCases(),      &CdaRowCases(),   &AnnotateRowCases(),
        &ImagingRowCases(),  &ExperimentRowCases(), &InferRowCases(),
    };
    // Rows with equal keys stay in table order, because a multimap inserts each at the end of its
    // equal range.
    for (const RowCases* list : lists) all.insert(list->begin(), list->end());
    return all;
  }();
  return cases;
}

std::vector<std::string> RowCaseGroups() {
  std::vector<std::string> groups;
  for (const auto& [key, c] : AllRowCases()) {
    std::string group = key.substr(0, key.find(' '));
    // Sorted keys put a group's rows side by side, so comparing with the last name is enough.
    if (groups.empty() || groups.back() != group) groups.push_back(group);
  }
  return groups;
}

RowCases RowCasesOf(const std::string& group) {
  RowCases out;
  for (const auto& [key, c] : AllRowCases()) {
    if (key.substr(0, key.find(' ')) == group) out.emplace_back(key, c);
  }
  return out;
}

}  // namespace kelbar::cmd::row::samples

/*
 * Merges the row cases of fifteen command groups into one multimap, built on the first call and
 * shared by later ones. Cases with equal keys are all kept, where a map would drop the later ones.
 */
#include "cmd/row_cases.h"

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
    for (const RowCases* list : lists) all.insert(list->begin(), list->end());
    return all;
  }();
  return cases;
}

}  // namespace kelbar::cmd::row::samples

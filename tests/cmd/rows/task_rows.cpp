/*
 * Supplies the single "task list" case, where the space in "M 1" becomes %20.
 */
#include "cmd/row_cases.h"

namespace kelbar::cmd::thin::rows {

const RowCases& TaskRowCases() {
  static const RowCases cases = {
      {"task list",
       {{"list", "M 1"}, "GET", "/api/v1/webconsole/project/pybridge/tasks/M%201", {}}},
  };
  return cases;
}

}  // namespace kelbar::cmd::thin::rows

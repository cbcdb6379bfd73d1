/*
 * Tabulates the task list command, with a plain module id and one whose space must be encoded as
 * %20.
 */
#include "cmd/every_command/row_cases.h"

namespace kelbar::cmd::row::samples {

const RowCases& TaskRowCases() {
  static const RowCases cases = {
      {"task list", {{"list", "M1"}, "GET", "/api/v1/webconsole/project/pybridge/tasks/M1", {}}},
      {"task list",
       {{"list", "M 1"}, "GET", "/api/v1/webconsole/project/pybridge/tasks/M%201", {}}},
  };
  return cases;
}

}  // namespace kelbar::cmd::row::samples

/*
 * Tabulates the follow command lines with the request expected of each.
 */
#include "cmd/every_command/row_cases.h"

namespace kelbar::cmd::row::samples {

// Listing is a POST without a body, while the exports are GET, so the method cannot be inferred
// from whether a command changes data.
const RowCases& FollowRowCases() {
  static const std::string f = "/api/v1/webconsole/follow";
  // The create rows expect all three body keys, with empty strings for flags not given. The save
  // row expects the {json} object unchanged: the module and patient appear only in the path.
  static const RowCases cases = {
      {"follow list", {{"list", "M1", "P1"}, "POST", f + "/patient/follows/M1/P1", {}}},
      {"follow list", {{"list", "M1", "P 1"}, "POST", f + "/patient/follows/M1/P%201", {}}},
      {"follow create",
       {{"create", "M1", "P1"},
        "POST",
        f + "/add/solution/M1/P1",
        {},
        R"({"followDate":"","followType":"","title":""})"}},
      {"follow create",
       {{"create", "M1", "P1", "-t", "三月随访", "-d", "2024-05-01", "--type", "电话"},
        "POST",
        f + "/add/solution/M1/P1",
        {},
        R"({"followDate":"2024-05-01","followType":"电话","title":"三月随访"})"}},
      {"follow save",
       {{"save", "M1", "P1", "-f", "{json}"},
        "POST",
        f + "/save/solution/M1/P1",
        {},
        R"({"classCode":"c","name":"N"})"}},
      {"follow export", {{"export", "M1", "-o", "{out}"}, "GET", f + "/export/follows/M1", {}}},
      {"follow export", {{"export", "M/1", "-o", "{out}"}, "GET", f + "/export/follows/M%2F1", {}}},
  };
  return cases;
}

}  // namespace kelbar::cmd::row::samples

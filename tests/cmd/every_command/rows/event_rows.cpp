/*
 * Tabulates the event command lines, which are split between two base paths, with the request
 * expected of each.
 */
#include "cmd/every_command/row_cases.h"

namespace kelbar::cmd::row::samples {

// The death row takes the patient first and the module by flag, yet its path has the module first:
// P1 -m M1 gives M1/P1. The extra word after names leaves the request unchanged.
const RowCases& EventRowCases() {
  static const std::string e = "/api/v1/webconsole/events/badEvent";
  static const std::string d = "/api/v1/webconsole/death";
  // The add row expects patientIndex P9 from the command line to be merged into the object
  // supplied through {json}.
  static const RowCases cases = {
      {"event names", {{"names"}, "GET", d + "/event/names", {}}},
      {"event names", {{"names", "extra"}, "GET", d + "/event/names", {}}},
      {"event types", {{"types"}, "GET", d + "/event/types", {}}},
      {"event list", {{"list", "M1", "P1"}, "GET", e + "/patient/M1/P1", {}}},
      {"event list", {{"list", "M 1", "P/1"}, "GET", e + "/patient/M%201/P%2F1", {}}},
      {"event module", {{"module", "M1"}, "GET", e + "/module/M1", {}}},
      {"event count", {{"count", "M1"}, "GET", e + "/count/M1", {}}},
      {"event add",
       {{"add", "M1", "P9", "-f", "{json}"},
        "POST",
        e + "/save/M1",
        {},
        R"({"classCode":"c","name":"N","patientIndex":"P9"})"}},
      {"event delete", {{"delete", "M1", "E7"}, "DELETE", e + "/delete/M1/E7", {}}},
      {"event delete", {{"delete", "M1", "E/7"}, "DELETE", e + "/delete/M1/E%2F7", {}}},
      {"event death", {{"death", "P1", "-m", "M1"}, "GET", d + "/query/patient/M1/P1", {}}},
  };
  return cases;
}

}  // namespace kelbar::cmd::row::samples

/*
 * Tabulates the cda task command lines with the request expected of each, including the JSON body
 * where there is one.
 */
#include "cmd/every_command/row_cases.h"

namespace kelbar::cmd::row::samples {

// Reads are GET and every change is POST, delete included. A slash inside an id is encoded, so T/1
// becomes T%2F1.
const RowCases& CdaRowCases() {
  static const std::string c = "/api/v1/webconsole/cda";
  // The start rows expect both body keys even when no flag is given, with empty strings as values.
  // The keys stand in alphabetical order, so prompt precedes sessionId although the command line
  // gives --session first.
  static const RowCases cases = {
      {"cda tasks", {{"tasks"}, "GET", c + "/task/list", {}}},
      {"cda tasks", {{"tasks", "-s", "DONE"}, "GET", c + "/task/list", {{"status", "DONE"}}}},
      {"cda tasks",
       {{"tasks", "-m", "M1", "--status", "RUNNING"},
        "GET",
        c + "/task/list",
        {{"module", "M1"}, {"status", "RUNNING"}}}},
      {"cda task", {{"task", "M1", "T1"}, "GET", c + "/task/M1/T1", {}}},
      {"cda task", {{"task", "M1", "T/1"}, "GET", c + "/task/M1/T%2F1", {}}},
      {"cda task-documents",
       {{"task-documents", "M1", "T1"}, "GET", c + "/task/documents/M1/T1", {}}},
      {"cda start",
       {{"start", "M1", "T1"},
        "POST",
        c + "/task/start/M1/T1",
        {},
        R"({"prompt":"","sessionId":""})"}},
      {"cda start",
       {{"start", "M1", "T1", "--session", "S9", "--prompt", "按出院小结分类"},
        "POST",
        c + "/task/start/M1/T1",
        {},
        R"({"prompt":"按出院小结分类","sessionId":"S9"})"}},
      {"cda commit", {{"commit", "M1", "T1"}, "POST", c + "/result/M1/T1", {}}},
      {"cda cancel", {{"cancel", "M1", "T1"}, "POST", c + "/task/cancel/M1/T1", {}}},
      {"cda delete", {{"delete", "M1", "T1"}, "POST", c + "/task/delete/M1/T1", {}}},
      {"cda runmode",
       {{"runmode", "M1", "T1", "turbo"},
        "POST",
        c + "/task/runmode/M1/T1",
        {},
        R"({"runMode":"turbo"})"}},
  };
  return cases;
}

}  // namespace kelbar::cmd::row::samples

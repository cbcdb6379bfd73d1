/*
 * Tabulates the research queue command lines with the request expected of each.
 */
#include "cmd/every_command/row_cases.h"

namespace kelbar::cmd::row::samples {

// The patients filters travel in a POST body and are present even when empty, unlike the moduleId
// filter of list, which is a query parameter left out when not given.
const RowCases& QueueRowCases() {
  const std::string base = "/api/v1/webconsole/scientificResearchQueue";
  // The add rows put the module before the queue in the path, so 15 -m M/1 gives M%2F1/15. The
  // stray word in the second list row must not reach the request.
  static const RowCases cases = {
      {"queue list", {{"list"}, "GET", base + "/queues", {}}},
      {"queue list",
       {{"list", "ignored", "-m", "lung ca"}, "GET", base + "/queues", {{"moduleId", "lung ca"}}}},
      {"queue tags", {{"tags", "Q1"}, "GET", base + "/tags/Q1", {}}},
      {"queue tags", {{"tags", "Q 1"}, "GET", base + "/tags/Q%201", {}}},
      {"queue patients",
       {{"patients", "15"},
        "POST",
        base + "/patient/all/15",
        {},
        R"({"patientName":"","status":""})"}},
      {"queue patients",
       {{"patients", "15", "-n", "王", "-s", "入组"},
        "POST",
        base + "/patient/all/15",
        {},
        R"({"patientName":"王","status":"入组"})"}},
      {"queue add",
       {{"add", "15", "-m", "M1", "-i", "P1"},
        "POST",
        base + "/patient/add/M1/15",
        {},
        R"({"patientIndex":"P1","tagName":""})"}},
      {"queue add",
       {{"add", "15", "-m", "M/1", "-i", "P1", "-t", "试验组"},
        "POST",
        base + "/patient/add/M%2F1/15",
        {},
        R"({"patientIndex":"P1","tagName":"试验组"})"}},
      {"queue export", {{"export", "15", "-o", "{out}"}, "GET", base + "/export/patients/15", {}}},
  };
  return cases;
}

}  // namespace kelbar::cmd::row::samples

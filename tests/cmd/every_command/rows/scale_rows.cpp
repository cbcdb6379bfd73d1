/*
 * Tabulates the scale command lines with the request expected of each.
 */
#include "cmd/every_command/row_cases.h"

namespace kelbar::cmd::row::samples {

// The data command puts its id in the path, while data-get sends patient and scale as query
// parameters to the bare /data path.
const RowCases& ScaleRowCases() {
  static const std::string s = "/api/v1/webconsole/scale";
  // The data-save row expects both ids from the command line to be merged into the {json} object,
  // since its path names neither.
  static const RowCases cases = {
      {"scale categories", {{"categories"}, "GET", s + "/categories", {}}},
      {"scale list", {{"list"}, "GET", s + "/list", {}}},
      {"scale list", {{"list", "-c", "3"}, "GET", s + "/list", {{"categoryId", "3"}}}},
      {"scale list",
       {{"list", "-c", "3", "-t", "PHQ"},
        "GET",
        s + "/list",
        {{"categoryId", "3"}, {"scaleType", "PHQ"}}}},
      {"scale data", {{"data", "S1"}, "GET", s + "/data/S1", {}}},
      {"scale data", {{"data", "S/1"}, "GET", s + "/data/S%2F1", {}}},
      {"scale data-get",
       {{"data-get", "P1", "S1"}, "GET", s + "/data", {{"patientIndex", "P1"}, {"scaleId", "S1"}}}},
      {"scale data-get",
       {{"data-get", "P1", "S 1"},
        "GET",
        s + "/data",
        {{"patientIndex", "P1"}, {"scaleId", "S 1"}}}},
      {"scale data-save",
       {{"data-save", "P1", "S1", "-f", "{json}"},
        "POST",
        s + "/data/save",
        {},
        R"({"classCode":"c","name":"N","patientIndex":"P1","scaleId":"S1"})"}},
  };
  return cases;
}

}  // namespace kelbar::cmd::row::samples

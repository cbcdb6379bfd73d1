/*
 * Tabulates search, field and export command lines with the method, path and query parameters
 * expected of each.
 */
#include "cmd/every_command/row_cases.h"

namespace kelbar::cmd::row::samples {

// Ids are percent-encoded in the path, so "1/2" becomes 1%2F2 and stays one segment, while query
// values are listed decoded, as in "a b" and "N/2".
const RowCases& BigQueryRowCases() {
  const std::string base = "/api/v1/webconsole/search";
  // Built on the first call only. Without a limit flag the search row expects limit 10; the rows
  // giving 0 or -3 expect no limit parameter.
  static const RowCases cases = {
      {"bigquery search",
       {{"search", "M1", "年龄"},
        "GET",
        base + "/node/search/M1",
        {{"q", "年龄"}, {"limit", "10"}}}},
      {"bigquery search",
       {{"search", "M 1", "a b", "-n", "N/2", "-l", "0"},
        "GET",
        base + "/node/search/M%201",
        {{"q", "a b"}, {"nodeId", "N/2"}}}},
      {"bigquery search",
       {{"search", "M1", "x", "--limit", "-3"}, "GET", base + "/node/search/M1", {{"q", "x"}}}},
      {"bigquery filters", {{"filters", "M1"}, "GET", base + "/filters/M1", {}}},
      {"bigquery fields", {{"fields", "M1"}, "GET", base + "/fields/M1", {}}},
      {"bigquery fields",
       {{"fields", "M1", "-f", "F 9", "--json"},
        "GET",
        base + "/fields/M1",
        {{"filterId", "F 9"}}}},
      {"bigquery export", {{"export", "12", "-o", "{out}"}, "GET", base + "/export/12", {}}},
      {"bigquery export-custom",
       {{"export-custom", "12", "-o", "{out}"}, "GET", base + "/export/custom/12", {}}},
      {"bigquery export-records", {{"export-records", "M1"}, "GET", base + "/export/records/M1", {}}},
      {"bigquery export-records",
       {{"export-records", "1/2"}, "GET", base + "/export/records/1%2F2", {}}},
  };
  return cases;
}

}  // namespace kelbar::cmd::row::samples

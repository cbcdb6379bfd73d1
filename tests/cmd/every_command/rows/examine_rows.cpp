/*
 * Tabulates the examine command lines with the GET request expected of each.
 */
#include "cmd/every_command/row_cases.h"

namespace kelbar::cmd::row::samples {

// Module and patient ids go into the path, percent-encoded, so P/1 becomes P%2F1 and "M 1" becomes
// M%201. The type filters go into the query instead, and a filter that is not given is left out
// rather than sent empty: types alone has no mainType, and last without -t has no examineType.
const RowCases& ExamineRowCases() {
  // The detail row reverses its arguments: E1 -m M1 ends in M1/E1. The {out} word of the export
  // row affects only the local side, as the expected request carries no trace of it.
  static const RowCases cases = {
      {"examine types",
       {{"types"}, "GET", "/api/v1/webconsole/examination/list/examine_types", {}}},
      {"examine types",
       {{"types", "-m", "LAB"},
        "GET",
        "/api/v1/webconsole/examination/list/examine_types",
        {{"mainType", "LAB"}}}},
      {"examine items",
       {{"items", "--type", "T1"},
        "GET",
        "/api/v1/webconsole/examination/get/pub/examine/items",
        {{"examineTypeCode", "T1"}}}},
      {"examine days",
       {{"days", "M1", "P1"}, "GET", "/api/v1/webconsole/examination/examine_days/M1/P1", {}}},
      {"examine days",
       {{"days", "M1", "P/1"}, "GET", "/api/v1/webconsole/examination/examine_days/M1/P%2F1", {}}},
      {"examine list",
       {{"list", "M1", "P1"}, "GET", "/api/v1/webconsole/examination/patient/M1/P1", {}}},
      {"examine list",
       {{"list", "M 1", "P1"}, "GET", "/api/v1/webconsole/examination/patient/M%201/P1", {}}},
      {"examine last",
       {{"last", "M1", "P1"}, "GET", "/api/v1/webconsole/examination/last_examines/M1/P1", {}}},
      {"examine last",
       {{"last", "M1", "P1", "-t", "X"},
        "GET",
        "/api/v1/webconsole/examination/last_examines/M1/P1",
        {{"examineType", "X"}}}},
      {"examine detail",
       {{"detail", "E1", "-m", "M1"},
        "GET",
        "/api/v1/webconsole/examination/examination/M1/E1",
        {}}},
      {"examine compare",
       {{"compare", "M1", "P1"},
        "GET",
        "/api/v1/webconsole/examination/compare_examine/M1/P1",
        {}}},
      {"examine export",
       {{"export", "M1", "P1", "-o", "{out}"},
        "GET",
        "/api/v1/webconsole/examination/patient/export/excel/M1/P1",
        {}}},
  };
  return cases;
}

}  // namespace kelbar::cmd::row::samples

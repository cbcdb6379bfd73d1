/*
 * Tabulates the eform stage and form queries, whose arguments all travel in the path.
 */
#include "cmd/every_command/row_cases.h"

namespace kelbar::cmd::row::samples {

const RowCases& EformRowCases() {
  // Non-ASCII names are encoded byte by byte as UTF-8, so the two characters of 入院 become six %XX
  // groups, and a space becomes %20.
  static const RowCases cases = {
      {"eform stages", {{"stages", "M1"}, "GET", "/api/v1/webconsole/eform/stage/M1", {}}},
      {"eform stages", {{"stages", "M/1"}, "GET", "/api/v1/webconsole/eform/stage/M%2F1", {}}},
      {"eform list",
       {{"list", "M1", "入院"}, "GET", "/api/v1/webconsole/eform/stage/form/M1/%E5%85%A5%E9%99%A2", {}}},
      {"eform list",
       {{"list", "M1", "入院 阶段", "--json"},
        "GET",
        "/api/v1/webconsole/eform/stage/form/M1/%E5%85%A5%E9%99%A2%20%E9%98%B6%E6%AE%B5",
        {}}},
  };
  return cases;
}

}  // namespace kelbar::cmd::row::samples

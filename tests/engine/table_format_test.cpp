// --csv and --tsv: a command's one table as delimited text, read back by
// another program's reader (python3's csv module) and compared with the JSON
// of the same reply; the fields' rules by hand; the refusals before any
// request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/engine/table_writer.h"
#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "support/process.h"
#include "support/stub_server.h"

namespace kelbar::testing {
namespace {

using nlohmann::json;

const char* kList = "/api/v1/webconsole/examination/patient/M1/P1";

TEST(TableFormatTest, FieldsFollowTheirFormatsRules) {
  struct Case {
    std::string cell, csv, tsv;
  };
  const std::vector<Case> cases = {
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"a,b", "\"a,b\"", "a,b"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"two\nlines", "\"two\nlines\"", "two\\nlines"},
      {"cr\rhere", "\"cr\rhere\"", "cr\\rhere"},
      {"tab\there", "tab\there", "tab\\there"},
      {"back\\slash", "back\\slash", "back\\\\slash"},
      {"中文，逗号", "中文，逗号", "中文，逗号"},  // a full-width comma is no separator
      {" padded ", " padded ", " padded "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(cmd::CsvField(c.cell), c.csv);
    EXPECT_EQ(cmd::TsvField(c.cell), c.tsv);
  }
}

// Records whose cells hold a comma, quotes, a line feed, a tab, a
// backslash, Chinese text and an empty text.
const json kRecords = json::parse(R"([
  {"examineId": "E1", "examineName": "血常规, 全套", "examineDate": "2026-01-02"},
  {"examineId": "E\"2\"", "examineName": "第一行\n第二行", "examineDate": ""},
  {"examineId": "E3", "examineName": "a\tb\\c", "examineDate": "CT 检查"},
  {"examineId": "20260102", "examineName": "末行", "examineDate": "x"}
])");

// The cells of the JSON records as the table shows them.
json ExpectedRows(const json& records) {
  json rows = json::array({json::array({"ExamineID", "检查名称", "日期"})});
  for (const auto& r : records) {
    json row = json::array();
    for (const char* m : {"examineId", "examineName", "examineDate"}) {
      row.push_back(r[m].get<std::string>());
    }
    rows.push_back(row);
  }
  return rows;
}

// The file read back by python3: csv.reader for CSV (strict quoting), and
// for TSV lines split at LF, fields at tab, then \t \r \n \\ undone. Prints
// the rows as one JSON list.
constexpr const char* kReader = R"(
import csv, json, sys
mode, path = sys.argv[1], sys.argv[2]
with open(path, newline='', encoding='utf-8') as f:
    text = f.read()
if mode == 'csv':
    import io
    rows = list(csv.reader(io.StringIO(text, newline=''), strict=True))
else:
    assert text.endswith('\n')
    undo = {'t': '\t', 'r': '\r', 'n': '\n', '\\': '\\'}
    rows = []
    for line in text[:-1].split('\n'):
        cells = []
        for field in line.split('\t'):
            out, i = [], 0
            while i < len(field):
                if field[i] == '\\':
                    out.append(undo[field[i + 1]])
                    i += 2
                else:
                    out.append(field[i])
                    i += 1
            cells.append(''.join(out))
        rows.append(cells)
print(json.dumps(rows, ensure_ascii=False))
)";

json ReadBack(const TempHome& home, const std::string& mode, const std::string& text) {
  const std::string file = home.WriteFile("table." + mode, text);
  const std::string script = home.WriteFile("reader.py", kReader);
  ProcessSpec spec;
  spec.program = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  spec.args = {script, mode, file};
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  spec.cwd = home.Dir();
  spec.timeoutMs = 20000;
  RunResult r = RunProcess(spec);
  EXPECT_EQ(r.status, 0) << r.err;
  auto rows = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(rows.is_discarded()) << r.out;
  return rows;
}

TEST(TableFormatTest, CsvAndTsvReadBackAsTheJsonOfTheSameReply) {
  LoggedIn env;
  env.server.On("GET", kList, Envelope(kRecords));
  auto asJson = RunInProcess(env.home, {"examine", "list", "M1", "P1", "--json"});
  ASSERT_EQ(asJson.status, 0) << asJson.err;
  const json expected = ExpectedRows(json::parse(asJson.out));
  ASSERT_EQ(expected.size(), 5u);
  for (const std::string mode : {"csv", "tsv"}) {
    SCOPED_TRACE(mode);
    auto r = RunInProcess(env.home, {"examine", "list", "M1", "P1", "--" + mode});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, std::string("正在查询检查列表...\r") + kErase);
    EXPECT_EQ(r.out.find("检查记录"), std::string::npos) << "no title: " << r.out;
    EXPECT_EQ(ReadBack(env.home, mode, r.out), expected);
  }
}

// The bytes by hand: CRLF line ends, quoting only where needed, no title,
// no padding; TSV with LF and escapes; --bom puts EF BB BF first.
TEST(TableFormatTest, BytesOfOneSmallTable) {
  const json records = json::parse(R"([{"examineId":"E1","examineName":"a,\"b\"","examineDate":""},
                                       {"examineId":"E2","examineName":"x\ty","examineDate":"中"}])");
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"--csv"}, "ExamineID,检查名称,日期\r\nE1,\"a,\"\"b\"\"\",\r\nE2,x\ty,中\r\n"},
      {{"--tsv"}, "ExamineID\t检查名称\t日期\nE1\ta,\"b\"\t\nE2\tx\\ty\t中\n"},
      {{"--csv", "--bom"},
       "\xEF\xBB\xBF"
       "ExamineID,检查名称,日期\r\nE1,\"a,\"\"b\"\"\",\r\nE2,x\ty,中\r\n"},
      {{"--bom", "--tsv"},
       "\xEF\xBB\xBF"
       "ExamineID\t检查名称\t日期\nE1\ta,\"b\"\t\nE2\tx\\ty\t中\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.front() + (c.flags.size() > 1 ? " " + c.flags[1] : ""));
    LoggedIn env;
    env.server.On("GET", kList, Envelope(records));
    std::vector<std::string> args = {"examine", "list", "M1", "P1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = RunInProcess(env.home, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// Colours are for people: with colours on, a table's cells carry none of
// them as CSV (the green "是" of a default filter), while the human table
// keeps them.
TEST(TableFormatTest, CellsCarryNoColours) {
  LoggedIn env;
  env.server.On(
      "GET", "/api/v1/webconsole/search/filters/M1",
      Envelope(json::parse(R"([{"id":1,"title":"T","isDefault":true,"expression":"e"}])")));
  RunOptions color;
  color.color = true;
  auto human = RunInProcess(env.home, {"bigquery", "filters", "M1"}, color);
  EXPECT_NE(human.out.find("\x1b[32m是\x1b[0m"), std::string::npos) << human.out;
  auto csv = RunInProcess(env.home, {"bigquery", "filters", "M1", "--csv"}, color);
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "ID,标题,默认,表达式\r\n1,T,是,e\r\n");
}

// An empty list is the header row alone, for rows and hand-written
// commands alike (never the note people are told).
TEST(TableFormatTest, EmptyTableIsTheHeaderRowAlone) {
  struct Case {
    std::vector<std::string> args;
    std::string method, path;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"examine", "list", "M1", "P1"}, "GET", kList, "ExamineID,检查名称,日期\r\n"},
      {{"patient", "find", "M1", "-n", "x"},
       "POST",
       "/api/v1/webconsole/search/query/patient/M1",
       "patientIndex,姓名,病案号\r\n"},
      {{"module", "list"},
       "GET",
       "/api/v1/webconsole/study/mymodulelist",
       "moduleId,专病库名称,代码\r\n"},
      {{"cda", "categories"},
       "GET",
       "/api/v1/webconsole/cda/list/cda_category",
       "大类代码 (categoryCode),大类名称\r\n"},
      {{"task", "list", "M1"},
       "GET",
       "/api/v1/webconsole/project/pybridge/tasks/M1",
       "TaskID,标题,患者索引,状态,文档进度\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    LoggedIn env;
    env.server.On(c.method, c.path, Envelope(json::array()));
    auto args = c.args;
    args.push_back("--csv");
    auto r = RunInProcess(env.home, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(env.server.Requests().size(), 1u);
    env.server.AllowUnmatched();
  }
}

// What cannot be honoured is an error line before any request.
TEST(TableFormatTest, RefusedBeforeAnyRequest) {
  ExpectRefusals({
      {{"examine", "list", "M1", "P1", "--csv", "--json"}, "错误: --csv 不能与 --json 同时使用\n"},
      {{"examine", "list", "M1", "P1", "--tsv", "--json"}, "错误: --tsv 不能与 --json 同时使用\n"},
      {{"examine", "list", "M1", "P1", "--csv", "--jq", ".[]"},
       "错误: --csv 不能与 --jq 同时使用\n"},
      {{"examine", "list", "M1", "P1", "--csv", "--tsv"}, "错误: --csv 与 --tsv 不能同时使用\n"},
      {{"examine", "list", "M1", "P1", "--bom"}, "错误: --bom 只能与 --csv 或 --tsv 一起使用\n"},
      {{"examine", "detail", "E1", "-m", "M1", "--csv"},
       "错误: kelbar examine detail 的输出不是单张表格，不支持 --csv\n"},
      {{"eform", "stages", "M1", "--tsv"},
       "错误: kelbar eform stages 的输出不是单张表格，不支持 --tsv\n"},
      {{"gtdb", "collections", "M1", "--csv"},
       "错误: kelbar gtdb collections 的输出不是单张表格，不支持 --csv\n"},
      {{"user", "status", "--csv"}, "错误: kelbar user status 的输出不是单张表格，不支持 --csv\n"},
      {{"eform", "get", "M1", "P1", "S1", "--out", "x.json", "--csv"},
       "错误: --csv/--tsv 不能与 --out 同时使用\n"},
  });
}

}  // namespace
}  // namespace kelbar::testing

// The examine group end to end: the real binary against a stub server.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/command_cases.h"
#include "support/logged_in.h"
#include "support/run_kelbar.h"
#include "support/stub_server.h"

namespace kelbar::testing {
namespace {

using nlohmann::json;

// Each stubbed or expected path in these tests is built from this prefix.
const std::string kBase = "/api/v1/webconsole/examination";

// A logged-in home pointing at the stub server.
using Env = LoggedIn;

// Checks, command by command, the request sent, the progress text and the exact output. A space in
// a query value is sent as a plus sign, so "LAB 1" becomes LAB+1.
TEST(ExamineTest, QueriesSendTheirPathAndOnlyNonEmptyParameters) {
  testing::RunExchanges({
      {"types",
       {"examine", "types", "--json"},
       "GET",
       kBase + "/list/examine_types",
       json::array(),
       "",
       "",
       "正在查询检查类型...",
       "[]\n"},
      {"items, a space in the type",
       {"examine", "items", "--type", "LAB 1", "--json"},
       "GET",
       kBase + "/get/pub/examine/items",
       json::array(),
       "",
       "examineTypeCode=LAB+1",
       "正在查询项目定义...",
       "[]\n"},
      {"items by the short flag",
       {"examine", "items", "-t", "LAB", "--json"},
       "GET",
       kBase + "/get/pub/examine/items",
       json::array(),
       "",
       "examineTypeCode=LAB",
       "正在查询项目定义...",
       "[]\n"},
      {"days",
       {"examine", "days", "M1", "P1"},
       "GET",
       kBase + "/examine_days/M1/P1",
       json::array({"2024-01-02"}),
       "",
       "",
       "正在查询检查日期...",
       "[\n  \"2024-01-02\"\n]\n"},
      {"last",
       {"examine", "last", "M1", "P1"},
       "GET",
       kBase + "/last_examines/M1/P1",
       json::object(),
       "",
       "",
       "正在查询最新检验...",
       "{}\n"},
      {"detail",
       {"examine", "detail", "E9", "-m", "M1"},
       "GET",
       kBase + "/examination/M1/E9",
       json{{"b", 1234567}, {"a", "<x>"}},
       "",
       "",
       "正在查询检验明细...",
       "{\n  \"a\": \"\\u003cx\\u003e\",\n  \"b\": 1234567\n}\n"},
      {"compare",
       {"examine", "compare", "M1", "P1"},
       "GET",
       kBase + "/compare_examine/M1/P1",
       json{{"rows", json::array()}},
       "",
       "",
       "正在比对检验结果...",
       "{\n  \"rows\": []\n}\n"},
      {"compare with --json",
       {"examine", "compare", "M1", "P1", "--json"},
       "GET",
       kBase + "/compare_examine/M1/P1",
       json{{"rows", json::array()}},
       "",
       "",
       "正在比对检验结果...",
       "{\n  \"rows\": []\n}\n"},
  });
}

// The module of detail and the type of items are flags rather than positional words, so leaving
// one out has to be reported by name.
TEST(ExamineTest, RequiredFlagsFailBeforeAnyRequest) {
  const std::vector<RefusalCase> cases = {
      {{"examine", "items"}, "错误: 必须提供 -t/--type <examineTypeCode>\n"},
      {{"examine", "detail", "E1"}, "错误: 请指定 -m/--module <moduleId>\n"},
  };
  ExpectRefusals(cases);
}

// The same short flag has two meanings: on list, -t overrides the stored token for that run, while
// on last it is the examine type.
TEST(ExamineTest, GlobalTokenShortFlagStillWorksOnOtherCommands) {
  Env env;
  env.server.On("GET", kBase + "/patient/M1/P1", Envelope(json::array()));
  RunResult r = env.Run({"examine", "list", "M1", "P1", "-t", "tok-2"});
  EXPECT_EQ(r.status, 0) << r.err;
  // This has to be an ASSERT, because the next line indexes the first request and must not run on
  // an empty list.
  ASSERT_EQ(env.server.Requests().size(), 1u);
  EXPECT_EQ(env.server.Requests()[0].Header("kb_token"), "tok-2");

  // On last, -t is the type and the stored token is sent.
  env.server.On("GET", kBase + "/last_examines/M1/P1", Envelope(json::object()));
  // Without this the list request would still be at index 0 and the checks below would look at the
  // wrong one.
  env.server.ClearRequests();
  r = env.Run({"examine", "last", "M1", "P1", "-t", "X"});
  ASSERT_EQ(env.server.Requests().size(), 1u);
  // The stored token is back, which also shows that the tok-2 given to the earlier run was not
  // saved.
  EXPECT_EQ(env.server.Requests()[0].Header("kb_token"), "tok-1");
  EXPECT_EQ(env.server.Requests()[0].rawQuery, "examineType=X");
}

// The second record has a numeric id and no date. The tables below print these as 17, without
// quotes, and as <nil>.
const json kRecords = json::array({
    {{"examineId", "E1"}, {"examineName", "血常规"}, {"examineDate", "2024-01-02"}},
    {{"examineId", 17}, {"examineName", "肝功能"}},
});

// Runs the command through its short name exam; the coloured test uses the full name on the same
// records.
TEST(ExamineTest, ListTableWithoutColours) {
  Env env;
  env.server.On("GET", kBase + "/patient/M1/P1", Envelope(kRecords));
  RunResult r = env.Run({"exam", "list", "M1", "P1"});
  EXPECT_EQ(r.status, 0);
  // Columns are aligned by display width, with a Chinese character counting as two: 检查名称 takes
  // eight columns, so 血常规 with six gets two spaces of padding.
  EXPECT_EQ(r.out, R"(检查记录 (2 条):

+-----------+----------+------------+
| ExamineID | 检查名称 | 日期       |
+-----------+----------+------------+
| E1        | 血常规   | 2024-01-02 |
| 17        | 肝功能   | <nil>      |
+-----------+----------+------------+
)");
  // Progress goes to stderr and is then erased, so stdout holds nothing but the table.
  EXPECT_EQ(r.err, "正在查询检查列表...\r" + kErase);
}

// Colour codes must not count towards the width of a cell: 日期 still gets the six spaces that fill
// its ten-column cell, placed after the reset code. Only the title and the headers are coloured.
TEST(ExamineTest, ListTableWithColours) {
  Env env;
  env.server.On("GET", kBase + "/patient/M1/P1", Envelope(kRecords));
  RunOptions o;
  o.color = true;
  RunResult r = env.Run({"examine", "list", "M1", "P1"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\x1b[36m检查记录 (2 条):\x1b[0m\n\n"
            "+-----------+----------+------------+\n"
            "| \x1b[1mExamineID\x1b[0m | \x1b[1m检查名称\x1b[0m | \x1b[1m日期\x1b[0m       |\n"
            "+-----------+----------+------------+\n"
            "| E1        | 血常规   | 2024-01-02 |\n"
            "| 17        | 肝功能   | <nil>      |\n"
            "+-----------+----------+------------+\n");
}

// An array entry that is not an object is still counted and shown, as a row with <nil> in every
// cell, so the title says 2.
TEST(ExamineTest, TypesAndItemsTables) {
  Env env;
  env.server.On(
      "GET", kBase + "/list/examine_types",
      Envelope(json::array(
          {{{"examineTypeCode", "LAB"}, {"examineTypeName", "检验"}, {"mainType", "实验室"}},
           "not an object"})));
  env.server.On(
      "GET", kBase + "/get/pub/examine/items",
      Envelope(json::array(
          {{{"itemTitle", "白细胞"}, {"unit", "10^9/L"}, {"referenceRange", "3.5-9.5"}}})));
  RunResult types = env.Run({"examine", "types"});
  // The first two columns are six wide although their widest cell, <nil>, has only five
  // characters.
  EXPECT_EQ(types.out, R"(检查类型 (2 个):

+--------+--------+--------+
| 代码   | 名称   | 大类   |
+--------+--------+--------+
| LAB    | 检验   | 实验室 |
| <nil>  | <nil>  | <nil>  |
+--------+--------+--------+
)");
  RunResult items = env.Run({"examine", "items", "-t", "LAB"});
  EXPECT_EQ(items.out, R"(检查项目 (1 个):

+----------+--------+----------+
| 项目名称 | 单位   | 参考范围 |
+----------+--------+----------+
| 白细胞   | 10^9/L | 3.5-9.5  |
+----------+--------+----------+
)");
}

// An empty array, an object where a list is expected and null all end the same way: a note in
// yellow and exit status 0, not an error.
TEST(ExamineTest, EmptyOrNonListDataPrintsTheEmptyNote) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    json data;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"examine", "list", "M1", "P1"},
       kBase + "/patient/M1/P1",
       json::array(),
       "\x1b[33m未找到检查记录\x1b[0m\n"},
      {{"examine", "list", "M1", "P1"},
       kBase + "/patient/M1/P1",
       json{{"records", 1}},
       "\x1b[33m未找到检查记录\x1b[0m\n"},
      {{"examine", "types"},
       kBase + "/list/examine_types",
       nullptr,
       "\x1b[33m未找到检查类型\x1b[0m\n"},
      {{"examine", "items", "-t", "X"},
       kBase + "/get/pub/examine/items",
       json::array(),
       "\x1b[33m未找到项目定义\x1b[0m\n"},
  };
  RunOptions colour;
  colour.color = true;
  for (const auto& c : cases) {
    // A fresh environment for each case is needed because two cases stub the same path with
    // different data.
    Env env;
    env.server.On("GET", c.path, Envelope(c.data));
    RunResult r = env.Run(c.args, colour);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

// Each command puts its own prefix before the reason. An error envelope contributes just its
// message, while a plain 404 reply contributes its status and body text.
TEST(ExamineTest, FailuresUseTheCommandsPrefix) {
  Env env;
  env.server.On("GET", kBase + "/patient/M1/P1", EnvelopeError(500, 0, "服务繁忙"));
  env.server.On("GET", kBase + "/compare_examine/M1/P1", StubReply{404, "no such patient"});
  RunResult list = env.Run({"examine", "list", "M1", "P1"});
  EXPECT_EQ(list.status, 1);
  // A failed query leaves stdout empty, so a script reading it never takes an error for data.
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.err, "正在查询检查列表...\r" + kErase + "查询失败: 服务繁忙\n");
  RunResult cmp = env.Run({"examine", "compare", "M1", "P1"});
  EXPECT_EQ(cmp.status, 1);
  EXPECT_EQ(cmp.err, "正在比对检验结果...\r" + kErase + "比对失败: HTTP 404: no such patient\n");
}

TEST(ExamineTest, NotLoggedInSendsNothing) { ExpectLoginFirst({{"examine", "list", "M1", "P1"}}); }

// Without -o the name is built from the patient id, so P7 gives examine_P7.xlsx, reported with a
// leading ./ in the message. A path given with -o is reported exactly as typed.
TEST(ExamineTest, ExportWritesTheSpreadsheet) {
  const std::string path = kBase + "/patient/export/excel/M1/P7";
  struct Case {
    std::vector<std::string> extra;
    std::string file;  // relative to the home
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, "examine_P7.xlsx", "✓ 检验指标已成功导出至: ./examine_P7.xlsx\n"},
      {{"-o", "out/x.xlsx"}, "out/x.xlsx", "✓ 检验指标已成功导出至: out/x.xlsx\n"},
  };
  for (const auto& c : cases) {
    Env env;
    // The body contains control bytes, so the comparison with the saved file below shows that it
    // is written unchanged.
    env.server.On("GET", path, StubReply{200, "PK\x03\x04 sheet", "application/octet-stream"});
    std::vector<std::string> args = {"examine", "export", "M1", "P7"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = env.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "正在导出检验指标...\r" + kErase);
    EXPECT_EQ(env.home.ReadFile(c.file), "PK\x03\x04 sheet");
    ASSERT_EQ(env.server.Requests().size(), 1u);
    // The output path stays local: it must not show up as a query parameter.
    EXPECT_EQ(env.server.Requests()[0].rawQuery, "");
  }
}

// The error body must not be saved as if it were the spreadsheet, so the default file name is
// checked to be absent.
TEST(ExamineTest, ExportFailureLeavesNoFile) {
  Env env;
  env.server.On("GET", kBase + "/patient/export/excel/M1/P7",
                StubReply{404, "not found", "text/plain"});
  RunResult r = env.Run({"examine", "export", "M1", "P7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Two prefixes are expected here: the export command's own, then the download's with the HTTP
  // status in brackets.
  EXPECT_EQ(r.err, "正在导出检验指标...\r" + kErase + "导出失败: 下载失败 (HTTP 404): not found\n");
  EXPECT_FALSE(env.home.Exists("examine_P7.xlsx"));
}

}  // namespace
}  // namespace kelbar::testing

// The bigquery group beyond the row walk: the field tree, search and field
// renderers, the custom query body and table, the wizard's answers, and the
// exports' default names and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd::bigquery_test {
namespace {

using nlohmann::json;
using testing::Envelope;
using testing::kErase;
using testing::LoggedIn;
using testing::RunOptions;
using testing::RunResult;
using testing::StubReply;

// Runs the bigquery commands against a stub server and compares whole screens of output along with
// the request targets and bodies. Results go to standard output, while the progress line goes to
// standard error and is wiped with kErase; the wizard differs and writes its progress to standard
// output. Registering a reply again for the same method and path replaces the earlier one, which
// lets one LoggedIn serve several runs. Loops over cases make a new one per row, so that exactly
// one request is expected.
const std::string kBase = "/api/v1/webconsole/search";

// The nodes carry their labels in different places: G1 in title, F1 and F2 in name, and G2 in
// data.fullTitle. The renderer has to try each of them.
const json kTree = {
    {"id", "-1"},
    {"title", "全部"},
    {"children", json::array({{{"id", "G1"},
                               {"title", "基本信息"},
                               {"children", json::array({{{"id", "F1"}, {"name", "姓名"}},
                                                         {{"id", "F2"}, {"name", "年龄"}}})}},
                              {{"id", "G2"}, {"data", {{"fullTitle", "诊疗"}}}}})}};

// Uses the short name of the group. The export test below spells out bigquery and reaches the same
// paths.
const testing::Group kBqGroup{{"bq"}};

// An empty root and -1 both mean the whole tree and use the load path. Another id selects a
// subtree through a different path.
TEST(BigQueryTest, TreeLoadsTheWholeTreeOrASubtree) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
  };
  const std::vector<Case> cases = {
      {{"tree", "M1"}, kBase + "/load/tree/M1"},
      {{"tree", "M1", "--root", ""}, kBase + "/load/tree/M1"},
      {{"tree", "M1", "-r", "-1"}, kBase + "/load/tree/M1"},
      {{"tree", "M1", "-r", "G 1"}, kBase + "/tree/M1/G%201"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LoggedIn env;
    // Every row gets the same tree, so the expected drawing is shared and the rows differ in their
    // path alone.
    env.server.On("GET", c.path, Envelope(kTree));
    RunResult r = kBqGroup.Run(env, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The root node itself is not drawn; its children form the top level under the heading.
    EXPECT_EQ(r.out, R"(查询字段树:

├── 基本信息 [G1]
│   ├── 姓名 [F1]
│   └── 年龄 [F2]
└── 诊疗 [G2]
)");
    // The carriage return and kErase remove the progress text before the result appears, and
    // standard output stays free of it.
    EXPECT_EQ(r.err, "正在加载查询字段树...\r" + kErase);
    ASSERT_EQ(env.server.Requests().size(), 1u);
    // The raw target is compared undecoded, so the space in "G 1" must be sent as %20 and no query
    // string may be added.
    EXPECT_EQ(env.server.Requests()[0].rawTarget, c.path);
  }
}

TEST(BigQueryTest, TreeJsonKeepsTheNodeMemberOrder) {
  LoggedIn env;
  // The empty label and the empty children list are there to be dropped: the expected output has
  // just id and title.
  env.server.On(
      "GET", kBase + "/tree/M1/G2",
      Envelope({{"title", "诊疗"}, {"id", "G2"}, {"label", ""}, {"children", json::array()}}));
  RunResult r = kBqGroup.Run(env, {"tree", "M1", "-r", "G2", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": \"G2\",\n  \"title\": \"诊疗\"\n}\n");
}

// Follows the fallbacks cell by cell. A missing name is replaced by title, an empty fieldType by
// datatype, and other empty or missing values by a dash. The third search row has neither a usable
// name nor a title and shows <nil>. Column widths count a Chinese character as two cells and do
// not go below six, so 患者姓名 needs eight.
TEST(BigQueryTest, SearchAndFieldTables) {
  LoggedIn env;
  env.server.On("GET", kBase + "/node/search/M1",
                Envelope(json::array({{{"id", 1}, {"name", "年龄"}, {"fieldType", "int"}},
                                      {{"id", 2},
                                       {"title", "姓名"},
                                       {"fieldType", ""},
                                       {"datatype", "varchar"},
                                       {"description", "患者姓名"}},
                                      {{"id", 3}, {"name", ""}}})));
  RunResult r = kBqGroup.Run(env, {"search", "M1", "年"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(找到 3 个匹配字段:

+--------+--------+---------+----------+
| ID     | 名称   | 类型    | 描述     |
+--------+--------+---------+----------+
| 1      | 年龄   | int     | -        |
| 2      | 姓名   | varchar | 患者姓名 |
| 3      | <nil>  | -       | -        |
+--------+--------+---------+----------+
)");
  // Null data stands for no matches in the table form, which prints one line without a heading.
  // The same reply makes the --json run end with status 1.
  env.server.On("GET", kBase + "/node/search/M1", Envelope(nullptr));
  r = kBqGroup.Run(env, {"search", "M1", "年"});
  EXPECT_EQ(r.out, "未找到匹配的字段\n");
  r = kBqGroup.Run(env, {"search", "M1", "年", "--json"});
  EXPECT_EQ(r.status, 1);

  // An empty list, unlike the null search result, keeps its heading with a count of 0.
  env.server.On("GET", kBase + "/fields/M1", Envelope(json::array()));
  r = kBqGroup.Run(env, {"fields", "M1"});
  EXPECT_EQ(r.out, "默认查询字段 (0 个):\n\n暂无数据\n");
  env.server.On("GET", kBase + "/fields/M1",
                Envelope(json::array({{{"id", "f"},
                                       {"name", "年龄"},
                                       {"type", "int"},
                                       {"tableName", ""},
                                       {"columnName", "age"}}})));
  r = kBqGroup.Run(env, {"fields", "M1"});
  EXPECT_EQ(r.out, R"(默认查询字段 (1 个):

+--------+--------+--------+--------+--------+
| ID     | 名称   | 类型   | 表名   | 列名   |
+--------+--------+--------+--------+--------+
| f      | 年龄   | int    | -      | age    |
+--------+--------+--------+--------+--------+
)");

  // Row b carries isDefault as the text "true", which is not the boolean, so its column shows 否.
  env.server.On(
      "GET", kBase + "/filters/M1",
      Envelope(json::array(
          {{{"id", "a"}, {"title", "默认"}, {"isDefault", true}, {"expression", "年龄>60"}},
           {{"id", "b"}, {"title", "x"}, {"isDefault", "true"}}})));
  r = kBqGroup.Run(env, {"filters", "M1"});
  EXPECT_EQ(r.out, R"(已保存的过滤器 (2 个):

+--------+--------+--------+---------+
| ID     | 标题   | 默认   | 表达式  |
+--------+--------+--------+---------+
| a      | 默认   | 是     | 年龄>60 |
| b      | x      | 否     | -       |
+--------+--------+--------+---------+
)");
}

// Checks which flags end up in the body and which in the query: fields, expression and order go to
// the body, page, size and queue id to the query.
TEST(BigQueryTest, QueryBodies) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;
    std::string rawQuery;
  };
  // The field list is split at commas, trimmed and freed of blanks, so " 姓名 ,, 年龄 " gives two
  // names. A lone comma still sends an empty fields list, whereas leaving the flag out sends no
  // member. Sizes and page numbers such as 0 and -1 are passed on unchanged.
  const std::vector<Case> cases = {
      {{}, "{}", "current=1&size=10"},
      {{"-f", " 姓名 ,, 年龄 ", "-e", "性别:女", "-o", "年龄", "-q", "Q 1", "-c", "2", "-s", "5"},
       R"({"fields":["姓名","年龄"],"googleQuery":"性别:女","orderString":"年龄"})",
       "current=2&size=5&queueId=Q+1"},
      {{"--fields", ","}, R"({"fields":[]})", "current=1&size=10"},
      {{"--size", "0", "--current", "-1"}, "{}", "current=-1&size=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    LoggedIn env;
    env.server.On("POST", kBase + "/query/custom/M1", Envelope(json::object()));
    std::vector<std::string> args = {"query", "M1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = kBqGroup.Run(env, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "暂无数据\n");
    EXPECT_EQ(r.err, "正在执行查询...\r" + kErase);
    ASSERT_EQ(env.server.Requests().size(), 1u);
    EXPECT_EQ(env.server.Requests()[0].body, c.body);
    // Compared undecoded to fix both the parameter order and the encoding, in which the space of
    // "Q 1" becomes a plus sign.
    EXPECT_EQ(env.server.Requests()[0].rawQuery, c.rawQuery);
    EXPECT_EQ(env.server.Requests()[0].Header("Content-Type"), "application/json");
  }
}

TEST(BigQueryTest, QueryTableShowsEightColumnsAndNullCellsEmpty) {
  json first = json::object();
  // The zero padding makes alphabetical order equal numeric order. Without it k10 would sort
  // before k2 and the first eight columns would be different ones.
  for (int i = 1; i <= 12; ++i) first["k" + std::string(i < 10 ? "0" : "") + std::to_string(i)] = i;
  first["k02"] = nullptr;
  // Most keys are missing here, which must give empty cells just as the null in k02 does. The
  // extra k99 must not appear in the table.
  json second = {{"k01", "x"}, {"k99", "hidden"}};
  // The second field has an empty name, so its title 年龄 is listed instead.
  json result = {
      {"fields", json::array({{{"name", "姓名"}}, {{"name", ""}, {"title", "年龄"}}})},
      {"data",
       {{"records", json::array({first, second})}, {"total", 21}, {"current", 1}, {"size", 10}}}};
  LoggedIn env;
  env.server.On("POST", kBase + "/query/custom/M1", Envelope(result));
  RunResult r = kBqGroup.Run(env, {"query", "M1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The ninth column of dots stands for the keys left out and is filled in for the short row too.
  // The page count is rounded up: 21 records at 10 a page make 3.
  EXPECT_EQ(r.out, R"(查询字段:
  • 姓名
  • 年龄

查询结果 (共 21 条):

+--------+--------+--------+--------+--------+--------+--------+--------+--------+
| k01    | k02    | k03    | k04    | k05    | k06    | k07    | k08    | ...    |
+--------+--------+--------+--------+--------+--------+--------+--------+--------+
| 1      |        | 3      | 4      | 5      | 6      | 7      | 8      | ...    |
| x      |        |        |        |        |        |        |        | ...    |
+--------+--------+--------+--------+--------+--------+--------+--------+--------+

第 1/3 页，每页 10 条
)");

  // The whole result with --json: fields first, then the page in its order.
  r = kBqGroup.Run(env, {"query", "M1", "--json"});
  // Searching backwards from position 0 can match at the start only, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("{\n  \"fields\": [\n    {\n      \"name\": \"姓名\"\n    },", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("  ],\n  \"data\": {\n    \"records\": ["), std::string::npos) << r.out;
  // The page members come in the order records, total, current, size, which is not alphabetical,
  // so a dump with sorted keys would fail here.
  EXPECT_NE(
      r.out.find("    ],\n    \"total\": 21,\n    \"current\": 1,\n    \"size\": 10\n  }\n}\n"),
      std::string::npos)
      << r.out;

  // A page size of zero gives page count 0, not a division by zero.
  result["data"]["size"] = 0;
  // Without fields the whole field section disappears, and with a single key there is no column of
  // dots.
  result["fields"] = json::array();
  result["data"]["records"] = json::array({{{"a", 1}}});
  env.server.On("POST", kBase + "/query/custom/M1", Envelope(result));
  r = kBqGroup.Run(env, {"query", "M1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(查询结果 (共 21 条):

+--------+
| a      |
+--------+
| 1      |
+--------+

第 1/0 页，每页 0 条
)");
}

// The first line of input is the expression and the second the page size. Missing lines count as
// empty answers, so the wizard still sends its query when input ends early.
TEST(BigQueryTest, WizardAnswers) {
  struct Case {
    std::string input;
    std::string body;
    std::string size;
  };
  const std::vector<Case> cases = {
      {"", "{}", "10"},
      {"\n\n", "{}", "10"},
      {"性别:女\n0\n", R"({"googleQuery":"性别:女"})", "10"},
      {"\n-5\n", "{}", "10"},
      {"\nabc\n", "{}", "10"},
      {"\n25\n", "{}", "25"},
      {"年龄>60 性别:女\n25 30\n", R"({"googleQuery":"年龄\u003e60"})", "25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    LoggedIn env;
    env.server.On("POST", kBase + "/query/custom/M1", Envelope(json::object()));
    RunOptions o;
    o.stdinText = c.input;
    RunResult r = kBqGroup.Run(env, {"wizard", "M1"}, {.options = o});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(env.server.Requests().size(), 1u);
    EXPECT_EQ(env.server.Requests()[0].body, c.body);
    // The wizard does not ask for a page, so current stays at 1.
    EXPECT_EQ(env.server.Requests()[0].query,
              (std::map<std::string, std::string>{{"current", "1"}, {"size", c.size}}));
  }
}

TEST(BigQueryTest, WizardPrintsPromptsProgressAndTheWholeResult) {
  LoggedIn env;
  // The reply has no fields, current or size. They are printed as an empty list and zeros, so the
  // output keeps its full shape.
  env.server.On("POST", kBase + "/query/custom/M1",
                Envelope({{"data", {{"records", json::array({{{"a", 1}}})}, {"total", 1}}}}));
  RunOptions o;
  o.stdinText = "x\n3\n";
  RunResult r = kBqGroup.Run(env, {"wizard", "M1"}, {.options = o});
  EXPECT_EQ(r.status, 0) << r.err;
  // The prompts end without a line break and the piped answers are not echoed, so both prompts and
  // the progress text run together on one line.
  EXPECT_EQ(r.out,
            "欢迎使用BigQuery交互式查询向导\n\n"
            "输入查询表达式 (直接回车查询全部): 每页显示条数 (默认 10): 正在执行查询...\r"
            "{\n  \"fields\": [],\n  \"data\": {\n    \"records\": [\n      {\n        \"a\": 1\n"
            "      }\n    ],\n    \"total\": 1,\n    \"current\": 0,\n    \"size\": 0\n  }\n}\n");
  EXPECT_EQ(r.err, "");

  // The same answers are used again, now with a failing envelope, whose message follows the
  // wizard's own prefix.
  env.server.On("POST", kBase + "/query/custom/M1", testing::EnvelopeError(500, 500, "坏了"));
  r = kBqGroup.Run(env, {"wizard", "M1"}, {.options = o});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "查询失败: 坏了\n");
}

// The real binary in the temporary home, so that default names land there.
TEST(BigQueryTest, ExportsWriteTheirDefaultNames) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string file;
    std::string out;
  };
  // Default names are reported with a leading ./ while a name given with -o is printed as typed.
  // Nothing in the test creates the out directory, so the export has to do so before writing. The
  // last row checks that the queue group names its file in the same manner.
  const std::vector<Case> cases = {
      {{"bigquery", "export", "12"},
       kBase + "/export/12",
       "bigquery_export_12.xlsx",
       "✓ 查询结果已成功导出至: ./bigquery_export_12.xlsx\n"},
      {{"bigquery", "export-custom", "12"},
       kBase + "/export/custom/12",
       "custom_export_12.xlsx",
       "✓ 自定义检索结果已成功导出至: ./custom_export_12.xlsx\n"},
      {{"bigquery", "export", "12", "-o", "out/data.xlsx"},
       kBase + "/export/12",
       "out/data.xlsx",
       "✓ 查询结果已成功导出至: out/data.xlsx\n"},
      {{"queue", "export", "15"},
       "/api/v1/webconsole/scientificResearchQueue/export/patients/15",
       "queue_export_15.xlsx",
       "✓ 队列数据已成功导出至: ./queue_export_15.xlsx\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    LoggedIn env;
    env.server.On("GET", c.path, StubReply{200, "PK\x03\x04", "application/octet-stream"});
    // Goes through env.Run and not the group, so the arguments begin with the group's name.
    RunResult r = env.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // The bytes must reach the file unchanged, control characters included.
    EXPECT_EQ(env.home.ReadFile(c.file), "PK\x03\x04");
  }
}

TEST(BigQueryTest, RefusedExportReportsTheServerText) {
  LoggedIn env;
  env.server.On("GET", kBase + "/export/12", StubReply{403, "无权导出", "text/plain"});
  // An absolute path is needed because this run is in process, where a relative name would not
  // resolve against the temporary home.
  std::string out = env.home.Dir() + "/x.xlsx";
  RunResult r = kBqGroup.Run(env, {"export", "12", "-o", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The progress line is erased first, then the HTTP status and the server's plain text are joined
  // into one error line.
  EXPECT_EQ(r.err, "正在导出数据...\r" + kErase + "导出失败: 下载失败 (HTTP 403): 无权导出\n");
  // A refused download must not leave a file behind, neither an empty one nor one holding the
  // error text.
  EXPECT_FALSE(env.home.Exists("x.xlsx"));

  // The records are printed as indented JSON without a --json flag, and a comes before b although
  // the literal lists b first, since nlohmann::json sorts object keys.
  env.server.On("GET", kBase + "/export/records/12", Envelope(json::array({{{"b", 1}, {"a", 2}}})));
  r = kBqGroup.Run(env, {"export-records", "12"});
  EXPECT_EQ(r.out, "[\n  {\n    \"a\": 2,\n    \"b\": 1\n  }\n]\n");
  EXPECT_EQ(r.err, "正在查询导出记录...\r" + kErase);
}

}  // namespace
}  // namespace kelbar::cmd::bigquery_test

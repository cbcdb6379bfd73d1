// The module, task and download groups beyond the row walk: the module
// search fall-back with its local paging, keyword matching, module kinds,
// the task id fall-back, and the default names of the two downloads.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd::module_test {
namespace {

using nlohmann::json;
using testing::Envelope;
using testing::EnvelopeError;
using testing::kErase;
using testing::LoggedIn;
using testing::RunResult;
using testing::StubReply;

// The query command asks kSearch first and turns to kMine, the account's own list, when that
// fails. The list command reads kMine directly.
const std::string kSearch = "/api/v1/webconsole/pub/module/query";
const std::string kMine = "/api/v1/webconsole/study/mymodulelist";

// The nested braces become a JSON object because each inner pair starts with a string key. The
// keys are stored sorted, so the reply carries moduleCode ahead of moduleTitle whatever the order
// written here.
json Module(const std::string& id, const std::string& title, int type, const std::string& code) {
  return {{"id", id}, {"moduleTitle", title}, {"moduleType", type}, {"moduleCode", code}};
}

// Eleven titles hold "Lung"; "lung x" differs only in case.
json TwelveModules() {
  json list = json::array();
  for (int i = 1; i <= 11; ++i) {
    // The remainder runs 1, 2, 3, 0 and so on, so the rows cover the three types with a name and
    // type 3, which the table shows as 未知(3).
    list.push_back(Module("m" + std::to_string(i), "Lung" + std::to_string(i), i % 4, "C"));
  }
  // Index 3 puts "lung x" between m3 and m4, inside the first ten entries. If the fall-back
  // ignored case, this row would come fourth in the table and push m10 off the page.
  list.insert(list.begin() + 3, Module("mx", "lung x", 0, "LX"));
  return list;
}

TEST(ModuleTest, QueryFallsBackToTheAccountListWhenTheSearchFails) {
  // Eleven titles match but a page holds ten, so m11 is cut. The heading counts the rows shown,
  // 10, and not the 11 matches.
  const std::string table = R"(找到 10 个匹配的专病库:

+----------+------------+------------+--------+
| moduleId | 专病库名称 | 类型       | 代码   |
+----------+------------+------------+--------+
| m1       | Lung1      | 综合治疗型 | C      |
| m2       | Lung2      | 混合型     | C      |
| m3       | Lung3      | 未知(3)    | C      |
| m4       | Lung4      | 外科手术式 | C      |
| m5       | Lung5      | 综合治疗型 | C      |
| m6       | Lung6      | 混合型     | C      |
| m7       | Lung7      | 未知(3)    | C      |
| m8       | Lung8      | 外科手术式 | C      |
| m9       | Lung9      | 综合治疗型 | C      |
| m10      | Lung10     | 混合型     | C      |
+----------+------------+------------+--------+
)";
  // An error envelope, an HTTP error, and a page that does not decode.
  const std::vector<StubReply> failures = {
      EnvelopeError(500, 500, "boom"),
      StubReply{404, "not here", "text/plain"},
      Envelope(json{{"records", "not a list"}}),
  };
  // The three kinds of failure must lead to the same table, so the fall-back does not depend on
  // how the search failed.
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.body);
    LoggedIn env;
    env.server.On("GET", kSearch, failure);
    env.server.On("GET", kMine, Envelope(TwelveModules()));
    RunResult r = env.RunIn({"module", "query", "Lung"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, table);
    // The failed search leaves no message: standard error holds just the progress note and the
    // sequence that erases it.
    EXPECT_EQ(r.err, "正在查询专病库...\r" + kErase);
    auto reqs = env.server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The search is asked for page 1 with size 10. The fall-back has to apply the same limit
    // itself, because the account list arrives whole.
    EXPECT_EQ(reqs[0].query, (std::map<std::string, std::string>{
                                 {"moduleTitle", "Lung"}, {"current", "1"}, {"size", "10"}}));
  }
}

TEST(ModuleTest, QueryResults) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    json page;
    std::string out;
  };
  const json one = {{"records", json::array({Module("7", "肺癌专病库", 2, "LC")})},
                    {"total", 1},
                    {"current", 1},
                    {"size", 10}};
  // The JSON case expects moduleCode last although the stub sends its keys sorted, so the command
  // writes the members in an order of its own. In the last case an empty result prints the
  // sentence even with --json, unlike the task list, which prints "[]".
  const std::vector<Case> cases = {
      {"table", {"query", "肺癌"}, one, R"(找到 1 个匹配的专病库:

+----------+------------+--------+--------+
| moduleId | 专病库名称 | 类型   | 代码   |
+----------+------------+--------+--------+
| 7        | 肺癌专病库 | 混合型 | LC     |
+----------+------------+--------+--------+
)"},
      {"json keeps the member order",
       {"query", "肺癌", "--json"},
       one,
       "[\n  {\n    \"id\": \"7\",\n    \"moduleTitle\": \"肺癌专病库\",\n    \"moduleType\": 2,\n"
       "    \"moduleCode\": \"LC\"\n  }\n]\n"},
      {"nothing found, also with --json",
       {"query", "无", "--json"},
       {{"records", json::array()}, {"total", 0}},
       "未找到匹配的专病库\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    env.server.On("GET", kSearch, Envelope(c.page));
    // The cases leave out the group name, which is put in front here.
    std::vector<std::string> args = {"module"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = env.RunIn(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// With both requests refused, the message comes from the second one, 无权访问. The search's own "boom"
// is not shown.
TEST(ModuleTest, QueryFailsWhenTheFallbackFailsToo) {
  LoggedIn env;
  env.server.On("GET", kSearch, EnvelopeError(500, 500, "boom"));
  env.server.On("GET", kMine, EnvelopeError(403, 403, "无权访问"));
  RunResult r = env.RunIn({"module", "query", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "正在查询专病库...\r" + kErase + "查询失败: 无权访问\n");
}

// The keyword "abc" finds module 1 by its code ABC01 and module 3 by its title "Abc 库", while
// module 2 matches on neither. This differs from the fall-back of the query command, which
// respects case.
TEST(ModuleTest, ListMatchesTheKeywordOnTitleOrCodeWithoutCase) {
  LoggedIn env;
  env.server.On("GET", kMine,
                Envelope(json::array({Module("1", "肺癌", 0, "ABC01"), Module("2", "xyz", 1, "Q"),
                                      Module("3", "Abc 库", 1, "Z")})));
  RunResult r = env.RunIn({"module", "list", "abc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(找到 2 个专病库:

+----------+------------+--------+
| moduleId | 专病库名称 | 代码   |
+----------+------------+--------+
| 1        | 肺癌       | ABC01  |
| 3        | Abc 库     | Z      |
+----------+------------+--------+
)");
  EXPECT_EQ(r.err, "正在获取专病库列表...\r" + kErase);

  // The stub set above goes on answering, so the later runs filter the same three modules. No
  // match prints the sentence and not an empty array, even with --json.
  r = env.RunIn({"module", "list", "nothing", "--json"});
  EXPECT_EQ(r.out, "未找到可访问的专病库\n");
  // "XY" matches the title "xyz". JSON output gives moduleType as the number 1, without the label
  // that the query table uses.
  r = env.RunIn({"module", "list", "XY", "--json"});
  EXPECT_EQ(r.out,
            "[\n  {\n    \"id\": \"2\",\n    \"moduleTitle\": \"xyz\",\n    \"moduleType\": 1,\n"
            "    \"moduleCode\": \"Q\"\n  }\n]\n");
}

// The first task carries "taskId" and the second "id", and both fill the TaskID column. T9 has no
// patient index or document counts, so those cells show <nil>, and the progress cell shows it on
// both sides of the slash.
TEST(ModuleTest, TaskListShowsTaskIdAndNilProgress) {
  LoggedIn env;
  const std::string path = "/api/v1/webconsole/project/pybridge/tasks/M1";
  env.server.On("GET", path,
                Envelope(json::array({{{"taskId", "T9"}, {"title", "结构化"}, {"status", "RUN"}},
                                      {{"id", "T1"},
                                       {"title", "t"},
                                       {"patientIndex", "P1"},
                                       {"status", "OK"},
                                       {"completeDocuments", 3},
                                       {"totalDocuments", 4}}})));
  // This run uses the name "tasks" and the later ones "task", so both spellings of the group are
  // covered.
  RunResult r = env.RunIn({"tasks", "list", "M1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(AITask 列表 (2 个):

+--------+--------+----------+--------+-------------+
| TaskID | 标题   | 患者索引 | 状态   | 文档进度    |
+--------+--------+----------+--------+-------------+
| T9     | 结构化 | <nil>    | RUN    | <nil>/<nil> |
| T1     | t      | P1       | OK     | 3/4         |
+--------+--------+----------+--------+-------------+
)");

  // Setting the same path again replaces the earlier reply. An empty list is "[]" with --json and
  // a sentence without it.
  env.server.On("GET", path, Envelope(json::array()));
  r = env.RunIn({"task", "list", "M1", "--json"});
  EXPECT_EQ(r.out, "[]\n");
  r = env.RunIn({"task", "list", "M1"});
  EXPECT_EQ(r.out, "该模块下暂无 AITask\n");
}

// The replies a task list may get, in turn: objects with a null among them,
// null, a lone object and a list of numbers (the last two no list of tasks). The module goes as one
// escaped path segment.
TEST(ModuleTest, TaskListTakesEachShapeOfReply) {
  struct Outcome {
    int status;
    std::string out;
    std::string err;  // after the progress note
  };
  struct Case {
    std::vector<std::string> flags;
    // The order must match the replies given to OnSequence below, because the run at index i
    // receives the reply at index i.
    std::vector<Outcome> outcomes;  // one per reply
  };
  const std::string head =
      "+--------+--------+----------+--------+-------------+\n"
      "| TaskID | 标题   | 患者索引 | 状态   | 文档进度    |\n"
      "+--------+--------+----------+--------+-------------+\n";
  // The same row is expected twice: the object {"a":1} has none of the fields the table reads, so
  // it looks just like the null beside it.
  const std::string nilRow = "| <nil>  | <nil>  | <nil>    | <nil>  | <nil>/<nil> |\n";
  const std::string foot = "+--------+--------+----------+--------+-------------+\n";
  const std::string none = "该模块下暂无 AITask\n";
  // An object where the list belongs, or a number where a task belongs, is
  // no list of tasks: the run fails, with --json too.
  const std::string notList = "获取失败: json: cannot unmarshal object into a list\n";
  const std::string notTask = "获取失败: json: cannot unmarshal number into a record\n";
  // A null reply is a valid, empty answer: the table form prints the sentence and --json prints
  // "null", not "[]". The two malformed replies give the same error in both forms, with nothing on
  // standard output.
  const std::vector<Case> cases = {
      {{},
       {{0, "AITask 列表 (2 个):\n\n" + head + nilRow + nilRow + foot, ""},
        {0, none, ""},
        {1, "", notList},
        {1, "", notTask}}},
      {{"--json"},
       {{0, "[\n  {\n    \"a\": 1\n  },\n  null\n]\n", ""},
        {0, "null\n", ""},
        {1, "", notList},
        {1, "", notTask}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.empty() ? "table" : c.flags[0]);
    LoggedIn env;
    // The server is set up anew for each case, so the sequence starts over with its first reply
    // and the request count below covers a single set of flags.
    env.server.OnSequence("GET", "/api/v1/webconsole/project/pybridge/tasks/M%201",
                          {Envelope(json::array({{{"a", 1}}, nullptr})), Envelope(nullptr),
                           Envelope(json{{"a", 1}}), Envelope(json::array({1}))});
    std::vector<std::string> args = {"task", "list", "M 1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    for (const auto& want : c.outcomes) {
      RunResult r = env.RunIn(args);
      EXPECT_EQ(r.status, want.status) << r.err;
      EXPECT_EQ(r.out, want.out);
      // An empty err means that standard error is not checked, not that it must be empty. The
      // other outcomes compare just the ending, since the progress note comes first.
      if (!want.err.empty()) {
        EXPECT_TRUE(r.err.ends_with(want.err)) << r.err;
      }
    }
    // Four runs make four requests, so a reply that is no list of tasks is not asked for a second
    // time.
    ASSERT_EQ(env.server.Requests().size(), 4u);
    EXPECT_EQ(env.server.Requests()[0].rawTarget,
              "/api/v1/webconsole/project/pybridge/tasks/M%201");
  }
}

// The real binary in the temporary home, so that default names land there.
TEST(ModuleTest, DownloadsTakeTheirDefaultNamesAndReportAbsolutePaths) {
  struct Case {
    std::vector<std::string> args;
    // It serves both as the stub's path and as the exact target expected on the wire, so it has to
    // be written in its escaped form.
    std::string path;  // as sent
    std::string file;  // written in the home
    std::string progress;
    std::string line;
  };
  // A document path travels as one segment, its slashes sent as %2F, while the saved name is its
  // last component: files/2024/report.pdf becomes report.pdf. The XML download sends module and
  // task as two segments and names the file after the task, T7.xml.
  const std::vector<Case> cases = {
      {{"download", "doc", "files/2024/report.pdf"},
       "/api/v1/webconsole/downloadcenter/download/files%2F2024%2Freport.pdf",
       "report.pdf",
       "正在下载文档...",
       "✓ 文档已保存到: "},
      {{"task", "download-xml", "M1", "T7"},
       "/api/v1/webconsole/project/pybridge/download/M1/T7",
       "T7.xml",
       "正在下载 XML...",
       "✓ XML 已保存到: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    LoggedIn env;
    env.server.On("GET", c.path, StubReply{200, "<doc/>", "application/xml"});
    RunResult r = env.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The default name is relative, yet the line on standard output must give the full path in the
    // temporary home.
    EXPECT_EQ(r.out, c.line + env.home.Dir() + "/" + c.file + "\n");
    EXPECT_EQ(r.err, c.progress + "\r" + kErase);
    EXPECT_EQ(env.home.ReadFile(c.file), "<doc/>");
    ASSERT_EQ(env.server.Requests().size(), 1u);
    EXPECT_EQ(env.server.Requests()[0].rawTarget, c.path);
  }
}

TEST(ModuleTest, DownloadFailuresAndNamelessPaths) {
  LoggedIn env;
  env.server.On("GET", "/api/v1/webconsole/downloadcenter/download/a%2Fb.txt",
                StubReply{404, "missing", "text/plain"});
  std::string out = env.home.Dir() + "/b.txt";
  // An absolute output path keeps the target inside the temporary home, whatever directory the
  // in-process run works in.
  RunResult r = env.RunIn({"download", "doc", "a/b.txt", "-o", out});
  EXPECT_EQ(r.status, 1);
  // The message gives the status alone; the reply's text, "missing", is not repeated. No file may
  // be left at the requested path either.
  EXPECT_EQ(r.err, "正在下载文档...\r" + kErase + "下载失败: HTTP 404\n");
  EXPECT_FALSE(env.home.Exists("b.txt"));

  // The last component of these paths is empty, ".." or ".", and none of them can name a file.
  for (const std::string path : {"files/", "files/..", "."}) {
    // A server without earlier requests lets the check below show that the refusal comes before
    // anything is sent.
    LoggedIn quiet;
    r = quiet.RunIn({"download", "doc", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "错误: 无法从文件路径得到文件名，请用 -o/--output 指定输出文件: " + path + "\n");
    EXPECT_TRUE(quiet.server.Requests().empty());
  }
}

}  // namespace
}  // namespace kelbar::cmd::module_test

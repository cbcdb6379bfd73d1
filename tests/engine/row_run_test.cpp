// The generic handler on made-up rows, run in-process through the real
// command tree against the stub platform: bodies from files and flags,
// --dry-run, the --yes guard, the checks, each output choice, downloads
// and polling with a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/engine/row_runner.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd::row {
namespace {

using testing::Envelope;
using testing::LoggedIn;
using testing::RunResult;

constexpr const char* kBase = "/api/v1/webconsole/t";

// The %s places in the rest are filled by the row from its value list, so "/save/%s" with Arg(1) =
// M1 is requested as /api/v1/webconsole/t/save/M1. Stubs pass the finished path through the same
// function.
std::string ApiPath(const std::string& rest) { return kBase + rest; }

// Each row exercises a different part of the handler, and the tests below depend on the exact
// texts given here, so a changed message or path must be changed there too.
std::vector<Row> TestRows() {
  std::vector<Row> rows;
  rows.push_back(Row("add <moduleId> <patientIndex>", "add")
                     .Args(cli::ExactArgs(2))
                     .Flags({Str("file", "f", "事件数据 JSON 文件"), JsonFlag()})
                     .Post(ApiPath("/save/%s"), {Arg(1)})
                     .Body([] {
                       BodySpec b = FileBody(FileShape::Object, false);
                       // Leaving out -f is an error of the command, not an empty body: the read of
                       // the empty path fails and nothing is sent.
                       b.fileRequired = true;
                       b.fileError = "";
                       // The second positional goes into the body, not the path, and replaces a
                       // patientIndex the file already holds.
                       b.overrides = {{"patientIndex", Arg(2), Send::Always}};
                       return b;
                     }())
                     .FailPrefix("录入失败:")
                     .SuccessOutput("不良事件录入成功"));
  // The module may come as the positional or as -m. The body comes from the file or from the
  // flags, never a mix of both.
  rows.push_back(Row("save [moduleId]", "save")
                     .Flags({Str("file", "f", "表单 JSON 文件"), Str("name", "", "名称"),
                             Str("ids", "", "ID，逗号分隔"), JsonFlag()})
                     .Post(ApiPath("/%s/forms"), {ModuleValue()})
                     .Body(FileOrForm({{"name", FlagValue("name")},
                                       {"ids", FlagValue("ids"), Send::NonEmpty, Type::List}})));
  // Path values follow the order of the %s places, not of the command line: the module comes first
  // although the id is typed first.
  rows.push_back(Row("drop <id> [moduleId]", "drop")
                     .Delete(ApiPath("/%s/items/%s"), {ModuleValue(), Arg(1)})
                     .Guard("移除集合条目", "确认移除"));
  // Both checks look only at the flags, so a bad combination ends the command before the GET is
  // sent.
  rows.push_back(
      Row("kinds", "kinds")
          .Flags({Str("asset-type", "", "资产类型"), Str("a", "", "a"), Str("b", "", "b")})
          .Check(
              OneOf(FlagValue("asset-type"), {"dicom", "video"}, "--asset-type 必须是 dicom|video"))
          .Check(Exclusive({"a", "b"}, "--a 与 --b 不能同时使用"))
          .Get(ApiPath("/kinds")));
  rows.push_back(Row("md <id>", "md").Get(ApiPath("/md/%s"), {Arg(1)}).TextOutput());
  // "out" names the flag that holds the target path. The other two texts are the failure prefix
  // and the success line, whose %s takes that path.
  rows.push_back(Row("xml <id>", "xml")
                     .Flags({Str("out", "o", "输出文件；不给时打印 XML")})
                     .Post(ApiPath("/xml/%s"), {Arg(1)})
                     .RawDownload("out", "导出复现包失败", "已保存到: %s"));
  // The renderer reads a flag this row does not declare, on purpose, to reach the handler's answer
  // to a faulty row.
  rows.push_back(Row("bad", "bad")
                     .Get(ApiPath("/bad"))
                     .Render([](Context& ctx, const Json&, const Inputs& in) {
                       ctx.io.out << in.Str("nope") << "\n";
                     }));
  // The first three strings of PollSpec are flag names, so they must match the flags declared just
  // above. The 5 is the interval in seconds used when --interval is 0.
  rows.push_back(
      Row("status <id>", "status")
          .Flags({Bool("watch", "", "轮询直到训练结束"), Int("interval", "", "轮询间隔秒", 10),
                  Int("timeout", "", "轮询超时秒", 7200), JsonFlag()})
          .Get(ApiPath("/version/%s"), {Arg(1)})
          .Poll(PollSpec{"watch", "interval", "timeout", 5, "查询状态出错",
                         [](Context& ctx, const Json& data, const Inputs&) {
                           // The contains test has to come first: on a const nlohmann::json,
                           // operator[] with an absent key is undefined behaviour. Data without a
                           // status prints as <nil>, which also ends the polling.
                           std::string s = data.is_object() && data.contains("status")
                                               ? data["status"].get<std::string>()
                                               : "<nil>";
                           ctx.io.out << "训练状态: " << s << "\n";
                           // True asks for another round; any other status ends the loop and leads
                           // to the last callback.
                           return s == "TRAINING";
                         },
                         [](const Inputs& in) {
                           return "轮询超时 (" + std::to_string(in.Int("timeout")) + " 秒)";
                         },
                         [](Context& ctx, const client::ApiResponse&, const Json&, const Inputs&) {
                           ctx.io.out << "done\n";
                         }}));
  return rows;
}

const Table& TestTable() {
  // A function-local static is built once and lives until the program ends, so the returned
  // reference stays valid across all test runs.
  static const Table table{.use = "t", .shortDesc = "test", .rows = TestRows};
  return table;
}

const testing::Group kTGroup{
    {"t"}, [](cli::Command& root, Context& ctx) { root.Add(BuildGroup(ctx, TestTable())); }};

// The body is sent compact with its keys sorted: the file's z, patientIndex, a arrive as a,
// patientIndex, z.
TEST(RowRunTest, FileBodyWithValuesSetOverIt) {
  LoggedIn env;
  env.server.On("POST", ApiPath("/save/M1"), Envelope(nullptr));
  std::string file = env.home.WriteFile("e.json", R"({"z":1,"patientIndex":"old","a":"x"})");
  auto r = kTGroup.Run(env, {"add", "M1", "P1", "-f", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ 不良事件录入成功\n");
  ASSERT_EQ(env.server.Requests().size(), 1u);
  EXPECT_EQ(env.server.Requests()[0].body, R"({"a":"x","patientIndex":"P1","z":1})");
}

// All three contents are valid JSON, so it is the shape that is refused, not the syntax; null does
// not count as an empty object.
TEST(RowRunTest, FileThatIsNotAnObjectIsRefusedBeforeAnyRequest) {
  for (const char* content : {"[1]", "null", "\"x\""}) {
    LoggedIn env;
    std::string file = env.home.WriteFile("e.json", content);
    auto r = kTGroup.Run(env, {"add", "M1", "P1", "-f", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "错误: 解析 JSON 失败: 顶层不是 JSON 对象\n");
    EXPECT_TRUE(env.server.Requests().empty());
  }
  LoggedIn env;
  auto r = kTGroup.Run(env, {"add", "M1", "P1"});  // no -f: the empty path is read
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("错误: 读取文件  失败: ")) << r.err;
  EXPECT_TRUE(env.server.Requests().empty());
}

TEST(RowRunTest, FormFromFlagsOrFileAndDryRun) {
  LoggedIn env;
  // The list flag is split at each comma and keeps empty parts, so "u1,,u2" gives three elements.
  // No stub is set, since a dry run prints the body and sends nothing.
  auto r = kTGroup.Run(env, {"save", "3", "--name", "X", "--ids", "u1,,u2", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"ids\": [\n    \"u1\",\n    \"\",\n    \"u2\"\n  ],\n  \"name\": \"X\"\n}\n");
  EXPECT_TRUE(env.server.Requests().empty());

  env.server.On("POST", ApiPath("/7/forms"), Envelope(nullptr));
  std::string file = env.home.WriteFile("f.json", R"({"id":8})");
  // Two precedences at once: -m 7 wins over the positional 3 in the path, and the file wins over
  // --name, which does not reach the body.
  r = kTGroup.Run(env, {"save", "3", "-m", "7", "--name", "X", "-f", file});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(env.server.Requests().size(), 1u);
  EXPECT_EQ(env.server.Requests()[0].body, R"({"id":8})");

  r = kTGroup.Run(env, {"save"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "错误: 必须提供 -m, --module\n");
}

TEST(RowRunTest, GuardAndChecks) {
  LoggedIn env;
  // Without --yes the command only prints its hint on stderr, and that counts as success: status
  // 0, no DELETE.
  auto r = kTGroup.Run(env, {"drop", "I1", "3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "提示: 该操作会移除集合条目，确认执行请加 --yes\n");
  EXPECT_TRUE(env.server.Requests().empty());

  env.server.On("DELETE", ApiPath("/3/items/I1"), Envelope(nullptr));
  r = kTGroup.Run(env, {"drop", "I1", "3", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(env.server.Requests().size(), 1u);

  // The second line passes the asset type check to reach the exclusive one, where --b counts as
  // given although its value is empty.
  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"kinds", "--asset-type", "x"}, "错误: --asset-type 必须是 dicom|video\n"},
           {{"kinds", "--asset-type", "dicom", "--a", "1", "--b", ""},
            "错误: --a 与 --b 不能同时使用\n"},
       }) {
    LoggedIn e;
    r = kTGroup.Run(e, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_TRUE(e.server.Requests().empty());
  }
}

TEST(RowRunTest, TextAndRawOutputs) {
  LoggedIn env;
  // The text already ends in a line feed and the printer adds its own, hence two in the output.
  // Data that is no string, as for id 2, prints as indented JSON instead.
  env.server.On("GET", ApiPath("/md/1"), Envelope("# 总结\n"));
  env.server.On("GET", ApiPath("/md/2"), Envelope(nlohmann::json{{"a", 1}}));
  env.server.On("POST", ApiPath("/xml/9"), {200, "<a/>", "application/xml"});
  auto r = kTGroup.Run(env, {"md", "1"});
  EXPECT_EQ(r.out, "# 总结\n\n");
  r = kTGroup.Run(env, {"md", "2"});
  EXPECT_EQ(r.out, "{\n  \"a\": 1\n}\n");
  // On stdout the reply gets a closing line feed; in the file it is kept byte for byte, as the
  // ReadFile check shows.
  r = kTGroup.Run(env, {"xml", "9"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "<a/>\n");
  std::string out = env.home.Dir() + "/x.xml";
  r = kTGroup.Run(env, {"xml", "9", "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ 已保存到: " + out + "\n");
  EXPECT_EQ(env.home.ReadFile(out), "<a/>");

  // A failed download must not leave a file behind, and the reply's body goes into the error line.
  env.server.On("POST", ApiPath("/xml/8"), {500, "boom", "text/plain"});
  r = kTGroup.Run(env, {"xml", "8", "-o", env.home.Dir() + "/y.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "错误: 导出复现包失败: 请求失败 (HTTP 500): boom\n");
  EXPECT_FALSE(env.home.Exists("y.xml"));
}

// The request succeeds, so the failure arises in the renderer. It must end as a normal error line
// with status 1, with nothing printed before it.
TEST(RowRunTest, ReadingAnUndeclaredFlagEndsWithAnErrorLine) {
  LoggedIn env;
  env.server.On("GET", ApiPath("/bad"), Envelope(nullptr));
  auto r = kTGroup.Run(env, {"bad"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "错误: 命令定义有误: 读取了未声明的参数 --nope\n");
}

TEST(RowRunTest, PollingWithAFakeClock) {
  LoggedIn env;
  env.server.OnSequence("GET", ApiPath("/version/E1"),
                        {Envelope(nlohmann::json{{"status", "TRAINING"}}),
                         Envelope(nlohmann::json{{"status", "TRAINING"}}),
                         Envelope(nlohmann::json{{"status", "DONE"}})});
  FakeClock clock;
  // Three replies need only two waits, as there is none after the final status. Two waits at the
  // fallback of 5 seconds make the 10 checked below.
  auto r = kTGroup.Run(env, {"status", "E1", "--watch", "--interval", "0"}, {.clock = &clock});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "训练状态: TRAINING\n训练状态: TRAINING\n训练状态: DONE\ndone\n");
  EXPECT_EQ(env.server.Requests().size(), 3u);
  EXPECT_EQ(clock.sleeps, 2);
  EXPECT_EQ(clock.slept, std::chrono::seconds(10));  // 0 falls back to 5 s

  LoggedIn slow;
  slow.server.On("GET", ApiPath("/version/E1"), Envelope(nlohmann::json{{"status", "TRAINING"}}));
  FakeClock clock2;
  // The interval is the default 10 here: requests at 0, 10 and 20 seconds fall within the 25, and
  // the fourth is made once the limit is reached.
  r = kTGroup.Run(slow, {"status", "E1", "--watch", "--timeout", "25"}, {.clock = &clock2});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "错误: 轮询超时 (25 秒)\n");
  EXPECT_EQ(slow.server.Requests().size(), 4u);

  LoggedIn stopped;
  stopped.server.On("GET", ApiPath("/version/E1"),
                    Envelope(nlohmann::json{{"status", "TRAINING"}}));
  FakeClock clock3;
  // The interruption comes after one round: one status line, no closing "done" and no error line.
  // Status 130 is the shell convention of 128 plus SIGINT's number 2.
  clock3.interruptAfter = 1;
  r = kTGroup.Run(stopped, {"status", "E1", "--watch"}, {.clock = &clock3});
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "训练状态: TRAINING\n");
  EXPECT_EQ(r.err, "");

  // Without --watch: one request, printed as JSON.
  LoggedIn once;
  once.server.On("GET", ApiPath("/version/E1"), Envelope(nlohmann::json{{"status", "DONE"}}));
  // The polling callbacks stay out of this path, so neither a 训练状态 line nor "done" is printed.
  r = kTGroup.Run(once, {"status", "E1"});
  EXPECT_EQ(r.out, "{\n  \"status\": \"DONE\"\n}\n");
}

}  // namespace
}  // namespace kelbar::cmd::row

// The experiment group beyond the one-request-per-row walk: the --yes guards
// (checked before anything else), form files and their dry runs, the model
// id as number or text, Markdown summaries, XML packages, paper file names,
// failed requests, and the training watch with a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "util/clock.h"

namespace kelbar::cmd::experiment_test {
namespace {

using nlohmann::json;
using testing::Envelope;
using testing::EnvelopeError;
using testing::LoggedIn;
using testing::RunResult;
using testing::StubReply;

// Runs the experiment subcommands, mostly inside the test process, and checks their output, exit
// status and the requests the stub server recorded. Registering a path again replaces its reply,
// which lets one test walk through success and failure in turn. Recorded requests pile up across
// runs on the same LoggedIn, so a test that needs a count or index 0 clears them or starts a new
// one. The watch tests pass in a FakeClock, whose time moves on when the command sleeps, so
// timestamps and pauses are exact without real waiting.
const std::string kE = "/api/v1/webconsole/experiment/";
// The project- subcommands live under this second root, so save and project-save differ in path
// while sharing their behaviour.
const std::string kP = "/api/v1/webconsole/project/";

// Puts "experiment" in front of the arguments given to Run, so the tests below start with the
// subcommand. Calls made through env.Run have to spell the group name out.
const testing::Group kExperimentGroup{{"experiment"}};

TEST(ExperimentTest, WithoutYesTheGuardedCommandsOnlyHint) {
  // The table stores only the words that differ between commands, and it is not const because the
  // loop below completes each hint in place. The --json row shows that the flag does not change
  // the hint.
  std::vector<testing::HintCase> cases = {
      {{"delete", "E1"}, "删除实验"},
      {{"train-stop", "E1"}, "终止训练"},
      {{"train-stop", "E1", "--json"}, "终止训练"},
      {{"mark-best", "--model-id", "42"}, "修改最佳模型标记"},
      {{"release", "E1", "--version", "3"}, "发布该模型版本"},
      {{"project-delete", "P1"}, "删除课题"},
      // The guard comes before any other check: a refused path value is
      // not even looked at.
      {{"delete", ".."}, "删除实验"},
      {{"train-stop", "."}, "终止训练"},
      {{"release", "..", "--version", "3"}, "发布该模型版本"},
  };
  // Turns 删除实验 into 该操作会删除实验，确认执行请加 --yes, the full line the command must print.
  for (auto& c : cases) c.hint = "该操作会" + c.hint + "，确认执行请加 --yes";
  testing::ExpectHints(kExperimentGroup, cases);
}

// The home holds no login and the command lacks --yes, so either check could refuse it. Both would
// end without output on stdout, and the text of the error tells which one ran first.
TEST(ExperimentTest, LoginIsCheckedBeforeTheGuard) {
  testing::TempHome home;
  RunResult r = testing::RunInProcess(home, {"experiment", "delete", "E1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("错误: ")) << r.err;
  // The hint names --yes, so its absence shows that the login check answered.
  EXPECT_EQ(r.err.find("--yes"), std::string::npos) << r.err;
}

// With --yes the request goes out as a POST without a body. The reply's data is printed as JSON,
// so a bare true prints as true.
TEST(ExperimentTest, GuardedCommandsWithYesSendAndPrint) {
  LoggedIn env;
  env.server.On("POST", kE + "delete/E1", Envelope(true));
  RunResult r = kExperimentGroup.Run(env, {"delete", "E1", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "true\n");
  EXPECT_EQ(env.server.Requests()[0].body, "");

  env.server.On("POST", kE + "train/stop/E1", Envelope(json{{"status", "STOPPED"}}));
  r = kExperimentGroup.Run(env, {"train-stop", "E1", "--yes", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"status\": \"STOPPED\"\n}\n");

  // A separate server, because the first one has already recorded two requests and could not show
  // that ".." sent none. Once --yes is given, the path value is checked and refused before
  // sending.
  LoggedIn refused;
  r = kExperimentGroup.Run(refused, {"delete", "..", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("错误: ")) << r.err;
  EXPECT_TRUE(refused.server.Requests().empty());
}

// The id becomes a JSON number only if the whole text is a decimal integer that fits a signed
// 64-bit value. 9223372036854775808 is one above the largest, so it stays text instead of wrapping
// or losing digits. +5 is accepted and loses its sign, while 4.2, m-42 and the empty text are sent
// as strings.
TEST(ExperimentTest, ModelIdIsANumberWhenItIsADecimalInteger) {
  struct Case {
    std::string id, body;
  };
  const std::vector<Case> cases = {
      {"42", R"({"modelId":42})"},
      {"-7", R"({"modelId":-7})"},
      {"+5", R"({"modelId":5})"},
      {"1234567890123", R"({"modelId":1234567890123})"},
      {"9223372036854775808", R"({"modelId":"9223372036854775808"})"},
      {"m-42", R"({"modelId":"m-42"})"},
      {"4.2", R"({"modelId":"4.2"})"},
      {"", R"({"modelId":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    LoggedIn env;
    env.server.On("POST", kE + "model/markbest", Envelope(nullptr));
    // The id is its own argument, so -7 must be taken as the value of --model-id and not as
    // another flag.
    RunResult r = kExperimentGroup.Run(env, {"mark-best", "--model-id", c.id, "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(env.server.Requests().size(), 1u);
    EXPECT_EQ(env.server.Requests()[0].body, c.body);
    EXPECT_EQ(env.server.Requests()[0].Header("Content-Type"), "application/json");
  }
}

// The form is parsed and written out again, not copied byte for byte: z comes first in the file,
// yet a comes first both in the dry run and in the request. The dry run prints indented JSON,
// whereas the request body is compact. Both escape the angle brackets.
TEST(ExperimentTest, FormFilesAreSentAsReadAndDryRunSendsNothing) {
  for (const char* cmd : {"save", "project-save"}) {
    SCOPED_TRACE(cmd);
    std::string path = kE + "save";
    // The std::string wrapper is needed because == on two const char* values would compare
    // addresses, not text.
    if (std::string(cmd) == "project-save") path = kP + "save";
    LoggedIn env;
    std::string file = env.home.WriteFile("form.json", "{\n \"z\": [1, 2],\n \"a\": \"<x>\"\n}");
    RunResult r = kExperimentGroup.Run(env, {cmd, "-f", file, "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"a\": \"\\u003cx\\u003e\",\n  \"z\": [\n    1,\n    2\n  ]\n}\n");
    EXPECT_TRUE(env.server.Requests().empty());

    env.server.On("POST", path, Envelope(json{{"id", "E9"}}));
    r = kExperimentGroup.Run(env, {cmd, "-f", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"id\": \"E9\"\n}\n");
    ASSERT_EQ(env.server.Requests().size(), 1u);
    EXPECT_EQ(env.server.Requests()[0].body, R"({"a":"\u003cx\u003e","z":[1,2]})");

    // Any JSON value is a form.
    env.server.ClearRequests();
    std::string list = env.home.WriteFile("list.json", "[1]");
    r = kExperimentGroup.Run(env, {cmd, "-f", list});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(env.server.Requests()[0].body, "[1]");
  }
}

// An empty -f value is treated like a missing flag. The other two failures share the prefix
// 读取表单文件失败 and then say whether reading or parsing went wrong.
TEST(ExperimentTest, FormFileErrorsEndBeforeAnyRequest) {
  for (const char* cmd : {"save", "project-save"}) {
    SCOPED_TRACE(cmd);
    LoggedIn env;
    RunResult r = kExperimentGroup.Run(env, {cmd, "-f", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "错误: 必须提供 -f, --file\n");

    std::string missing = env.home.Dir() + "/none.json";
    // --dry-run skips the sending but not the reading, so a missing file is still an error.
    r = kExperimentGroup.Run(env, {cmd, "-f", missing, "--dry-run"});
    EXPECT_EQ(r.status, 1);
    // Only the start is compared, since the rest of the line gives the system's reason and can
    // differ between platforms.
    EXPECT_TRUE(r.err.starts_with("错误: 读取表单文件失败: 读取文件 " + missing + " 失败: "))
        << r.err;

    std::string bad = env.home.WriteFile("bad.json", "{");
    r = kExperimentGroup.Run(env, {cmd, "-f", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("错误: 读取表单文件失败: 解析 JSON 失败: ")) << r.err;
    EXPECT_EQ(r.out, "");
    // Covers the three runs above together, as they share one server.
    EXPECT_TRUE(env.server.Requests().empty());
  }
}

// The flag is present but empty, which must count as not given.
TEST(ExperimentTest, ListNeedsAModule) {
  testing::ExpectRefusals(kExperimentGroup,
                          {{{"list", "-m", ""}, "错误: 必须提供 -m, --module\n"}});
}

// A text reply is printed raw, with real line breaks instead of \n escapes and no quotes, and one
// newline is added at the end. Both commands must do the same on their own paths.
TEST(ExperimentTest, MarkdownSummariesPrintAsText) {
  for (const auto& [cmd, path] : std::vector<std::pair<std::string, std::string>>{
           {"summary-md", kE + "summary-md/E1"}, {"project-summary-md", kP + "summary-md/E1"}}) {
    SCOPED_TRACE(cmd);
    LoggedIn env;
    env.server.On("GET", path, Envelope("# 实验总结\n\n- AUC: 0.91"));
    RunResult r = kExperimentGroup.Run(env, {cmd, "E1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "# 实验总结\n\n- AUC: 0.91\n");

    // Anything but a text prints as indented JSON.
    env.server.On("GET", path, Envelope(json{{"markdown", nullptr}, {"n", 1234567}}));
    r = kExperimentGroup.Run(env, {cmd, "E1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"markdown\": null,\n  \"n\": 1234567\n}\n");

    // The server's message has to reach the user behind the command's own prefix, with nothing on
    // stdout that could be taken for a summary.
    env.server.On("GET", path, EnvelopeError(500, 500, "仅创建者可查看"));
    r = kExperimentGroup.Run(env, {cmd, "E1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("错误: 获取总结失败: ")) << r.err;
    EXPECT_NE(r.err.find("仅创建者可查看"), std::string::npos) << r.err;
  }
}

// The reply is plain XML without the usual envelope. On stdout it gets a closing newline, but the
// saved file must equal the reply exactly, without that newline.
TEST(ExperimentTest, ReproductionPackagesPrintOrSaveTheXml) {
  const std::string xml = "<?xml version=\"1.0\"?>\n<package id=\"E1\"/>";
  for (const auto& [cmd, path] : std::vector<std::pair<std::string, std::string>>{
           {"reproduce-xml", kE + "reproduce-package-xml/E1"},
           {"paper-reproduce-xml", kE + "paper/E1/reproduce-package-xml"}}) {
    SCOPED_TRACE(cmd);
    LoggedIn env;
    env.server.On("POST", path, StubReply{200, xml, "application/xml"});
    RunResult r = kExperimentGroup.Run(env, {cmd, "E1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, xml + "\n");

    std::string out = env.home.Dir() + "/pkg.xml";
    // The old content is longer than the new package, so writing over it without truncating would
    // leave a tail that the comparison below catches.
    env.home.WriteFile("pkg.xml", "an older and much longer package");
    r = kExperimentGroup.Run(env, {cmd, "E1", "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✓ 已保存到: " + out + "\n");
    EXPECT_EQ(env.home.ReadFile(out), xml);
    // Both runs are recorded by now, so this covers printing and saving alike: the POST carries
    // neither a body nor query parameters.
    for (const auto& req : env.server.Requests()) {
      EXPECT_EQ(req.body, "");
      EXPECT_TRUE(req.query.empty());
    }

    env.server.On("POST", path, StubReply{404, "no finished version", "text/plain"});
    // A new name is needed here, because pkg.xml already exists from the run before and could not
    // show that a failed export creates no file.
    r = kExperimentGroup.Run(env, {cmd, "E1", "-o", env.home.Dir() + "/other.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "错误: 导出复现包失败: 请求失败 (HTTP 404): no finished version\n");
    EXPECT_FALSE(env.home.Exists("other.xml"));
  }
}

// Without --format the command still sends format=docx and uses it as the extension, so id 7 gives
// paper_7.docx. With -o the given name is used and printed unchanged.
TEST(ExperimentTest, PaperExportNamesTheFileAfterIdAndFormat) {
  struct Case {
    std::vector<std::string> args;
    std::string file, format;
  };
  const std::vector<Case> cases = {
      {{}, "paper_7.docx", "docx"},
      {{"--format", "pdf"}, "paper_7.pdf", "pdf"},
      {{"-o", "mine.docx"}, "mine.docx", "docx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LoggedIn env;
    env.server.On("GET", kE + "paper/7/export", StubReply{200, "PK-bytes", "application/zip"});
    std::vector<std::string> args = {"experiment", "paper-export", "7"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = env.Run(args);  // a child process in the home: the current directory
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✓ 已保存到: " + c.file + "\n");
    EXPECT_EQ(env.home.ReadFile(c.file), "PK-bytes");
    ASSERT_EQ(env.server.Requests().size(), 1u);
    EXPECT_EQ(env.server.Requests()[0].query,
              (std::map<std::string, std::string>{{"format", c.format}}));
  }

  // This home is new, so a paper_7.docx found at the end could only come from the failed run.
  LoggedIn env;
  env.server.On("GET", kE + "paper/7/export", StubReply{404, "missing", "text/plain"});
  RunResult r = env.Run({"experiment", "paper-export", "7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("错误: 导出论文失败: ")) << r.err;
  EXPECT_FALSE(env.home.Exists("paper_7.docx"));
}

// Whole numbers print without a fraction or exponent: 1e6 is a double, which nlohmann's own dump
// would write as 1000000.0, but the command prints 1000000. A true fraction such as 0.905 keeps
// its digits.
TEST(ExperimentTest, RepliesPrintAsJsonAndFailuresAsErrorLines) {
  LoggedIn env;
  env.server.On("GET", kE + "version/metrics/E1", Envelope(json{{"auc", 0.905}, {"n", 1e6}}));
  RunResult r = kExperimentGroup.Run(env, {"metrics", "E1", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"auc\": 0.905,\n  \"n\": 1000000\n}\n");

  env.server.On("POST", kP + "delete/P1", EnvelopeError(500, 500, "课题下仍有试验"));
  r = kExperimentGroup.Run(env, {"project-delete", "P1", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("错误: ")) << r.err;
  EXPECT_NE(r.err.find("课题下仍有试验"), std::string::npos) << r.err;
}

// --- train-status --watch -------------------------------------------------

StubReply Version(const json& status) {
  // The status may be any JSON type, as the watch tests need both texts and numbers. Passing null
  // leaves the key out altogether, which the watch shows as <nil>.
  json v = {{"experimentId", "E1"}, {"version", 2}};
  if (!status.is_null()) v["status"] = status;
  return Envelope(v);
}

// The % marks where the status goes. It sits inside quotes, so the template fits text statuses
// only, and the case with the number 2 has to write its JSON out by hand. Keys stand in sorted
// order because that is how the command prints them.
const std::string kVersionJson =
    "{\n  \"experimentId\": \"E1\",\n  \"status\": \"%\",\n"
    "  \"version\": 2\n}\n";

std::string VersionJson(const std::string& status) {
  // Works on a copy, so the shared template keeps its % for the next call.
  std::string s = kVersionJson;
  return s.replace(s.find('%'), 1, status);
}

// The number 1 counts as still training, just like TRAINING. Four replies therefore mean four
// polls with three pauses between them, and at the default ten seconds that makes 30. The full
// JSON is printed once, after the end line, and comes from the last reply.
TEST(ExperimentTest, WatchPollsWhileTrainingAndPrintsTheLastVersion) {
  LoggedIn env;
  env.server.OnSequence("GET", kE + "version/E1",
                        {Version("TRAINING"), Version(1), Version("TRAINING"), Version("DONE")});
  FakeClock clock;
  RunResult r = kExperimentGroup.Run(env, {"train-status", "E1", "--watch", "--version", "2"},
                                     {.clock = &clock});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[00:00:00] 训练状态: TRAINING\n"
            "[00:00:10] 训练状态: 1\n"
            "[00:00:20] 训练状态: TRAINING\n"
            "[00:00:30] 训练状态: DONE\n"
            "✓ 训练已结束 (状态: DONE)\n" +
                VersionJson("DONE"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(clock.sleeps, 3);
  EXPECT_EQ(clock.slept, std::chrono::seconds(30));
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  // The chosen version must go along with every poll, not just the first, or the watch would drift
  // to another one.
  for (const auto& req : reqs) {
    EXPECT_EQ(req.query, (std::map<std::string, std::string>{{"version", "2"}}));
  }
}

// Anything other than TRAINING or 1 ends the watch with status 0: an error text, a missing status,
// the number 2, even lower-case training. ERROR is thus reported as a finished training, not as a
// failed command. Passing --json leaves the progress lines in place.
TEST(ExperimentTest, WatchEndsAtOnceOnAStatusThatIsNotRunning) {
  struct Case {
    StubReply reply;
    std::string out;
  };
  const std::vector<Case> cases = {
      {Version("ERROR"),
       "[00:00:00] 训练状态: ERROR\n✓ 训练已结束 (状态: ERROR)\n" + VersionJson("ERROR")},
      {Version(nullptr),
       "[00:00:00] 训练状态: <nil>\n✓ 训练已结束 (状态: <nil>)\n"
       "{\n  \"experimentId\": \"E1\",\n  \"version\": 2\n}\n"},
      // A data that is not an object has no status.
      {Envelope(json::array({json{{"status", "TRAINING"}}})),
       "[00:00:00] 训练状态: <nil>\n✓ 训练已结束 (状态: <nil>)\n"
       "[\n  {\n    \"status\": \"TRAINING\"\n  }\n]\n"},
      {Version(2),
       "[00:00:00] 训练状态: 2\n✓ 训练已结束 (状态: 2)\n"
       "{\n  \"experimentId\": \"E1\",\n  \"status\": 2,\n  \"version\": 2\n}\n"},
      {Version("training"),
       "[00:00:00] 训练状态: training\n✓ 训练已结束 (状态: training)\n" + VersionJson("training")},
  };
  for (const Case& c : cases) {
    LoggedIn env;
    env.server.On("GET", kE + "version/E1", c.reply);
    // Starting at the epoch gives the [00:00:00] that the expected lines are written with.
    FakeClock clock(FakeClock::TimePoint{} + std::chrono::seconds(0));
    RunResult r =
        kExperimentGroup.Run(env, {"train-status", "E1", "--watch", "--json"}, {.clock = &clock});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(env.server.Requests().size(), 1u);
  }
}

// Zero or a negative interval becomes five seconds, not the ten used when the flag is absent.
// Without a fallback, zero would poll the server with no pause at all.
TEST(ExperimentTest, WatchPauseFallsBackToFiveSeconds) {
  for (const char* interval : {"0", "-3"}) {
    LoggedIn env;
    env.server.OnSequence("GET", kE + "version/E1", {Version("TRAINING"), Version("DONE")});
    FakeClock clock;
    RunResult r = kExperimentGroup.Run(
        env, {"train-status", "E1", "--watch", "--interval", interval}, {.clock = &clock});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clock.sleeps, 1);
    EXPECT_EQ(clock.slept, std::chrono::seconds(5));
  }
}

// The limit has to be exceeded, not just reached. With 30 the poll at 30 s still goes on and the
// one at 40 s ends it, making five. With 25 it ends at 30 s after four, and even 0 allows a second
// poll at 10 s. A training that finishes on a late poll is therefore still reported as finished.
TEST(ExperimentTest, WatchTimesOutOnlyAfterAPollThatStillTrains) {
  struct Case {
    std::string timeout;
    size_t polls;
  };
  // Polls at 0 s, 10 s, ...; the deadline is checked after each one.
  for (const Case& c : {Case{"0", 2}, Case{"25", 4}, Case{"30", 5}}) {
    SCOPED_TRACE(c.timeout);
    LoggedIn env;
    env.server.On("GET", kE + "version/E1", Version("TRAINING"));
    FakeClock clock;
    RunResult r = kExperimentGroup.Run(
        env, {"train-status", "E1", "--watch", "--timeout", c.timeout}, {.clock = &clock});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "错误: 轮询超时 (" + c.timeout + " 秒)\n");
    EXPECT_EQ(env.server.Requests().size(), c.polls);
    // Only the shortest case checks the time of the last line, while the longer ones check just
    // its text and leave the timing to the poll count.
    std::string lastLine =
        c.polls == 2 ? "[00:00:10] 训练状态: TRAINING\n" : "训练状态: TRAINING\n";
    EXPECT_TRUE(r.out.ends_with(lastLine)) << r.out;
    EXPECT_EQ(r.out.find("✓"), std::string::npos);
  }
}

// Lines already printed stay on stdout when a later poll fails, and the error goes to stderr with
// status 1. An interrupt is neither a failure nor an end of training, so it prints nothing more.
TEST(ExperimentTest, WatchEndsOnAFailedPollOrCtrlC) {
  LoggedIn env;
  env.server.OnSequence("GET", kE + "version/E1",
                        {Version("TRAINING"), EnvelopeError(500, 500, "版本不存在")});
  FakeClock clock;
  RunResult r = kExperimentGroup.Run(env, {"train-status", "E1", "--watch"}, {.clock = &clock});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[00:00:00] 训练状态: TRAINING\n");
  EXPECT_TRUE(r.err.starts_with("错误: 查询状态出错: ")) << r.err;
  EXPECT_NE(r.err.find("版本不存在"), std::string::npos) << r.err;

  LoggedIn stopped;
  stopped.server.On("GET", kE + "version/E1", Version("TRAINING"));
  FakeClock interrupted;
  // Two polls get through, at 0 s and 10 s, and the pause after the second is the one that gets
  // interrupted.
  interrupted.interruptAfter = 2;
  r = kExperimentGroup.Run(stopped, {"train-status", "E1", "--watch"}, {.clock = &interrupted});
  // 130 is the shell convention for Ctrl-C, 128 plus signal number 2.
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "[00:00:00] 训练状态: TRAINING\n[00:00:10] 训练状态: TRAINING\n");
  EXPECT_EQ(r.err, "");
}

// The reply still says TRAINING, which would keep a watch going. Here it is printed once as plain
// JSON, without a timestamped line, and the clock is passed in only to show that nothing sleeps.
TEST(ExperimentTest, TrainStatusWithoutWatchIsOneRequest) {
  LoggedIn env;
  env.server.On("GET", kE + "version/E1", Version("TRAINING"));
  FakeClock clock;
  RunResult r = kExperimentGroup.Run(env, {"train-status", "E1"}, {.clock = &clock});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, VersionJson("TRAINING"));
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(env.server.Requests().size(), 1u);
}

}  // namespace
}  // namespace kelbar::cmd::experiment_test

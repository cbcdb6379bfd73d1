// --jq where it used to be ignored, and --jq as jq itself behaves: the
// patient views ask for JSON and print only the filter's results (or save
// them with -o), import scan keeps standard output for the results, commands
// that print no JSON refuse it before anything is sent, halt_error ends the
// run with jq's status and message, modules are compile errors, a reply jq
// cannot read is one short line, results stream to a reader that leaves
// early, and DEL and C1 controls survive a round trip through JSON output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "support/process.h"

namespace kelbar::testing {
namespace jq_views_test {

using Json = nlohmann::json;

const std::string kP360 = "/api/v1/webconsole/patient360/";
const std::string kCollections = "/api/v1/webconsole/gtdb/12/collections";
const char* const kViewsManifest =
    R"({"version":1,"moduleId":"M1","root":"/r","ledgerKey":"k1","patients":[]})";

TEST(JqViewsTest, ViewsAskForJsonAndPrintOnlyTheResults) {
  struct Case {
    std::vector<std::string> args;
    std::string path;  // as requested: the format is json whatever -f says
  };
  const std::vector<Case> cases = {
      {{"patient", "view360", "P1", "M1", "--jq", ".uids[0]"}, kP360 + "view360/json/M1/P1"},
      {{"patient", "exams", "P1", "M1", "--jq", ".uids[0]"}, kP360 + "examinations/json/M1/P1"},
      {{"patient", "pacs", "P1", "M1", "-f", "markdown", "--jq", ".uids[0]"},
       kP360 + "pacs/studies/json/M1/P1"},
      {{"patient", "series", "P1", "M1", "-s", "S1", "--jq", ".uids[0]"},
       kP360 + "pacs/series/json/M1/P1"},
      {{"patient", "eforms", "P1", "M1", "--jq", ".uids[0]"}, kP360 + "eforms/json/M1/P1"},
      {{"patient", "cda", "P1", "M1", "--jq", ".uids[0]"}, kP360 + "cda/documents/json/M1/P1"},
      {{"patient", "document", "D1", "--jq", ".uids[0]"}, kP360 + "cda/document/json/D1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    LoggedIn env;
    env.server.On("GET", c.path, Envelope(Json{{"uids", {"1.2.3", "4.5"}}}));
    RunResult r = RunInProcess(env.home, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1.2.3\n");
  }
}

TEST(JqViewsTest, PathologyAndTheSavedViewsFilterToo) {
  LoggedIn env;
  env.server.On("POST", "/api/v1/webconsole/pathology/patient_index/P1",
                Envelope(Json::array({{{"id", "PA1"}}, {{"id", "PA2"}}})));
  RunResult list = RunInProcess(env.home, {"patient", "pathology", "P1", "--jq", ".[].id"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "PA1\nPA2\n");

  env.server.On("GET", kP360 + "view360/json/M1/P1", Envelope(Json{{"a", {1, 2}}}));
  const std::string file = env.home.Dir() + "/out/v.txt";
  RunResult saved =
      RunInProcess(env.home, {"patient", "view360", "P1", "M1", "--jq", ".a[]", "-o", file});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "✓ 输出已保存到: " + file + "\n");
  EXPECT_EQ(env.home.ReadFile(file), "1\n2\n");
}

// A view whose reply is not JSON: the filter cannot read it, and says so.
TEST(JqViewsTest, AViewThatIsNotJsonIsAFailure) {
  LoggedIn env;
  env.server.On("GET", kP360 + "view360/json/M1/P1",
                StubReply{.body = "<html>login</html>", .contentType = "text/html"});
  RunResult r = RunInProcess(env.home, {"patient", "view360", "P1", "M1", "--jq", "."});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      r.err.ends_with("错误: jq: error: Invalid numeric literal at EOF at line 1, column 18\n"))
      << r.err;
}

TEST(JqViewsTest, ImportScanAndStatusFilterAndKeepStdoutForTheResults) {
  LoggedIn env;
  env.server.On("GET", "/api/v1/webconsole/cda/list/cda_category", Envelope(Json::array()));
  env.home.WriteFile("tree/p1/a.txt", "x");
  RunResult scan = RunInProcess(env.home, {"import", "scan", env.home.Dir() + "/tree", "-m", "M1",
                                           "-o", env.home.Dir() + "/m.json", "--jq", ".moduleId"});
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.out, "M1\n");
  EXPECT_EQ(scan.err, "正在遍历目录...\n");

  env.home.WriteFile("k.json", kViewsManifest);
  RunResult status = RunInProcess(
      env.home, {"import", "status", env.home.Dir() + "/k.json", "--jq", "[.total, .ledgerKey]"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "[0,\"k1\"]\n");
}

TEST(JqViewsTest, CommandsThatPrintNoJsonRefuseJqBeforeAnyRequest) {
  const std::string line = "错误: --jq 需要 JSON 输出: 该命令不输出 JSON\n";
  ExpectRefusals({
      {{"user", "status", "--jq", "."}, line},
      {{"config", "get", "--jq", "."}, line},
      {{"config", "get", "host", "--jq", ".host"}, line},
      {{"download", "doc", "a/b.pdf", "--jq", "."}, line},
      {{"import", "watch", "m.json", "--jq", "."}, line},
      {{"import", "apply", "m.json", "--json", "--jq", "."}, line},
      {{"--jq", ".", "patient", "download-wsi", "PA1"}, line},
  });
}

TEST(JqViewsTest, HaltAndHaltErrorEndTheRunAsJqDoes) {
  struct Case {
    std::string program;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"\"bye\" | halt_error(1)", 1, "", "bye"},
      {"halt_error", 5, "", "[\"a\",\"b\"]\n"},
      {".[0], halt", 0, "a\n", ""},
      {".[] | if . == \"b\" then \"stop\\n\" | halt_error(3) else . end", 3, "a\n", "stop\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    LoggedIn env;
    env.server.On("GET", kCollections, Envelope(Json::array({"a", "b"})));
    RunResult r = RunInProcess(env.home, {"gtdb", "collections", "12", "--jq", c.program});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(JqViewsTest, ModulesAreCompileErrorsBeforeAnyRequest) {
  const std::string off =
      "错误: jq: error: import and include are not available: modules are off\n";
  ExpectRefusals({
      {{"gtdb", "collections", "12", "--jq", "import \"a\" as a; ."}, off},
      {{"gtdb", "collections", "12", "--jq", "include \"x\"; ."}, off},
      {{"gtdb", "collections", "12", "--jq", "import \"a\" as a {search: \"/\"}; ."}, off},
  });
}

// A reply of 2 MB nested 300 deep is past what jq reads: one short line,
// without the reply.
TEST(JqViewsTest, AReplyJqCannotReadIsOneShortLine) {
  LoggedIn env;
  const std::string deep =
      std::string(300, '[') + std::string(2000000, ' ') + std::string(300, ']');
  env.server.On("GET", kCollections,
                StubReply{.body = R"({"code":0,"msg":"ok","data":)" + deep + "}"});
  RunResult r = RunInProcess(env.home, {"gtdb", "collections", "12", "--jq", ".[]"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "错误: jq: error: Exceeds depth limit for parsing at line 1, column 257\n");
}

// The results are written as they come: an endless program behind a pipe
// that a reader closes after one line ends at once (before, nothing was
// written until the program ended, and it never did).
TEST(JqViewsTest, ResultsStreamToAReaderThatLeavesEarly) {
  LoggedIn env;
  env.server.On("GET", kCollections, Envelope(Json::array({"a"})));
  ProcessSpec spec = KelbarProcess(env.home, {}, {});
  const std::string kelbar = spec.program;
  spec.program = "/bin/sh";
  spec.args = {"-c", "'" + kelbar + "' gtdb collections 12 --jq 'range(1e9)' | head -1"};
  spec.timeoutMs = 60000;
  RunResult r = RunProcess(spec);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
}

// DEL and the C1 controls leave as \u escapes, from kelbar's writer and
// from jq's alike, so that a reader of the JSON gets the server's strings.
TEST(JqViewsTest, DelAndC1ControlsRoundTripThroughJsonOutput) {
  const Json names = Json::array({"a\u007fb", "c\u0085d", "e\u009bf"});
  LoggedIn env;
  env.server.On("GET", "/api/v1/webconsole/death/event/names", Envelope(names));
  RunResult json = RunInProcess(env.home, {"event", "names", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "[\n  \"a\\u007fb\",\n  \"c\\u0085d\",\n  \"e\\u009bf\"\n]\n");
  EXPECT_EQ(Json::parse(json.out), names);

  RunResult jq = RunInProcess(env.home, {"event", "names", "--jq", "."});
  EXPECT_EQ(jq.status, 0) << jq.err;
  EXPECT_EQ(jq.out, "[\"a\\u007fb\",\"c\\u0085d\",\"e\\u009bf\"]\n");
  EXPECT_EQ(Json::parse(jq.out), names);
}

}  // namespace jq_views_test
}  // namespace kelbar::testing

// --jq on commands that print JSON: a row with a renderer (the filter implies
// --json), a group that always prints JSON, a hand-written command; strings
// raw, other values compact, one result a line; a program that does not
// compile fails before any request, one that fails at run time after the
// results it gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd {
namespace jq_output_test {

using testing::Envelope;
using testing::LoggedIn;
using testing::RunOptions;
using testing::RunResult;

const std::string kExamList = "/api/v1/webconsole/examination/patient/M1/P1";
const std::string kCollections = "/api/v1/webconsole/gtdb/12/collections";

nlohmann::json Exams() {
  return nlohmann::json::array(
      {{{"examineName", "血常规"}, {"id", 7}}, {{"examineName", "肝功能"}, {"id", 8.5}}});
}

TEST(JqOutputTest, FiltersWhatEveryKindOfCommandPrints) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string method, path;
    nlohmann::json data;
    std::string out;
  };
  const nlohmann::json me = {{"userCode", "zs"}, {"userName", "张三"}};
  const std::vector<Case> cases = {
      {"renderer row with --json",
       {"examine", "list", "M1", "P1", "--json", "--jq", ".[].examineName"},
       "GET",
       kExamList,
       Exams(),
       "血常规\n肝功能\n"},
      {"renderer row, --jq alone",
       {"examine", "list", "M1", "P1", "--jq", "map(.id)"},
       "GET",
       kExamList,
       Exams(),
       "[7,8.5]\n"},
      {"renderer row, several results",
       {"examine", "list", "M1", "P1", "--jq", ".[] | {n: .examineName}"},
       "GET",
       kExamList,
       Exams(),
       "{\"n\":\"血常规\"}\n{\"n\":\"肝功能\"}\n"},
      {"always-JSON group",
       {"gtdb", "collections", "12", "--jq", ".[] | select(.id > 1) | .name"},
       "GET",
       kCollections,
       nlohmann::json::array({{{"id", 1}, {"name", "a"}}, {{"id", 2}, {"name", "b"}}}),
       "b\n"},
      {"always-JSON group, null data",
       {"gtdb", "collections", "12", "--jq", "."},
       "GET",
       kCollections,
       nullptr,
       "null\n"},
      {"hand-written command",
       {"user", "me", "--jq", ".userName, (.userCode | length)"},
       "GET",
       "/api/v1/webconsole/user/me",
       me,
       "张三\n2\n"},
      {"global flag before the words",
       {"--jq", "keys", "user", "me"},
       "GET",
       "/api/v1/webconsole/user/me",
       me,
       "[\"userCode\",\"userName\"]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    env.server.On(c.method, c.path, Envelope(c.data));
    RunResult r = testing::RunInProcess(env.home, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(JqOutputTest, ACompileErrorIsJqsOwnMessageBeforeAnyRequest) {
  testing::ExpectRefusals({
      {{"examine", "list", "M1", "P1", "--json", "--jq", ".[] |"},
       "错误: jq: error: syntax error, unexpected $end (Unix shell quoting issues?) at "
       "<top-level>, line 1: .[] |\n"},
      {{"gtdb", "collections", "12", "--jq", "nosuchfn(1)"},
       "错误: jq: error: nosuchfn/1 is not defined at <top-level>, line 1: nosuchfn(1)\n"},
  });
}

TEST(JqOutputTest, ARunTimeErrorEndsTheRunAfterTheResultsBefore) {
  LoggedIn env;
  env.server.On("GET", kCollections, Envelope(nlohmann::json::array({1, "x"})));
  RunResult r =
      testing::RunInProcess(env.home, {"gtdb", "collections", "12", "--jq", ".[] | . + 1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "2\n");
  EXPECT_EQ(r.err, "错误: jq: error: string (\"x\") and number (1) cannot be added\n");
}

// Raw strings are text: they pass the one text sink, to a terminal or a
// pipe alike, so a server's escape never reaches a terminal behind a pager.
TEST(JqOutputTest, RawStringsPassTheTextSink) {
  LoggedIn env;
  env.server.On("GET", kCollections, Envelope(nlohmann::json::array({"red\x1b[31m"})));
  RunResult pipe = testing::RunInProcess(env.home, {"gtdb", "collections", "12", "--jq", ".[0]"});
  EXPECT_EQ(pipe.out, "red\xEF\xBF\xBD[31m\n");
  RunOptions tty;
  tty.outTerminal = true;
  RunResult term =
      testing::RunInProcess(env.home, {"gtdb", "collections", "12", "--jq", ".[0]"}, tty);
  EXPECT_EQ(term.out, "red\xEF\xBF\xBD[31m\n");
}

}  // namespace jq_output_test
}  // namespace kelbar::cmd

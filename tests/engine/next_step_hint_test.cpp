// After the commonest failures, a run whose standard error is a terminal
// adds one hint line saying what to do next; to a pipe nothing is added and
// the failure lines stay as they are.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/in_process.h"
#include "support/logged_in.h"
#include "support/stub_server.h"

namespace kelbar::testing {
namespace {

struct NextStepCase {
  std::string name;
  std::vector<std::string> args;
  std::string hint;  // the line after the failure line on a terminal
};

// Port 1 of this machine: nothing listens there.
const std::string kDead = "http://127.0.0.1:1";

TEST(NextStepHintTest, OnATerminalTheFailureIsFollowedByWhatToDo) {
  LoggedIn env;
  env.server.On("GET", "/api/v1/webconsole/examination/patient/M1/P1", StubReply{401, {}, ""});
  env.server.On("GET", "/api/v1/webconsole/examination/last_examines/M1/P1",
                StubReply{404, {}, "404 page not found"});
  const std::vector<NextStepCase> cases = {
      {"no answer",
       {"--host", kDead, "examine", "list", "M1", "P1"},
       "提示: 检查服务器地址: kelbar config get host，或用 --host 指定\n"},
      {"no answer through a proxy",
       {"--proxy", kDead, "examine", "list", "M1", "P1"},
       "提示: 请求经代理 " + kDead +
           " 发出: 检查代理是否可用 (--proxy、kelbar config get proxy 或 "
           "http_proxy)\n"},
      {"expired session",
       {"examine", "list", "M1", "P1"},
       "提示: 登录已失效，请重新登录: kelbar user login\n"},
      {"unknown route",
       {"examine", "last", "M1", "P1"},
       "提示: 服务器没有这个接口，平台可能比 kelbar 旧: kelbar --version 查看版本，kelbar api PATH "
       "可直接试一个路径\n"},
      {"missing module",
       {"gtdb", "collections"},
       "提示: 专病库ID 见 kelbar module list；用 -m 给出，或作为最后一个参数\n"},
  };
  for (const NextStepCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions terminal;
    terminal.errTerminal = true;
    RunResult onTerminal = RunInProcess(env.home, c.args, terminal);
    RunResult onPipe = RunInProcess(env.home, c.args);
    EXPECT_EQ(onTerminal.status, 1);
    EXPECT_EQ(onPipe.status, 1);
    // The failure line as on a pipe, then the hint.
    ASSERT_FALSE(onPipe.err.empty());
    EXPECT_EQ(onPipe.err.find("提示:"), std::string::npos) << onPipe.err;
    // libcurl names how long the connection took ("after 1 ms"): not part
    // of what is compared.
    const std::regex took(R"(after \d+ ms)");
    const std::string pipeErr = std::regex_replace(onPipe.err, took, "after N ms");
    const std::string terminalErr = std::regex_replace(onTerminal.err, took, "after N ms");
    EXPECT_TRUE(terminalErr.ends_with(pipeErr + c.hint)) << onTerminal.err;
  }
  env.server.AllowUnmatched();
}

// A login refused with 401 is no expired session: no hint to log in.
TEST(NextStepHintTest, ARefusedLoginGetsNoHintToLogIn) {
  LoggedIn env;
  env.server.On("POST", "/api/v1/webconsole/apikey/login", StubReply{401, {}, ""});
  RunOptions terminal;
  terminal.errTerminal = true;
  RunResult r = RunInProcess(env.home, {"user", "login", "--key", "K"}, terminal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("提示:"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kelbar::testing

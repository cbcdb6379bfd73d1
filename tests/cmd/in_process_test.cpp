// Commands run in the test process through Execute, one run after another
// with different environments: what one run decided from its environment
// (colours, the configuration, the client) must not reach the next.
#include "support/in_process.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/run_kelbar.h"
#include "support/stub_server.h"

namespace kelbar::testing {
namespace {

using Vars = std::map<std::string, std::string>;

// Colours on unless the variables given turn them off.
RunOptions Colour(Vars env = {}) { return RunOptions{.color = true, .env = std::move(env)}; }
// NO_COLOR=1.
RunOptions Plain() { return RunOptions{}; }

TEST(InProcessTest, EachRunTakesItsColoursFromItsOwnEnvironment) {
  TempHome home;
  home.WriteConfig(R"({"host": "http://h:1", "token": "t"})");
  const std::string colouredGet =
      "\x1b[36m当前配置:\x1b[0m\n\n"
      "  host: \x1b[33mhttp://h:1\x1b[0m\n"
      "  token: \x1b[32m已设置\x1b[0m\n"
      "  apiKey: \x1b[31m未设置\x1b[0m\n";
  const std::string plainGet =
      "当前配置:\n\n"
      "  host: http://h:1\n"
      "  token: 已设置\n"
      "  apiKey: 未设置\n";
  const std::string unknownFramework =
      "Error: unknown command \"usr\" for \"kelbar\"\n\nDid you mean this?\n\tuser\n\n"
      "Run 'kelbar --help' for usage.\n";
  const std::string unknownTail =
      " unknown command \"usr\" for \"kelbar\"\n\nDid you mean this?\n\tuser\n\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    RunOptions opts;
    int status;
    std::string out, err;
  } runs[] = {
      // In turn: coloured, plain, coloured again, so a leak either way shows.
      {"get", {"config", "get"}, Colour(), 0, colouredGet, ""},
      {"get NO_COLOR=1", {"config", "get"}, Plain(), 0, plainGet, ""},
      {"get NO_COLOR=", {"config", "get"}, Colour({{"NO_COLOR", ""}}), 0, colouredGet, ""},
      {"get TERM=dumb", {"config", "get"}, Colour({{"TERM", "dumb"}}), 0, plainGet, ""},
      {"set",
       {"config", "set", "Host", "x"},
       Colour(),
       1,
       "\x1b[90m支持的配置项: host, token, apiKey, proxy\x1b[0m\n",
       "\x1b[31m错误:\x1b[0m 不支持的配置项: Host\n"},
      {"set NO_COLOR=1",
       {"config", "set", "Host", "x"},
       Plain(),
       1,
       "支持的配置项: host, token, apiKey, proxy\n",
       "错误: 不支持的配置项: Host\n"},
      // The framework's own error line, printed by Execute itself.
      {"usr NO_COLOR=1", {"usr"}, Plain(), 1, "", unknownFramework + "错误:" + unknownTail},
      {"usr", {"usr"}, Colour(), 1, "", unknownFramework + "\x1b[31m错误:\x1b[0m" + unknownTail},
      {"usr NO_COLOR=1 again", {"usr"}, Plain(), 1, "", unknownFramework + "错误:" + unknownTail},
  };
  for (const auto& run : runs) {
    RunResult r = RunInProcess(home, run.args, run.opts);
    EXPECT_EQ(r.status, run.status) << run.name;
    EXPECT_EQ(r.out, run.out) << run.name;
    EXPECT_EQ(r.err, run.err) << run.name;
  }
}

// Each run builds its own client from its own configuration, and announces
// the program and its version.
TEST(InProcessTest, EachRunBuildsItsOwnClientWithTheProgramsUserAgent) {
  StubServer first, second;
  first.On("GET", "/api/v1/webconsole/user/me", Envelope({{"userName", "甲"}}));
  second.On("GET", "/api/v1/webconsole/user/me", Envelope({{"userName", "乙"}}));
  TempHome home;
  home.WriteConfig(R"({"host": "http://unused:1", "token": "t"})");
  RunResult a = RunInProcess(home, {"config", "test", "--host", first.Url()});
  RunResult b = RunInProcess(home, {"config", "test", "--host", second.Url()});
  EXPECT_EQ(a.out, "正在测试API连接...\n  地址: " + first.Url() +
                       "\n\n✓ API连接正常\n✓ 登录状态有效\n  当前用户: 甲\n");
  EXPECT_EQ(b.out, "正在测试API连接...\n  地址: " + second.Url() +
                       "\n\n✓ API连接正常\n✓ 登录状态有效\n  当前用户: 乙\n");
  for (const StubServer* s : {&first, &second}) {
    auto reqs = s->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Header("User-Agent"), "kelbar/1.1.0");
  }
}

}  // namespace
}  // namespace kelbar::testing

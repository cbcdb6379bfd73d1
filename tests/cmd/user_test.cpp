// The user group's other commands run as the real binary against a stub
// server: logout, the stored login state and the current user's profile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/account_support.h"
#include "support/run_kelbar.h"
#include "support/stub_server.h"

namespace kelbar::testing {
namespace {

const char* kLogout = "/api/v1/webconsole/user/logout";

TEST(UserLogoutTest, ClearsTheFileWhateverTheServerSays) {
  struct Case {
    const char* name;
    bool serverUp;
    StubReply reply;
  };
  const Case cases[] = {
      {"accepted", true, Envelope(nullptr)},
      {"session expired", true, HttpReply(401, "{}")},
      {"server gone", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer server;
    if (c.serverUp) server.On("POST", kLogout, c.reply);
    TempHome home;
    // A port nothing listens on: connection refused at once.
    std::string host = c.serverUp ? server.Url() : "http://127.0.0.1:1";
    home.WriteConfig("{\"host\": \"" + host + "\", \"token\": \"" + kSecretToken +
                     "\", \"proxy\": \"\", \"user\": {\"name\": \"张三\"}}");
    RunResult r = RunScanned(home, {"user", "logout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "✓ 已退出登录\n");
    EXPECT_EQ(r.err, "正在登出...\r\r\x1b[K");
    EXPECT_FALSE(home.Exists(home.ConfigPath()));
    if (c.serverUp) {
      auto reqs = server.Requests();
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0].method, "POST");
      EXPECT_EQ(reqs[0].Header("kb_token"), kSecretToken);
    }

    RunResult status = RunScanned(home, {"user", "status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, R"(登录状态:

  API 地址: http://localhost:8888
  登录状态: 未登录
)");
  }
}

TEST(UserStatusTest, ShowsTheStoredState) {
  struct Case {
    const char* name;
    std::string config;
    const char* tz;
    std::string out;
  };
  const std::string token = std::string(R"("token": ")") + kSecretToken + "\"";
  const Case cases[] = {
      {"logged in, time converted to local time",
       "{\"host\": \"https://kb.example.org\", " + token +
           R"(, "user": {"name": "张三", "userCode": "zs", "department": "心内科"},)"
           R"( "lastLogin": "2026-03-05T01:07:02Z"})",
       "XST-8",
       "登录状态:\n\n  API 地址: https://kb.example.org\n  登录状态: 已登录\n"
       "  用户名: 张三\n  部门: 心内科\n  上次登录: 2026/3/5 09:07:02\n"},
      {"offset in the stored time, name missing",
       "{" + token + R"(, "user": {"userCode": "zs"}, "lastLogin": "2026-12-31T23:59:59.5+08:00"})",
       "UTC0",
       "登录状态:\n\n  API 地址: http://localhost:8888\n  登录状态: 已登录\n"
       "  用户名: zs\n  部门: \n  上次登录: 2026/12/31 15:59:59\n"},
      {"time that is not RFC 3339 is shown as stored",
       "{" + token + R"(, "lastLogin": "2026-02-30T10:00:00Z"})", "UTC0",
       "登录状态:\n\n  API 地址: http://localhost:8888\n  登录状态: 已登录\n"
       "  上次登录: 2026-02-30T10:00:00Z\n"},
      {"only an API key", std::string(R"({"apiKey": ")") + kSecretKey + "\"}", "UTC0",
       "登录状态:\n\n  API 地址: http://localhost:8888\n  登录状态: 未登录\n"},
      {"empty user summary", R"({"user": {}})", "UTC0",
       "登录状态:\n\n  API 地址: http://localhost:8888\n  登录状态: 未登录\n"
       "  用户名: \n  部门: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.WriteConfig(c.config);
    RunOptions opts;
    opts.env["TZ"] = c.tz;
    RunResult r = RunScanned(home, {"user", "status", "extra", "words"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// The run's settings: --host and --token of this run show, the stored
// summary stays, and nothing of it is written to the file.
TEST(UserStatusTest, GlobalOptionsShowForThisRunOnly) {
  TempHome home;
  const std::string stored = R"({"host": "http://stored:1", "user": {"name": "张三"}})";
  home.WriteConfig(stored);
  RunOptions opts;
  opts.env["KEL_API_KEY"] = kSecretKey;  // a key from the environment is no login
  RunResult r = RunScanned(home, {"--host", "https://opt.example.org", "user", "status"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "登录状态:\n\n  API 地址: https://opt.example.org\n  登录状态: 未登录\n"
            "  用户名: 张三\n  部门: \n");
  RunResult t = RunScanned(home, {"-t", kSecretToken, "user", "status"});
  EXPECT_EQ(t.out,
            "登录状态:\n\n  API 地址: http://stored:1\n  登录状态: 已登录\n"
            "  用户名: 张三\n  部门: \n");
  EXPECT_EQ(home.ReadFile(home.ConfigPath()), stored);
}

TEST(UserStatusTest, Colours) {
  TempHome home;
  home.WriteConfig(std::string(R"({"token": ")") + kSecretToken + "\"}");
  RunOptions opts;
  opts.color = true;
  RunResult r = RunScanned(home, {"user", "status"}, opts);
  EXPECT_EQ(r.out,
            "\x1b[36m登录状态:\x1b[0m\n\n"
            "  API 地址: \x1b[33mhttp://localhost:8888\x1b[0m\n"
            "  登录状态: \x1b[32m已登录\x1b[0m\n");
  TempHome fresh;
  EXPECT_EQ(RunScanned(fresh, {"user", "status"}, opts).out,
            "\x1b[36m登录状态:\x1b[0m\n\n"
            "  API 地址: \x1b[33mhttp://localhost:8888\x1b[0m\n"
            "  登录状态: \x1b[31m未登录\x1b[0m\n");
}

TEST(UserMeTest, PicksEachValueFromItsKeys) {
  struct Case {
    const char* name;
    nlohmann::json profile;
    std::string lines;  // the nine value lines
  };
  const Case cases[] = {
      {"first keys",
       {{"userID", "u-1"},
        {"userName", "zs"},
        {"realName", "张三"},
        {"departName", "心内科"},
        {"departCode", "D01"},
        {"userType", "doctor"},
        {"userPhone", "13800000000"},
        {"email", "zs@example.org"},
        {"workUnit", "第一医院"},
        {"userCode", "ignored"}},
       "  用户ID: u-1\n  用户名: zs\n  真实姓名: 张三\n  部门: 心内科\n  部门ID: D01\n"
       "  用户类型: doctor\n  手机号: 13800000000\n  邮箱: zs@example.org\n  工作单位: 第一医院\n"},
      {"fallback keys after empty and null values",
       {{"userID", ""},
        {"userCode", "zhangsan"},
        {"departName", nullptr},
        {"department", "心内科"},
        {"deptId", 42},
        {"type", "admin"},
        {"phone", "110"},
        {"userType", ""}},
       "  用户ID: zhangsan\n  用户名: N/A\n  真实姓名: N/A\n  部门: 心内科\n  部门ID: 42\n"
       "  用户类型: admin\n  手机号: 110\n  邮箱: N/A\n  工作单位: N/A\n"},
      {"numbers and other values by their value text",
       {{"userID", 1234567},
        {"userName", true},
        {"realName", {1, "a"}},
        {"email", {{"b", 1}, {"a", nullptr}}},
        {"workUnit", 0.5}},
       "  用户ID: 1.234567e+06\n  用户名: true\n  真实姓名: [1 a]\n  部门: N/A\n  部门ID: N/A\n"
       "  用户类型: N/A\n  手机号: N/A\n  邮箱: map[a:<nil> b:1]\n  工作单位: 0.5\n"},
      {"empty profile", nlohmann::json::object(),
       "  用户ID: N/A\n  用户名: N/A\n  真实姓名: N/A\n  部门: N/A\n  部门ID: N/A\n"
       "  用户类型: N/A\n  手机号: N/A\n  邮箱: N/A\n  工作单位: N/A\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer server;
    server.On("GET", kMe, Envelope(c.profile));
    TempHome home;
    home.WriteConfig(HostConfig(server, std::string(R"(, "token": ")") + kSecretToken + "\""));
    RunResult r = RunScanned(home, {"user", "me"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "正在获取用户信息...\r\r\x1b[K");
    EXPECT_EQ(r.out, "当前登录用户:\n\n" + c.lines);
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].Header("kb_token"), kSecretToken);
  }
}

TEST(UserMeTest, JsonAndColours) {
  StubServer server;
  server.On("GET", kMe, Envelope({{"userName", "zs"}, {"b", 1234567}, {"a", "<x>"}}));
  TempHome home;
  home.WriteConfig(HostConfig(server, std::string(R"(, "apiKey": ")") + kSecretKey + "\""));
  RunResult json = RunScanned(home, {"user", "me", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, R"({
  "a": "\u003cx\u003e",
  "b": 1234567,
  "userName": "zs"
}
)");
  RunOptions colour;
  colour.color = true;
  RunResult r = RunScanned(home, {"user", "me"}, colour);
  EXPECT_EQ(r.out.rfind("\x1b[36m当前登录用户:\x1b[0m\n\n"
                        "  用户ID: \x1b[33mN/A\x1b[0m\n"
                        "  用户名: \x1b[33mzs\x1b[0m\n",
                        0),
            0u)
      << r.out;
}

TEST(UserMeTest, Failures) {
  {
    SCOPED_TRACE("not logged in: KEL_API_KEY alone does not count");
    StubServer server;
    TempHome home;
    home.WriteConfig(HostConfig(server));
    RunOptions opts;
    opts.env["KEL_API_KEY"] = kSecretKey;
    RunResult r = RunScanned(home, {"user", "me"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "错误: 未登录，请先执行 kelbar user login 或 kelbar user login-password\n");
    EXPECT_TRUE(server.Requests().empty());
  }
  {
    SCOPED_TRACE("session expired");
    StubServer server;
    server.On("GET", kMe, HttpReply(401, "{}"));
    TempHome home;
    home.WriteConfig(HostConfig(server, std::string(R"(, "token": ")") + kSecretToken + "\""));
    RunResult r = RunScanned(home, {"user", "me"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "正在获取用户信息...\r\r\x1b[K获取用户信息失败: 会话已过期，请重新登录\n");
  }
}

}  // namespace
}  // namespace kelbar::testing

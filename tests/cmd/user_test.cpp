// The user group run as the real binary against a stub server: API-key and
// password login, logout, the profile and the stored login state.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cmd/secret_guard.h"
#include "support/run_kelbar.h"
#include "support/stub_server.h"

namespace kelbar::testing {
namespace {

const char* kApiKeyLogin = "/api/v1/webconsole/apikey/login";
const char* kUserLogin = "/api/v1/webconsole/user/login";
const char* kLogout = "/api/v1/webconsole/user/logout";
const char* kMe = "/api/v1/webconsole/user/me";
const char* kProgressLogin = "正在登录...\r\r\x1b[K";

nlohmann::json LoginData() {
  return {{"kb_token", kSecretToken}, {"name", "张三"},   {"userCode", "zhangsan"},
          {"department", "心内科"},   {"type", "doctor"}, {"loginType", "apikey"}};
}

const char* kSummaryWithLoginType = R"(✓ 登录成功

用户信息:
  姓名: 张三
  账号: zhangsan
  部门: 心内科
  类型: doctor
  登录方式: apikey
)";

const char* kSummary = R"(✓ 登录成功

用户信息:
  姓名: 张三
  账号: zhangsan
  部门: 心内科
  类型: doctor
)";

std::string HostConfig(const StubServer& s, const std::string& rest = "") {
  return "{\"host\": \"" + s.Url() + "\"" + rest + "}";
}

// The saved file with the server address and the login time replaced by
// HOST and TIME; the time must be local time with the +08:00 offset.
std::string SavedConfig(const TempHome& home, const StubServer& s) {
  std::string text = home.ReadFile(home.ConfigPath());
  std::smatch m;
  std::regex time("\"lastLogin\": \"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+08:00)\"");
  if (std::regex_search(text, m, time)) text.replace(m.position(1), m.length(1), "TIME");
  for (size_t at; (at = text.find(s.Url())) != std::string::npos;)
    text.replace(at, s.Url().size(), "HOST");
  return text;
}

RunOptions China(std::string stdinText = "") {
  RunOptions o;
  o.env["TZ"] = "XST-8";
  o.stdinText = std::move(stdinText);
  return o;
}

// Logs in with ASCII user details so that the saved file can be compared
// byte for byte.
nlohmann::json AsciiLoginData() {
  return {{"kb_token", kSecretToken},   {"name", "Zhang San"}, {"userCode", "zhangsan"},
          {"department", "cardiology"}, {"type", "doctor"},    {"loginType", "apikey"}};
}

TEST(UserLoginTest, KeyFromFlagIsSentAsFormAndSaved) {
  StubServer server;
  server.On("POST", kApiKeyLogin, Envelope(AsciiLoginData()));
  TempHome home;
  home.WriteConfig(HostConfig(server));
  RunResult r = RunScanned(home, {"user", "login", "--key", kSecretKey}, China());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kProgressLogin);
  EXPECT_EQ(r.out, R"(✓ 登录成功

用户信息:
  姓名: Zhang San
  账号: zhangsan
  部门: cardiology
  类型: doctor
  登录方式: apikey
)");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, std::string("apiKey=") + kSecretKey);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  EXPECT_FALSE(reqs[0].HasHeader("kb_token"));
  EXPECT_EQ(SavedConfig(home, server), R"({
  "host": "HOST",
  "token": "tok-5e3f9a7c1d",
  "apiKey": "ak-7Q2w9Zx4Lm",
  "user": {
    "name": "Zhang San",
    "userCode": "zhangsan",
    "department": "cardiology",
    "type": "doctor"
  },
  "lastLogin": "TIME"
})");
}

TEST(UserLoginTest, KeySources) {
  struct Case {
    const char* name;
    std::vector<std::string> extraArgs;
    std::string envKey;
    std::string stdinText;
    std::string outPrefix;  // before the summary
    std::string sentKey;
  };
  const std::string other = kOtherKey;
  const Case cases[] = {
      {"flag wins over the environment", {"--key", kSecretKey}, other, "", "", kSecretKey},
      {"short flag", {"-k", kSecretKey}, "", "", "", kSecretKey},
      {"environment", {}, kSecretKey, "", "", kSecretKey},
      {"prompt, trimmed",
       {},
       "",
       std::string("  ") + kSecretKey + " \t\n",
       "请输入 API Key: ",
       kSecretKey},
      {"prompt, last line without line feed", {}, "", kSecretKey, "请输入 API Key: ", kSecretKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer server;
    server.On("POST", kApiKeyLogin, Envelope(LoginData()));
    TempHome home;
    home.WriteConfig(HostConfig(server));
    RunOptions opts = China(c.stdinText);
    if (!c.envKey.empty()) opts.env["KEL_API_KEY"] = c.envKey;
    std::vector<std::string> args = {"user", "login"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    RunResult r = RunScanned(home, args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.outPrefix + kSummaryWithLoginType);
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, "apiKey=" + c.sentKey);
    std::string saved = home.ReadFile(home.ConfigPath());
    EXPECT_NE(saved.find("\"apiKey\": \"" + c.sentKey + "\""), std::string::npos) << saved;
  }
}

TEST(UserLoginTest, EmptyKeyIsRefusedBeforeAnyRequest) {
  for (const char* input : {"\n", "", "   \n"}) {
    SCOPED_TRACE(::testing::PrintToString(input));
    StubServer server;
    TempHome home;
    home.WriteConfig(HostConfig(server));
    RunResult r = RunScanned(home, {"user", "login"}, China(input));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "请输入 API Key: ");
    EXPECT_EQ(r.err, "错误: API Key 不能为空\n");
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST(UserLoginTest, BasicSendsTheKeyAsBasicAuthInsteadOfTheStoredOne) {
  StubServer server;
  server.On("POST", kApiKeyLogin, Envelope(LoginData()));
  TempHome home;
  home.WriteConfig(HostConfig(server, std::string(R"(, "apiKey": ")") + kOtherKey + "\""));
  RunResult r = RunScanned(home, {"user", "login", "--basic", "-k", kSecretKey}, China());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kSummaryWithLoginType);
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_FALSE(reqs[0].HasHeader("Content-Type"));
  int authHeaders = 0;
  for (const auto& [name, value] : reqs[0].headers) {
    if (name == "Authorization" || name == "authorization") ++authHeaders;
  }
  EXPECT_EQ(authHeaders, 1);
  // base64("ak-7Q2w9Zx4Lm:")
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic YWstN1EydzlaeDRMbTo=");
}

TEST(UserLoginTest, StoredCredentialsRideAlongOnTheLogin) {
  StubServer server;
  server.On("POST", kApiKeyLogin, Envelope(LoginData()));
  TempHome home;
  home.WriteConfig(HostConfig(server, std::string(R"(, "token": ")") + kOtherToken + "\"" +
                                          R"(, "apiKey": ")" + kOtherKey + "\""));
  RunResult r = RunScanned(home, {"user", "login", "-k", kSecretKey}, China());
  EXPECT_EQ(r.status, 0) << r.err;
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, std::string("apiKey=") + kSecretKey);
  EXPECT_EQ(reqs[0].Header("kb_token"), kOtherToken);
  EXPECT_EQ(reqs[0].Header("Cookie"), std::string("kb_token=") + kOtherToken);
  // base64("ak-stored-3Hh1:")
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic YWstc3RvcmVkLTNIaDE6");
}

TEST(UserLoginTest, NoSaveLeavesTheFileAsItWas) {
  StubServer server;
  server.On("POST", kApiKeyLogin, Envelope(LoginData()));
  TempHome home;
  const std::string before = HostConfig(server, R"(, "proxy": "")");
  home.WriteConfig(before);
  RunResult r = RunScanned(home, {"user", "login", "-k", kSecretKey, "--no-save"}, China());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kSummaryWithLoginType);
  EXPECT_EQ(home.ReadFile(home.ConfigPath()), before);
}

TEST(UserLoginTest, GlobalHostIsSavedWithTheLogin) {
  StubServer server;
  server.On("POST", kApiKeyLogin, Envelope(AsciiLoginData()));
  TempHome home;  // no configuration file yet
  RunResult r =
      RunScanned(home, {"--host", server.Url(), "user", "login", "-k", kSecretKey}, China());
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(server.Requests().size(), 1u);
  std::string saved = SavedConfig(home, server);
  EXPECT_EQ(saved.rfind("{\n  \"host\": \"HOST\",\n  \"token\": \"tok-5e3f9a7c1d\",\n", 0), 0u)
      << saved;
  EXPECT_NE(saved.find("\"lastLogin\": \"TIME\""), std::string::npos) << saved;
}

TEST(UserLoginTest, LoginTimeIsSavedWithTheLocalOffset) {
  struct Case {
    const char* tz;
    const char* pattern;
  };
  for (const Case& c :
       {Case{"UTC0", "\"lastLogin\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\""},
        Case{"XST+05:30", "\"lastLogin\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d-05:30\""}}) {
    SCOPED_TRACE(c.tz);
    StubServer server;
    server.On("POST", kApiKeyLogin, Envelope(LoginData()));
    TempHome home;
    home.WriteConfig(HostConfig(server));
    RunOptions opts;
    opts.env["TZ"] = c.tz;
    RunResult r = RunScanned(home, {"user", "login", "-k", kSecretKey}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string saved = home.ReadFile(home.ConfigPath());
    EXPECT_TRUE(std::regex_search(saved, std::regex(c.pattern))) << saved;
  }
}

TEST(UserLoginTest, FailuresPrintTheLoginFailureLine) {
  struct Case {
    const char* name;
    StubReply reply;
    const char* line;
  };
  const Case cases[] = {
      {"rejected by the server", EnvelopeError(500, 500, "API Key 无效"),
       "登录失败: API Key 无效\n"},
      {"session expired", HttpReply(401, R"({"msg":"whatever"})"),
       "登录失败: 会话已过期，请重新登录\n"},
      {"data is not an object", Envelope(nlohmann::json::array({1})), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer server;
    server.On("POST", kApiKeyLogin, c.reply);
    TempHome home;
    const std::string before = HostConfig(server);
    home.WriteConfig(before);
    RunResult r = RunScanned(home, {"user", "login", "-k", kSecretKey}, China());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.line) {
      EXPECT_EQ(r.err, std::string(kProgressLogin) + c.line);
    } else {
      EXPECT_EQ(r.err.rfind(std::string(kProgressLogin) + "登录失败: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(home.ReadFile(home.ConfigPath()), before);
  }
}

TEST(UserLoginTest, ReplyWithoutTokenStillSucceeds) {
  StubServer server;
  server.On("POST", kApiKeyLogin, Envelope({{"name", "张三"}}));
  TempHome home;
  home.WriteConfig(HostConfig(server));
  RunResult r = RunScanned(home, {"user", "login", "-k", kSecretKey}, China());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(✓ 登录成功

用户信息:
  姓名: 张三
  账号: 
  部门: 
  类型: 
  登录方式: 
)");
}

TEST(UserLoginPasswordTest, FlagsSendTheDigestAndNoPrompt) {
  StubServer server;
  server.On("POST", kUserLogin, Envelope(LoginData()));
  TempHome home;
  home.WriteConfig(HostConfig(server, std::string(R"(, "apiKey": ")") + kOtherKey + "\""));
  RunResult r = RunScanned(
      home, {"user", "login-password", "-u", "zhangsan", "-p", kSecretPassword, "-d", "D01"},
      China());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kProgressLogin);
  EXPECT_EQ(r.out, kSummary);
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "deptId=D01&password=2fabf3e19bf26a55163ff036f3bd173f&userCode=zhangsan");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The stored key is sent and kept.
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic YWstc3RvcmVkLTNIaDE6");
  std::string saved = home.ReadFile(home.ConfigPath());
  EXPECT_NE(saved.find(std::string("\"token\": \"") + kSecretToken + "\""), std::string::npos);
  EXPECT_NE(saved.find(std::string("\"apiKey\": \"") + kOtherKey + "\""), std::string::npos);
}

TEST(UserLoginPasswordTest, Inputs) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdinText;
    std::string out;
    std::string body;  // empty: refused before any request
  };
  const std::string digest = kSecretPasswordDigest;
  const Case cases[] = {
      {"both prompted",
       {},
       std::string(" zhangsan \n") + kSecretPassword + "\n",
       std::string("请输入用户名: 请输入密码: ") + kSummary,
       "password=" + digest + "&userCode=zhangsan"},
      {"password prompted",
       {"--username", "zhangsan"},
       std::string(kSecretPassword) + "\n",
       std::string("请输入密码: ") + kSummary,
       "password=" + digest + "&userCode=zhangsan"},
      {"user name prompted",
       {"--password", kSecretPassword, "--dept-id", ""},
       "zhangsan\n",
       std::string("请输入用户名: ") + kSummary,
       "password=" + digest + "&userCode=zhangsan"},
      {"non-ASCII password",
       {"-u", "li si", "-p", "密码123"},
       "",
       kSummary,
       "password=d18902dd4cc8df459a9e769dc749888d&userCode=li+si"},
      {"empty password", {"-u", "zhangsan"}, "\n", "请输入密码: ", ""},
      {"empty user name", {}, "\nsecret\n", "请输入用户名: 请输入密码: ", ""},
      {"end of input", {}, "", "请输入用户名: 请输入密码: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer server;
    server.On("POST", kUserLogin, Envelope(LoginData()));
    TempHome home;
    home.WriteConfig(HostConfig(server));
    std::vector<std::string> args = {"user", "login-password"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunScanned(home, args, China(c.stdinText));
    EXPECT_EQ(r.out, c.out);
    auto reqs = server.Requests();
    if (c.body.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "错误: 用户名或密码不能为空\n");
      EXPECT_TRUE(reqs.empty());
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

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

// The user login commands run as the real binary against a stub server:
// API-key login (flag, environment, prompt, Basic) and password login.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cmd/account_support.h"
#include "support/raw_server.h"
#include "support/run_kelbar.h"
#include "support/stub_server.h"

namespace kelbar::testing {
namespace {

const char* kApiKeyLogin = "/api/v1/webconsole/apikey/login";
const char* kUserLogin = "/api/v1/webconsole/user/login";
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

// The saved file with the server address and the login time replaced by
// HOST and TIME; the time must be local time with the +08:00 offset.
std::string SavedConfig(const TempHome& home, const std::string& url) {
  std::string text = home.ReadFile(home.ConfigPath());
  std::smatch m;
  std::regex time("\"lastLogin\": \"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+08:00)\"");
  if (std::regex_search(text, m, time)) text.replace(m.position(1), m.length(1), "TIME");
  for (size_t at; (at = text.find(url)) != std::string::npos;) text.replace(at, url.size(), "HOST");
  return text;
}

std::string SavedConfig(const TempHome& home, const StubServer& s) {
  return SavedConfig(home, s.Url());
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

// A login the next run cannot find has not logged anybody in.
TEST(UserLoginTest, ALoginThatCannotBeSavedFails) {
  StubServer server;
  server.On("POST", kApiKeyLogin, Envelope(LoginData()));
  TempHome home;
  RunOptions o = China();
  // No directory can be made here, whoever runs the test.
  o.env["KEL_CONFIG_DIR"] = "/proc/self/kelbar-config";
  RunResult r = RunScanned(home, {"--host", server.Url(), "user", "login", "-k", kSecretKey}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(std::string(kProgressLogin) + "保存失败: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("/proc/self/kelbar-config"), std::string::npos) << r.err;
  EXPECT_EQ(server.Requests().size(), 1u);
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

// A setting stored by another run while a login waits for its reply stays:
// the login changes only what a login changes, in the file as it is when the
// reply has come. The server holds the reply until the other run is done.
TEST(UserLoginTest, ASettingStoredDuringTheLoginIsKept) {
  struct Case {
    const char* name;
    std::vector<std::string> login;
    std::vector<std::string> meanwhile;
    std::string file;  // HOST and TIME as SavedConfig writes them
  };
  const std::string summary =
      "  \"user\": {\n    \"name\": \"Zhang San\",\n    \"userCode\": \"zhangsan\",\n"
      "    \"department\": \"cardiology\",\n    \"type\": \"doctor\"\n  },\n"
      "  \"lastLogin\": \"TIME\"\n}";
  const Case cases[] = {
      {"API key login, proxy set meanwhile",
       {"user", "login", "-k", kSecretKey},
       {"config", "set", "proxy", "http://proxy.example.org:3128"},
       std::string("{\n  \"host\": \"HOST\",\n  \"token\": \"") + kSecretToken +
           "\",\n  \"apiKey\": \"" + kSecretKey +
           "\",\n  \"proxy\": \"http://proxy.example.org:3128\",\n" + summary},
      {"password login, API key set meanwhile",
       {"user", "login-password", "-u", "zhangsan", "-p", kSecretPassword},
       {"config", "set", "apiKey", kOtherKey},
       std::string("{\n  \"host\": \"HOST\",\n  \"token\": \"") + kSecretToken +
           "\",\n  \"apiKey\": \"" + kOtherKey + "\",\n" + summary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    RunResult other;
    RawServer server([&](const RawRequest&) -> std::optional<std::string> {
      // The other run starts and ends while the login waits for this reply.
      other = RunScanned(home, c.meanwhile);
      return RawServer::Json(
          nlohmann::json{{"code", 0}, {"status", 0}, {"msg", "ok"}, {"data", AsciiLoginData()}}
              .dump());
    });
    home.WriteConfig("{\"host\": \"" + server.Url() + "\"}");
    RunResult r = RunScanned(home, c.login, China());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(SavedConfig(home, server.Url()), c.file);
  }
}

// A login saves the proxy it went through only when this run's --proxy named
// it; one taken from the environment stays the environment's.
TEST(UserLoginTest, OnlyAGivenProxyIsSavedWithTheLogin) {
  struct Case {
    const char* name;
    bool option;  // --proxy, else http_proxy
  };
  for (const Case& c : {Case{"--proxy", true}, Case{"http_proxy", false}}) {
    SCOPED_TRACE(c.name);
    RawServer proxy([](const RawRequest&) -> std::optional<std::string> {
      return RawServer::Json(
          nlohmann::json{{"code", 0}, {"status", 0}, {"msg", "ok"}, {"data", AsciiLoginData()}}
              .dump());
    });
    TempHome home;
    home.WriteConfig(R"({"host": "http://kb.example.invalid"})");
    RunOptions opts = China();
    std::vector<std::string> args = {"user", "login", "-k", kSecretKey};
    if (c.option) {
      args.insert(args.begin(), {"--proxy", proxy.Url()});
    } else {
      opts.env["http_proxy"] = proxy.Url();
    }
    RunResult r = RunScanned(home, args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].target,
              "http://kb.example.invalid/api/v1/webconsole/apikey/login");
    const std::string saved = home.ReadFile(home.ConfigPath());
    const std::string stored = "\"proxy\": \"" + proxy.Url() + "\"";
    EXPECT_EQ(saved.find(stored) != std::string::npos, c.option) << saved;
    EXPECT_EQ(saved.rfind("{\n  \"host\": \"http://kb.example.invalid\",\n", 0), 0u) << saved;
  }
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
    // A refused input never reaches the server (checked below).
    StubReply login = Envelope(LoginData());
    server.On("POST", kUserLogin, c.body.empty() ? Optional(login) : login);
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

}  // namespace
}  // namespace kelbar::testing

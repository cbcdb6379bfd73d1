// The config group run as the real binary: set, get, reset and the
// connection test against a stub server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/account_support.h"
#include "support/run_kelbar.h"
#include "support/stub_server.h"

namespace kelbar::testing {
namespace {

std::string TokenConfig(const std::string& host) {
  return "{\"host\": \"" + host + "\", \"token\": \"" + kSecretToken + "\"}";
}

TEST(ConfigSetTest, UnsupportedKeyIsRefusedAndNothingWritten) {
  for (const char* key : {"Host", "apikey", "user", ""}) {
    SCOPED_TRACE(key);
    TempHome home;
    RunResult r = RunScanned(home, {"config", "set", key, "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("错误: 不支持的配置项: ") + key + "\n");
    EXPECT_EQ(r.out, "支持的配置项: host, token, apiKey, proxy\n");
    EXPECT_FALSE(home.Exists(home.ConfigPath()));
  }
  TempHome home;
  RunOptions colour;
  colour.color = true;
  RunResult r = RunScanned(home, {"config", "set", "Host", "x"}, colour);
  EXPECT_EQ(r.err, "\x1b[31m错误:\x1b[0m 不支持的配置项: Host\n");
  EXPECT_EQ(r.out, "\x1b[90m支持的配置项: host, token, apiKey, proxy\x1b[0m\n");
}

TEST(ConfigSetTest, StoresOneKeyAndHidesSecrets) {
  struct Case {
    std::string key, value, out, file;
  };
  const Case cases[] = {
      {"host", "https://kb.example.org/", "✓ 配置已更新: host = https://kb.example.org/\n",
       "{\n  \"host\": \"https://kb.example.org/\",\n  \"proxy\": \"http://p:1\"\n}"},
      {"proxy", "", "✓ 配置已更新: proxy = \n", "{\n  \"host\": \"http://h:1\"\n}"},
      {"token", kSecretToken, "✓ 配置已更新: token = 已设置\n",
       std::string("{\n  \"host\": \"http://h:1\",\n  \"token\": \"") + kSecretToken +
           "\",\n  \"proxy\": \"http://p:1\"\n}"},
      {"apiKey", kSecretKey, "✓ 配置已更新: apiKey = 已设置\n",
       std::string("{\n  \"host\": \"http://h:1\",\n  \"apiKey\": \"") + kSecretKey +
           "\",\n  \"proxy\": \"http://p:1\"\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TempHome home;
    home.WriteConfig(R"({"host": "http://h:1", "proxy": "http://p:1"})");
    // Global options of the run are not saved: the key is set in the file.
    RunResult r = RunScanned(home, {"--host", "http://other:2", "config", "set", c.key, c.value});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(home.ReadFile(home.ConfigPath()), c.file);
  }
}

TEST(ConfigSetTest, NeedsExactlyTwoArguments) {
  TempHome home;
  RunResult r = RunScanned(home, {"config", "set", "token"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: accepts 2 arg(s), received 1\n", 0), 0u) << r.err;
  EXPECT_FALSE(home.Exists(home.ConfigPath()));
}

// An address that cannot work is refused with the form expected, before
// anything is saved or sent, wherever it is given.
TEST(ConfigSetTest, HostMustBeAnAddressThatCanWork) {
  const std::string form = "，应为 http://主机[:端口] 或 https://主机[:端口]\n";
  StubServer server;  // never asked
  const std::string before = HostConfig(server, R"(, "proxy": "http://p:1")");
  for (const char* host : {"127.0.0.1:28888", "localhost", "ftp://h", "http://", "http:// h"}) {
    SCOPED_TRACE(host);
    struct Case {
      const char* name;
      std::vector<std::string> args;
    };
    const Case cases[] = {
        {"config set host", {"config", "set", "host", host}},
        {"--host", {"--host", host, "config", "get"}},
        {"user login --host", {"user", "login", "--host", host, "-k", kSecretKey}},
        {"-H before a request", {"-H", host, "user", "me"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TempHome home;
      home.WriteConfig(before);
      RunResult r = RunScanned(home, c.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("错误: 无效的服务器地址: ") + host + form);
      EXPECT_EQ(home.ReadFile(home.ConfigPath()), before);
    }
  }
  // The empty host is the one value that is no address: it stands for the
  // default.
  TempHome home;
  home.WriteConfig(before);
  RunResult r = RunScanned(home, {"config", "set", "host", ""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ 配置已更新: host = \n");
  EXPECT_EQ(RunScanned(home, {"config", "get", "host"}).out, "host: http://localhost:8888\n");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(ConfigGetTest, OneKey) {
  struct Case {
    std::string key, out;
  };
  const Case cases[] = {
      {"host", "host: http://h:1\n"},     {"proxy", "proxy: http://p:1\n"},
      {"token", "token: 已设置\n"},       {"apiKey", "配置项 apiKey 未设置\n"},
      {"Token", "配置项 Token 未设置\n"}, {"user", "配置项 user 未设置\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TempHome home;
    home.WriteConfig(std::string(R"({"host": "http://h:1", "proxy": "http://p:1", "token": ")") +
                     kSecretToken + "\"}");
    RunOptions opts;
    opts.env["KEL_API_KEY"] = kSecretKey;  // the environment does not show
    RunResult r = RunScanned(home, {"config", "get", c.key}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(ConfigGetTest, SetTokenThenGetIt) {
  TempHome home;
  EXPECT_EQ(RunScanned(home, {"config", "set", "token", kSecretToken}).status, 0);
  RunOptions colour;
  colour.color = true;
  RunResult r = RunScanned(home, {"config", "get", "token"}, colour);
  EXPECT_EQ(r.out, "token: \x1b[32m已设置\x1b[0m\n");
  RunResult unset = RunScanned(home, {"config", "get", "apiKey"}, colour);
  EXPECT_EQ(unset.status, 0);
  EXPECT_EQ(unset.out, "\x1b[33m配置项 apiKey 未设置\x1b[0m\n");
}

TEST(ConfigGetTest, Everything) {
  struct Case {
    const char* name;
    std::string config;  // empty: no file
    std::string out;
  };
  const Case cases[] = {
      {"fresh machine", "",
       "当前配置:\n\n  host: http://localhost:8888\n  token: 未设置\n  apiKey: 未设置\n"},
      {"all set",
       std::string(R"({"host": "http://h:1", "proxy": "http://p:1", "token": ")") + kSecretToken +
           R"(", "apiKey": ")" + kSecretKey + "\"}",
       "当前配置:\n\n  host: http://h:1\n  token: 已设置\n  apiKey: 已设置\n"
       "  proxy: http://p:1\n"},
      {"empty host reads as the default", R"({"host": ""})",
       "当前配置:\n\n  host: http://localhost:8888\n  token: 未设置\n  apiKey: 未设置\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    if (!c.config.empty()) home.WriteConfig(c.config);
    RunResult r = RunScanned(home, {"--host", "http://other:2", "config", "get"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  TempHome home;
  RunOptions colour;
  colour.color = true;
  EXPECT_EQ(RunScanned(home, {"config", "get"}, colour).out,
            "\x1b[36m当前配置:\x1b[0m\n\n"
            "  host: \x1b[33mhttp://localhost:8888\x1b[0m\n"
            "  token: \x1b[31m未设置\x1b[0m\n"
            "  apiKey: \x1b[31m未设置\x1b[0m\n");
}

TEST(ConfigGetTest, AtMostOneArgument) {
  TempHome home;
  RunResult r = RunScanned(home, {"config", "get", "host", "proxy"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: accepts at most 1 arg(s), received 2\n", 0), 0u) << r.err;
}

TEST(ConfigResetTest, AsksUnlessYes) {
  struct Case {
    const char* name;
    std::vector<std::string> extraArgs;
    std::string stdinText;
    std::string out;
    bool cleared;
  };
  const std::string prompt = "确定要清除所有配置吗? (y/N): ";
  const Case cases[] = {
      {"YES in capitals", {}, " YES \n", prompt + "✓ 配置已清除\n", true},
      {"y", {}, "y\n", prompt + "✓ 配置已清除\n", true},
      {"empty line", {}, "\n", prompt + "已取消\n", false},
      {"end of input", {}, "", prompt + "已取消\n", false},
      {"no", {}, "no\n", prompt + "已取消\n", false},
      {"yes please", {}, "yes please\n", prompt + "已取消\n", false},
      {"--yes", {"--yes"}, "", "✓ 配置已清除\n", true},
      {"-y with extra words", {"-y", "now"}, "", "✓ 配置已清除\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const std::string before = TokenConfig("http://h:1");
    home.WriteConfig(before);
    std::vector<std::string> args = {"config", "reset"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    RunOptions opts;
    opts.stdinText = c.stdinText;
    RunResult r = RunScanned(home, args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    if (c.cleared) {
      EXPECT_FALSE(home.Exists(home.ConfigPath()));
    } else {
      EXPECT_EQ(home.ReadFile(home.ConfigPath()), before);
    }
  }
}

TEST(ConfigResetTest, NoFileIsNoError) {
  TempHome home;
  RunResult r = RunScanned(home, {"config", "reset", "--yes"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "✓ 配置已清除\n");
}

TEST(ConfigTestTest, GlobalHostIsTestedButNotStored) {
  StubServer tested;
  tested.On("GET", kMe, Envelope({{"userName", "张三"}}));
  StubServer stored;
  TempHome home;
  home.WriteConfig(TokenConfig(stored.Url()));
  RunResult r = RunScanned(home, {"--host", tested.Url(), "config", "test"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "正在测试API连接...\n  地址: " + tested.Url() +
                       "\n\n✓ API连接正常\n✓ 登录状态有效\n  当前用户: 张三\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(tested.Requests().size(), 1u);
  EXPECT_EQ(tested.Requests()[0].Header("kb_token"), kSecretToken);
  EXPECT_TRUE(stored.Requests().empty());

  RunResult get = RunScanned(home, {"--host", tested.Url(), "config", "get", "host"});
  EXPECT_EQ(get.out, "host: " + stored.Url() + "\n");
}

TEST(ConfigTestTest, WithToken) {
  struct Case {
    const char* name;
    StubReply reply;
    std::string tail;  // after the address block
  };
  const Case cases[] = {
      {"valid, userName", Envelope({{"userName", "zs"}, {"name", "张三"}}),
       "✓ API连接正常\n✓ 登录状态有效\n  当前用户: zs\n"},
      {"valid, name when userName is null", Envelope({{"userName", nullptr}, {"name", "张三"}}),
       "✓ API连接正常\n✓ 登录状态有效\n  当前用户: 张三\n"},
      {"valid, neither", Envelope({{"id", 1}}),
       "✓ API连接正常\n✓ 登录状态有效\n  当前用户: <nil>\n"},
      {"session expired", HttpReply(401, "{}"),
       "⚠ API连接正常，但登录状态无效\n  错误: 会话已过期，请重新登录\n"},
      {"server error", HttpReply(500, R"({"error":"boom"})"),
       "⚠ API连接正常，但登录状态无效\n  错误: HTTP 500: boom\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer server;
    server.On("GET", kMe, c.reply);
    TempHome home;
    home.WriteConfig(TokenConfig(server.Url()));
    RunResult r = RunScanned(home, {"config", "test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "正在测试API连接...\n  地址: " + server.Url() + "\n\n" + c.tail);
    EXPECT_EQ(r.err, "");
  }
}

TEST(ConfigTestTest, WithoutToken) {
  const std::string head = "⚠ 未设置Token，跳过登录状态检查\n  尝试连接API...\n";
  {
    SCOPED_TRACE("server answers; the API key is still sent");
    StubServer server;
    server.On("GET", kMe, Envelope({{"userName", "zs"}}));
    TempHome home;
    home.WriteConfig("{\"host\": \"" + server.Url() + "\", \"apiKey\": \"" + kSecretKey + "\"}");
    RunResult r = RunScanned(home, {"config", "test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "正在测试API连接...\n  地址: " + server.Url() + "\n\n" + head +
                         "✓ API连接成功（服务正常响应）\n");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Basic YWstN1EydzlaeDRMbTo=");
  }
  {
    SCOPED_TRACE("server refuses");
    StubServer server;
    server.On("GET", kMe, HttpReply(401, "{}"));
    TempHome home;
    home.WriteConfig("{\"host\": \"" + server.Url() + "\"}");
    RunResult r = RunScanned(home, {"config", "test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "正在测试API连接...\n  地址: " + server.Url() + "\n\n" + head +
                         "  服务端反馈: 会话已过期，请重新登录\n");
  }
}

// No answer at all is no working connection: a failure line naming the
// address and the cause, status 1, whether or not a token is stored.
TEST(ConfigTestTest, NoAnswerIsAFailure) {
  StubServer plain;  // speaks plain HTTP, so a TLS handshake with it fails
  plain.AllowUnmatched();
  const std::string head = "⚠ 未设置Token，跳过登录状态检查\n  尝试连接API...\n";
  const std::string tlsHost = "https://127.0.0.1:" + std::to_string(plain.Port());
  struct Case {
    const char* name;
    std::string host;
    bool token;
    std::string cause;  // the start of what follows the address
  };
  const Case cases[] = {
      {"connection refused, with a token", "http://127.0.0.1:1", true, "Failed to connect"},
      {"connection refused, without one", "http://127.0.0.1:1", false, "Failed to connect"},
      {"name not found", "http://kelbar-no-such-host.invalid", true,
       "Could not resolve host: kelbar-no-such-host.invalid"},
      {"TLS", tlsHost, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.WriteConfig(c.token ? TokenConfig(c.host) : "{\"host\": \"" + c.host + "\"}");
    RunResult r = RunScanned(home, {"config", "test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "正在测试API连接...\n  地址: " + c.host + "\n\n" + (c.token ? "" : head));
    const std::string address = "连接失败: Get \"" + c.host + "/api/v1/webconsole/user/me\": ";
    EXPECT_EQ(r.err.rfind(address + c.cause, 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), address.size() + 1) << r.err;  // a cause follows
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  EXPECT_TRUE(plain.Requests().empty());
}

TEST(ConfigTestTest, Colours) {
  StubServer server;
  server.On("GET", kMe, HttpReply(401, "{}"));
  TempHome home;
  home.WriteConfig("{\"host\": \"" + server.Url() + "\"}");
  RunOptions colour;
  colour.color = true;
  RunResult r = RunScanned(home, {"config", "test"}, colour);
  EXPECT_EQ(r.out, "\x1b[36m正在测试API连接...\x1b[0m\n  地址: " + server.Url() +
                       "\n\n\x1b[33m⚠ 未设置Token，跳过登录状态检查\x1b[0m\n"
                       "\x1b[90m  尝试连接API...\x1b[0m\n"
                       "\x1b[33m  服务端反馈:\x1b[0m 会话已过期，请重新登录\n");
}

}  // namespace
}  // namespace kelbar::testing

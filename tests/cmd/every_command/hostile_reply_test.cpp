// What a careless or hostile server (or settings someone else wrote) can
// send, through the real command tree: an error envelope with invalid
// UTF-8, credentials with line breaks, passwords in addresses, escape
// sequences in text, 64-bit identifiers, exceptions in a command, leftovers
// of a killed configuration save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::testing {
namespace {

const char* kList = "/api/v1/webconsole/examination/patient/M1/P1";
const char* kApiKeyLogin = "/api/v1/webconsole/apikey/login";
// What `examine list` prints on stderr before its failure text.
const std::string kListFailed = std::string("正在查询检查列表...\r") + kErase + "查询失败: ";

StubReply Raw(std::string body, int status = 200) {
  StubReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// An error envelope is an error whatever bytes its message holds: the
// command fails with the message (invalid bytes as U+FFFD) and a login
// saves nothing.
TEST(HostileReplyTest, InvalidUtf8ErrorEnvelopeIsAnError) {
  const std::string body = "{\"code\":500,\"msg\":\"bad \xff\xfe\",\"data\":null}";
  {
    LoggedIn env;
    env.server.On("GET", kList, Raw(body));
    auto r = RunInProcess(env.home, {"examine", "list", "M1", "P1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kListFailed + "bad \uFFFD\uFFFD\n");
  }
  {
    LoggedIn env;
    const std::string before = env.home.ReadFile(env.home.ConfigPath());
    env.server.On("POST", kApiKeyLogin, Raw(body));
    auto r = RunInProcess(env.home, {"user", "login", "--key", "k-1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("登录成功"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("bad \uFFFD\uFFFD"), std::string::npos) << r.err;
    EXPECT_EQ(env.home.ReadFile(env.home.ConfigPath()), before);
  }
}

// As CSV or TSV the same: an error envelope, a login page answered with
// 200 and data of the wrong kind are the command's failure, with nothing
// on standard output, never a table.
TEST(HostileReplyTest, TableFormatsFailAsTheTableDoes) {
  const std::string invalid = "{\"code\":500,\"msg\":\"bad \xff\xfe\",\"data\":null}";
  const std::string tasksFailed =
      std::string("正在获取 AITask 列表...\r") + kErase + "获取失败: json: cannot unmarshal ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string path;
    StubReply reply;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"error envelope",
       {"examine", "list", "M1", "P1"},
       kList,
       Raw(invalid),
       kListFailed + "bad \uFFFD\uFFFD\n"},
      {"login page",
       {"examine", "list", "M1", "P1"},
       kList,
       Raw("<html>login</html>"),
       kListFailed},
      {"number for a list",
       {"task", "list", "M1"},
       "/api/v1/webconsole/project/pybridge/tasks/M1",
       Raw(R"({"code":200,"msg":"ok","data":7})"),
       tasksFailed + "number into a list\n"},
  };
  for (const auto& c : cases) {
    for (const char* format : {"--csv", "--tsv"}) {
      SCOPED_TRACE(std::string(c.name) + " " + format);
      LoggedIn env;
      env.server.On("GET", c.path, c.reply);
      auto args = c.args;
      args.push_back(format);
      auto r = RunInProcess(env.home, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
  }
}

// A credential with CR, LF or NUL would add headers of the sender's
// choosing: refused before any request, wherever it comes from.
TEST(HostileReplyTest, CredentialsWithLineBreaksAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> extraArgs;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::string token = kListFailed + "令牌含有非法字符 (回车、换行或空字符)，请重新登录\n";
  const std::string key = kListFailed + "API Key 含有非法字符 (回车、换行或空字符)\n";
  std::vector<Case> cases = {
      {"saved token", R"(,"token":"t\r\nX-Injected: yes")", {}, {}, token},
      {"token flag", "", {"--token", "t\nX-Injected: yes"}, {}, token},
      {"saved key", R"(,"apiKey":"k\r\nX-Injected: yes")", {}, {}, key},
      {"key from the environment", R"(,"token":"t")", {}, {{"KEL_API_KEY", "k\nX: y"}}, key},
      {"NUL in the token", R"(,"token":"t\u0000x")", {}, {}, token},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer server;
    TempHome home;
    home.WriteConfig(R"({"host":")" + server.Url() + "\"" + c.config + "}");
    std::vector<std::string> args = c.extraArgs;
    for (const char* w : {"examine", "list", "M1", "P1"}) args.push_back(w);
    RunOptions opts;
    opts.env = c.env;
    auto r = RunInProcess(home, args, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(server.Requests().empty());
  }
}

// A login reply whose token holds a line break fails the login; the token
// is never saved.
TEST(HostileReplyTest, LoginReplyTokenWithLineBreakIsNotSaved) {
  StubServer server;
  TempHome home;
  home.WriteConfig(R"({"host":")" + server.Url() + R"("})");
  server.On("POST", kApiKeyLogin,
            Envelope({{"kb_token", "t\r\nX-Injected: yes"}, {"name", "n"}, {"userCode", "u"}}));
  auto r = RunInProcess(home, {"user", "login", "--key", "k-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("服务器返回的令牌含有非法字符 (回车、换行或空字符)"), std::string::npos)
      << r.err;
  EXPECT_EQ(home.ReadFile(home.ConfigPath()).find("X-Injected"), std::string::npos);
}

// A password in the address never shows in a message.
TEST(HostileReplyTest, PasswordsInAddressesAreMasked) {
  StubServer server;
  const std::string port = std::to_string(server.Port());
  TempHome home;
  home.WriteConfig(R"({"host":"http://alice:S3cr3t@127.0.0.1:)" + port + R"(","token":"t"})");
  // A transport error: the server answers with a redirect loop.
  server.On(
      "GET", kList,
      StubReply{
          302, "", "text/plain", {{"Location", "http://alice:S3cr3t@127.0.0.1:" + port + kList}}});
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"examine", "list", "M1", "P1"},
                                             {"config", "get"},
                                             {"config", "get", "host"},
                                             {"config", "profiles"},
                                             {"user", "status"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto r = RunInProcess(home, args);
    EXPECT_EQ((r.out + r.err).find("S3cr3t"), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("alice:xxxxx@127.0.0.1"), std::string::npos) << r.out << r.err;
  }
}

// Escape sequences and other controls in server text reach the terminal as
// U+FFFD; JSON output escapes them.
TEST(HostileReplyTest, ServerTextCannotDriveTheTerminal) {
  LoggedIn env;
  env.server.On("GET", kList, EnvelopeError(500, 500, "\x1b]0;title\x07\x1b[2J\r✓ ok"));
  auto r = RunInProcess(env.home, {"examine", "list", "M1", "P1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kListFailed + "\uFFFD]0;title\uFFFD\uFFFD[2J\uFFFD✓ ok\n");

  LoggedIn tables;
  tables.server.On("GET", kList,
                   Envelope(nlohmann::json::array(
                       {{{"examineName", "a\x1b[31mred\u009b"}, {"examineId", "1"}}})));
  r = RunInProcess(tables.home, {"examine", "list", "M1", "P1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("a\uFFFD[31mred\uFFFD"), std::string::npos) << r.out;
}

// A 64-bit identifier keeps its digits in --json output.
TEST(HostileReplyTest, WholeNumbersKeepTheirDigitsInJsonOutput) {
  LoggedIn env;
  env.server.On("GET", kList, Raw(R"({"code":0,"data":[{"examineId":1234567890123456789}]})"));
  auto r = RunInProcess(env.home, {"examine", "list", "M1", "P1", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[\n  {\n    \"examineId\": 1234567890123456789\n  }\n]\n");
}

// Whatever a command throws ends with an error line and status 1.
TEST(HostileReplyTest, ExceptionsEndWithAnErrorLine) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string err;
  };
  const Case cases[] = {
      {"runtime error", [] { throw std::runtime_error("boom"); }, "错误: 内部错误: boom\n"},
      {"allocation", [] { throw std::bad_alloc(); }, "错误: 内部错误: std::bad_alloc\n"},
      {"anything", [] { throw 42; }, "错误: 内部错误\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    auto r = RunInProcess(home, {"explode"}, {}, nullptr, [&](cli::Command& root, cmd::Context&) {
      cli::Command& cmd = root.Add("explode", "throws");
      cmd.run = [&](cli::Command&, const std::vector<std::string>&) { c.thrower(); };
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// A save killed before its rename leaves a temporary file holding the
// credentials; the next save removes such leftovers (not a fresh one,
// which may belong to a save still running).
TEST(HostileReplyTest, ConfigSaveRemovesLeftoverTemporaryFiles) {
  TempHome home;
  home.WriteConfig(R"({"host":"http://127.0.0.1:1","token":"t"})");
  const std::string dir = home.ConfigDir();
  const std::string stale[] = {dir + "/.config.json.kelbar-0123456789ab.part",
                               dir + "/config.json.tmp-Ab12Cd"};
  const std::string fresh = dir + "/.config.json.kelbar-ba9876543210.part";
  for (const auto& p : stale) {
    home.WriteFile(p, R"({"token":"secret"})");
    struct utimbuf old = {1000000000, 1000000000};
    ASSERT_EQ(::utime(p.c_str(), &old), 0);
  }
  home.WriteFile(fresh, "{}");
  auto r = RunInProcess(home, {"config", "set", "proxy", "http://127.0.0.1:3128"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& p : stale) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  EXPECT_TRUE(std::filesystem::exists(fresh));
}

}  // namespace
}  // namespace kelbar::testing

// Named profiles against stub platforms: which profile a run uses, what each
// command does to its file and to nothing else, the commands about profiles,
// refused names, ledgers kept apart, and the credential command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/client.h"
#include "cmd/account_support.h"
#include "config/credential.h"
#include "importer/ledger.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "support/run_kelbar.h"
#include "support/stub_server.h"
#include "util/env.h"

namespace kelbar::testing {
namespace {

const std::string kLoginPath = "/api/v1/webconsole/apikey/login";

std::string ProfileFile(const TempHome& home, const std::string& name) {
  return home.ConfigDir() + "/profiles/" + name + ".json";
}

void WriteProfile(const TempHome& home, const std::string& name, const std::string& json) {
  home.WriteFile(ProfileFile(home, name), json);
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// stderr without the progress notes ("正在…\r" and their erase).
std::string WithoutProgress(std::string err) {
  for (size_t at = err.find("\r" + kErase); at != std::string::npos; at = err.find("\r" + kErase)) {
    const size_t line = err.rfind('\n', at);
    const size_t from = line == std::string::npos ? 0 : line + 1;
    err.erase(from, at + 1 + kErase.size() - from);
  }
  return err;
}

RunResult RunP(const TempHome& home, const std::vector<std::string>& args,
               const RunOptions& opts = {}, const Extend& extend = nullptr) {
  RunResult r = RunInProcess(home, args, opts, nullptr, extend);
  r.err = WithoutProgress(r.err);
  for (const std::string& secret : AllSecrets()) {
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos)
        << secret << " printed by kelbar " << JoinArgs(args) << "\n"
        << r.out << r.err;
  }
  return r;
}

nlohmann::json MeNamed(const std::string& name) { return {{"userName", name}}; }

// Three platforms: the default profile's, staging's and lab's. Each run asks
// for the user; only the platform of the profile chosen answers it.
TEST(ProfileTest, TheOptionWinsOverTheVariableAndBothOverTheChosenDefault) {
  StubServer main, staging, lab;
  main.On("GET", kMe, Envelope(MeNamed("main")));
  staging.On("GET", kMe, Envelope(MeNamed("staging")));
  lab.On("GET", kMe, Envelope(MeNamed("lab")));
  TempHome home;
  home.WriteConfig(HostConfig(main, R"(, "token": "t-main")"));
  WriteProfile(home, "staging", HostConfig(staging, R"(, "token": "t-staging")"));
  WriteProfile(home, "lab", HostConfig(lab, R"(, "token": "t-lab")"));
  struct Case {
    std::vector<std::string> option;
    std::string variable, chosen, want;
  };
  const Case cases[] = {
      {{}, "", "", "main"},
      {{}, "", "staging", "staging"},
      {{}, "lab", "staging", "lab"},
      {{}, "default", "staging", "main"},
      {{"--profile", "staging"}, "lab", "", "staging"},
      {{"--profile", "default"}, "lab", "staging", "main"},
      {{"--profile=lab"}, "", "staging", "lab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(JoinArgs(c.option) + " KEL_PROFILE=" + c.variable + " chosen=" + c.chosen);
    if (c.chosen.empty()) {
      std::remove((home.ConfigDir() + "/default-profile").c_str());
    } else {
      home.WriteFile(home.ConfigDir() + "/default-profile", c.chosen + "\n");
    }
    RunOptions opts;
    opts.env["KEL_PROFILE"] = c.variable;
    std::vector<std::string> args = c.option;
    for (const char* w : {"user", "me", "--json"}) args.push_back(w);
    for (StubServer* s : {&main, &staging, &lab}) s->ClearRequests();
    RunResult r = RunP(home, args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"userName\": \"" + c.want + "\"\n}\n");
    EXPECT_EQ(main.Requests().size() + staging.Requests().size() + lab.Requests().size(), 1u);
    const StubServer& asked = c.want == "main" ? main : c.want == "staging" ? staging : lab;
    ASSERT_EQ(asked.Requests().size(), 1u);
    EXPECT_EQ(asked.Requests()[0].Header("kb_token"), "t-" + c.want);
  }
}

// Everything a profile's commands do leaves the default profile's file as
// it was, byte for byte (its odd layout included), and its mode.
TEST(ProfileTest, ARunWithAProfileChangesNothingOfTheDefaultProfile) {
  StubServer server;
  server.On("POST", kLoginPath, Envelope({{"kb_token", kSecretToken}, {"name", "张三"}}));
  server.On("POST", "/api/v1/webconsole/user/logout", Envelope(nullptr));
  server.On("GET", kMe, Envelope(MeNamed("zs")));
  TempHome home;
  const std::string original =
      "{\"host\":   \"http://127.0.0.1:1\",\n\"token\": \"" + std::string(kOtherToken) + "\"}";
  home.WriteConfig(original);
  chmod(home.ConfigPath().c_str(), 0640);
  const std::vector<std::vector<std::string>> runs = {
      {"--profile", "s", "user", "login", "--host", server.Url(), "-k", kSecretKey},
      {"--profile", "s", "config", "set", "host", server.Url()},
      {"--profile", "s", "config", "get"},
      {"--profile", "s", "user", "status"},
      {"--profile", "s", "user", "me"},
      {"--profile", "s", "config", "test"},
      {"--profile", "s", "user", "logout"},
      {"--profile", "s", "config", "reset", "--yes"},
      {"--profile", "s", "config", "profiles"},
      {"--profile", "s", "config", "remove", "s", "--yes"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(JoinArgs(args));
    RunResult r = RunP(home, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(home.ReadFile(home.ConfigPath()), original);
    EXPECT_EQ(ModeOf(home.ConfigPath()), 0640u);
  }
  EXPECT_FALSE(home.Exists(home.ConfigDir() + "/default-profile"));
}

TEST(ProfileTest, LoginLogoutAndConfigActOnTheRunsProfile) {
  StubServer server;
  server.On("POST", kLoginPath,
            Envelope({{"kb_token", kSecretToken}, {"name", "张三"}, {"department", "放射科"}}));
  // Sent through the proxy set below, which does not answer.
  server.On("POST", "/api/v1/webconsole/user/logout", Optional(Envelope(nullptr)));
  TempHome home;
  const std::string url = server.Url();
  const std::vector<std::string> p = {"--profile", "staging"};
  auto with = [&p](std::vector<std::string> words) {
    words.insert(words.begin(), p.begin(), p.end());
    return words;
  };

  // login creates the profile, private from the start; config.json stays absent.
  RunResult login = RunP(home, with({"user", "login", "--host", url, "-k", kSecretKey}));
  ASSERT_EQ(login.status, 0) << login.err;
  const std::string file = ProfileFile(home, "staging");
  const std::string stored = home.ReadFile(file);
  EXPECT_EQ(stored.rfind("{\n  \"host\": \"" + url + "\",\n  \"token\": \"" + kSecretToken +
                             "\",\n  \"apiKey\": \"" + kSecretKey + "\",\n  \"user\": {\n",
                         0),
            0u)
      << stored;
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(home.ConfigDir() + "/profiles"), 0755u);
  EXPECT_FALSE(home.Exists(home.ConfigPath()));

  RunResult status = RunP(home, with({"user", "status"}));
  EXPECT_EQ(status.out.rfind("登录状态 (profile staging):\n\n  API 地址: " + url +
                                 "\n  登录状态: 已登录\n  用户名: 张三\n  部门: 放射科\n",
                             0),
            0u)
      << status.out;
  // The option may follow the command words too.
  EXPECT_EQ(RunP(home, {"user", "status", "--profile", "staging"}).out, status.out);
  RunResult get = RunP(home, with({"config", "get"}));
  EXPECT_EQ(get.out, "当前配置 (profile staging):\n\n  host: " + url +
                         "\n  token: 已设置\n  apiKey: 已设置\n");

  RunResult set = RunP(home, with({"config", "set", "proxy", "http://p:1"}));
  EXPECT_EQ(set.out, "✓ 配置已更新 (profile staging): proxy = http://p:1\n");

  // logout keeps the profile and its server, and forgets the login.
  RunResult logout = RunP(home, with({"user", "logout"}));
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.out, "✓ 已退出登录 (profile staging)\n");
  EXPECT_EQ(home.ReadFile(file), "{\n  \"host\": \"" + url + "\",\n  \"proxy\": \"http://p:1\"\n}");

  RunResult reset = RunP(home, with({"config", "reset", "--yes"}));
  EXPECT_EQ(reset.out, "✓ 配置已清除 (profile staging)\n");
  EXPECT_EQ(home.ReadFile(file), "{\n  \"host\": \"http://localhost:8888\"\n}");
  EXPECT_EQ(ModeOf(file), 0600u);

  // config set creates a profile too; a failed login does not.
  RunResult created = RunP(home, {"--profile", "lab", "config", "set", "host", url});
  EXPECT_EQ(created.out, "✓ 配置已更新 (profile lab): host = " + url + "\n");
  EXPECT_EQ(home.ReadFile(ProfileFile(home, "lab")), "{\n  \"host\": \"" + url + "\"\n}");
  server.On("POST", "/api/v1/webconsole/user/login", EnvelopeError(500, 500, "密码错误"));
  RunResult failed = RunP(home, {"--profile", "other", "user", "login-password", "--host", url,
                                 "-u", "zs", "-p", kSecretPassword});
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(home.Exists(ProfileFile(home, "other")));

  // Any other command naming a profile that does not exist is refused.
  server.ClearRequests();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"user", "status"},
                                             {"user", "me"},
                                             {"user", "logout"},
                                             {"config", "get"},
                                             {"config", "test"},
                                             {"config", "reset", "--yes"},
                                             {"examine", "list", "M1", "P1"}}) {
    SCOPED_TRACE(JoinArgs(args));
    std::vector<std::string> missing = {"--profile", "missing"};
    missing.insert(missing.end(), args.begin(), args.end());
    RunResult m = RunP(home, missing);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.out, "");
    EXPECT_EQ(m.err, "错误: profile 不存在: missing，可用的 profile 见 kelbar config profiles\n");
    EXPECT_FALSE(home.Exists(ProfileFile(home, "missing")));
  }
  RunResult byVariable = RunP(home, {"user", "status"}, {.env = {{"KEL_PROFILE", "nope"}}});
  EXPECT_EQ(byVariable.err,
            "错误: profile 不存在: nope，可用的 profile 见 kelbar config profiles\n");
}

TEST(ProfileTest, ConfigProfilesUseAndRemove) {
  TempHome home;
  home.WriteConfig(R"({"host": "http://main:1", "token": "t"})");
  WriteProfile(home, "staging", R"({"host": "http://u:pw@stg:2", "apiKey": "k"})");
  WriteProfile(home, "lab", R"({"host": "http://lab:3", "credentialCommand": "pass show k"})");
  home.WriteFile(home.ConfigDir() + "/profiles/Bad.json", "{}");  // no profile's name
  home.WriteFile(home.ConfigDir() + "/profiles/notes.txt", "");

  RunResult missing = RunP(home, {"config", "use", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "错误: profile 不存在: nope，可用的 profile 见 kelbar config profiles\n");
  EXPECT_FALSE(home.Exists(home.ConfigDir() + "/default-profile"));

  RunResult use = RunP(home, {"config", "use", "staging"});
  EXPECT_EQ(use.status, 0) << use.err;
  EXPECT_EQ(use.out, "✓ 默认 profile 已设为: staging\n");
  EXPECT_EQ(home.ReadFile(home.ConfigDir() + "/default-profile"), "staging\n");
  EXPECT_EQ(ModeOf(home.ConfigDir() + "/default-profile"), 0600u);

  RunResult json = RunP(home, {"--profile", "lab", "config", "profiles", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, R"([
  {
    "name": "default",
    "host": "http://main:1",
    "token": true,
    "apiKey": false,
    "credentialCommand": false,
    "default": false,
    "current": false
  },
  {
    "name": "lab",
    "host": "http://lab:3",
    "token": false,
    "apiKey": false,
    "credentialCommand": true,
    "default": false,
    "current": true
  },
  {
    "name": "staging",
    "host": "http://u:xxxxx@stg:2",
    "token": false,
    "apiKey": true,
    "credentialCommand": false,
    "default": true,
    "current": false
  }
]
)");
  RunResult table = RunP(home, {"config", "profiles"});
  EXPECT_EQ(table.status, 0) << table.err;
  for (const char* cell : {"PROFILE", "default", "http://main:1", "token", "lab",
                           "credentialCommand", "staging", "http://u:xxxxx@stg:2", "apiKey"}) {
    EXPECT_NE(table.out.find(cell), std::string::npos) << cell << "\n" << table.out;
  }
  EXPECT_EQ(table.out.find("pw@"), std::string::npos);

  // The guard: without --yes only the hint, and the profile stays.
  RunResult hint = RunP(home, {"config", "remove", "staging"});
  EXPECT_EQ(hint.status, 0);
  EXPECT_EQ(hint.out, "");
  EXPECT_EQ(hint.err, "提示: 该操作会删除 profile staging 及其全部配置，确认执行请加 --yes\n");
  EXPECT_TRUE(home.Exists(ProfileFile(home, "staging")));

  const std::string ledger = home.WriteFile(".kelbar/ledger/staging/k.jsonl", "{}\n");
  RunResult removed = RunP(home, {"config", "remove", "staging", "--yes"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "✓ 已删除 profile: staging\n");
  EXPECT_FALSE(home.Exists(ProfileFile(home, "staging")));
  EXPECT_EQ(home.ReadFile(ledger), "{}\n");  // the records of what was imported stay
  // It was the default: the default profile is again.
  EXPECT_FALSE(home.Exists(home.ConfigDir() + "/default-profile"));
  EXPECT_EQ(RunP(home, {"config", "get", "host"}).out, "host: http://main:1\n");

  RunResult again = RunP(home, {"config", "remove", "staging", "--yes"});
  EXPECT_EQ(again.err, "错误: profile 不存在: staging，可用的 profile 见 kelbar config profiles\n");
  RunResult notDefault = RunP(home, {"config", "remove", "default", "--yes"});
  EXPECT_EQ(notDefault.status, 1);
  EXPECT_EQ(notDefault.err, "错误: 不能删除默认 profile，清除其配置请用 kelbar config reset\n");
  EXPECT_TRUE(home.Exists(home.ConfigPath()));

  ASSERT_EQ(RunP(home, {"config", "use", "lab"}).status, 0);
  EXPECT_EQ(RunP(home, {"config", "get", "host"}).out, "host: http://lab:3\n");
  RunResult back = RunP(home, {"config", "use", "default"});
  EXPECT_EQ(back.out, "✓ 默认 profile 已设为: default\n");
  EXPECT_FALSE(home.Exists(home.ConfigDir() + "/default-profile"));
  EXPECT_EQ(RunP(home, {"config", "get", "host"}).out, "host: http://main:1\n");
}

// A name that could be anything but one file name is refused before anything
// else: before --host is checked, before a file is read, before a request.
TEST(ProfileTest, NamesOutsideTheirCharactersAreRefusedFirst) {
  StubServer server;
  server.AllowUnmatched();
  TempHome home;
  home.WriteConfig(HostConfig(server, R"(, "token": "t")"));
  const std::string rule = "（应为 1–64 个字符: a-z 0-9 . _ -）\n";
  for (const std::string& name :
       {std::string(""), std::string("."), std::string(".."), std::string("Staging"),
        std::string("a/b"), std::string("../x"), std::string("a b"), std::string("é"),
        std::string(65, 'a'), std::string("x\x1b[2J")}) {
    SCOPED_TRACE(name);
    const std::string shown = name == "x\x1b[2J" ? "x\uFFFD[2J" : name;
    RunResult r = RunP(home, {"--host", "bad", "--profile", name, "user", "me"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "错误: 无效的 profile 名称: \"" + shown + "\"" + rule);
    if (!name.empty()) {
      RunResult byVariable = RunP(home, {"user", "me"}, {.env = {{"KEL_PROFILE", name}}});
      EXPECT_EQ(byVariable.err, "错误: KEL_PROFILE: 无效的 profile 名称: \"" + shown + "\"" + rule);
      RunResult use = RunP(home, {"config", "use", name});
      EXPECT_EQ(use.err, "错误: 无效的 profile 名称: \"" + shown + "\"" + rule);
    }
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(home.Exists(home.ConfigDir() + "/profiles"));
  // A chosen default that is no name fails the run as an unreadable setting.
  home.WriteFile(home.ConfigDir() + "/default-profile", "../x\n");
  RunResult chosen = RunP(home, {"user", "status"});
  EXPECT_EQ(chosen.status, 1);
  EXPECT_EQ(chosen.err.rfind("错误: 读取配置失败: ", 0), 0u) << chosen.err;
  std::remove((home.ConfigDir() + "/default-profile").c_str());

  // The longest name and every character allowed.
  const std::string longest = "a.b_c-9" + std::string(57, 'z');
  RunResult ok = RunP(home, {"--profile", longest, "config", "set", "host", server.Url()});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(home.Exists(ProfileFile(home, longest)));
}

TEST(ProfileTest, LedgersOfANamedProfileAreKeptApart) {
  TempHome home;
  MapEnv real({{"HOME", home.Dir()}});
  EXPECT_EQ(importer::GetLedgerDir(real), home.Dir() + "/.kelbar/ledger");
  EXPECT_EQ(importer::GetLedgerDir(real, "staging"), home.Dir() + "/.kelbar/ledger/staging");
  EXPECT_EQ(importer::NewLedger("k1", real).file(), home.Dir() + "/.kelbar/ledger/k1.jsonl");
  EXPECT_EQ(importer::NewLedger("k1", real, "staging").file(),
            home.Dir() + "/.kelbar/ledger/staging/k1.jsonl");
}

// Shell completion offers the profiles after --profile.
TEST(ProfileTest, CompletionOffersProfileNames) {
  TempHome home;
  WriteProfile(home, "staging", "{}");
  WriteProfile(home, "lab", "{}");
  EXPECT_EQ(RunP(home, {"__complete", "--profile", ""}).out, "default\nlab\nstaging\n");
  EXPECT_EQ(RunP(home, {"__complete", "user", "status", "--profile", "st"}).out, "staging\n");
}

// The login guard and an expired session name a named profile and its
// server; the default profile's lines stay as they were.
TEST(ProfileTest, LoginLinesNameTheProfileAndItsServer) {
  StubServer server;
  server.On("GET", kMe, HttpReply(401, "{}"));
  TempHome home;
  const std::string url = server.Url();
  WriteProfile(home, "stg", HostConfig(server));
  RunResult guard = RunP(home, {"--profile", "stg", "user", "me"});
  EXPECT_EQ(guard.status, 1);
  EXPECT_EQ(guard.err, "错误: 未登录 (profile stg, " + url +
                           ")，请先执行 kelbar user login 或 kelbar user login-password\n");
  WriteProfile(home, "stg", HostConfig(server, R"(, "token": "t")"));
  RunResult expired = RunP(home, {"--profile", "stg", "user", "me"});
  EXPECT_EQ(expired.status, 1);
  EXPECT_EQ(expired.err, "获取用户信息失败: 会话已过期 (profile stg, " + url + ")，请重新登录\n");
  RunResult test = RunP(home, {"--profile", "stg", "config", "test"});
  EXPECT_NE(test.out.find("  错误: 会话已过期 (profile stg, " + url + ")，请重新登录\n"),
            std::string::npos)
      << test.out;
  home.WriteConfig(HostConfig(server, R"(, "token": "t")"));
  EXPECT_EQ(RunP(home, {"user", "me"}).err, "获取用户信息失败: 会话已过期，请重新登录\n");
  EXPECT_NE(RunP(home, {"config", "test"}).out.find("  错误: 会话已过期，请重新登录\n"),
            std::string::npos);
}

// --debug says which profile the trace belongs to before its first exchange.
TEST(ProfileTest, TheDebugTraceNamesTheProfileFirst) {
  StubServer server;
  server.On("GET", kMe, Envelope(MeNamed("zs")));
  TempHome home;
  WriteProfile(home, "stg", HostConfig(server, R"(, "token": "t")"));
  RunResult r = RunP(home, {"--debug", "--profile", "stg", "user", "me"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("* profile: stg (" + server.Url() + ")\n* GET ", 0), 0u) << r.err;
  home.WriteConfig(HostConfig(server, R"(, "token": "t")"));
  RunResult plain = RunP(home, {"--debug", "user", "me"});
  EXPECT_EQ(plain.err.rfind("* GET ", 0), 0u) << plain.err;
}

TEST(CredentialCommandTest, WordsAreSplitAsAShellSplitsThem) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"pass show kelbar/stg", {"pass", "show", "kelbar/stg"}},
      {"  a\t b \n c  ", {"a", "b", "c"}},
      {"vault read 'secret/a b' \"x y\"", {"vault", "read", "secret/a b", "x y"}},
      {R"(a\ b c\\d 'e\f' "g\"h\\i\$j\k")", {"a b", "c\\d", "e\\f", "g\"h\\i$j\\k"}},
      {"a''b \"\" ''", {"ab", "", ""}},
      {"x'$HOME'*", {"x$HOME*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto words = config::SplitCommandWords(c.line);
    ASSERT_TRUE(words) << words.error().message;
    EXPECT_EQ(*words, c.words);
  }
  for (const char* line : {"", "   ", "a 'b", "a \"b", "a\\"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(config::SplitCommandWords(line));
  }
}

class CredentialRun : public ::testing::Test {
 protected:
  void SetUp() override {
    server.On("GET", kMe, Optional(Envelope(MeNamed("zs"))));
    server.On("POST", kLoginPath,
              Optional(Envelope({{"kb_token", kSecretToken}, {"name", "张三"}})));
  }
  // A profile whose key comes from command, and nothing else stored.
  std::string Profile(const std::string& command) {
    const std::string json =
        "{\n  \"host\": \"" + server.Url() + "\",\n  \"credentialCommand\": \"" + command + "\"\n}";
    WriteProfile(home, "cc", json);
    return json;
  }
  StubServer server;
  TempHome home;
};

const char* const kCommandKey = "ck-91Lp0Q";

TEST_F(CredentialRun, ItsFirstLineIsTheKeyAndItIsNeverStored) {
  const std::string stored =
      Profile("sh -c 'printf \\\"ck-%s\\\\nsecond\\\\n\\\" 91Lp0Q; echo from-the-command >&2'");
  RunResult me = RunP(home, {"--profile", "cc", "user", "me", "--json"});
  EXPECT_EQ(me.status, 0) << me.err;
  EXPECT_EQ(me.err, "from-the-command\n");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Authorization"),
            "Basic " + client::Base64(std::string(kCommandKey) + ":"));
  EXPECT_EQ(home.ReadFile(ProfileFile(home, "cc")), stored);

  // A login with it saves the session, never the key.
  RunResult login = RunP(home, {"--profile", "cc", "user", "login"});
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(server.Requests().back().body, std::string("apiKey=") + kCommandKey);
  const std::string after = home.ReadFile(ProfileFile(home, "cc"));
  EXPECT_EQ(after.find(kCommandKey), std::string::npos) << after;
  EXPECT_NE(after.find(kSecretToken), std::string::npos) << after;
  EXPECT_EQ(after.find("apiKey"), std::string::npos) << after;
}

TEST_F(CredentialRun, ItsFailureNamesTheStatusNeverTheKey) {
  struct Case {
    std::string command, err;
  };
  const Case cases[] = {
      {"sh -c 'echo ck-91Lp0Q; exit 3'", "错误: 凭据命令 sh 失败: 退出状态 3\n"},
      {"sh -c 'kill -9 $$'", "错误: 凭据命令 sh 失败: 被信号 9 终止\n"},
      {"sh -c 'echo; echo ck-91Lp0Q'", "错误: 凭据命令 sh 没有输出 API Key\n"},
      {"/nonexistent/keytool get",
       "错误: 无法运行凭据命令 /nonexistent/keytool: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Profile(c.command);
    server.ClearRequests();
    RunResult r = RunP(home, {"--profile", "cc", "user", "me"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST_F(CredentialRun, ACommandPastItsLimitIsKilled) {
  Profile("sleep 30");
  auto start = std::chrono::steady_clock::now();
  RunResult r =
      RunP(home, {"--profile", "cc", "user", "me"}, {}, [](cli::Command&, cmd::Context& ctx) {
        ctx.credentialLimit = std::chrono::milliseconds(200);
      });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "错误: 凭据命令 sleep 超时 (0.2 秒)，已终止\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CredentialRun, NeitherTheKeyNorTheCommandShowsInTheTrace) {
  Profile("printf ck-%s 91Lp0Q");
  RunResult r = RunP(home, {"--debug", "--profile", "cc", "user", "me"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("> Authorization: ***"), std::string::npos) << r.err;
  for (const std::string& hidden : {std::string(kCommandKey), std::string("printf"),
                                    client::Base64(std::string(kCommandKey) + ":")}) {
    EXPECT_EQ((r.out + r.err).find(hidden), std::string::npos) << hidden << "\n" << r.err;
  }
}

TEST_F(CredentialRun, IsSetPerProfileAndRefusedWhenItCannotBeSplit) {
  RunResult set = RunP(
      home, {"--profile", "cc", "config", "set", "credentialCommand", "pass show 'kelbar/cc'"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "✓ 配置已更新 (profile cc): credentialCommand = pass show 'kelbar/cc'\n");
  EXPECT_EQ(home.ReadFile(ProfileFile(home, "cc")),
            "{\n  \"host\": \"http://localhost:8888\",\n  \"credentialCommand\": \"pass show "
            "'kelbar/cc'\"\n}");
  EXPECT_EQ(RunP(home, {"--profile", "cc", "config", "get"}).out,
            "当前配置 (profile cc):\n\n  host: http://localhost:8888\n  token: 未设置\n  apiKey: "
            "未设置\n  credentialCommand: pass show 'kelbar/cc'\n");
  RunResult open = RunP(home, {"--profile", "cc", "config", "set", "credentialCommand", "a 'b"});
  EXPECT_EQ(open.status, 1);
  EXPECT_EQ(open.err, "错误: 无法解析凭据命令: 单引号未闭合\n");
  EXPECT_FALSE(home.Exists(home.ConfigPath()));
}

}  // namespace
}  // namespace kelbar::testing

// Completion of values: fixed choices from a flag's declaration, ids from
// the platform by the argument's name in the usage, the cache per profile
// that spares the request for five minutes, and silence when the platform
// is down, slow or not logged in to.
#include "cmd/engine/completion_values.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/in_process.h"
#include "support/logged_in.h"
#include "support/stub_server.h"
#include "util/clock.h"
#include "util/env.h"

namespace kelbar::testing {
namespace {

using nlohmann::json;

const char* kModules = "/api/v1/webconsole/study/mymodulelist";

TEST(CompletionValuesTest, FixedChoicesOfFlagsAndArguments) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"import", "apply", "m.json", "--run-mode", ""}, "auto\nmanual\nparsing\n"},
      {{"import", "apply", "m.json", "--run-mode", "p"}, "parsing\n"},
      {{"import", "apply", "m.json", "-r", "m"}, "manual\n"},
      {{"import", "apply", "--run-mode=a"}, "--run-mode=auto\n"},
      {{"patient", "view360", "P1", "M1", "--format", ""}, "json\nmarkdown\n"},
      {{"annotate", "label-save", "--type", "p"}, "pathology\n"},
      {{"infer", "batch", "--asset-type", "v"}, "video\n"},  // from the row's check
      {{"completion", ""}, "bash\nfish\npowershell\nzsh\n"},
      {{"cda", "runmode", "M1", "T1", ""}, "auto\nmanual\nparsing\n"},
      {{"import", "apply", "--classify", "x"}, ""},
  };
  TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words.back());
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = RunInProcess(home, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// A logged-in home whose cache lives below it.
struct Completing {
  LoggedIn env;
  RunOptions opts;
  Completing() { opts.env = {{"XDG_CACHE_HOME", env.home.Dir() + "/cache"}}; }
  std::string CacheFile(const std::string& name) const {
    return env.home.Dir() + "/cache/kelbar/default/" + name + ".json";
  }
  RunResult Complete(std::vector<std::string> words, Clock* clock = nullptr,
                     const char* command = "__complete") const {
    words.insert(words.begin(), command);
    return RunInProcess(env.home, words, opts, clock);
  }
};

const json kModuleList = json::parse(R"([
  {"id": "M1", "moduleTitle": "肺癌专病库"},
  {"id": "M2", "moduleTitle": "乳腺癌\n专病库"},
  {"id": 12345678901234567, "moduleTitle": "数字编号"},
  {"id": "bad id", "moduleTitle": "含空格的编号不提供"},
  {"moduleTitle": "没有编号"}
])");

TEST(CompletionValuesTest, ModuleIdsFromThePlatformWithTheirTitles) {
  Completing c;
  c.env.server.On("GET", kModules, Envelope(kModuleList));
  auto r = c.Complete({"examine", "list", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "12345678901234567\nM1\nM2\n");
  EXPECT_EQ(r.err, "");
  // The second argument is no module: nothing asked.
  EXPECT_EQ(c.Complete({"examine", "list", "M1", ""}).out, "");
  // The flag -m, with a prefix; and the described form for zsh and fish.
  EXPECT_EQ(c.Complete({"experiment", "list", "-m", "M"}).out, "M1\nM2\n");
  EXPECT_EQ(c.Complete({"gtdb", "collections", ""}, nullptr, "__complete_desc").out,
            "12345678901234567\t数字编号\nM1\t肺癌专病库\nM2\t乳腺癌 专病库\n");
  // One request, then the cache.
  EXPECT_EQ(c.env.server.Requests().size(), 1u);
}

TEST(CompletionValuesTest, OtherListingsByTheirNames) {
  struct Case {
    std::vector<std::string> words;
    std::string method, path;
    json data;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"imaging", "cases", ""},
       "POST",
       "/api/v1/webconsole/dataset/list",
       {{"records", {{{"datasetId", "DS001"}, {"name", "胸部CT"}}}}, {"total", 1}},
       "DS001\t胸部CT\n"},
      {{"experiment", "project-get", ""},
       "GET",
       "/api/v1/webconsole/project/options",
       json::array({{{"value", "PRJ-001"}, {"label", "肺结节"}}}),
       "PRJ-001\t肺结节\n"},
      {{"experiment", "get", ""},
       "GET",
       "/api/v1/webconsole/project/experiment-feed",
       {{"records", {{{"experimentId", "EXP-1"}, {"title", "t"}}, {{"experimentId", "EXP-1"}}}}},
       "EXP-1\tt\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    Completing c;
    c.env.server.On(k.method, k.path, Envelope(k.data));
    EXPECT_EQ(c.Complete(k.words, nullptr, "__complete_desc").out, k.out);
  }
}

TEST(CompletionValuesTest, TheCacheIsOwnerOnlyAndLivesFiveMinutes) {
  Completing c;
  c.env.server.OnSequence(
      "GET", kModules,
      {Envelope(json::array({{{"id", "M1"}}})), Envelope(json::array({{{"id", "M9"}}}))});
  FakeClock clock(Clock::TimePoint{} + std::chrono::hours(24 * 365 * 50));
  EXPECT_EQ(c.Complete({"examine", "list", ""}, &clock).out, "M1\n");
  struct stat st {};
  ASSERT_EQ(stat(c.CacheFile("modules").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((c.env.home.Dir() + "/cache/kelbar").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((c.env.home.Dir() + "/cache/kelbar/default").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // 4 minutes 59 seconds later: from the cache, no request.
  clock.Sleep(std::chrono::seconds(299));
  EXPECT_EQ(c.Complete({"examine", "list", ""}, &clock).out, "M1\n");
  EXPECT_EQ(c.env.server.Requests().size(), 1u);
  // At five minutes: one request refreshes it.
  clock.Sleep(std::chrono::seconds(1));
  EXPECT_EQ(c.Complete({"examine", "list", ""}, &clock).out, "M9\n");
  EXPECT_EQ(c.env.server.Requests().size(), 2u);
  EXPECT_EQ(c.Complete({"examine", "list", ""}, &clock).out, "M9\n");
  EXPECT_EQ(c.env.server.Requests().size(), 2u);
}

TEST(CompletionValuesTest, ACacheOfAnotherServerIsNotOffered) {
  Completing c;
  c.env.home.WriteFile(
      "cache/kelbar/default/modules.json",
      R"({"host":"http://elsewhere.invalid","time":4102444800,"values":[["OLD",""]]})");
  c.env.server.On("GET", kModules, Envelope(json::array({{{"id", "M1"}}})));
  EXPECT_EQ(c.Complete({"examine", "list", ""}).out, "M1\n");
}

// Nothing on either stream and nothing offered: logged out (no request at
// all), the platform failing, refusing, or slower than the cap.
TEST(CompletionValuesTest, SilentWhenItCannotAnswer) {
  {
    TempHome home;
    StubServer server;
    home.WriteConfig(R"({"host":")" + server.Url() + R"("})");
    auto r = RunInProcess(home, {"__complete", "examine", "list", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(server.Requests().empty());
  }
  StubReply slow = Envelope(json::array({{{"id", "LATE"}}}));
  slow.delayMs = 1500;
  slow.optional = true;
  const std::vector<std::pair<const char*, StubReply>> replies = {
      {"server error", EnvelopeError(500, 500, "boom")},
      {"not logged in any more", EnvelopeError(401, 401, "expired")},
      {"not JSON", StubReply{.body = "<html>", .contentType = "text/html"}},
      {"slow", slow},
  };
  for (const auto& [name, reply] : replies) {
    SCOPED_TRACE(name);
    Completing c;
    c.env.server.On("GET", kModules, reply);
    auto r = c.Complete({"examine", "list", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    c.env.server.AllowUnmatched();
  }
  {
    Completing down;
    down.env.home.WriteConfig(R"({"host":"http://127.0.0.1:1","token":"t"})");
    auto r = down.Complete({"examine", "list", ""});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// Ids a shell would split or a terminal would obey are not offered; titles
// reach the shell without escape sequences or control characters.
TEST(CompletionValuesTest, HostileIdsAndTitlesDoNotReachTheShell) {
  Completing c;
  c.env.server.On("GET", kModules, Envelope(json::parse(R"([
    {"id": "M\u001b[2J", "moduleTitle": "x"},
    {"id": "M\tX", "moduleTitle": "x"},
    {"id": "M1", "moduleTitle": "A\u001b]0;title\u0007B\rC"}
  ])")));
  auto r = c.Complete({"examine", "list", ""}, nullptr, "__complete_desc");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "M1\tA\uFFFD]0;title\uFFFDB\uFFFDC\n");
  // The cache gives them back as clean.
  EXPECT_EQ(c.Complete({"examine", "list", ""}, nullptr, "__complete_desc").out, r.out);
}

// The cache of a named profile is its own, and so is its server.
TEST(CompletionValuesTest, ANamedProfileHasItsOwnCache) {
  Completing c;
  StubServer staging;
  staging.On("GET", kModules, Envelope(json::array({{{"id", "S1"}, {"moduleTitle", "试点"}}})));
  c.env.home.WriteFile(".kelbar-config/profiles/staging.json",
                       R"({"host":")" + staging.Url() + R"(","token":"tok-s"})");
  c.env.server.On("GET", kModules, Optional(Envelope(json::array({{{"id", "M1"}}}))));
  c.opts.env["KEL_PROFILE"] = "staging";
  EXPECT_EQ(c.Complete({"examine", "list", ""}).out, "S1\n");
  EXPECT_TRUE(c.env.home.Exists(c.env.home.Dir() + "/cache/kelbar/staging/modules.json"));
  EXPECT_FALSE(c.env.home.Exists(c.CacheFile("modules")));
  c.opts.env.erase("KEL_PROFILE");
  EXPECT_EQ(c.Complete({"examine", "list", ""}).out, "M1\n");
  EXPECT_TRUE(c.env.home.Exists(c.CacheFile("modules")));
}

TEST(CompletionValuesTest, CacheDirectoryPerProfile) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string profile, dir;
  };
  const std::vector<Case> cases = {
      {{{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/h"}}, "default", "/x/cache/kelbar/default"},
      {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/h"}}, "default", "/h/.cache/kelbar/default"},
      {{{"HOME", "/h"}}, "work", "/h/.cache/kelbar/work"},
      {{}, "default", ""},
  };
  for (const auto& c : cases) {
    MapEnv env(c.env);
    EXPECT_EQ(cmd::CompletionCacheDir(env, c.profile), c.dir);
  }
}

}  // namespace
}  // namespace kelbar::testing

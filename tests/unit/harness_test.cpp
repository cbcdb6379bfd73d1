// The test harness checks itself: what the stub server records and answers,
// and how child processes are started and read.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/run_kelbar.h"
#include "support/stub_server.h"

namespace kelbar::testing {
namespace {

TEST(StubServerTest, RecordsTheRequestAndAnswersTheStub) {
  StubServer s;
  // The stub is registered in its escaped form and matched against the escaped request path. The
  // next test covers registration in decoded form.
  s.On("POST", "/api/v1/webconsole/a%2Fb",
       StubReply{.status = 201,
                 .body = "made",
                 .contentType = "text/plain",
                 .headers = {{"X-Reply", "yes"}}});
  httplib::Client c("127.0.0.1", s.Port());
  auto res =
      c.Post("/api/v1/webconsole/a%2Fb?z=1&a=x%20y%26&e=", httplib::Headers{{"kb_token", "t1"}},
             R"({"k":1})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "made");
  EXPECT_EQ(res->get_header_value("X-Reply"), "yes");

  auto reqs = s.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  // Decoding turns %2F into a slash, so path can no longer tell one segment "a/b" from two. Tests
  // that care about escaping have to look at rawTarget.
  EXPECT_EQ(r.path, "/api/v1/webconsole/a/b");
  EXPECT_EQ(r.rawTarget, "/api/v1/webconsole/a%2Fb?z=1&a=x%20y%26&e=");
  EXPECT_EQ(r.rawQuery, "z=1&a=x%20y%26&e=");
  // Splitting on & comes before decoding; otherwise the %26 in the value of a would cut it in two.
  // Being a map, query loses the order, which rawQuery keeps.
  EXPECT_EQ(r.query, (std::map<std::string, std::string>{{"a", "x y&"}, {"e", ""}, {"z", "1"}}));
  EXPECT_EQ(r.body, R"({"k":1})");
  EXPECT_EQ(r.Header("KB_TOKEN"), "t1");
  EXPECT_EQ(r.Header("content-type"), "application/json");
  // httplib's server can add this entry to a request by itself. The record should hold only what
  // the client sent.
  EXPECT_FALSE(r.HasHeader("REMOTE_ADDR"));
  EXPECT_TRUE(s.Unused().empty());
}

TEST(StubServerTest, DecodedPathAlsoMatchesAndSequencesRepeatTheLastReply) {
  StubServer s;
  s.OnSequence("GET", "/x y", {StubReply{.body = "1"}, StubReply{.body = "2"}});
  // Marked optional because it is never requested: Unused still lists it, but the server's
  // destructor does not fail the test over it.
  s.On("DELETE", "/never", Optional(StubReply{}));
  httplib::Client c("127.0.0.1", s.Port());
  std::vector<std::string> bodies;
  for (int i = 0; i < 3; ++i) {
    auto res = c.Get("/x%20y");
    ASSERT_TRUE(res);
    bodies.push_back(res->body);
  }
  // Three requests meet two replies; once the sequence is used up, its last reply is given again.
  EXPECT_EQ(bodies, (std::vector<std::string>{"1", "2", "2"}));
  EXPECT_EQ(s.Unused(), std::vector<std::string>{"DELETE /never"});
  s.ClearRequests();
  EXPECT_TRUE(s.Requests().empty());
}

TEST(StubServerTest, EnvelopeHelpers) {
  // Keys come out sorted, so the whole text can be compared.
  EXPECT_EQ(Envelope({{"a", 1}}).body, R"({"code":0,"data":{"a":1},"msg":"success","status":0})");
  // The first argument is the status and the second the code, and an error envelope has no data
  // key.
  EXPECT_EQ(EnvelopeError(500, 0, "坏").body, R"({"code":0,"msg":"坏","status":500})");
}

TEST(StubServerTest, UnmatchedRequestIsAnswered599AndAllowedWhenAsked) {
  StubServer s;
  // Without this call the stray request below would fail the test when the server is destroyed.
  s.AllowUnmatched();
  httplib::Client c("127.0.0.1", s.Port());
  auto res = c.Put("/nothing/here?q=1", "", "text/plain");
  ASSERT_TRUE(res);
  // 599 is an ordinary HTTP reply to the client, so the request itself counts as completed and
  // only the status tells that no stub matched.
  EXPECT_EQ(res->status, 599);
  ASSERT_EQ(s.Unmatched().size(), 1u);
  EXPECT_EQ(s.Unmatched()[0].method, "PUT");
  EXPECT_EQ(s.Unmatched()[0].path, "/nothing/here");
}

TEST(StubServerTest, UnmatchedRequestFailsTheTestNamingMethodAndPath) {
  // The macro catches failures raised on the current thread only and expects exactly one. The
  // server is therefore created and destroyed inside the statement, so that its report falls
  // within it.
  EXPECT_NONFATAL_FAILURE(
      {
        StubServer s;
        httplib::Client c("127.0.0.1", s.Port());
        (void)c.Patch("/stray?x=1", "", "text/plain");
      },
      "unmatched request PATCH /stray?x=1");
}

TEST(StubServerTest, UnusedStubFailsTheTestNamingMethodAndPath) {
  EXPECT_NONFATAL_FAILURE(
      {
        StubServer s;
        s.On("DELETE", "/api/v1/webconsole/never", StubReply{});
      },
      "unused stub DELETE /api/v1/webconsole/never");
}

// What the destroyed server reports, by registration and the GET requests
// sent (each answered before the next is sent).
TEST(StubServerTest, UnusedRepliesAreReportedUnlessOptional) {
  const struct {
    const char* name;
    std::function<void(StubServer&)> stub;
    std::vector<std::string> gets;
    // Expected reports without the common prefix, which the loop below strips; an empty list means
    // the server must stay silent.
    std::vector<std::string> failures;
  } cases[] = {
      {"unused", [](StubServer& s) { s.On("GET", "/a", StubReply{}); }, {}, {"unused stub GET /a"}},
      {"used", [](StubServer& s) { s.On("GET", "/a", StubReply{}); }, {"/a"}, {}},
      {"used twice", [](StubServer& s) { s.On("GET", "/a", StubReply{}); }, {"/a", "/a"}, {}},
      {"another path used",
       [](StubServer& s) {
         s.On("GET", "/a", StubReply{});
         s.On("GET", "/b", StubReply{});
       },
       {"/b"},
       {"unused stub GET /a"}},
      {"sequence cut short",
       [](StubServer& s) {
         // Three replies are registered and one is requested, so the report gives the count used.
         // When none has been used, the count is left out.
         s.OnSequence("GET", "/p", {StubReply{}, StubReply{}, StubReply{}});
       },
       {"/p"},
       {"unused stub GET /p (1 of 3 replies used)"}},
      {"sequence used to the end",
       [](StubServer& s) {
         s.OnSequence("GET", "/p", {StubReply{}, StubReply{}, StubReply{}});
       },
       {"/p", "/p", "/p"},
       {}},
      {"optional unused", [](StubServer& s) { s.On("GET", "/a", Optional(StubReply{})); }, {}, {}},
      {"optional used",
       [](StubServer& s) { s.On("GET", "/a", Optional(StubReply{})); },
       {"/a"},
       {}},
      {"optional tail of a sequence",
       [](StubServer& s) {
         // Only the last reply is optional, so stopping after the first is fine.
         s.OnSequence("GET", "/p", {StubReply{}, StubReply{.body = "last", .optional = true}});
       },
       {"/p"},
       {}},
      {"required reply after an optional one",
       [](StubServer& s) {
         // An optional first reply does not excuse the required one after it: the entry is still
         // reported.
         s.OnSequence("GET", "/p", {Optional(StubReply{}), StubReply{}});
       },
       {},
       {"unused stub GET /p"}},
      {"replaced before use",
       [](StubServer& s) {
         s.On("GET", "/a", StubReply{.body = "old"});
         // A second registration for the same method and path replaces the first, so the "old"
         // reply does not count as unused.
         s.On("GET", "/a", StubReply{.body = "new"});
       },
       {"/a"},
       {}},
  };
  for (const auto& c : cases) {
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      // Declared after the reporter and hence destroyed before it. The failures raised in the
      // server's destructor are caught in results instead of failing this test.
      StubServer s;
      c.stub(s);
      httplib::Client client("127.0.0.1", s.Port());
      // A failed request is caught by the reporter as well and would otherwise go unseen. Its
      // message lacks the server's prefix, so it is kept whole below and breaks the comparison.
      for (const auto& path : c.gets) EXPECT_TRUE(client.Get(path));
    }
    std::vector<std::string> failures;
    for (int i = 0; i < results.size(); ++i) {
      std::string m = results.GetTestPartResult(i).message();
      const std::string prefix = "Failed\nStubServer: ";
      failures.push_back(m.starts_with(prefix) ? m.substr(prefix.size()) : m);
    }
    EXPECT_EQ(failures, c.failures) << c.name;
  }
}

TEST(StubServerTest, AnnouncedLengthDropsTheConnectionMidBody) {
  StubServer s;
  // Seven bytes are sent where 100 are announced, so the client gets data first and an error
  // afterwards.
  s.On("GET", "/file", StubReply{.body = "partial", .announcedLength = 100});
  httplib::Client c("127.0.0.1", s.Port());
  std::string got;
  auto res = c.Get("/file", [&](const char* d, size_t n) {
    got.append(d, n);
    // Returning true tells httplib to go on receiving; false would cancel the transfer and make
    // the failure below meaningless.
    return true;
  });
  EXPECT_FALSE(res);  // the transfer ends before the announced length
  EXPECT_EQ(got, "partial");
}

ProcessSpec Shell(const std::string& script) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  // The shell itself is given by its full path; PATH is for the commands that the script names.
  spec.env = {{"PATH", "/usr/bin:/bin"}};
  return spec;
}

TEST(RunProcessTest, FeedsStdinAndSeparatesStreamsAndStatus) {
  // cat copies stdin to stdout until it is closed, so this ends only if RunProcess closes the
  // child's stdin after feeding it.
  auto spec = Shell("cat; printf 'to err' >&2; exit 3");
  spec.stdinText = "line one\n第二行\n";
  auto r = RunProcess(spec);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "line one\n第二行\n");
  EXPECT_EQ(r.err, "to err");
}

TEST(RunProcessTest, LargeOutputsOnBothStreamsDoNotDeadlock) {
  // Each piece is far larger than a pipe's buffer. A parent that read stdout to its end before
  // turning to stderr would wait forever, as the child would be stuck writing stderr.
  auto spec = Shell(
      "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; "
      "head -c 1000000 /dev/zero");
  // One MiB does not fit in the pipe either, so writing all of it before reading any output would
  // also hang.
  spec.stdinText = std::string(1 << 20, 'x');  // never read by the child
  auto r = RunProcess(spec);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 4000000u);
  EXPECT_EQ(r.err.size(), 2000000u);
}

TEST(RunProcessTest, TimeOutKillsTheChild) {
  // exec replaces the shell, so the process killed is sleep itself. A separate sleep could outlive
  // the shell and hold the output pipes open.
  auto spec = Shell("exec sleep 30");
  spec.timeoutMs = 200;
  auto r = RunProcess(spec);
  // The shell convention for death by a signal: 128 plus SIGKILL's 9 is 137.
  EXPECT_EQ(r.status, 128 + 9);
}

TEST(TempHomeTest, ChildEnvironmentIsCleanAndOverridable) {
  TempHome home;
  RunOptions opts;
  // TERM is given an empty value and is missing from the result below: an empty override does not
  // reach the child.
  opts.env = {{"KEL_API_KEY", "k"}, {"TERM", ""}, {"LANG", "zh_CN.UTF-8"}};
  // The -0 is meant for env, which replaces the program in the next line: it ends each entry with
  // a NUL, so a line break in a value cannot be mistaken for a new entry.
  auto spec = KelbarProcess(home, {"-0"}, opts);
  spec.program = "/usr/bin/env";  // print what kelbar would get
  auto r = RunProcess(spec);
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> env;
  for (size_t pos = 0; pos < r.out.size();) {
    size_t end = r.out.find('\0', pos);
    std::string kv = r.out.substr(pos, end - pos);
    // Split at the first equals sign only, so a value may contain others.
    env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
    pos = end + 1;
  }
  // PATH is left out of the exact comparison, so its value goes unchecked.
  env.erase("PATH");
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"HOME", home.Dir()},
                                                     {"KEL_API_KEY", "k"},
                                                     {"KEL_CONFIG_DIR", home.ConfigDir()},
                                                     {"LANG", "zh_CN.UTF-8"},
                                                     {"NO_COLOR", "1"}}));
  EXPECT_EQ(spec.cwd, home.Dir());
  EXPECT_EQ(KelbarProcess(home, {}, RunOptions{.color = true}).env.count("NO_COLOR"), 0u);
}

TEST(TempHomeTest, FilesLiveBelowTheHomeAndVanishWithIt) {
  std::string dir;
  {
    TempHome home;
    // Copied out because the path is needed after the home object is gone.
    dir = home.Dir();
    home.WriteConfig(R"({"host":"h"})");
    EXPECT_EQ(home.ReadFile(".kelbar-config/config.json"), R"({"host":"h"})");
    // The path returned by WriteFile can be passed straight to ReadFile, and the missing directory
    // "a" is created on the way.
    EXPECT_EQ(home.ReadFile(home.WriteFile("a/b.txt", "x")), "x");
    EXPECT_TRUE(home.Exists("a/b.txt"));
    EXPECT_FALSE(home.Exists("a/c.txt"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace kelbar::testing

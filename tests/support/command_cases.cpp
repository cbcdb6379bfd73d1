/*
 * Runs tables of command lines and compares exit status, output and received requests with what
 * each row expects. The loops build the server and home inside the loop body, so requests and
 * files from one row cannot count in the next. A ScopedTrace made before the run labels any
 * failure in that row. Where a reply matters, it is registered on the stub before the command
 * starts, and the received requests are read once it has returned.
 */
#include "support/command_cases.h"

#include <gtest/gtest.h>

#include "util/clock.h"

namespace kelbar::testing {

std::string Joined(const std::vector<std::string>& args) {
  std::string line;
  // The separator depends on the text so far: {"a", "b"} gives "a b", while an empty first word
  // adds nothing, so {"", "x"} gives "x".
  for (const auto& w : args) line += (line.empty() ? "" : " ") + w;
  return line;
}

void ExpectRefusals(const Group& group, const std::vector<RefusalCase>& cases,
                    std::source_location at) {
  for (const auto& c : cases) {
    ::testing::ScopedTrace trace(at.file_name(), static_cast<int>(at.line()),
                                 Joined(c.args) + " " + c.file + c.items);
    LoggedIn env;
    FakeClock clock;
    RunResult r = group.Run(env, c.args, {.file = c.file, .items = c.items, .clock = &clock});
    ExpectRefused(env, r, c.err, c.prefix);
    EXPECT_EQ(clock.sleeps, 0);
  }
}

void ExpectRefusals(const std::vector<RefusalCase>& cases, std::source_location at) {
  // at is passed on explicitly; left to its default it would name this line instead of the test's
  // own call.
  ExpectRefusals(Group{}, cases, at);
}

void ExpectDryRuns(const Group& group, const std::vector<DryRunCase>& cases,
                   std::source_location at) {
  for (const auto& c : cases) {
    ::testing::ScopedTrace trace(at.file_name(), static_cast<int>(at.line()), Joined(c.args));
    LoggedIn env;
    RunResult r = group.Run(env, c.args, {.file = c.file});
    // The captured stderr is streamed into the failure message, so an unexpected status comes with
    // the command's own explanation.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(env.server.Requests().empty());
  }
}

void ExpectHints(const Group& group, const std::vector<HintCase>& cases, std::source_location at) {
  for (const auto& c : cases) {
    ::testing::ScopedTrace trace(at.file_name(), static_cast<int>(at.line()), Joined(c.args));
    LoggedIn env;
    RunResult r = group.Run(env, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "提示: " + c.hint + "\n");
    EXPECT_TRUE(env.server.Requests().empty());
  }
}

void ExpectLoginFirst(const std::vector<std::vector<std::string>>& lines, std::source_location at) {
  for (const auto& args : lines) {
    ::testing::ScopedTrace trace(at.file_name(), static_cast<int>(at.line()), Joined(args));
    StubServer server;
    TempHome home;
    // LoggedIn saves a token as well, so the server and home are set up by hand here. The raw
    // string pieces join to {"host":"URL"}, with no token key.
    home.WriteConfig(R"({"host":")" + server.Url() + R"("})");
    RunResult r = RunInProcess(home, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "错误: 未登录，请先执行 kelbar user login 或 kelbar user login-password\n");
    EXPECT_TRUE(server.Requests().empty());
  }
}

void ExpectSends(const Group& group, const std::string& base, const CaseReply& reply,
                 const std::string& out, const std::vector<SendCase>& cases,
                 std::source_location at) {
  for (const auto& c : cases) {
    ::testing::ScopedTrace trace(at.file_name(), static_cast<int>(at.line()), Joined(c.args));
    LoggedIn env;
    env.server.On(c.method, base + c.path, reply.reply);
    RunResult r = group.Run(env, c.args, {.file = c.file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out);
    auto reqs = env.server.Requests();
    // ASSERT_EQ returns from the whole function on a mismatch, so reqs[0] is not read from an
    // empty list; the rows after it are then not run.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

void RunExchanges(const Group& group, const std::vector<ExchangeCase>& cases,
                  std::source_location at) {
  for (const auto& c : cases) {
    ::testing::ScopedTrace trace(at.file_name(), static_cast<int>(at.line()),
                                 c.name + ": " + Joined(c.args));
    LoggedIn env;
    env.server.On(c.method, c.path, c.reply.reply);
    RunResult r = group.Run(env, c.args, {.file = c.file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.progress + "\r" + kErase);
    auto reqs = env.server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method);
    // An empty query must leave no trailing "?": "/a" with "x=1" expects "/a?x=1", and "/a" alone
    // expects "/a".
    EXPECT_EQ(reqs[0].rawTarget, c.rawQuery.empty() ? c.path : c.path + "?" + c.rawQuery);
    EXPECT_EQ(reqs[0].rawQuery, c.rawQuery);
    EXPECT_EQ(reqs[0].body, c.body);
    EXPECT_EQ(reqs[0].Header("kb_token"), "tok-1");
  }
}

void RunExchanges(const std::vector<ExchangeCase>& cases, std::source_location at) {
  RunExchanges(Group{}, cases, at);
}

}  // namespace kelbar::testing

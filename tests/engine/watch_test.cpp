// The watch loops of `experiment train-status --watch` and `infer watch`:
// every status line reaches standard output before the next poll, a reply
// that cannot be read ends the loop with the reading error, a request that
// hangs is cut by the deadline and by Ctrl-C.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/engine/context.h"
#include "cmd/engine/root.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "support/process.h"
#include "support/stalls.h"
#include "util/clock.h"

namespace kelbar::testing {
namespace {

using Json = nlohmann::json;

const std::string kVersion = "/api/v1/webconsole/experiment/version/E1";
const std::string kHistory = "/api/v1/webconsole/aimodel/infer/history";

StubReply Training(const std::string& status) {
  return Envelope(Json{{"experimentId", "E1"}, {"status", status}, {"version", 2}});
}

StubReply Running(const std::string& status) {
  return Envelope(Json{{"records", Json::array({Json{{"status", status}}})}});
}

// A fake clock that, at every pause, notes what standard output shows.
class SnapshotClock final : public Clock {
 public:
  explicit SnapshotClock(const std::ostringstream& out) : out_(out) {}
  TimePoint Now() override { return now_; }
  bool Sleep(std::chrono::milliseconds d) override {
    shown.push_back(out_.str());
    now_ += d;
    return true;
  }
  bool Interrupted() override { return false; }
  std::string LocalTimeOfDay(TimePoint t) override {
    return TimeOfDayText(0, 0, static_cast<int>((t - TimePoint{}) / std::chrono::seconds(1)));
  }

  std::vector<std::string> shown;

 private:
  const std::ostringstream& out_;
  TimePoint now_{};
};

struct WatchCase {
  const char* name;
  std::vector<std::string> args;
  std::string path;
  std::vector<StubReply> replies;
  std::string firstLines;  // standard output at the first and second pause
  std::string secondLines;
};

// Each line is on standard output (not in a buffer) before the pause that
// follows it, on a stream that is not a terminal.
TEST(WatchTest, EveryLineIsWrittenBeforeThePause) {
  const std::vector<WatchCase> cases = {
      {"train-status",
       {"experiment", "train-status", "E1", "--watch", "--interval", "2"},
       kVersion,
       {Training("TRAINING"), Training("TRAINING"), Training("DONE")},
       "[00:00:00] 训练状态: TRAINING\n",
       "[00:00:00] 训练状态: TRAINING\n[00:00:02] 训练状态: TRAINING\n"},
      {"infer watch",
       {"infer", "watch", "--run-id", "r1", "--interval", "2"},
       kHistory,
       {Running("running"), Running("running"), Running("done")},
       "[00:00:00] r1: running\n",
       "[00:00:00] r1: running\n[00:00:02] r1: running\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    env.server.OnSequence("GET", c.path, c.replies);
    MapEnv vars(KelbarProcess(env.home, c.args, {}).env);
    std::ostringstream out, err;
    std::istringstream in;
    cmd::IO io{out, err, in};
    SnapshotClock clock(out);
    io.clock = &clock;
    EXPECT_EQ(cmd::Execute(c.args, io, vars), 0) << err.str();
    ASSERT_EQ(clock.shown.size(), 2u);
    EXPECT_EQ(clock.shown[0], c.firstLines);
    EXPECT_EQ(clock.shown[1], c.secondLines);
  }
}

// A poll answered with something that is not JSON (a login page sent with
// status 200, garbage) ends the watch with the reading error; it never
// reads as a finished run.
TEST(WatchTest, AnUnreadablePollEndsTheWatch) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string path;
    std::string errorStart;
  };
  const std::vector<Case> cases = {
      {"train-status",
       {"experiment", "train-status", "E1", "--watch"},
       kVersion,
       "错误: 查询状态出错: "},
      {"infer watch", {"infer", "watch", "--run-id", "r1"}, kHistory, "错误: 查询记录失败: "},
  };
  const std::vector<StubReply> bodies = {
      StubReply{200, "<html><body>请登录</body></html>", "text/html"},
      StubReply{200, "\x01garbage{", "application/json"},
      StubReply{200, "{\"code\":0,\"data\":{\"status\":", "application/json"},
  };
  for (const auto& c : cases) {
    for (const auto& body : bodies) {
      SCOPED_TRACE(std::string(c.name) + " " + body.body);
      LoggedIn env;
      env.server.On("GET", c.path, body);
      FakeClock clock;
      RunResult r = RunInProcess(env.home, c.args, {}, &clock);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with(c.errorStart)) << r.err;
      EXPECT_EQ(r.err.find("<nil>"), std::string::npos) << r.err;
      EXPECT_EQ(clock.sleeps, 0);
    }
  }
}

// Ctrl-C pressed while a request hangs ends the watch, not the server
// letting go.
TEST(WatchTest, CtrlCEndsAHangingPoll) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"experiment", "train-status", "E1", "--watch"}, {"infer", "watch", "--run-id", "r1"}}) {
    SCOPED_TRACE(args[0]);
    LoggedIn env;
    auto hold = std::make_shared<std::atomic<bool>>(false);
    env.server.On("GET", args[0] == "infer" ? kHistory : kVersion, Stalled(hold));
    InterruptWhen clock([&] { return !env.server.Requests().empty(); });
    RunResult r = RunInProcess(env.home, args, {}, &clock);
    hold->store(true);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// A request that hangs is given only the time left before --timeout (at
// least a second): the watch ends as timed out, not when the server lets go.
TEST(WatchTest, TheDeadlineCutsAHangingPoll) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"experiment", "train-status", "E1", "--watch", "--timeout", "1"},
       kVersion,
       "错误: 轮询超时 (1 秒)\n"},
      {{"infer", "watch", "--run-id", "r1", "--timeout", "1"}, kHistory, "错误: 跟踪超时\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    LoggedIn env;
    auto hold = std::make_shared<std::atomic<bool>>(false);
    env.server.On("GET", c.path, Stalled(hold));
    FakeClock clock;
    RunResult r = RunInProcess(env.home, c.args, {}, &clock);
    hold->store(true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace kelbar::testing

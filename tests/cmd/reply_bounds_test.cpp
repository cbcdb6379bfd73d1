// Every reply a command reads into memory ends: by the overall time-out
// while its bytes still trickle in, at the body limit of an accepted reply,
// or at the error-body limit of an error reply, also when the server never
// stops sending. Only transfers to files go on for as long as they move.
// The limits are made small here (300 ms, 4 KiB, 1 KiB) through the
// client's hook, so that no test waits for the real ones.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "support/stream_server.h"

namespace kelbar::testing {
namespace reply_bounds_test {

using namespace std::chrono_literals;

Extend SmallLimits() {
  return [](cli::Command&, cmd::Context& ctx) {
    ctx.onClient = [](client::Client& c) {
      client::ReplyLimits l;
      l.timeout = 300ms;
      l.body = 4 << 10;
      l.errorBody = 1 << 10;
      c.SetReplyLimits(l);
    };
  };
}

// A run against a server that behaves as handler says; the server is
// stopped if the run has not ended after 30 s (the test then fails).
RunResult RunAgainst(const StreamServer::Handler& handler, std::vector<std::string> args,
                     std::string* dir = nullptr) {
  StreamServer server(handler);
  TempHome home;
  home.WriteConfig(R"({"host":")" + server.Url() + R"(","token":"tok-1"})");
  for (auto& a : args) {
    if (a.starts_with("{home}")) a = home.Dir() + a.substr(6);
  }
  RunResult r = WithinTime([&] { return RunInProcess(home, args, {}, nullptr, SmallLimits()); },
                           [&] { server.Stop(); });
  if (dir) *dir = home.Dir();
  r.err = ReplaceAll(r.err, server.Url(), "URL");
  return r;
}

const std::string kList = "/api/v1/webconsole/study/mymodulelist";

// One byte every 20 ms never stalls a transfer; a reply read into memory
// still ends by its time-out: an envelope call, kelbar api, the listing
// walk of a bulk download.
TEST(ReplyBoundsTest, ATricklingReplyEndsByTheTimeOut) {
  struct Case {
    std::vector<std::string> args;
    std::string errStart;
  };
  // Cut after connecting, as a server this slow always is.
  const std::string timedOut = "Operation timed out after ";
  const std::vector<Case> cases = {
      {{"module", "list"},
       "正在获取专病库列表...\r" + kErase + "获取失败: Get \"URL" + kList + "\": " + timedOut},
      {{"api", "study/mymodulelist"}, "错误: Get \"URL" + kList + "\": " + timedOut},
      {{"imaging", "dataset-download", "DS1", "-o", "{home}/ds"},
       "错误: 获取病例列表失败: Get \"URL/api/v1/webconsole/dataset/imaging/DS1/"
       "cases?current=1&size=100\": " +
           timedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = RunAgainst(StreamServer::Trickle(200, R"({"status":0,"data":")", 20ms), c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
    EXPECT_NE(r.err.find(timedOut), std::string::npos) << r.err;
  }
}

// Replies that never end stop at their limits (the servers give up after
// 64 MiB, so that a client without limits fails here rather than filling
// the memory): an accepted reply fails saying so, an error reply shows the
// first part of its body and says it was cut, a download's error reply
// fails with its status.
TEST(ReplyBoundsTest, AnEndlessReplyStopsAtItsLimit) {
  constexpr size_t kBound = 64 << 20;
  const std::string e1k(1024, 'e');
  const std::string cut = "… (reply larger than 1 KiB, the rest not read)";
  struct Case {
    std::vector<std::string> args;
    int status;  // of the endless reply
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"module", "list"},
       200,
       "",
       "正在获取专病库列表...\r" + kErase + "获取失败: Get \"URL" + kList +
           "\": reply larger than 4 KiB\n"},
      {{"api", "x"}, 200, "", "错误: Get \"URL/api/v1/webconsole/x\": reply larger than 4 KiB\n"},
      {{"api", "gone"}, 404, e1k, "错误: HTTP 404: " + e1k + cut + "\n"},
      {{"imaging", "dicom", "D1", "I1", "-o", "{home}/f.dcm"},
       404,
       "",
       "错误: 下载失败: 下载失败 (HTTP 404): " + e1k + cut + "\n"},
      {{"download", "doc", "a.txt", "-o", "{home}/a.txt"},
       404,
       "",
       "正在下载文档...\r" + kErase + "下载失败: HTTP 404\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::string dir;
    RunResult r = RunAgainst(StreamServer::Endless(c.status, c.status < 400 ? 'a' : 'e', kBound),
                             c.args, &dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // A download's error body is read only so far even when the server never
  // stops: the run ends.
  RunResult r =
      RunAgainst(StreamServer::Endless(404, 'e'), {"download", "doc", "a.txt", "-o", "{home}/a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "正在下载文档...\r" + kErase + "下载失败: HTTP 404\n");
}

}  // namespace reply_bounds_test
}  // namespace kelbar::testing

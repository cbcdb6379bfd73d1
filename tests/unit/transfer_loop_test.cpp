// The transfer loop: the fibers' transfers are in flight together on the
// loop's one thread, waits give way to the other fibers, and a wake-up from
// another thread ends a wait.
#include "client/transfer_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "json/json_text.h"
#include "support/credentials.h"
#include "support/stream_server.h"
#include "transfer/stop.h"

namespace kelbar::client {
namespace {

using testing::Credentialed;
using testing::StreamServer;
using testing::WithinTime;

TEST(TransferLoopTest, TheFibersTransfersAreInFlightTogetherOnOneThread) {
  // The server answers no request before it holds all of them: transfers
  // run one after another would wait for ever (here: for the bound).
  constexpr int kFibers = 8;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  StreamServer server([&](StreamServer::Conn& conn) {
    {
      std::unique_lock lock(mu);
      ++arrived;
      cv.notify_all();
      if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == kFibers; })) return;
    }
    const std::string body = R"({"code":0,"data":")" + conn.Target() + R"("})";
    (void)conn.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  Client c(Credentialed(server.Url()), MapEnv());
  std::vector<std::string> got(kFibers);
  std::vector<std::thread::id> threads(kFibers);
  std::atomic<int> thrown{0};
  WithinTime(
      [&] {
        TransferLoop loop;
        for (int i = 0; i < kFibers; ++i) {
          loop.Spawn([&, i] {
            threads[i] = std::this_thread::get_id();
            EXPECT_EQ(TransferLoop::Current(), &loop);
            Reply r = c.Request("GET", "/item/" + std::to_string(i));
            got[i] = r.ok() ? r.response->data : r.error->message;
          });
        }
        // What a body throws ends that fiber only.
        loop.Spawn([&] {
          ++thrown;
          throw std::runtime_error("a fault");
        });
        EXPECT_EQ(TransferLoop::Current(), nullptr);
        loop.Run();
        return 0;
      },
      [&] { server.Stop(); });
  for (int i = 0; i < kFibers; ++i) {
    EXPECT_EQ(got[i], "\"/item/" + std::to_string(i) + "\"") << i;
    EXPECT_EQ(threads[i], threads[0]);
  }
  EXPECT_EQ(thrown.load(), 1);
  EXPECT_EQ(TransferLoop::Current(), nullptr);
}

TEST(TransferLoopTest, WaitsGiveWayAndEndByConditionTimeStopOrWakeUp) {
  std::atomic<bool> set{false};  // by another thread, which then wakes the loop
  std::vector<std::string> events;
  WithinTime(
      [&] {
        TransferLoop loop;
        transfer::StopSignal stop;
        bool flag = false;
        // A wait whose time runs out, and one for a condition another
        // fiber makes true.
        loop.Spawn([&] {
          const std::function<bool()> never = [] { return false; };
          EXPECT_FALSE(loop.WaitUntil(
              never, std::chrono::steady_clock::now() + std::chrono::milliseconds(1)));
          events.push_back("timed out");
          flag = true;
        });
        loop.Spawn([&] {
          const std::function<bool()> flagged = [&] { return flag; };
          EXPECT_TRUE(loop.WaitUntil(flagged, std::nullopt));
          events.push_back("flagged");
          // A back-off of an hour that the stop ends.
          EXPECT_FALSE(stop.WaitFor(std::chrono::hours(1)));
          events.push_back("stopped");
        });
        loop.Spawn([&] {
          const std::function<bool()> flagged = [&] { return flag; };
          loop.WaitUntil(flagged, std::nullopt);
          stop.Stop();
        });
        // A condition another thread makes true, with a wake-up.
        loop.Spawn([&] {
          std::thread other([&] {
            set = true;
            loop.Wake();
          });
          const std::function<bool()> isSet = [&] { return set.load(); };
          EXPECT_TRUE(loop.WaitUntil(isSet, std::nullopt));
          other.join();
          events.push_back("woken");
        });
        loop.Run();
        return 0;
      },
      [] {});
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"flagged", "stopped", "timed out", "woken"}));
}

TEST(TransferLoopTest, AFiberHandlesWhatAThreadHandles) {
  // A reply nested to the reader's limit is read and written by code that
  // recurses: a worker's fiber has the stack a worker thread had.
  const std::string deep =
      std::string(jsonfmt::kMaxDepth, '[') + std::string(jsonfmt::kMaxDepth, ']');
  size_t written = 0;
  TransferLoop loop;
  loop.Spawn([&] {
    auto parsed = jsonfmt::Parse(deep);
    if (parsed) written = jsonfmt::Compact(*parsed).size();
  });
  loop.Run();
  EXPECT_EQ(written, deep.size());
}

}  // namespace
}  // namespace kelbar::client

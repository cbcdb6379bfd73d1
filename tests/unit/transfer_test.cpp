// The shared pieces of transfers: the name check, codes as the server
// holds them, the paged walk and the ordered worker pool.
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

#include "client/transfer_loop.h"
#include "transfer/names.h"
#include "transfer/paged_walk.h"
#include "transfer/pool.h"

namespace kelbar::testing {
namespace {

using nlohmann::json;

// Spaces, '#' and non-ASCII text are fine in a name, and so is "...": unlike "." and ".." below,
// three dots name no directory.
TEST(TransferNamesTest, OnlyPlainNamesBecomeFiles) {
  for (const char* ok : {"1.2.840.1", "a b", "x.dcm", "...", "中文", "I#1"}) {
    EXPECT_TRUE(transfer::PlainName(ok)) << ok;
  }
  // The NUL case passes its length 3, because a plain C string would end at the NUL and become
  // "a", an acceptable name. The last literal is cut in two because a hex escape takes every hex
  // digit that follows, so "\x9b31m" would not be the byte 0x9b and then "31m". That byte pair is
  // a C1 control in UTF-8, refused like the ASCII controls.
  const std::vector<std::string> bad = {"",
                                        ".",
                                        "..",
                                        "a/b",
                                        "../x",
                                        "/abs",
                                        "a\\b",
                                        std::string("a\0b", 3),
                                        "\x1b[2J\x1b]0;pwned\x07",
                                        "tab\there",
                                        "del\x7f",
                                        "c1\xc2\x9b"
                                        "31m"};
  for (const auto& name : bad) EXPECT_FALSE(transfer::PlainName(name)) << name;
  EXPECT_EQ(transfer::NameProblem("a\x1b"), "名称含有控制字符");
  EXPECT_EQ(transfer::NameProblem("a/b"), "名称含有路径分隔符");
}

TEST(TransferNamesTest, CodesAreTheServersOwnText) {
  const json record = json::parse(
      R"({"n":12345678,"big":12345678901234567890,"neg":-5,"f":1.5,"w":7.0,"s":"a\u0001b","t":true,)"
      R"("z":null,"l":[1]})");
  struct Case {
    const char* key;
    std::optional<std::string> text;
  };
  // A code comes back as text whatever its JSON type, and 7.0 loses its fraction. Null, an array
  // and a missing member all give nullopt rather than an empty string, so a caller can tell "no
  // code" from a code.
  const std::vector<Case> cases = {
      {"n", "12345678"},   {"big", "12345678901234567890"},   {"neg", "-5"}, {"f", "1.5"},
      {"w", "7"},          {"s", std::string("a\x01") + "b"}, {"t", "true"}, {"z", std::nullopt},
      {"l", std::nullopt}, {"missing", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(transfer::MemberCode(record, c.key), c.text) << c.key;
  // The exact reading keeps whole numbers whole, also beyond 2^53.
  auto exact = transfer::ParseExact(R"({"c":12345678901234567890,"d":9007199254740993})");
  ASSERT_TRUE(exact);
  EXPECT_EQ(transfer::MemberCode(*exact, "c"), "12345678901234567890");
  // This is 2^53 + 1, the first whole number a double cannot hold; going through one would give
  // ...992.
  EXPECT_EQ(transfer::MemberCode(*exact, "d"), "9007199254740993");
}

TEST(TransferNamesTest, DefaultNamesStayInTheCurrentDirectory) {
  EXPECT_EQ(transfer::DefaultFileName("./queue_export_Q1.xlsx"), "queue_export_Q1.xlsx");
  EXPECT_EQ(transfer::DefaultFileName("T1.xml"), "T1.xml");
  // Only a leading "./" is dropped. A separator in what remains refuses the whole name instead of
  // cutting it to its last part, and "./" alone leaves no name at all.
  for (const char* bad :
       {"./queue_export_../../../q.xlsx", "../../x.xml", "./", "paper_1.../x", "s/../../x.dcm"}) {
    EXPECT_EQ(transfer::DefaultFileName(bad), std::nullopt) << bad;
  }
}

// Pages 1.. of a listing served from a list (the last one repeating), with
// the records seen and the pages asked for.
struct Served {
  std::vector<json> pages;
  // Both logs only grow, so a Served is good for one walk.
  std::vector<int> asked;
  std::vector<std::string> seen;

  Result<transfer::WalkEnd> Walk(transfer::PageLimits limits) {
    auto fetch = [&](int page) -> Result<json> {
      asked.push_back(page);
      // Page numbers start at 1 and are held at the last page: with two pages, asking for page 3
      // gives index min(3, 2) - 1 = 1, the second page again. The list must not be empty, or the
      // subtraction would wrap.
      return pages[std::min<size_t>(page, pages.size()) - 1];
    };
    auto visit = [&](const json& r) { seen.push_back(r["c"].get<std::string>()); };
    return transfer::WalkPages("病例列表", fetch, visit, limits);
  }
};

// Codes run from `from` up to but not including from + n: Records(2, 2) holds C2 and C3. Equal
// arguments give equal pages, which is how the cases below build a repeated page.
json Records(int from, int n) {
  json a = json::array();
  for (int i = from; i < from + n; ++i) a.push_back({{"c", "C" + std::to_string(i)}});
  return a;
}

TEST(PagedWalkTest, ReadsEveryPageOrFailsNamingTheCounts) {
  auto page = [](json records, json extra = json::object()) {
    extra["records"] = std::move(records);
    return extra;
  };
  struct Case {
    const char* name;
    std::vector<json> pages;
    size_t records;  // read when the walk succeeds
    int asked;
    std::string error;  // empty: complete
  };
  const std::vector<Case> cases = {
      {"short last page", {page(Records(0, 2)), page(Records(2, 1))}, 3, 2, ""},
      {"total reached",
       {page(Records(0, 2), {{"total", 4}}), page(Records(2, 2), {{"total", 4}})},
       4,
       2,
       ""},
      {"empty page", {page(Records(0, 2)), page(json::array())}, 2, 2, ""},
      {"a bare list", {Records(0, 5)}, 5, 1, ""},
      // A server that ignores the page asked for: the first page again is
      // no proof that it was the whole listing.
      {"paging ignored",
       {page(Records(0, 2))},
       0,
       2,
       "病例列表第 2 页与第 1 页相同 (已读 1 页 2 条)"},
      {"a capped page size follows the total",
       {page(Records(0, 1), {{"total", 3}}), page(Records(1, 1), {{"total", 3}}),
        page(Records(2, 1), {{"total", 3}})},
       3,
       3,
       ""},
      {"a capped page size follows the pages",
       {page(Records(0, 1), {{"pages", 2}}), page(Records(1, 1), {{"pages", 2}})},
       2,
       2,
       ""},
      {"pages A B A B",
       {page(Records(0, 2)), page(Records(2, 2)), page(Records(0, 2))},
       0,
       3,
       "病例列表第 3 页与第 1 页相同 (已读 2 页 4 条)"},
      {"the same page while the total says more",
       {page(Records(0, 2), {{"total", 9}})},
       0,
       2,
       "病例列表第 2 页与第 1 页相同 (已读 1 页 2 条，共 9 条)"},
      {"an empty page before the total",
       {page(Records(0, 2), {{"total", 5}}), page(json::array(), {{"total", 5}})},
       0,
       2,
       "病例列表在第 2 页提前结束 (已读 1 页 2 条，共 5 条)"},
  };
  for (const auto& c : cases) {
    Served s{c.pages, {}, {}};
    auto got = s.Walk({2, 100, 1000});
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(got->records, c.records) << c.name;
      EXPECT_EQ(s.seen.size(), c.records) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message, c.error) << c.name;
    }
    EXPECT_EQ(static_cast<int>(s.asked.size()), c.asked) << c.name;
  }
}

TEST(PagedWalkTest, AListingThatNeverEndsStopsAtItsBound) {
  // Every page new and full: only the bounds end it.
  int served = 0;
  // The page number is ignored; the shared counter makes the pages C0 C1, then C2 C3 and so on, so
  // no repeat can end the walk.
  auto fresh = [&](int) -> Result<json> { return json{{"records", Records(2 * served++, 2)}}; };
  size_t seen = 0;
  auto byPages =
      transfer::WalkPages("实例列表", fresh, [&](const json&) { ++seen; }, {2, 50, 1000});
  ASSERT_FALSE(byPages);
  EXPECT_EQ(byPages.error().message, "实例列表超过 50 页仍未结束 (已读 50 页 100 条)");
  // Records are visited as pages arrive, so the visitor has already seen 100 of them when the walk
  // fails.
  EXPECT_EQ(seen, 100u);
  served = 0;
  // Three pages give 6 records and a fourth would make 8, past the bound of 7; the message counts
  // only the three.
  auto byRecords = transfer::WalkPages("实例列表", fresh, [&](const json&) {}, {2, 1000, 7});
  ASSERT_FALSE(byRecords);
  EXPECT_EQ(byRecords.error().message, "实例列表超过 7 条仍未结束 (已读 3 页 6 条)");
}

// The ways a pool runs its workers: a thread each, or fibers of one or two
// transfer loops.
struct PoolShape {
  int workers;
  int loops;
};
constexpr PoolShape kShapes[] = {{1, 0}, {4, 0}, {4, 1}, {4, 2}};

// Waits until ready() holds (at most 30 s) with lock held around each look:
// on a condition variable, or in a fiber by giving way to the others.
template <class Pred>
void AwaitUnder(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Pred ready) {
  if (client::TransferLoop* loop = client::TransferLoop::Current()) {
    lock.unlock();
    const std::function<bool()> look = [&] {
      std::lock_guard again(*lock.mutex());
      return ready();
    };
    loop->WaitUntil(look, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    lock.lock();
    return;
  }
  cv.wait_for(lock, std::chrono::seconds(30), ready);
}

TEST(OrderedPoolTest, ReportsInOrderAndTurnsAThrowIntoThatItemsFailure) {
  for (const auto [workers, loops] : kShapes) {
    SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(loops) + " loops");
    // Item i waits until every later item has finished, so with several
    // workers they finish in reverse order of the list.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<bool> finished(4, false);
    std::vector<size_t> handedOut;
    transfer::PoolOptions options;
    options.workers = workers;
    options.loops = loops;
    options.handOut = [&](size_t i) { handedOut.push_back(i); };
    auto work = [&](size_t i, transfer::StopSignal&) {
      std::unique_lock lock(mu);
      if (workers > 1) {
        AwaitUnder(lock, cv, [&] {
          return std::all_of(finished.begin() + i + 1, finished.end(), [](bool f) { return f; });
        });
      }
      finished[i] = true;
      cv.notify_all();
      if (i == 1) throw std::runtime_error("worker fault");
      return transfer::ItemEnd::kDone;
    };
    std::vector<std::string> reports;
    const auto caller = std::this_thread::get_id();
    auto end = transfer::RunOrdered(4, options, work, [&](size_t i, const auto& crash) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      reports.push_back(std::to_string(i) + (crash ? " " + transfer::CrashText(crash) : ""));
    });
    EXPECT_EQ(reports, (std::vector<std::string>{"0", "1 内部错误: worker fault", "2", "3"}));
    EXPECT_EQ(handedOut, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_FALSE(end.interrupted);
    EXPECT_EQ(end.reported, 4u);
  }
}

TEST(OrderedPoolTest, InterruptionStopsRunningItemsAndHandsOutNoMore) {
  // Two items run and wait for the stop; once both are running, the
  // interrupted hook says so.
  for (int loops : {0, 1}) {
    SCOPED_TRACE(loops);
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    transfer::PoolOptions options;
    options.workers = 2;
    options.loops = loops;
    options.tickEvery = std::chrono::milliseconds(1);
    options.interrupted = [&] { return running.load() == 2; };
    auto work = [&](size_t, transfer::StopSignal& stop) {
      ++started;
      ++running;
      const bool stopped = !stop.WaitFor(std::chrono::seconds(30));
      EXPECT_TRUE(stopped) << "the stop never came";
      return transfer::ItemEnd::kCutShort;
    };
    size_t reported = 0;
    auto end = transfer::RunOrdered(10, options, work, [&](size_t, const auto&) { ++reported; });
    EXPECT_TRUE(end.interrupted);
    EXPECT_EQ(reported, 0u);
    EXPECT_EQ(started.load(), 2);
  }
}

TEST(OrderedPoolTest, FedItemsRunAsTheyArriveAndAreReportedInOrder) {
  // Item 0 runs before item 1 exists: the producer adds the rest only once
  // item 0 has begun. A backlog of 2 holds the producer until item 0 is
  // reported; the closed hook comes once, after the last item was added.
  // Fibers of a loop wait for the items meanwhile and are woken by them.
  for (int loops : {0, 1}) {
    SCOPED_TRACE(loops);
    transfer::PoolFeed feed(2);
    std::mutex mu;
    std::condition_variable cv;
    bool firstBegun = false;
    std::vector<std::string> events;  // under mu
    auto log = [&](std::string e) {
      std::lock_guard lock(mu);
      events.push_back(std::move(e));
    };
    std::thread producer([&] {
      EXPECT_TRUE(feed.Add());
      {
        std::unique_lock lock(mu);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return firstBegun; }));
      }
      for (int i = 1; i < 5; ++i) EXPECT_TRUE(feed.Add());
      log("added");
      feed.Close();
    });
    transfer::PoolOptions options;
    options.workers = 3;
    options.loops = loops;
    int closed = 0;
    options.closed = [&] { ++closed; };
    auto work = [&](size_t i, transfer::StopSignal&) {
      if (i == 0) {
        std::lock_guard lock(mu);
        firstBegun = true;
        cv.notify_all();
      }
      return transfer::ItemEnd::kDone;
    };
    std::vector<size_t> reports;
    auto end = transfer::RunOrderedFed(feed, options, work, [&](size_t i, const auto& crash) {
      EXPECT_FALSE(crash);
      reports.push_back(i);
    });
    producer.join();
    EXPECT_EQ(reports, (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(end.interrupted);
    EXPECT_EQ(end.reported, 5u);
  }
}

TEST(OrderedPoolTest, AStoppedFeedReleasesItsProducer) {
  // The first item never ends until the stop; the producer waits at the
  // backlog of 1 and is let go, refused, once the run is interrupted.
  for (int loops : {0, 1}) {
    SCOPED_TRACE(loops);
    transfer::PoolFeed feed(1);
    std::atomic<bool> running{false};
    std::atomic<int> refused{0};
    std::thread producer([&] {
      feed.Add();
      if (!feed.Add()) ++refused;
      feed.Close();
    });
    transfer::PoolOptions options;
    options.workers = 2;
    options.loops = loops;
    options.tickEvery = std::chrono::milliseconds(1);
    options.interrupted = [&] { return running.load(); };
    auto work = [&](size_t, transfer::StopSignal& stop) {
      running = true;
      EXPECT_FALSE(stop.WaitFor(std::chrono::seconds(30))) << "the stop never came";
      return transfer::ItemEnd::kCutShort;
    };
    auto end = transfer::RunOrderedFed(feed, options, work, [](size_t, const auto&) {});
    producer.join();
    EXPECT_TRUE(end.interrupted);
    EXPECT_EQ(end.reported, 0u);
    EXPECT_EQ(refused.load(), 1);
  }
}

}  // namespace
}  // namespace kelbar::testing

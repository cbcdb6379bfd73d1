// The ordered worker pool of bulk downloads and the parallel import: work
// is handed out in list order, each item's outcome is reported on the
// calling thread in list order whatever the order in which items finish,
// Ctrl-C stops the handing out and every running item, and an exception
// thrown by an item becomes that item's failure instead of ending the
// process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/transfer_loop.h"
#include "transfer/stop.h"

namespace kelbar::transfer {

struct PoolOptions {
  // Threads at work; with 1 or fewer and no interrupted hook the items run
  // one after another on the calling thread.
  int workers = 1;
  // More than 0: the workers run as fibers of this many transfer loops
  // (client::TransferLoop), a thread each, instead of a thread a worker:
  // the transfers of a loop's workers are driven together from its thread.
  // Work must then give way only where a fiber may.
  int loops = 0;
  // Looked at on the calling thread every tick while items run; true stops
  // the run. Without it signals act as they always do.
  std::function<bool()> interrupted;
  // Every tick on the calling thread: the items finished so far.
  std::function<void(size_t finished)> tick;
  std::chrono::milliseconds tickEvery{100};
  // Called as each item is handed out, in list order, one at a time (under
  // the pool's lock): what must happen in list order before the item runs.
  std::function<void(size_t index)> handOut;
  // RunOrderedFed: called once on the calling thread after the feed was
  // closed (every item added), before the run ends. What it throws stops
  // the run as a report's exception does.
  std::function<void()> closed;
};

// The items of a RunOrderedFed run, added while it runs: a producer adds
// them one at a time, in list order, and closes the feed when there are no
// more. Add waits while backlog items added are not yet reported, so what
// waits to be handed out or reported stays bounded however long the list.
class PoolFeed {
 public:
  explicit PoolFeed(size_t backlog) : backlog_(backlog < 1 ? 1 : backlog) {}
  PoolFeed(const PoolFeed&) = delete;
  PoolFeed& operator=(const PoolFeed&) = delete;
  // One more item, its index the number of items added before it; false
  // when the run has stopped (the producer ends: nothing more is wanted).
  bool Add();
  // No more items.
  void Close();
  // Ends the run's wait for items: Add returns false from now on.
  void Stop();

 private:
  friend class PoolRun;
  void WakeLoops();  // under mu_
  const size_t backlog_;
  std::mutex mu_;
  std::condition_variable items_;             // workers wait for an item to hand out
  std::condition_variable space_;             // the producer waits for room in the backlog
  std::condition_variable events_;            // the calling thread waits for the next report
  size_t added_ = 0;                          // under mu_
  size_t reported_ = 0;                       // under mu_
  size_t idle_ = 0;                           // fibers waiting for an item, under mu_
  std::vector<client::TransferLoop*> loops_;  // the run's loops, under mu_
  bool closed_ = false;                       // under mu_
  bool stopped_ = false;                      // under mu_
};

// The producer of a feed on a thread of its own: produce runs there, the
// feed is closed when it returns, and what it throws is kept for Rethrow.
// Finish (or the destructor) stops the feed, so a producer waiting for room
// is let go, and stop when given, which cuts the producer's requests short;
// then it waits for the thread.
class FeedProducer {
 public:
  FeedProducer(PoolFeed& feed, std::function<void()> produce, StopSignal* stop = nullptr);
  ~FeedProducer() { Finish(); }
  FeedProducer(const FeedProducer&) = delete;
  FeedProducer& operator=(const FeedProducer&) = delete;
  void Finish();
  // What produce threw, once the feed is closed (or after Finish).
  void Rethrow() const;

 private:
  PoolFeed& feed_;
  StopSignal* stop_;
  std::exception_ptr thrown_;
  std::thread thread_;
};

// What an item reports when it ends: done, or cut short by the stop (an
// item cut short is not reported).
enum class ItemEnd { kDone, kCutShort };

// The item's work, on a worker thread (or the calling one).
using PoolWork = std::function<ItemEnd(size_t index, StopSignal& stop)>;
// The item's outcome, on the calling thread in list order. crash holds the
// text of what the work threw, when it threw.
using PoolReport = std::function<void(size_t index, const std::optional<std::string>& crash)>;

struct PoolEnd {
  bool interrupted = false;  // the interrupted hook stopped the run
  size_t reported = 0;       // items reported, the first ones of the list
};

// Runs count items. A report that throws stops the run: every worker ends
// its item and is joined before the exception goes on.
PoolEnd RunOrdered(size_t count, const PoolOptions& options, const PoolWork& work,
                   const PoolReport& report);

// Runs the items of feed as they are added, within options.workers at
// once (at least one thread besides the caller's), each reported on the
// calling thread in list order. Returns when the feed is closed and every
// item reported, or when the run stopped (the feed is stopped too).
PoolEnd RunOrderedFed(PoolFeed& feed, const PoolOptions& options, const PoolWork& work,
                      const PoolReport& report);

// The failure text of an item whose work threw.
std::string CrashText(const std::optional<std::string>& what);

}  // namespace kelbar::transfer

/*
 * Runs a list of items on worker threads, or inline when one is enough and no interrupted hook is
 * set, and reports them in list order. Workers take the next index under mu_, run it unlocked and
 * store its Slot, while the calling thread in Run reports settled slots from the front. A cut item
 * ends the reporting, so the reported items are a prefix of the list without gaps.
 */
#include "transfer/pool.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelbar::transfer {
namespace {

enum class SlotState { kPending, kDone, kCut };

struct Slot {
  SlotState state = SlotState::kPending;
  std::optional<std::string> crash;
};

std::string WhatOf(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "未知异常";
  }
}

// Runs one item, turning what it throws into its crash text.
Slot RunItem(const PoolWork& work, size_t i, StopSignal& stop) {
  Slot s;
  try {
    s.state = work(i, stop) == ItemEnd::kDone ? SlotState::kDone : SlotState::kCut;
  } catch (...) {
    // A crash counts as done, so it is reported and the items after it still run.
    s.state = SlotState::kDone;
    s.crash = WhatOf(std::current_exception());
  }
  return s;
}

// The threads of one run. Its destructor stops and joins them, so no
// worker outlives the run, also when a report throws.
class Workers {
 public:
  Workers(size_t count, const PoolOptions& o, const PoolWork& work)
      : options_(o), work_(work), slots_(count) {}
  ~Workers() {
    // The stop comes first so that workers take no new item; a thread destroyed while still
    // joinable would end the process.
    stop_.Stop();
    for (auto& t : threads_) t.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  PoolEnd Run(const PoolReport& report) {
    // 3 items with 8 workers start 3 threads; a workers value of 0 still starts one.
    const size_t n = std::min(slots_.size(), static_cast<size_t>(std::max(1, options_.workers)));
    running_ = n;
    for (size_t w = 0; w < n; ++w) threads_.emplace_back([this] { Work(); });
    PoolEnd end;
    bool halted = false;  // nothing more is reported
    std::unique_lock lock(mu_);
    for (;;) {
      // A time-out lets the hook and tick below run while nothing settles. Without the halted
      // test, a cut slot at the front would count as settled for good and the wait would return at
      // once each time.
      cv_.wait_for(lock, options_.tickEvery,
                   [&] { return (!halted && Settled(end.reported)) || running_ == 0; });
      while (!halted && Settled(end.reported)) {
        if (slots_[end.reported].state == SlotState::kCut) {
          halted = true;
          break;
        }
        // Copied under the lock, as report runs unlocked so that a slow one does not hold up the
        // workers.
        std::optional<std::string> crash = slots_[end.reported].crash;
        lock.unlock();
        report(end.reported, crash);
        lock.lock();
        ++end.reported;
      }
      // The lock has been held since the last Settled test, so with no worker left no slot can
      // settle unreported, unless the run was halted.
      if (running_ == 0) break;
      const size_t finished = finished_;
      lock.unlock();
      if (!end.interrupted && options_.interrupted && options_.interrupted()) {
        end.interrupted = true;
        halted = true;
        stop_.Stop();
      }
      if (options_.tick && !end.interrupted) options_.tick(finished);
      lock.lock();
    }
    return end;
  }

 private:
  bool Settled(size_t i) const {
    return i < slots_.size() && slots_[i].state != SlotState::kPending;
  }

  void Work() {
    std::unique_lock lock(mu_);
    while (!stop_.Stopped() && next_ < slots_.size()) {
      // Taking the index and calling handOut under one hold of the lock is what keeps the handOut
      // calls in list order.
      const size_t i = next_++;
      std::optional<std::string> handOutCrash;
      if (options_.handOut) {
        try {
          options_.handOut(i);
        } catch (...) {
          handOutCrash = WhatOf(std::current_exception());
        }
      }
      lock.unlock();
      // An item whose handOut threw is never run; it settles as a crash.
      Slot s = handOutCrash ? Slot{SlotState::kDone, handOutCrash} : RunItem(work_, i, stop_);
      lock.lock();
      slots_[i] = std::move(s);
      ++finished_;
      cv_.notify_all();
    }
    --running_;
    cv_.notify_all();
  }

  const PoolOptions& options_;
  const PoolWork& work_;
  StopSignal stop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;  // under mu_
  size_t next_ = 0;          // the next item handed out, under mu_
  size_t finished_ = 0;      // under mu_
  size_t running_ = 0;       // workers at work, under mu_
  std::vector<std::thread> threads_;
};

}  // namespace

PoolEnd RunOrdered(size_t count, const PoolOptions& options, const PoolWork& work,
                   const PoolReport& report) {
  if (count == 0) return {};
  // The hook needs threads even for one worker: the calling thread must be free to poll it while
  // an item runs.
  if (options.workers > 1 || options.interrupted) {
    Workers workers(count, options, work);
    return workers.Run(report);
  }
  PoolEnd end;
  StopSignal stop;
  for (size_t i = 0; i < count; ++i) {
    Slot s;
    try {
      if (options.handOut) options.handOut(i);
      s = RunItem(work, i, stop);
    } catch (...) {
      s = {SlotState::kDone, WhatOf(std::current_exception())};
    }
    if (s.state == SlotState::kCut) break;
    report(i, s.crash);
    ++end.reported;
  }
  return end;
}

std::string CrashText(const std::optional<std::string>& what) {
  return "内部错误: " + what.value_or("未知异常");
}

}  // namespace kelbar::transfer

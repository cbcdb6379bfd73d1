#include "transfer/pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelbar::transfer {
namespace pool_detail {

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

}  // namespace pool_detail

using namespace pool_detail;

// The items of transfer loops that end before the calling thread is woken
// to report them (it is woken anyway whenever a loop waits).
constexpr size_t kReportBatch = 64;

// The threads of one run, taking the items of a feed. Its destructor stops
// and joins them, so no worker outlives the run, also when a report throws.
class PoolRun {
 public:
  PoolRun(PoolFeed& feed, size_t threads, const PoolOptions& o, const PoolWork& work)
      : feed_(feed), threads_wanted_(threads), options_(o), work_(work) {}
  ~PoolRun() {
    Halt();
    for (auto& t : threads_) t.join();
  }
  PoolRun(const PoolRun&) = delete;
  PoolRun& operator=(const PoolRun&) = delete;

  PoolEnd Run(const PoolReport& report) {
    running_ = threads_wanted_;
    if (options_.loops > 0) {
      const size_t loops = std::min(threads_wanted_, static_cast<size_t>(options_.loops));
      for (size_t l = 0; l < loops; ++l) {
        // The workers dealt out over the loops as evenly as they go.
        const size_t share = threads_wanted_ / loops + (l < threads_wanted_ % loops ? 1 : 0);
        threads_.emplace_back([this, share] { RunLoop(share); });
      }
    } else {
      for (size_t w = 0; w < threads_wanted_; ++w) threads_.emplace_back([this] { Work(nullptr); });
    }
    PoolEnd end;
    bool halted = false;     // nothing more is reported
    bool announced = false;  // options_.closed was called
    std::unique_lock lock(feed_.mu_);
    for (;;) {
      feed_.events_.wait_for(lock, options_.tickEvery, [&] {
        return (!halted && Settled(end.reported)) || running_ == 0 ||
               (!halted && !announced && feed_.closed_);
      });
      while (!halted && Settled(end.reported)) {
        if (slots_.front().state == SlotState::kCut) {
          halted = true;
          break;
        }
        std::optional<std::string> crash = std::move(slots_.front().crash);
        lock.unlock();
        report(end.reported, crash);
        lock.lock();
        slots_.pop_front();
        ++end.reported;
        feed_.reported_ = end.reported;
        // A producer that found the backlog full waits until half of it is
        // reported: one wake-up for many items.
        if (feed_.added_ - feed_.reported_ <= feed_.backlog_ / 2) feed_.space_.notify_one();
      }
      if (!halted && !announced && feed_.closed_) {
        announced = true;
        if (options_.closed) {
          lock.unlock();
          options_.closed();
          lock.lock();
        }
        continue;
      }
      if (running_ == 0) break;
      const size_t finished = finished_;
      lock.unlock();
      if (!end.interrupted && options_.interrupted && options_.interrupted()) {
        end.interrupted = true;
        halted = true;
        Halt();
      }
      if (options_.tick && !end.interrupted) options_.tick(finished);
      lock.lock();
    }
    return end;
  }

 private:
  // Whether item i, the next to report, has ended.
  bool Settled(size_t i) const {
    return i < next_ && slots_[i - (next_ - slots_.size())].state != SlotState::kPending;
  }

  void Halt() {
    stop_.Stop();
    feed_.Stop();
  }

  // One thread's transfer loop with its share of the workers as fibers.
  void RunLoop(size_t workers) {
    client::TransferLoop loop;
    for (size_t w = 0; w < workers; ++w) loop.Spawn([this, &loop] { Work(&loop); });
    loop.SetIdleHook([this] {
      std::lock_guard lock(feed_.mu_);
      if (unnotified_ > 0) {
        unnotified_ = 0;
        feed_.events_.notify_one();
      }
    });
    {
      std::lock_guard lock(feed_.mu_);
      feed_.loops_.push_back(&loop);
    }
    loop.Run();
    std::lock_guard lock(feed_.mu_);
    std::erase(feed_.loops_, &loop);
  }

  // A worker: a thread of its own, or a fiber of loop.
  void Work(client::TransferLoop* loop) {
    std::unique_lock lock(feed_.mu_);
    auto ready = [&] { return feed_.stopped_ || next_ < feed_.added_ || feed_.closed_; };
    const std::function<bool()> readyNow = [&] {
      std::lock_guard again(feed_.mu_);
      return ready();
    };
    for (;;) {
      if (loop == nullptr) {
        feed_.items_.wait(lock, ready);
      } else {
        // The fiber gives way with the lock let go; an item added wakes
        // the loop while a fiber waits.
        while (!ready()) {
          ++feed_.idle_;
          lock.unlock();
          loop->WaitUntil(readyNow, std::nullopt);
          lock.lock();
          --feed_.idle_;
        }
      }
      if (feed_.stopped_ || stop_.Stopped() || next_ >= feed_.added_) break;
      const size_t i = next_++;
      slots_.emplace_back();
      std::optional<std::string> handOutCrash;
      if (options_.handOut) {
        try {
          options_.handOut(i);
        } catch (...) {
          handOutCrash = WhatOf(std::current_exception());
        }
      }
      lock.unlock();
      Slot s = handOutCrash ? Slot{SlotState::kDone, handOutCrash} : RunItem(work_, i, stop_);
      lock.lock();
      slots_[i - (next_ - slots_.size())] = std::move(s);
      ++finished_;
      if (loop == nullptr) {
        // Only the next item to report wakes the calling thread.
        if (i == feed_.reported_) feed_.events_.notify_one();
      } else if (++unnotified_ >= kReportBatch) {
        // A loop's items wake it a batch at a time, and whenever the loop
        // waits: a thread wake-up for every file would cost more than the
        // file's own transfer.
        unnotified_ = 0;
        feed_.events_.notify_one();
      }
    }
    --running_;
    feed_.events_.notify_one();
  }

  PoolFeed& feed_;
  const size_t threads_wanted_;
  const PoolOptions& options_;
  const PoolWork& work_;
  StopSignal stop_;
  // Under feed_.mu_: the items handed out and not yet reported, the first
  // being item next_ - slots_.size().
  std::deque<Slot> slots_;
  size_t next_ = 0;        // the next item handed out, under feed_.mu_
  size_t finished_ = 0;    // under feed_.mu_
  size_t running_ = 0;     // workers at work, under feed_.mu_
  size_t unnotified_ = 0;  // items of loops ended since the last wake-up, under feed_.mu_
  std::vector<std::thread> threads_;
};

bool PoolFeed::Add() {
  std::unique_lock lock(mu_);
  if (added_ - reported_ >= backlog_) {
    space_.wait(lock, [&] { return stopped_ || added_ - reported_ <= backlog_ / 2; });
  }
  if (stopped_) return false;
  ++added_;
  items_.notify_one();
  if (idle_ > 0) WakeLoops();
  return true;
}

void PoolFeed::WakeLoops() {
  for (client::TransferLoop* loop : loops_) loop->Wake();
}

void PoolFeed::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    WakeLoops();
  }
  items_.notify_all();
  events_.notify_all();
}

void PoolFeed::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    WakeLoops();
  }
  items_.notify_all();
  space_.notify_all();
  events_.notify_all();
}

PoolEnd RunOrderedFed(PoolFeed& feed, const PoolOptions& options, const PoolWork& work,
                      const PoolReport& report) {
  PoolRun run(feed, static_cast<size_t>(std::max(1, options.workers)), options, work);
  return run.Run(report);
}

PoolEnd RunOrdered(size_t count, const PoolOptions& options, const PoolWork& work,
                   const PoolReport& report) {
  if (count == 0) return {};
  if (options.workers > 1 || options.interrupted) {
    PoolFeed feed(count);
    for (size_t i = 0; i < count; ++i) feed.Add();
    feed.Close();
    PoolRun run(feed, std::min(count, static_cast<size_t>(std::max(1, options.workers))), options,
                work);
    return run.Run(report);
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

FeedProducer::FeedProducer(PoolFeed& feed, std::function<void()> produce, StopSignal* stop)
    : feed_(feed), stop_(stop) {
  thread_ = std::thread([this, produce = std::move(produce)] {
    try {
      produce();
    } catch (...) {
      thrown_ = std::current_exception();
    }
    feed_.Close();
  });
}

void FeedProducer::Finish() {
  if (!thread_.joinable()) return;
  if (stop_ != nullptr) stop_->Stop();
  feed_.Stop();
  thread_.join();
}

void FeedProducer::Rethrow() const {
  if (thrown_) std::rethrow_exception(thrown_);
}

std::string CrashText(const std::optional<std::string>& what) {
  return "内部错误: " + what.value_or("未知异常");
}

}  // namespace kelbar::transfer

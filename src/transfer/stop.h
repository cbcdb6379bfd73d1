// The one flag that ends a transfer run early (Ctrl-C, SIGTERM, a failed
// report): set once, seen by every worker, and cutting their waits short.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "client/transfer_loop.h"

namespace kelbar::transfer {

class StopSignal {
 public:
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  bool Stopped() const { return stopped_.load(); }
  // Waits d; false when stopped before or during the wait. In a fiber of a
  // transfer loop the other fibers go on meanwhile.
  bool WaitFor(std::chrono::milliseconds d) {
    if (client::TransferLoop* loop = client::TransferLoop::Current()) {
      const std::function<bool()> stopped = [this] { return stopped_.load(); };
      loop->WaitUntil(stopped, std::chrono::steady_clock::now() + d);
      return !stopped_.load();
    }
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [&] { return stopped_.load(); });
  }

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace kelbar::transfer

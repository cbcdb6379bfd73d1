// The one flag that ends a transfer run early (Ctrl-C, SIGTERM, a failed
// report): set once, seen by every worker, and cutting their waits short.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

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
  // Waits d; false when stopped before or during the wait.
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [&] { return stopped_.load(); });
  }

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace kelbar::transfer

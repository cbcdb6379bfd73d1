// The one retry rule of transfers: only GETs are repeated, only after a
// transient failure (no reply, a reset, a time-out, HTTP 429/502/503/504),
// at most kMaxRetries times, after a back-off that a stop cuts short.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "transfer/stop.h"

namespace kelbar::transfer {

inline constexpr int kMaxRetries = 10;
inline constexpr std::chrono::seconds kMaxRetryAfter{300};

// Whether a reply status is worth another try of a GET.
bool TransientStatus(int status);

// The pause before try number `retry` (1 for the first repeat): the
// server's Retry-After (seconds or an HTTP date, at most kMaxRetryAfter)
// when it gave one, else an exponential back-off from 500 ms, capped at
// 30 s, with jitter drawn from `random` (0 <= random < 1) over its upper
// half.
std::chrono::milliseconds Backoff(int retry, std::string_view retryAfter, double random,
                                  std::chrono::system_clock::time_point now);

// Waits out a back-off; false when the run is being stopped.
using SleepFn = std::function<bool(std::chrono::milliseconds)>;

// How one GET is repeated: the tries left and how to wait.
class RetryPolicy {
 public:
  // sleep may be empty: the wait is then one that stop cuts short.
  RetryPolicy(int retries, StopSignal& stop, SleepFn sleep = {});
  // After a failed try: false when it was not transient, the tries are
  // used up or the run is stopping; else waits the back-off and returns
  // true for one more try.
  bool Again(bool transient, std::string_view retryAfter);
  int Retries() const { return done_; }

 private:
  int retries_;
  int done_ = 0;
  StopSignal& stop_;
  SleepFn sleep_;
};

}  // namespace kelbar::transfer

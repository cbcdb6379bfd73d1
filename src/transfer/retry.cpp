/*
 * Decides whether a failed try is repeated and how long to wait first. Again uses up one retry,
 * gets the pause from Backoff and sits it out through sleep_ or the stop signal.
 */
#include "transfer/retry.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <random>

namespace kelbar::transfer {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstBackoff{500};
constexpr milliseconds kMaxBackoff{30'000};

// Gives nothing for a blank, negative or unreadable value, and Backoff then works out its own
// pause.
std::optional<milliseconds> RetryAfter(std::string_view text,
                                       std::chrono::system_clock::time_point now) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  long long seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The number must fill the whole text: "120" gives 120000 ms, while "120s" or a number too big
  // for long long is tried as a date and gives nothing.
  if (ec == std::errc() && end == text.data() + text.size()) {
    if (seconds < 0) return std::nullopt;
    // Capped while still in seconds, so a huge value cannot overflow in the change to
    // milliseconds.
    return std::chrono::duration_cast<milliseconds>(
        std::min<std::chrono::seconds>(std::chrono::seconds(seconds), kMaxRetryAfter));
  }
  // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
  std::string copy(text);
  tm when{};
  const char* rest = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when);
  if (rest == nullptr || *rest != '\0') return std::nullopt;
  // timegm reads the fields as UTC, where mktime would apply the local time zone.
  auto at = std::chrono::system_clock::from_time_t(timegm(&when));
  if (at <= now) return milliseconds(0);
  return std::min(std::chrono::duration_cast<milliseconds>(at - now),
                  std::chrono::duration_cast<milliseconds>(kMaxRetryAfter));
}

double Jitter() {
  // One generator for each thread, so drawing needs no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

}  // namespace

bool TransientStatus(int status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

milliseconds Backoff(int retry, std::string_view retryAfter, double random,
                     std::chrono::system_clock::time_point now) {
  if (auto given = RetryAfter(retryAfter, now)) return *given;
  double full = static_cast<double>(kFirstBackoff.count()) * std::pow(2.0, std::max(0, retry - 1));
  full = std::min(full, static_cast<double>(kMaxBackoff.count()));
  random = std::clamp(random, 0.0, 1.0);
  // Retry 3 has full = 2000 and waits 1000 to 2000 ms; retry 7 would have 32000, is capped at
  // 30000 and waits at least 15000.
  return milliseconds(static_cast<long long>(full / 2 + full / 2 * random));
}

RetryPolicy::RetryPolicy(int retries, StopSignal& stop, SleepFn sleep)
    : retries_(std::clamp(retries, 0, kMaxRetries)), stop_(stop), sleep_(std::move(sleep)) {}

bool RetryPolicy::Again(bool transient, std::string_view retryAfter) {
  if (!transient || stop_.Stopped() || done_ >= retries_) return false;
  // Counted before the wait, so Retries() includes a retry whose wait was cut short.
  ++done_;
  auto pause = Backoff(done_, retryAfter, Jitter(), std::chrono::system_clock::now());
  const bool waited = sleep_ ? sleep_(pause) : stop_.WaitFor(pause);
  // The stop is looked at again because a sleep_ passed in may return true although the run was
  // stopped meanwhile.
  return waited && !stop_.Stopped();
}

}  // namespace kelbar::transfer

/*
 * Turns SIGINT and SIGTERM into return values: the constructor blocks both for the calling thread,
 * and Sleep and Interrupted take them with sigtimedwait. The first signal taken stays in signal_,
 * so later calls report it without waiting. The fake clock moves its own time and counts calls
 * instead.
 */
#include "util/clock.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

namespace kelbar {

struct SystemClock::Saved {
  sigset_t previous;
};

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

SystemClock::SystemClock() : saved_(new Saved) {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, &saved_->previous);
}

SystemClock::~SystemClock() {
  // A signal taken by Sleep was consumed; the caller decides how to end.
  pthread_sigmask(SIG_SETMASK, &saved_->previous, nullptr);
  delete saved_;
}

Clock::TimePoint SystemClock::Now() { return std::chrono::system_clock::now(); }

bool SystemClock::Sleep(std::chrono::milliseconds d) {
  if (signal_ != 0) return false;
  sigset_t set = StopSignals();
  auto left = d;
  // Fixed on the steady clock, so waking early does not lengthen the wait and a change of the
  // system time does not affect it.
  const auto end = std::chrono::steady_clock::now() + d;
  while (left.count() > 0) {
    // 1500 ms becomes 1 s and 500'000'000 ns; the nanoseconds must stay below one second.
    timespec ts{static_cast<time_t>(left.count() / 1000),
                static_cast<long>((left.count() % 1000) * 1'000'000)};
    int sig = sigtimedwait(&set, nullptr, &ts);
    if (sig > 0) {
      signal_ = sig;
      return false;
    }
    // EAGAIN is the timeout and EINTR another signal's handler; after both, the remaining time is
    // worked out anew.
    if (sig < 0 && errno != EINTR && errno != EAGAIN) break;
    left = std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                                 std::chrono::steady_clock::now());
  }
  return true;
}

bool SystemClock::Interrupted() {
  if (signal_ != 0) return true;
  sigset_t set = StopSignals();
  timespec zero{0, 0};
  // With a zero timeout this takes a pending signal or returns at once.
  int sig = sigtimedwait(&set, nullptr, &zero);
  if (sig > 0) signal_ = sig;
  return signal_ != 0;
}

std::string SystemClock::LocalTimeOfDay(TimePoint t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  tm local{};
  localtime_r(&secs, &local);
  return TimeOfDayText(local.tm_hour, local.tm_min, local.tm_sec);
}

bool FakeClock::Sleep(std::chrono::milliseconds d) {
  ++sleeps;
  // An interrupted call is counted but moves no time: with interruptAfter at 3, only the first two
  // add to slept.
  if (interruptAfter > 0 && sleeps >= interruptAfter) {
    interrupted_ = true;
    return false;
  }
  slept += d;
  now_ += d;
  return true;
}

std::string FakeClock::LocalTimeOfDay(TimePoint t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  tm utc{};
  gmtime_r(&secs, &utc);
  return TimeOfDayText(utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string TimeOfDayText(int hour, int minute, int second) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hour, minute, second);
  return buf;
}

}  // namespace kelbar

// The clock and the pause of polling commands, behind one small interface so
// that a polling loop can be tested with a fake clock that never waits.
#pragma once

#include <chrono>
#include <string>

namespace kelbar {

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Waits d; false when the wait was cut short by Ctrl-C (SIGINT) or SIGTERM.
  virtual bool Sleep(std::chrono::milliseconds d) = 0;
  // Whether Ctrl-C or SIGTERM arrived since polling began (a look, no wait).
  virtual bool Interrupted() = 0;
  // "15:04:05": the local time of day of t.
  virtual std::string LocalTimeOfDay(TimePoint t) = 0;
};

// The real clock. While it lives, SIGINT and SIGTERM are blocked for the
// calling thread and taken by Sleep and Interrupted instead of ending the
// process mid-line; the signal mask is restored on destruction.
class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  TimePoint Now() override;
  bool Sleep(std::chrono::milliseconds d) override;
  bool Interrupted() override;
  std::string LocalTimeOfDay(TimePoint t) override;

 private:
  struct Saved;
  Saved* saved_;
  int signal_ = 0;
};

// A clock for tests: time moves only when Sleep is called; LocalTimeOfDay
// is the UTC time of day. interruptAfter > 0: the n-th Sleep reports Ctrl-C.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint{}) : now_(start) {}
  TimePoint Now() override { return now_; }
  bool Sleep(std::chrono::milliseconds d) override;
  bool Interrupted() override { return interrupted_; }
  std::string LocalTimeOfDay(TimePoint t) override;

  int sleeps = 0;
  std::chrono::milliseconds slept{0};
  int interruptAfter = 0;

 private:
  TimePoint now_;
  bool interrupted_ = false;
};

// "15:04:05" of a broken-down time.
std::string TimeOfDayText(int hour, int minute, int second);

}  // namespace kelbar

// Test doubles for runs stopped part-way: a clock that reports Ctrl-C once
// a condition holds, and a reply that sends its first bytes and then stalls
// until released. Both act on events, never on time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "support/stub_server.h"
#include "util/clock.h"

namespace kelbar::testing {

// Reports Ctrl-C once the condition holds.
class InterruptWhen final : public Clock {
 public:
  explicit InterruptWhen(std::function<bool()> cond) : cond_(std::move(cond)) {}
  TimePoint Now() override { return {}; }
  bool Sleep(std::chrono::milliseconds) override { return !Interrupted(); }
  bool Interrupted() override { return cond_(); }
  std::string LocalTimeOfDay(TimePoint) override { return "00:00:00"; }

 private:
  std::function<bool()> cond_;
};

// The start of an envelope, then nothing until *hold turns false.
inline StubReply Stalled(std::shared_ptr<std::atomic<bool>> hold) {
  StubReply r{200, R"({"code":0,"data":)", "application/json"};
  r.announcedLength = 1 << 20;
  r.hold = std::move(hold);
  return r;
}

}  // namespace kelbar::testing

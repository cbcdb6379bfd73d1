// Repeating a status request until it says stop, a deadline passes or the
// user presses Ctrl-C: the loop alone, so that it is tested with a fake
// clock and shared by every polling command.
#pragma once

#include <chrono>
#include <functional>

#include "cmd/clock.h"

namespace kelbar::cmd {

enum class PollEnd { Done, TimedOut, Interrupted };

// Calls once() until it returns false (Done). After a call that asks to go
// on: TimedOut when the clock is past the deadline, else a pause of
// `interval`; Ctrl-C during a call or a pause ends with Interrupted.
PollEnd PollLoop(Clock& clock, std::chrono::milliseconds interval, Clock::TimePoint deadline,
                 const std::function<bool()>& once);

// The status a run cut short by Ctrl-C ends with (128 + SIGINT).
inline constexpr int kInterruptedStatus = 130;

}  // namespace kelbar::cmd

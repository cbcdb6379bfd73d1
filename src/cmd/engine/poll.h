// Repeating a status request until it says stop, a deadline passes or the
// user presses Ctrl-C: one loop, tested with a fake clock and shared by
// every watching command.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "client/client.h"
#include "util/clock.h"

namespace kelbar::cmd {

class Context;

enum class PollEnd { Done, TimedOut, Interrupted };

// What one round of a poll came to.
enum class PollStep { Again, Stop, OutOfTime };

// Calls once() until it returns Stop (Done) or OutOfTime (TimedOut). After
// a call that asks to go on: TimedOut when the clock is past the deadline,
// else a pause of `interval`; Ctrl-C during a call or a pause ends with
// Interrupted.
PollEnd PollLoop(Clock& clock, std::chrono::milliseconds interval, Clock::TimePoint deadline,
                 const std::function<PollStep()>& once);

// The least time a poll request is given, even when the deadline is nearer:
// the first request of a watch always gets its answer.
inline constexpr std::chrono::seconds kLeastRequestTime{1};

// One watch: each round sends request(), bounded by the time left before
// the deadline (at least kLeastRequestTime) and cut short by Ctrl-C, and
// hands the decoded data to step, which prints its line and says whether to
// go on; each line is flushed as it is written. A failed request or a reply
// that is not JSON goes to failed, which ends the run.
struct WatchSpec {
  std::chrono::milliseconds interval;
  Clock::TimePoint deadline;
  std::function<client::Reply()> request;
  std::function<bool(const client::ApiResponse& reply, const nlohmann::json& data)> step;
  std::function<void(const std::string& message)> failed;
};
PollEnd Watch(Context& ctx, Clock& clock, const WatchSpec& spec);

// The status a run cut short by Ctrl-C ends with (128 + SIGINT).
inline constexpr int kInterruptedStatus = 130;

}  // namespace kelbar::cmd

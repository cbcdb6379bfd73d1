/*
 * Repeats a caller's status request with pauses between, testing Ctrl-C before the answer, so an
 * interrupted final call ends as Interrupted, not Done.
 */
#include "cmd/poll.h"

namespace kelbar::cmd {

PollEnd PollLoop(Clock& clock, std::chrono::milliseconds interval, Clock::TimePoint deadline,
                 const std::function<bool()>& once) {
  while (true) {
    bool again = once();
    if (clock.Interrupted()) return PollEnd::Interrupted;
    if (!again) return PollEnd::Done;
    if (clock.Now() > deadline) return PollEnd::TimedOut;
    if (!clock.Sleep(interval)) return PollEnd::Interrupted;
  }
}

}  // namespace kelbar::cmd

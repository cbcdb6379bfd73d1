#include "cmd/engine/poll.h"

#include <algorithm>

#include "cmd/engine/context.h"
#include "json/json_text.h"

namespace kelbar::cmd {

PollEnd PollLoop(Clock& clock, std::chrono::milliseconds interval, Clock::TimePoint deadline,
                 const std::function<PollStep()>& once) {
  while (true) {
    PollStep step = once();
    // Tested before the step: Watch answers Stop after an interrupted call, which would otherwise
    // count as Done.
    if (clock.Interrupted()) return PollEnd::Interrupted;
    if (step == PollStep::Stop) return PollEnd::Done;
    if (step == PollStep::OutOfTime || clock.Now() > deadline) return PollEnd::TimedOut;
    if (!clock.Sleep(interval)) return PollEnd::Interrupted;
  }
}

namespace {

// Far more than the two clocks drift apart during one request, far less
// than any other time limit of a request.
constexpr std::chrono::milliseconds kDeadlineClockSlack{500};

}  // namespace

PollEnd Watch(Context& ctx, Clock& clock, const WatchSpec& spec) {
  using Steady = std::chrono::steady_clock;
  client::Client& c = ctx.client();
  struct LimitInUse {
    client::Client& c;
    ~LimitInUse() { c.limit.reset(); }
  } inUse{c};
  return PollLoop(clock, spec.interval, spec.deadline, [&] {
    auto left = std::chrono::duration_cast<Steady::duration>(spec.deadline - clock.Now());
    const auto until = Steady::now() + std::max<Steady::duration>(left, kLeastRequestTime);
    c.limit = client::Client::CallLimit{until, [&clock] { return clock.Interrupted(); }};
    client::Reply reply = spec.request();
    c.limit.reset();
    if (clock.Interrupted()) return PollStep::Stop;
    // A request cut at the deadline means the time is up, not a fault. The
    // transport's clock may run a little apart from this one, so a request
    // that timed out close to the deadline was cut by it.
    const bool cutAtDeadline =
        c.LastTimedOut() && Steady::now() + kDeadlineClockSlack >= until;
    if (!reply.ok() && (cutAtDeadline || Steady::now() >= until)) return PollStep::OutOfTime;
    if (!reply.ok()) spec.failed(reply.error->message);
    const client::ApiResponse last = reply.response.value_or(client::ApiResponse{});
    nlohmann::json data;
    if (!last.data.empty()) {
      auto decoded = jsonfmt::Parse(last.data);
      if (!decoded) spec.failed(decoded.error().message);
      data = std::move(*decoded);
    }
    bool again = spec.step(last, data);
    ctx.io.out.flush();
    return again ? PollStep::Again : PollStep::Stop;
  });
}

}  // namespace kelbar::cmd

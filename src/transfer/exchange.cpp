#include "transfer/exchange.h"

#include "client/envelope.h"

namespace kelbar::transfer {
namespace {

// Keeps the body in memory (up to kMaxReplyBytes) and ends the transfer
// once the run stops.
class KeepBody final : public client::BodySink {
 public:
  KeepBody(StopSignal& stop, const InterruptedFn& interrupted)
      : stop_(stop), interrupted_(interrupted) {}
  bool Begin(int, const client::Headers& headers) override {
    headers_ = headers;
    return !Stopped();
  }
  bool Write(const char* data, size_t size) override {
    // Tested before appending, so body_ never grows past the limit; a chunk that lands exactly on
    // it is kept.
    if (body_.size() + size > kMaxReplyBytes) {
      tooLarge_ = true;
      return false;
    }
    body_.append(data, size);
    return !Stopped();
  }
  bool Progress(std::int64_t, std::int64_t) override { return !Stopped(); }

  client::Headers headers_;
  std::string body_;
  bool tooLarge_ = false;

 private:
  bool Stopped() {
    // The hook is asked only while the stop is unset, and its true becomes a Stop() that every
    // holder of the signal sees.
    if (!stop_.Stopped() && interrupted_ && interrupted_()) stop_.Stop();
    return stop_.Stopped();
  }

  StopSignal& stop_;
  const InterruptedFn& interrupted_;
};

}  // namespace

Exchanged Exchange(client::Client& c, std::string_view method, const std::string& path,
                   const client::Query& query, StopSignal& stop, const InterruptedFn& interrupted) {
  Exchanged out;
  if (stop.Stopped()) {
    out.cancelled = true;
    out.reply.error = Error(kCancelledText);
    return out;
  }
  auto req = c.NewRequest(method, client::AppendQuery(path, query));
  if (!req) {
    out.reply.error = req.error();
    return out;
  }
  // A reply read into memory: the overall time-out of such replies holds.
  req->deadline = c.ReplyDeadline();
  KeepBody sink(stop, interrupted);
  auto sent = c.SendStreaming(*req, sink);
  if (stop.Stopped()) {
    out.cancelled = true;
    out.reply.error = Error(kCancelledText);
    return out;
  }
  if (sink.tooLarge_) {
    out.reply.error = Error("回复过大 (超过 " + std::to_string(kMaxReplyBytes >> 20) + " MB)");
    return out;
  }
  if (!sent) {
    out.transient = true;  // no reply, a reset or a time-out
    out.reply.error = sent.error();
    return out;
  }
  out.status = *sent;
  out.transient = TransientStatus(*sent);
  out.retryAfter = client::FindHeader(sink.headers_, "Retry-After");
  out.reply = client::InterpretReply({*sent, std::move(sink.headers_), std::move(sink.body_)});
  return out;
}

Exchanged ExchangeWithRetries(client::Client& c, std::string_view method, const std::string& path,
                              const client::Query& query, StopSignal& stop, RetryPolicy& policy,
                              const InterruptedFn& interrupted) {
  for (;;) {
    Exchanged got = Exchange(c, method, path, query, stop, interrupted);
    if (got.reply.ok() || got.cancelled || method != "GET") return got;
    // Again waits out the pause itself; when it gives false, the last failure is what the caller
    // gets.
    if (!policy.Again(got.transient, got.retryAfter)) return got;
  }
}

}  // namespace kelbar::transfer

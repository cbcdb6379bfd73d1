// One request of a transfer run (a listing page, an address lookup) whose
// transfer the run's stop ends at once, and GET listings repeated under
// the retry rule. Replies go through the client's reply rules unchanged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "client/client.h"
#include "transfer/retry.h"
#include "transfer/stop.h"

namespace kelbar::transfer {

struct Exchanged {
  client::Reply reply;
  int status = 0;          // the HTTP status; 0 when no reply came
  bool transient = false;  // no reply, or HTTP 429/502/503/504
  bool cancelled = false;  // the stop ended it
  std::string retryAfter;
};

// The largest reply body a listing or lookup keeps.
inline constexpr size_t kMaxReplyBytes = 64u << 20;

// Looked at while a request runs on the thread that watches for Ctrl-C;
// true stops the run.
using InterruptedFn = std::function<bool()>;

// Sends method path (+ query, no body) once.
Exchanged Exchange(client::Client& c, std::string_view method, const std::string& path,
                   const client::Query& query, StopSignal& stop,
                   const InterruptedFn& interrupted = {});

// A GET repeated by policy after transient failures; any other method is
// sent once.
Exchanged ExchangeWithRetries(client::Client& c, std::string_view method, const std::string& path,
                              const client::Query& query, StopSignal& stop, RetryPolicy& policy,
                              const InterruptedFn& interrupted = {});

// The text of a run cut short by the stop.
inline constexpr const char* kCancelledText = "已取消";

}  // namespace kelbar::transfer

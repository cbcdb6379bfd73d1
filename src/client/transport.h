// The libcurl transport behind Client: one exchange per call, no redirect
// following (Client does that itself, so it can decide which headers go to
// which host). Easy handles are pooled; each keeps its own connections alive
// and they share name lookups and TLS sessions, so concurrent requests are
// safe.
//
// A write (anything but GET and HEAD) goes out on a connection of its own
// that is closed afterwards: libcurl silently sends a request again when a
// reused connection turns out dead before the reply, which for a write could
// mean doing it twice. A fresh connection is never retried.
//
// There is no limit on how long a transfer may take while it moves; one that
// moves no byte for the stall limit fails. Connecting has its own time-out,
// and a caller may bound a whole exchange by a time of its own. No body
// that is not wanted whole is read for ever: an error reply's body stops at
// the error-body limit, and so does one read only to be dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"

namespace kelbar::client {

class Transport {
 public:
  // proxy: the proxy URL to use for every request; empty means none, and no
  // proxy variable of the environment is consulted either way. userAgent:
  // the User-Agent of every request.
  Transport(std::string proxy, std::string userAgent);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends req and streams the reply into sink. Transport failures are errors
  // in the form `Get "http://host/path": detail`. timeoutMs bounds the whole
  // exchange when given (at least 1 ms).
  Status Perform(const HttpRequest& req, std::optional<long> timeoutMs, BodySink& sink);

  // A transfer that moves no byte in either direction for this long fails
  // with "transfer stalled: no data for N seconds"; now reads the time (the
  // steady clock when empty). Set before the first request.
  void SetStallLimit(std::chrono::milliseconds limit, MonotonicClock now);

  // Whether the last Perform ended because its time limit ran out. Its own
  // clock said so: a caller's clock may differ by a fraction of a
  // millisecond, so its reading of the time is no sure sign.
  bool timedOut() const { return timedOut_.load(); }

  // An error reply's body reaches the sink up to this many bytes, and a
  // body the sink skips is read up to this many; then the transfer ends
  // (see BodySink::ErrorBodyCut). Set before the first request.
  void SetErrorBodyLimit(size_t bytes) { errorBodyLimit_ = bytes; }

  // Records every exchange when set (--debug). Not owned.
  Trace* trace = nullptr;

  static constexpr long kConnectTimeoutMs = 10'000;
  static constexpr long kMaxIdleConnections = 100;
  static constexpr long kIdleSeconds = 90;
  static constexpr long kBufferSize = 512 * 1024;
  static constexpr std::chrono::milliseconds kStallLimit{120'000};
  static constexpr size_t kErrorBodyLimit = 64 * 1024;

 private:
  // Written by whichever thread performed last (bulk workers share one
  // transport); read by a caller that sends one request at a time.
  std::atomic<bool> timedOut_ = false;
  struct Handle;
  struct Shared;
  std::unique_ptr<Handle> Acquire();
  void Release(std::unique_ptr<Handle> h);

  std::string proxy_;
  std::string userAgent_;
  std::chrono::milliseconds stallLimit_ = kStallLimit;
  size_t errorBodyLimit_ = kErrorBodyLimit;
  MonotonicClock now_;
  std::unique_ptr<Shared> shared_;
  std::mutex poolMu_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

// "Get", "Post", ...: the method as it leads a transport error.
std::string MethodOp(std::string_view method);

}  // namespace kelbar::client

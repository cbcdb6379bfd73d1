// The libcurl transport behind Client: one exchange per call, no redirect
// following (Client does that itself, so it can decide which headers go to
// which host). Easy handles are pooled; each keeps its own connections alive
// and they share name lookups and TLS sessions, so concurrent requests are
// safe.
#pragma once

#include <memory>
#include <mutex>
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
  // in the form `Get "http://host/path": detail`.
  Status Perform(const HttpRequest& req, long timeoutMs, BodySink& sink);

  // Records every exchange when set (--debug). Not owned.
  Trace* trace = nullptr;

  static constexpr long kConnectTimeoutMs = 10'000;
  static constexpr long kMaxIdleConnections = 100;
  static constexpr long kIdleSeconds = 90;
  static constexpr long kBufferSize = 512 * 1024;

 private:
  struct Handle;
  struct Shared;
  std::unique_ptr<Handle> Acquire();
  void Release(std::unique_ptr<Handle> h);

  std::string proxy_;
  std::string userAgent_;
  std::unique_ptr<Shared> shared_;
  std::mutex poolMu_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

// "Get", "Post", ...: the method as it leads a transport error.
std::string MethodOp(std::string_view method);

}  // namespace kelbar::client

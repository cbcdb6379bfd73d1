// A loopback HTTP/1.1 server at the socket level, for what a well-behaved
// server never does: read a request and close the connection without a
// reply. Every request goes to the handler, which answers with the whole
// reply text or with nothing (the connection is then closed). Connections
// stay open between requests, so a client may reuse them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelbar::testing {

// A TCP socket listening on 127.0.0.1 at a port the system chose (64
// waiting connections); its port goes to *port. Aborts the test binary when
// there is none: no test could go on.
int ListenOnLoopback(int* port);

struct RawRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string body;
  std::string headers;   // the header lines as sent, CRLF-separated
  int connection = 0;    // 1 for the first connection accepted, 2 for the next ...
  int onConnection = 0;  // 1 for the first request on its connection ...
};

class RawServer {
 public:
  using Handler = std::function<std::optional<std::string>(const RawRequest&)>;
  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string Url() const;
  std::vector<RawRequest> Requests() const;

  // A 200 reply with a JSON body, kept alive.
  static std::string Json(const std::string& body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelbar::testing

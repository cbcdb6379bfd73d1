// An HTTP server on 127.0.0.1 with an ephemeral port, started per test. Tests
// register stubs (method + path -> reply) and afterwards assert on the
// recorded requests. Both directions are checked when the server is
// destroyed: a request that matched no stub (answered 599) fails the test,
// and so does a registered reply that no request used, each named by its
// method and path. A test whose command may or may not ask for a reply marks
// that reply optional.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace kelbar::testing {

// One part of a multipart/form-data body, as the server parsed it.
struct RecordedPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
  bool operator==(const RecordedPart&) const = default;
};

struct RecordedRequest {
  std::string method;
  std::string path;                          // decoded path as the server saw it
  std::string rawTarget;                     // the request target exactly as sent (path?query)
  std::string rawQuery;                      // text after "?" exactly as sent; empty when none
  std::map<std::string, std::string> query;  // decoded query parameters
  std::string body;                          // empty for a multipart body: see parts
  std::vector<RecordedPart> parts;           // multipart/form-data parts, by name
  std::vector<std::pair<std::string, std::string>> headers;

  // Case-insensitive; empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct StubReply {
  int status = 200;
  std::string body = {};
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers = {};
  int delayMs = 0;
  // When > 0: the reply announces this Content-Length but the connection is
  // closed after `body` was sent (a transfer dropped mid-body).
  size_t announcedLength = 0;
  // With announcedLength: after `body` the transfer stalls until *hold is
  // true, then the connection is dropped.
  std::shared_ptr<std::atomic<bool>> hold = {};
  // The test passes whether or not a request used this reply.
  bool optional = false;
  // Set ("GET /path"): the reply is held until a request of that method and
  // path has arrived; after 10 s without one it is answered 598 instead.
  std::string after = {};
};

// The reply, marked optional.
StubReply Optional(StubReply reply);

// An envelope {"code":0,"data":...,"msg":"success","status":0}.
StubReply Envelope(const nlohmann::json& data);
// An envelope with the given status, code and msg and no data.
StubReply EnvelopeError(int status, int code, const std::string& msg);

class StubServer {
 public:
  StubServer();
  ~StubServer();
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string Url() const;
  int Port() const;

  // Matches method and exact path (without query); a path with "?" matches
  // only that request target exactly, before any stub of its bare path. Registering the same
  // method and path again replaces the reply (the replaced one is forgotten,
  // used or not). The reply answers any number of requests; at least one
  // must use it unless it is optional.
  void On(const std::string& method, const std::string& path, StubReply reply);
  // Replies in turn, the last one repeating. Each reply must be used by a
  // request unless it is optional.
  void OnSequence(const std::string& method, const std::string& path,
                  std::vector<StubReply> replies);

  // Called on a server thread as each request arrives, before it is
  // answered, with the request and the number recorded so far (this one
  // included; ClearRequests starts the count again): a test that acts at a
  // moment of a run, a kill say, acts on that event rather than after a
  // sleep. The hook must not call back into the server.
  void OnArrival(std::function<void(const RecordedRequest&, size_t recorded)> hook);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Unmatched() const;
  // Stubs with a reply that no request used (optional ones included), as
  // "METHOD path".
  std::vector<std::string> Unused() const;
  // Forget recorded requests.
  void ClearRequests();
  // Unmatched requests are expected in this test; don't fail for them.
  void AllowUnmatched() { allowUnmatched_ = true; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool allowUnmatched_ = false;
};

}  // namespace kelbar::testing

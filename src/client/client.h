// The platform API client: request building and authentication, the reply
// envelope and its error rules, and the generic Request call.
//
// One Client per run, owning one libcurl easy handle (keep-alive within the
// run). Typed operations live as free functions taking a Client& in their own
// headers (auth.h, download.h, patient.h, ...), grouped by domain.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.h"
#include "util/env.h"
#include "util/result.h"

namespace kelbar::client {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The server's reply envelope. data holds the raw JSON text of the member
// (empty when the member is absent), or the raw body when the body was not an
// envelope at all.
struct ApiResponse {
  int status = 0;
  int code = 0;
  std::string msg;
  std::string data;
};

// What do and Request return: an envelope, an error, or both (an envelope
// whose status or code says failure).
struct Reply {
  std::optional<ApiResponse> response;
  std::optional<Error> error;
  bool ok() const { return !error.has_value(); }
};

// Query parameters, kept in the order they were built (setting a key again
// changes its value in place). Sent with keys ascending, the rule for
// requests, unless inBuildOrder says the operation fixes the order.
class Query {
 public:
  using value_type = std::pair<std::string, std::string>;
  using const_iterator = std::vector<value_type>::const_iterator;

  Query() = default;
  Query(std::initializer_list<value_type> entries, bool buildOrder = false);

  // The value of key, added at the end when new.
  std::string& operator[](const std::string& key);
  const_iterator find(const std::string& key) const;
  bool contains(const std::string& key) const { return find(key) != end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  // The entries in the order they are sent.
  std::vector<value_type> Sent() const;
  std::map<std::string, std::string> ToMap() const { return {begin(), end()}; }

  friend bool operator==(const Query& a, const Query& b) = default;
  friend bool operator==(const Query& a, const std::map<std::string, std::string>& b) {
    return a.ToMap() == b;
  }

  bool inBuildOrder = false;

 private:
  std::vector<value_type> entries_;
};
// Form values: keys with lists of values, encoded keys ascending.
using FormValues = std::map<std::string, std::vector<std::string>>;

// Body kinds of Request.
struct RawBody {  // sent unchanged
  std::string bytes;
  std::string contentType = {};  // none when empty
};
struct JsonText {
  std::string text;
};  // sent unchanged, application/json
using Body = std::variant<std::monostate, RawBody, FormValues, JsonText, Json, OrderedJson>;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive header lookup; empty when absent.
std::string FindHeader(const Headers& headers, std::string_view name);

// Reads a steady clock; injected so that time-outs can be tested without
// waiting for them.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using Deadline = std::chrono::steady_clock::time_point;

struct HttpRequest {
  std::string method;
  std::string url;  // full address
  Headers headers;
  std::optional<std::string> body;
  // When set, the whole exchange (redirects included) fails once the steady
  // clock passes it. Without it only a stall ends a transfer.
  std::optional<Deadline> deadline = {};

  // Replaces every header of that name (case-insensitive).
  void SetHeader(std::string_view name, std::string value);
  std::string Header(std::string_view name) const { return FindHeader(headers, name); }
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
  // The body of an error reply stops at the error-body limit (see
  // ReplyLimits); the rest was not read.
  bool cut = false;
};

// What a reply read into memory may take. Transfers to files and streams
// are bounded by the stall limit only.
struct ReplyLimits {
  // The whole exchange of a reply read into memory (Send, Do, Request and
  // every call built on them): connecting, sending, waiting and reading.
  std::chrono::milliseconds timeout{120'000};
  // The body of a reply below 400 read into memory.
  size_t body = size_t{256} << 20;
  // The body of an error reply (400 or more), kept for its error line, and
  // any body read only to be dropped (a redirect's, a refused error's): the
  // transfer ends after this much, whoever reads it.
  size_t errorBody = size_t{64} << 10;
};

// "256 MiB", "64 KiB", "100 bytes": a limit as failures name it.
std::string SizeText(size_t bytes);
// What follows an error body cut at the limit in its error line.
std::string ErrorBodyCutNote(size_t limit);

// Receives a reply body as it arrives. Begin is called once the final status
// and headers are known (after redirects); returning false skips the body.
// Write returning false aborts the transfer (the send then fails).
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool Begin(int status, const Headers& headers) = 0;
  virtual bool Write(const char* data, size_t size) = 0;
  // Called now and then while the transfer runs, also while it stalls:
  // bytes received so far and the announced size (0 when unknown).
  // Returning false aborts the transfer (the send then fails).
  virtual bool Progress(std::int64_t received, std::int64_t total) {
    (void)received;
    (void)total;
    return true;
  }
  // The body of an error reply reached the error-body limit: what came so
  // far was written, the rest is not read and the transfer ends (the send
  // still succeeds with the reply's status).
  virtual void ErrorBodyCut() {}
};

// Shows how a single file transfer advances (a progress line); set on a
// Client, it follows every file download that brings no hooks of its own.
class TransferMeter {
 public:
  virtual ~TransferMeter() = default;
  // As BodySink::Progress.
  virtual bool Update(std::int64_t received, std::int64_t total) = 0;
  // The transfer ended, whatever its outcome.
  virtual void Done() = 0;
};

class Transport;  // libcurl behind it; see transport.h
class Trace;      // the HTTP trace of --debug; see trace.h

// Who named a full address. One the user typed gets the credentials
// wherever it points; one taken from a server reply (file addresses in
// listings, details, SOP bodies) gets them only on the platform's own
// origin, so a reply cannot send the session elsewhere. A presigned
// address carries its own authorisation.
enum class NamedBy { kUser, kServer };

// The User-Agent of a client built without one.
inline constexpr const char* kDefaultUserAgent = "kelbar";

// What the client's last failed request ran into, for the one line that
// says what to do next: no answer at all (the address, or the proxy when one
// is in use), an expired session, or a route the server does not know.
enum class FailureKind { None, Connection, SessionExpired, NotFound };

class Client {
 public:
  // The client of one run: proxy precedence, API key from config then KEL_API_KEY,
  // trailing slashes trimmed from the host. userAgent goes out as the
  // User-Agent of every request (the program passes "kelbar/<version>").
  // Never fails.
  explicit Client(const config::Config& cfg, const Env& env = SystemEnv(),
                  std::string userAgent = kDefaultUserAgent);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::string Host;
  std::string Token;
  std::string ApiKey;
  std::string Proxy;
  // Follows single file downloads; none when null. Not owned.
  TransferMeter* meter = nullptr;

  // While set, every call ends by `until` at the latest and stops as soon as
  // `stop` says so (checked while the call waits, at least once a second):
  // how a polling loop keeps each request within its time-out and Ctrl-C.
  struct CallLimit {
    std::chrono::steady_clock::time_point until;
    std::function<bool()> stop;
  };
  std::optional<CallLimit> limit;

  // A path beginning "http://" or "https://" is the full address; otherwise
  // Host + path. Attaches Basic auth of "KEY:" and the kb_token header and
  // cookie, except to an address a server named on another origin.
  Result<HttpRequest> NewRequest(std::string_view method, std::string_view pathOrUrl,
                                 std::optional<std::string> body = std::nullopt,
                                 NamedBy namedBy = NamedBy::kUser);

  // Attaches the credentials to req: Authorization "Basic " + Base64("KEY:")
  // when there is an API key; the kb_token header and the cookie pair
  // "kb_token=TOKEN" (appended to an existing Cookie with "; ") when there is
  // a token. NewRequest calls it.
  void Authorize(HttpRequest& req) const;

  // Sends and applies the reply rules (401, envelope, HTTP errors).
  Reply Do(const HttpRequest& req);

  // The generic call: query (empty values dropped, keys ascending) and body.
  // deadline: as HttpRequest::deadline.
  Reply Request(std::string_view method, std::string_view path, const Body& body = {},
                const Query& query = {}, std::optional<Deadline> deadline = std::nullopt);

  // Sends and reads the whole reply, with no envelope rules. Transport
  // failures are errors; every HTTP status is a response. The reply limits
  // hold: the exchange ends by the reply time-out (or the request's own
  // deadline, when earlier), a body past the body limit fails with
  // `Get "URL": reply larger than 256 MiB`, an error body stops at its limit
  // (HttpResponse::cut).
  Result<HttpResponse> Send(const HttpRequest& req);

  // Sends and streams the body into sink. Returns the final HTTP status.
  // Only the request's deadline, a call limit and the stall limit end it,
  // and an error body stops at the error-body limit.
  Result<int> SendStreaming(const HttpRequest& req, BodySink& sink);

  // Traces every exchange from now on (null: none). Not owned. The token,
  // the API key and every secret noted are masked in it.
  void SetTrace(Trace* trace);
  // A login secret (a password, its digest, a key, a new token): masked
  // wherever it shows in the trace.
  void NoteSecret(std::string_view value);

  // The limits of replies read into memory; set before the first request.
  void SetReplyLimits(const ReplyLimits& limits);
  const ReplyLimits& replyLimits() const { return replyLimits_; }
  // When a reply read into memory that starts now must have ended: for a
  // caller that reads one through SendStreaming.
  Deadline ReplyDeadline() const;

  // A transfer that moves no byte for this long fails (120 s unless set);
  // now reads the time (the steady clock when empty). Set before the first
  // request.
  void SetStallLimit(std::chrono::milliseconds limit, MonotonicClock now = {});

  FailureKind lastFailure() const { return lastFailure_.load(); }
  // Whether the last request was cut by its time limit (a deadline or a
  // call limit), as the transport saw it.
  bool LastTimedOut() const;

 private:
  Result<int> SendWithin(const HttpRequest& req, BodySink& sink, std::optional<Deadline> until);

  std::unique_ptr<Transport> transport_;
  // Set by whichever thread's request failed last (bulk workers share the
  // client).
  std::atomic<FailureKind> lastFailure_ = FailureKind::None;
  ReplyLimits replyLimits_;
  Trace* trace_ = nullptr;
  std::vector<std::string> secrets_;  // noted before a trace was set
};

// The generic call for typed operations: the data text of a successful reply
// (empty when it had none), or the error.
Result<std::string> RequestData(Client& c, std::string_view method, std::string_view path,
                                const Body& body = {}, const Query& query = {});

// The local proxy used for the built-in private-network server when nothing
// else names a proxy.
inline constexpr const char* kPrivateNetworkProxy = "http://127.0.0.1:7897";
// The private-network server address that triggers it; KEL_PRIVATE_HOST
// overrides it.
inline constexpr const char* kPrivateNetworkHost = "192.168.1.100";

// Query text "a=1&b=x+y": entries with empty values dropped, in the order
// Query::Sent gives, application/x-www-form-urlencoded escaping. Empty when
// nothing remains.
std::string EncodeQuery(const Query& query);
std::string EncodeForm(const FormValues& form);
// Appends the query after "?" (or "&" when the path already has "?").
std::string AppendQuery(std::string path, const Query& query);

// The errors of a token or API key holding CR, LF or NUL, refused before
// any request.
inline constexpr const char* kBadTokenText = "令牌含有非法字符 (回车、换行或空字符)，请重新登录";
inline constexpr const char* kBadApiKeyText = "API Key 含有非法字符 (回车、换行或空字符)";

// The address with the password of its user information, if any, masked
// as "xxxxx" ("http://u:xxxxx@host/p"), for messages.
std::string RedactUrl(std::string_view url);

// One value as a single path segment (RFC 3986): everything but unreserved
// characters and sub-delims that are safe in a segment is percent-encoded,
// "/" becomes %2F, a blank %20. "." and ".." are refused with the error
// "无效的路径参数: %q", since they would change which resource is addressed.
Result<std::string> PathSegment(std::string_view value);

// Formats a path: each "%s" in fmt is replaced by the next argument escaped
// with PathSegment. The first refused argument is the error.
Result<std::string> FormatPath(std::string_view fmt, const std::vector<std::string>& args);

// Standard Base64 with padding.
std::string Base64(std::string_view bytes);

}  // namespace kelbar::client

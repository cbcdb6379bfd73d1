#include "client/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

#include "client/envelope.h"
#include "client/trace.h"
#include "client/transport.h"
#include "config/settings.h"
#include "json/json_text.h"
#include "util/text.h"

namespace kelbar::client {

namespace {

// Counts the hops after the first request, so one call performs at most 11 transfers.
constexpr int kMaxRedirects = 10;

// Lets UrlPtr free the handle on every return path.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl allocates the text and leaves freeing it to the caller, hence the copy and curl_free. An
// absent part and an error both give an empty string.
std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// A proxy is used only when it parses as an absolute URL with a host.
bool ProxyParses(const std::string& proxy) {
  UrlPtr u(curl_url());
  // The flag admits schemes that libcurl's URL parser would otherwise refuse, such as socks5,
  // because a proxy address may use one.
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  return !UrlPart(u.get(), CURLUPART_HOST).empty();
}

// Bytes that may not appear raw in a request target (blanks, controls,
// non-ASCII and a few delimiters) are percent-encoded; the rest is kept.
std::string EscapeTarget(std::string_view url) {
  size_t start = url.find("://");
  // The + 3 skips "://", so the search finds the end of the host part, which is copied unescaped.
  // Text without a scheme, such as a relative Location, is escaped from its first byte.
  start = start == std::string_view::npos ? 0 : url.find_first_of("/?#", start + 3);
  if (start == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : url.substr(start)) {
    // The percent sign is not in this list, so existing escapes survive: "/a b%20c" becomes
    // "/a%20b%20c".
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// scheme://host:port with the default port filled in, lower case.
std::string Origin(const std::string& url) {
  UrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  std::string o = UrlPart(u.get(), CURLUPART_SCHEME) + "://" + UrlPart(u.get(), CURLUPART_HOST) +
                  ":" + UrlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return text::AsciiLower(o);
}

// Location resolved against the address that answered with it.
std::optional<std::string> Resolve(const std::string& base, const std::string& location) {
  UrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string loc = EscapeTarget(location);
  if (curl_url_set(u.get(), CURLUPART_URL, loc.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string out = UrlPart(u.get(), CURLUPART_URL);
  if (out.empty()) return std::nullopt;
  return out;
}

bool IsCredential(std::string_view name) {
  for (const char* c : {"Authorization", "kb_token", "Cookie"}) {
    if (text::EqualsIgnoreCase(name, c)) {
      return true;
    }
  }
  return false;
}

bool HasHeaderBreak(std::string_view v) {
  // The explicit length 3 is needed, since a view built from the bare literal would end before the
  // null byte.
  return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Passes the final reply on; answers that redirect are read and dropped.
class RedirectSink final : public BodySink {
 public:
  explicit RedirectSink(BodySink& inner) : inner_(inner) {}
  bool Begin(int status, const Headers& headers) override {
    status_ = status;
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      std::string loc = FindHeader(headers, "Location");
      if (!loc.empty()) {
        location_ = loc;
        return false;
      }
    }
    return inner_.Begin(status, headers);
  }
  bool Write(const char* data, size_t size) override { return inner_.Write(data, size); }
  bool Progress(std::int64_t received, std::int64_t total) override {
    return inner_.Progress(received, total);
  }
  void ErrorBodyCut() override { inner_.ErrorBodyCut(); }
  int status() const { return status_; }
  const std::optional<std::string>& location() const { return location_; }

 private:
  BodySink& inner_;
  int status_ = 0;
  std::optional<std::string> location_;
};

// Ends a transfer when the caller's stop condition holds.
class StoppableSink final : public BodySink {
 public:
  StoppableSink(BodySink& inner, const std::function<bool()>& stop) : inner_(inner), stop_(stop) {}
  bool Begin(int status, const Headers& headers) override { return inner_.Begin(status, headers); }
  bool Write(const char* data, size_t size) override {
    return !(stop_ && stop_()) && inner_.Write(data, size);
  }
  bool Progress(std::int64_t received, std::int64_t total) override {
    return !(stop_ && stop_()) && inner_.Progress(received, total);
  }
  void ErrorBodyCut() override { inner_.ErrorBodyCut(); }

 private:
  BodySink& inner_;
  // Refers to the function inside the client's limit, so limit has to stay set and unchanged until
  // SendStreaming returns.
  const std::function<bool()>& stop_;
};

class CollectSink final : public BodySink {
 public:
  // 256 MiB. This caps the advance reservation, not the body: a longer one is still received and
  // grows the string as needed.
  static constexpr unsigned long long kReserve = 256ull << 20;

  CollectSink(HttpResponse& res, const ReplyLimits& limits)
      : res_(res), limit_(limits.body), errorLimit_(limits.errorBody) {}
  bool Begin(int status, const Headers& headers) override {
    res_.status = status;
    res_.headers = headers;
    // A body of announced size is received into room made once, not grown
    // by doubling (which holds up to three times the body while it copies).
    // The announcement is the server's word: it reserves at most kReserve.
    const std::string length = FindHeader(headers, "Content-Length");
    unsigned long long announced = 0;
    const char* end = length.data() + length.size();
    if (std::from_chars(length.data(), end, announced).ptr == end && announced > 0) {
      if (status < 400 && announced > limit_) {
        tooLarge = true;  // refused before any of it is read
        return false;
      }
      const unsigned long long most = status < 400 ? kReserve : errorLimit_;
      res_.body.reserve(static_cast<size_t>(std::min(announced, most)));
    }
    return true;
  }
  bool Write(const char* data, size_t size) override {
    // An error body is bounded below, by the transport.
    if (res_.status < 400 && size > limit_ - std::min(limit_, res_.body.size())) {
      tooLarge = true;
      return false;
    }
    res_.body.append(data, size);
    return true;
  }
  void ErrorBodyCut() override { res_.cut = true; }

  bool tooLarge = false;

 private:
  HttpResponse& res_;
  size_t limit_;
  size_t errorLimit_;
};

template <class J>
Result<std::string> EncodeJsonBody(const J& v) {
  auto text = jsonfmt::CompactChecked(v);
  if (!text) return Fail("序列化请求数据失败: " + text.error().message);
  return text;
}

}  // namespace

std::string FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (text::EqualsIgnoreCase(k, name)) return v;
  }
  return {};
}

void HttpRequest::SetHeader(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return text::EqualsIgnoreCase(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

Client::Client(const config::Config& cfg, const Env& env, std::string userAgent) {
  // Which of the record and the environment wins is the settings' rule.
  const config::Settings settings = config::Resolve(cfg, {}, env);
  Proxy = settings.proxy.value;
  if (Proxy.empty()) {
    std::string privateHost = env.Get("KEL_PRIVATE_HOST");
    if (privateHost.empty()) privateHost = kPrivateNetworkHost;
    if (cfg.host.find(privateHost) != std::string::npos) Proxy = kPrivateNetworkProxy;
  }
  ApiKey = settings.apiKey.value;
  Host = settings.host.value;
  while (!Host.empty() && Host.back() == '/') Host.pop_back();
  Token = settings.token.value;
  transport_ = std::make_unique<Transport>(!Proxy.empty() && ProxyParses(Proxy) ? Proxy : "",
                                           std::move(userAgent));
}

// Defined here because the unique_ptr can delete a Transport only where that type is complete.
Client::~Client() = default;

void Client::SetTrace(Trace* trace) {
  trace_ = trace;
  transport_->trace = trace;
  if (!trace) return;
  trace->AddSecret(Token);
  trace->AddSecret(ApiKey);
  if (!ApiKey.empty()) trace->AddSecret(Base64(ApiKey + ":"));
  for (const auto& s : secrets_) trace->AddSecret(s);
}

void Client::NoteSecret(std::string_view value) {
  if (value.empty()) return;
  secrets_.emplace_back(value);
  if (trace_) trace_->AddSecret(value);
}

void Client::Authorize(HttpRequest& req) const {
  if (!ApiKey.empty()) req.SetHeader("Authorization", "Basic " + Base64(ApiKey + ":"));
  if (!Token.empty()) {
    req.SetHeader("kb_token", Token);
    std::string cookie = req.Header("Cookie");
    std::string pair = "kb_token=" + Token;
    // The token travels as a header and as a cookie. Existing cookies are kept: "a=1" becomes
    // "a=1; kb_token=T". Running this twice on one request would add the pair twice.
    req.SetHeader("Cookie", cookie.empty() ? pair : cookie + "; " + pair);
  }
}

Result<HttpRequest> Client::NewRequest(std::string_view method, std::string_view pathOrUrl,
                                       std::optional<std::string> body, NamedBy namedBy) {
  bool full = pathOrUrl.starts_with("http://") || pathOrUrl.starts_with("https://");
  std::string url = EscapeTarget(full ? std::string(pathOrUrl) : Host + std::string(pathOrUrl));
  UrlPtr u(curl_url());
  if (!u) return Fail("parse \"" + RedactUrl(url) + "\": out of memory");
  // Parsing serves to reject a malformed address early; the handle is then discarded and the
  // escaped string is what gets sent.
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return Fail("parse \"" + RedactUrl(url) + "\": " + curl_url_strerror(rc));
  }
  // A line break in a credential would end its header early and start
  // another one of the sender's choosing.
  if (HasHeaderBreak(Token)) return Fail(kBadTokenText);
  if (HasHeaderBreak(ApiKey)) return Fail(kBadApiKeyText);
  HttpRequest req;
  req.method = std::string(method);
  req.url = std::move(url);
  req.body = std::move(body);
  // A full address that the user did not name, such as a link taken from a reply, gets the stored
  // credentials only if it lies on Host's origin.
  if (namedBy == NamedBy::kUser || Origin(req.url) == Origin(Host)) Authorize(req);
  return req;
}

Query::Query(std::initializer_list<value_type> entries, bool buildOrder)
    : inBuildOrder(buildOrder) {
  // Going through operator[] means that a repeated key keeps its first position and takes its last
  // value.
  for (const auto& [k, v] : entries) (*this)[k] = v;
}

std::string& Query::operator[](const std::string& key) {
  for (auto& e : entries_) {
    if (e.first == key) return e.second;
  }
  // The returned reference points into the vector, so adding another key can invalidate it.
  return entries_.emplace_back(key, std::string()).second;
}

Query::const_iterator Query::find(const std::string& key) const {
  return std::find_if(begin(), end(), [&](const value_type& e) { return e.first == key; });
}

std::vector<Query::value_type> Query::Sent() const {
  std::vector<value_type> out = entries_;
  // Sorts the copy, not entries_: keys added as b, a are sent as a, b, or as b, a when
  // inBuildOrder is set.
  if (!inBuildOrder) {
    std::stable_sort(out.begin(), out.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
  }
  return out;
}

Result<int> Client::SendStreaming(const HttpRequest& req, BodySink& sink) {
  return SendWithin(req, sink, std::nullopt);
}

Result<int> Client::SendWithin(const HttpRequest& req, BodySink& outer,
                               std::optional<Deadline> until) {
  // The request's own deadline, the caller's and the call limit, whichever
  // ends first.
  std::optional<Deadline> deadline = req.deadline;
  auto earliest = [&deadline](Deadline d) { deadline = deadline ? std::min(*deadline, d) : d; };
  if (until) earliest(*until);
  std::optional<StoppableSink> stoppable;
  if (limit) {
    earliest(limit->until);
    stoppable.emplace(outer, limit->stop);
  }
  BodySink& sink = stoppable ? static_cast<BodySink&>(*stoppable) : outer;
  const std::string origin = Origin(req.url);
  HttpRequest cur = req;
  for (int redirects = 0;; ++redirects) {
    std::optional<long> left;
    if (deadline) {
      // Rounded up: a transfer cut by this limit ends at the deadline or
      // after it, never a fraction of a millisecond before, so a caller can
      // tell a cut at its deadline from any other failure.
      left = static_cast<long>(
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now())
              .count());
    }
    RedirectSink hop(sink);
    if (auto st = transport_->Perform(cur, left, hop); !st) {
      lastFailure_ = FailureKind::Connection;
      return std::unexpected(st.error());
    }
    if (!hop.location()) return hop.status();
    std::string op = MethodOp(cur.method) + " \"" + RedactUrl(cur.url) + "\": ";
    if (redirects == kMaxRedirects) return Fail(op + "stopped after 10 redirects");
    auto next = Resolve(cur.url, *hop.location());
    if (!next) return Fail(op + "failed to parse Location header \"" + *hop.location() + "\"");
    // As browsers do: 301/302/303 go on without the body, anything but
    // GET/HEAD as a GET; 307/308 repeat the request as it was.
    int status = hop.status();
    const bool keepsBody = status == 307 || status == 308;
    // A body (a login's key or password digest among them) goes only to the
    // origin it was addressed to.
    if (keepsBody && cur.body && Origin(*next) != Origin(cur.url)) {
      return Fail(op + "refusing to resend the request body to another origin \"" +
                  RedactUrl(*next) + "\"");
    }
    if (!keepsBody) {
      if (cur.method != "GET" && cur.method != "HEAD") cur.method = "GET";
      cur.body.reset();
      std::erase_if(cur.headers,
                    [](const auto& h) { return text::EqualsIgnoreCase(h.first, "Content-Type"); });
    }
    cur.url = *next;
    // Credentials go only to the origin the caller addressed.
    std::erase_if(cur.headers, [](const auto& h) { return IsCredential(h.first); });
    if (Origin(cur.url) == origin) {
      for (const auto& h : req.headers) {
        if (IsCredential(h.first)) cur.headers.push_back(h);
      }
    }
  }
}

bool Client::LastTimedOut() const { return transport_->timedOut(); }

void Client::SetStallLimit(std::chrono::milliseconds limit, MonotonicClock now) {
  transport_->SetStallLimit(limit, std::move(now));
}

void Client::SetReplyLimits(const ReplyLimits& limits) {
  replyLimits_ = limits;
  transport_->SetErrorBodyLimit(limits.errorBody);
}

Deadline Client::ReplyDeadline() const {
  return std::chrono::steady_clock::now() + replyLimits_.timeout;
}

Result<HttpResponse> Client::Send(const HttpRequest& req) {
  HttpResponse res;
  CollectSink sink(res, replyLimits_);
  auto st = SendWithin(req, sink, ReplyDeadline());
  if (sink.tooLarge) {
    return Fail(MethodOp(req.method) + " \"" + RedactUrl(req.url) + "\": reply larger than " +
                SizeText(replyLimits_.body));
  }
  if (!st) return std::unexpected(st.error());
  res.status = *st;
  return res;
}

std::string SizeText(size_t bytes) {
  if (bytes > 0 && bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes > 0 && bytes % (size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string ErrorBodyCutNote(size_t limit) {
  return "… (reply larger than " + SizeText(limit) + ", the rest not read)";
}

Reply Client::Do(const HttpRequest& req) {
  auto res = Send(req);
  if (!res) return Reply{std::nullopt, res.error()};
  if (res->status == 401) lastFailure_ = FailureKind::SessionExpired;
  if (res->status == 404) lastFailure_ = FailureKind::NotFound;
  return InterpretReply(std::move(*res));
}

Reply Client::Request(std::string_view method, std::string_view path, const Body& body,
                      const Query& query, std::optional<Deadline> deadline) {
  std::optional<std::string> bytes;
  const char* contentType = nullptr;
  constexpr const char* kJson = "application/json";
  if (const auto* raw = std::get_if<RawBody>(&body)) {
    bytes = raw->bytes;
    if (!raw->contentType.empty()) contentType = raw->contentType.c_str();
  } else if (const auto* form = std::get_if<FormValues>(&body)) {
    bytes = EncodeForm(*form);
    contentType = "application/x-www-form-urlencoded";
  } else if (const auto* text = std::get_if<JsonText>(&body)) {
    bytes = text->text;
    contentType = kJson;
  } else if (const auto* j = std::get_if<Json>(&body)) {
    auto enc = EncodeJsonBody(*j);
    if (!enc) return Reply{std::nullopt, enc.error()};
    bytes = std::move(*enc);
    contentType = kJson;
  } else if (const auto* oj = std::get_if<OrderedJson>(&body)) {
    auto enc = EncodeJsonBody(*oj);
    if (!enc) return Reply{std::nullopt, enc.error()};
    bytes = std::move(*enc);
    contentType = kJson;
  }
  auto req = NewRequest(method, AppendQuery(std::string(path), query), std::move(bytes));
  if (!req) return Reply{std::nullopt, req.error()};
  if (contentType) req->SetHeader("Content-Type", contentType);
  req->deadline = deadline;
  return Do(*req);
}

Result<std::string> RequestData(Client& c, std::string_view method, std::string_view path,
                                const Body& body, const Query& query) {
  Reply r = c.Request(method, path, body, query);
  if (!r.ok()) return std::unexpected(*r.error);
  // A success without a response gives an empty string, which decoders such as ObjectList take as
  // no data.
  return r.response ? r.response->data : std::string();
}

}  // namespace kelbar::client

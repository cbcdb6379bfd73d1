#include "client/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "client/trace.h"
#include "client/transfer_loop.h"
#include "util/text.h"

namespace kelbar::client {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ShareDeleter {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SharePtr = std::unique_ptr<CURLSH, ShareDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

void GlobalInit() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// Collects the reply headers and hands the body to the sink, calling Begin
// once with the final status before the first body byte (or at the end).
struct Exchange {
  CURL* easy = nullptr;
  BodySink* sink = nullptr;
  Headers headers;
  bool begun = false;
  bool wanted = true;
  int status = 0;
  // Bodies not wanted whole: an error reply's is passed on up to the
  // limit, a skipped one read up to it; then the transfer ends on purpose.
  size_t errorBodyLimit = 0;
  size_t bounded = 0;  // bytes of such a body so far
  bool endedAtLimit = false;
  // Stall watch: the bytes moved (both ways) when last seen to change.
  const MonotonicClock* now = nullptr;
  std::chrono::milliseconds stallLimit{0};
  std::int64_t moved = 0;
  std::chrono::steady_clock::time_point movedAt;
  bool stalled = false;

  void BeginOnce() {
    if (begun) return;
    begun = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    wanted = sink->Begin(status, headers);
  }

  // How much of a body that is skipped or an error reply's may pass now:
  // the rest of `size` is not read, and the transfer ends there.
  size_t BoundedPart(size_t size) {
    if (wanted && status < 400) return size;
    const size_t room = errorBodyLimit - std::min(errorBodyLimit, bounded);
    if (size <= room) {
      bounded += size;
      return size;
    }
    bounded = errorBodyLimit;
    endedAtLimit = true;
    return room;
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      ex->headers.clear();  // a new reply (after 1xx or a proxy's CONNECT reply)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      ex->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * n;
  }

  // libcurl calls this often while bytes flow and about once a second while
  // they do not, so a stall is noticed within a second of the limit.
  bool Stalled(std::int64_t total) {
    auto t = (*now)();
    if (total != moved) {
      moved = total;
      movedAt = t;
      return false;
    }
    stalled = stallLimit.count() > 0 && t - movedAt >= stallLimit;
    return stalled;
  }

  static int OnProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t,
                        curl_off_t ulnow) {
    auto* ex = static_cast<Exchange*>(self);
    if (ex->Stalled(static_cast<std::int64_t>(dlnow) + static_cast<std::int64_t>(ulnow))) return 1;
    return ex->sink->Progress(static_cast<std::int64_t>(dlnow), static_cast<std::int64_t>(dltotal))
               ? 0
               : 1;
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    ex->BeginOnce();
    const size_t part = ex->BoundedPart(size * n);
    // A skipped body is read so the connection stays usable, up to the
    // limit: an endless one would hold the run for ever.
    if (ex->wanted && part > 0 && !ex->sink->Write(data, part)) {
      ex->endedAtLimit = false;  // the sink's own refusal, a failure as ever
      return 0;
    }
    if (!ex->endedAtLimit) return size * n;
    if (ex->wanted) ex->sink->ErrorBodyCut();
    return 0;  // ends the transfer; Perform reports the reply, not a failure
  }
};

}  // namespace

std::string MethodOp(std::string_view method) {
  std::string op;
  for (size_t i = 0; i < method.size(); ++i) {
    auto c = static_cast<unsigned char>(method[i]);
    op += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return op;
}

struct Transport::Shared {
  SharePtr share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[data].unlock();
  }
};

// An easy handle and the multi handle it is run in, which keeps its
// connections alive from one request to the next. The multi handle goes
// last.
struct Transport::Handle {
  MultiPtr multi;
  EasyPtr easy;
  char error[CURL_ERROR_SIZE] = {};
};

namespace {

// How often a transfer that nothing moves asks its sink whether to go on
// (the progress callback): libcurl's own loop asks only once a second, and
// Ctrl-C would wait for that.
constexpr int kStopPollMs = 100;

// Runs the transfer of e in m until it ends: its result. In a fiber of a
// transfer loop it runs in the loop's multi handle instead, beside the
// loop's other transfers.
CURLcode RunTransfer(CURLM* m, CURL* e) {
  if (TransferLoop* loop = TransferLoop::Current()) return loop->Perform(e);
  if (m == nullptr || curl_multi_add_handle(m, e) != CURLM_OK) return curl_easy_perform(e);
  CURLcode rc = CURLE_FAILED_INIT;
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        rc = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (curl_multi_poll(m, nullptr, 0, kStopPollMs, nullptr) != CURLM_OK) break;
  }
  curl_multi_remove_handle(m, e);
  return rc;
}

}  // namespace

Transport::Transport(std::string proxy, std::string userAgent)
    : proxy_(std::move(proxy)),
      userAgent_(std::move(userAgent)),
      now_([] { return std::chrono::steady_clock::now(); }) {
  GlobalInit();
  shared_ = std::make_unique<Shared>();
  shared_->share.reset(curl_share_init());
  if (CURLSH* s = shared_->share.get()) {
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Shared::Lock);
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
    curl_share_setopt(s, CURLSHOPT_USERDATA, shared_.get());
    // Name lookups and TLS sessions are shared, connections are not: libcurl
    // does not support one connection cache used by transfers on several
    // threads at once. Each pooled handle keeps its own connections alive
    // instead, which a run that sends one request after another (one handle
    // taken again and again) cannot tell apart.
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

Transport::~Transport() {
  idle_.clear();  // easy handles leave the share before it goes
  shared_.reset();
}

void Transport::SetStallLimit(std::chrono::milliseconds limit, MonotonicClock now) {
  stallLimit_ = limit;
  if (now) now_ = std::move(now);
}

std::unique_ptr<Transport::Handle> Transport::Acquire() {
  {
    std::lock_guard lock(poolMu_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  auto h = std::make_unique<Handle>();
  h->multi.reset(curl_multi_init());
  if (h->multi) curl_multi_setopt(h->multi.get(), CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  h->easy.reset(curl_easy_init());
  CURL* e = h->easy.get();
  if (!e) return h;
  if (shared_->share) curl_easy_setopt(e, CURLOPT_SHARE, shared_->share.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h->error);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, kMaxIdleConnections);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleSeconds);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent_.c_str());
  // An explicit proxy (or "" for none) keeps libcurl away from the proxy
  // variables of the environment; an empty no-proxy list keeps no_proxy out.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy_.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Exchange::OnProgress);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  return h;
}

void Transport::Release(std::unique_ptr<Handle> h) {
  std::lock_guard lock(poolMu_);
  idle_.push_back(std::move(h));
}

Status Transport::Perform(const HttpRequest& req, std::optional<long> timeoutMs, BodySink& sink) {
  std::string op = MethodOp(req.method) + " \"" + RedactUrl(req.url) + "\": ";
  auto h = Acquire();
  CURL* e = h->easy.get();
  if (!e) return Fail(op + "cannot create an HTTP handle");
  h->error[0] = '\0';

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  // 0 is no bound at all; a deadline already past still gets one (1 ms).
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs ? std::max(*timeoutMs, 1L) : 0L);
  // A write on a connection of its own, closed afterwards: libcurl resends
  // a request whose reused connection died before the reply, which must
  // never happen to a write. A fresh connection is never retried.
  const bool write = req.method != "GET" && req.method != "HEAD";
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, write ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, write ? 1L : 0L);
  // Method and body: reset what an earlier request on this handle set.
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
  bool hasBody =
      req.body.has_value() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    // POSTFIELDS keeps a pointer: it must point into req, which outlives the
    // transfer.
    static const char kEmpty[] = "";
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(req.body ? req.body->size() : 0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body ? req.body->data() : kEmpty);
  }
  if ((hasBody && req.method != "POST") ||
      (req.method != "GET" && req.method != "HEAD" && req.method != "POST")) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  // Headers exactly as built: a body never gets libcurl's own form
  // Content-Type, and no "Expect: 100-continue" round trip.
  SlistPtr list;
  bool hasType = false;
  for (const auto& [name, value] : req.headers) {
    if (text::EqualsIgnoreCase(name, "Content-Type")) hasType = true;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return Fail(op + "out of memory");
    (void)list.release();
    list.reset(next);
  }
  for (const char* extra : {"Expect:", "Content-Type:"}) {
    if (std::string_view(extra) == "Content-Type:" && hasType) continue;
    curl_slist* next = curl_slist_append(list.get(), extra);
    if (!next) return Fail(op + "out of memory");
    (void)list.release();
    list.reset(next);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

  Exchange ex;
  ex.easy = e;
  ex.sink = &sink;
  ex.now = &now_;
  ex.stallLimit = stallLimit_;
  ex.movedAt = now_();
  ex.errorBodyLimit = errorBodyLimit_;
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &ex);
  TraceRun traced(trace, e, req);  // nothing without a trace
  CURLcode rc = RunTransfer(h->multi.get(), e);
  // A body cut at the error-body limit: the reply itself came.
  if (rc == CURLE_WRITE_ERROR && ex.endedAtLimit) rc = CURLE_OK;
  timedOut_ = rc == CURLE_OPERATION_TIMEDOUT;
  traced.Finish(rc == CURLE_OK ? "" : (h->error[0] ? h->error : curl_easy_strerror(rc)));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(e, CURLOPT_MIMEPOST, nullptr);
  std::string detail = h->error[0] ? h->error : curl_easy_strerror(rc);
  if (ex.stalled) {
    detail = "transfer stalled: no data for " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stallLimit_).count()) +
             " seconds";
  }
  Release(std::move(h));
  if (rc != CURLE_OK) return Fail(op + detail);
  ex.BeginOnce();  // a reply without a body still reports its status
  return {};
}

}  // namespace kelbar::client

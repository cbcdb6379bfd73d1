/*
 * Runs an httplib server on a thread of its own and sends requests of six registered methods
 * through one handler. The handler records the request and picks its reply under a mutex, then
 * lets go of the mutex before it runs the test's hook, waits for another request or sends
 * anything, so slow replies don't hold up other connections. Tests register stubs and read the
 * records under the same mutex. Destruction stops and joins the server first, and then turns
 * leftovers into test failures.
 */
#include "support/stub_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelbar::testing {

// The first match wins. An absent header and one sent empty both give "", so use HasHeader to tell
// them apart.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

StubReply Envelope(const nlohmann::json& data) {
  nlohmann::json env = {{"code", 0}, {"data", data}, {"msg", "success"}, {"status", 0}};
  return StubReply{.body = env.dump()};
}

// The status goes into the JSON only: EnvelopeError(500, 7, "x") is still sent as HTTP 200 unless
// the caller also sets the reply's own status.
StubReply EnvelopeError(int status, int code, const std::string& msg) {
  nlohmann::json env = {{"code", code}, {"msg", msg}, {"status", status}};
  return StubReply{.body = env.dump()};
}

StubReply Optional(StubReply reply) {
  reply.optional = true;
  return reply;
}

namespace {

// Without a "?" find gives npos, and substr then keeps the whole target.
std::string RawPath(const std::string& target) { return target.substr(0, target.find('?')); }

RecordedRequest Record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.rawTarget = req.target;
  auto q = req.target.find('?');
  if (q != std::string::npos) r.rawQuery = req.target.substr(q + 1);
  for (const auto& [k, v] : req.params) r.query.emplace(k, v);  // first value wins
  r.body = req.body;
  for (const auto& [name, part] : req.files) {
    r.parts.push_back({part.name, part.filename, part.content_type, part.content});
  }
  for (const auto& [k, v] : req.headers) {
    // httplib adds these for its own bookkeeping; they were never sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
      continue;
    }
    r.headers.emplace_back(k, v);
  }
  return r;
}

void Answer(const StubReply& reply, httplib::Response& res) {
  if (reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  if (reply.announcedLength > 0) {
    // Announce the full length, send what we have, then fail the provider so
    // the server drops the connection mid-body.
    std::string part = reply.body;
    // httplib calls the provider after Answer has returned, when the reply is gone, so the lambda
    // owns copies. The copied shared_ptr still points at the test's own flag.
    auto hold = reply.hold;
    res.set_content_provider(reply.announcedLength, reply.contentType,
                             [part, hold](size_t offset, size_t, httplib::DataSink& sink) {
                               // With body "abc" and announcedLength 10 the first call sends 3
                               // bytes; the second comes with offset 3, stalls while hold is
                               // false, and fails. An empty body goes straight to the stall, which
                               // ends after 6000 x 10 ms, about a minute.
                               if (offset == 0 && !part.empty()) {
                                 sink.write(part.data(), part.size());
                                 return true;
                               }
                               // Stalled until the test lets go (the bound only
                               // keeps a broken client from hanging the suite).
                               for (int i = 0; hold && !*hold && i < 6000; ++i) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               }
                               return false;
                             });
    return;
  }
  res.set_content(reply.body, reply.contentType);
}

}  // namespace

// mu guards stubs, requests, unmatched and arrival, which server threads and the test both touch.
struct StubServer::Impl {
  struct Stub {
    std::string method;
    std::string path;
    std::vector<StubReply> replies;
    size_t used = 0;  // requests answered; replies from this index on were never sent

    bool AllUsed() const { return used >= replies.size(); }
    // Whether a reply that is not optional was never sent.
    bool MissesRequiredReply() const {
      // used may have grown past the end, as the last reply repeats; the loop is then empty and
      // nothing is missing.
      for (size_t i = used; i < replies.size(); ++i) {
        if (!replies[i].optional) return true;
      }
      return false;
    }
    std::string Name() const { return method + " " + path; }
  };

  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  std::vector<Stub> stubs;
  std::vector<RecordedRequest> requests;
  std::vector<RecordedRequest> unmatched;
  std::function<void(const RecordedRequest&, size_t)> arrival;
  std::condition_variable arrived;  // a request was recorded

  // Waits, 10 s at most, until a request "METHOD path" has been recorded.
  bool Arrived(const std::string& what) {
    std::unique_lock lock(mu);
    // The predicate is checked before the first wait, so a request recorded earlier counts at
    // once. Waiting releases mu, which lets Handle record the awaited request.
    return arrived.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& r : requests) {
        if (r.method + " " + r.path == what) return true;
      }
      return false;
    });
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec = Record(req);
    std::string rawPath = RawPath(req.target);
    std::optional<StubReply> reply;
    std::function<void(const RecordedRequest&, size_t)> hook;
    size_t recorded = 0;
    {
      std::lock_guard lock(mu);
      requests.push_back(rec);
      recorded = requests.size();
      // Copied so that it can run without mu, even if OnArrival replaces it meanwhile.
      hook = arrival;
      arrived.notify_all();
      auto take = [&](Stub& s) {
        // With two replies, successive requests get index 0, 1, 1, 1. This needs a non-empty list,
        // or size() - 1 would wrap around; OnSequence sees to that.
        size_t i = std::min(s.used, s.replies.size() - 1);
        reply = s.replies[i];
        ++s.used;
      };
      // Exact targets go first in a pass of their own, so for "/a?x=1" a stub of that target beats
      // one of "/a" whichever was registered first.
      for (auto& s : stubs) {
        if (s.method == req.method && s.path == req.target) {
          take(s);
          break;
        }
      }
      for (auto& s : stubs) {
        if (reply) break;
        // Either spelling of the path will do: a request for "/a%20b" finds a stub "/a%20b" or "/a
        // b".
        if (s.method == req.method && (s.path == rawPath || s.path == req.path)) take(s);
      }
      if (!reply) unmatched.push_back(rec);
    }
    if (hook) hook(rec, recorded);
    // Arrived locks mu itself, so this must stay outside the block above. The reply already counts
    // as used, so a 598 is not reported as an unused stub too.
    if (reply && !reply->after.empty() && !Arrived(reply->after)) {
      res.status = 598;
      res.set_content("held reply never released by " + reply->after, "text/plain");
      return;
    }
    if (!reply) {
      res.status = 599;
      res.set_content("no stub for " + req.method + " " + rawPath, "text/plain");
      return;
    }
    Answer(*reply, res);
  }
};

StubServer::StubServer() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->Handle(req, res);
  };
  auto& s = impl_->server;
  // Headers and body leave in separate writes; with Nagle's algorithm the
  // body waits for the client's delayed acknowledgement of the headers,
  // about 40 ms on every reply after the first on a kept-alive connection.
  s.set_tcp_nodelay(true);
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Delete(".*", handler);
  s.Patch(".*", handler);
  s.Options(".*", handler);
  // Binding before the thread starts makes the port known to Url() as soon as the constructor
  // returns.
  impl_->port = s.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    ADD_FAILURE() << "StubServer: cannot bind a port on 127.0.0.1";
    return;
  }
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() only reaches a server whose accept loop is running; wait for it,
  // so that a server destroyed right away still shuts down.
  for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

StubServer::~StubServer() {
  impl_->server.stop();
  // After a failed bind no thread was started. Once joined, no handler runs any more, so the lists
  // below are read without mu.
  if (impl_->thread.joinable()) impl_->thread.join();
  for (const auto& s : impl_->stubs) {
    if (!s.MissesRequiredReply()) continue;
    if (s.used == 0) {
      ADD_FAILURE() << "StubServer: unused stub " << s.Name();
    } else {
      ADD_FAILURE() << "StubServer: unused stub " << s.Name() << " (" << s.used << " of "
                    << s.replies.size() << " replies used)";
    }
  }
  // Only unmatched requests are excused here; unused stubs have already been reported above.
  if (allowUnmatched_) return;
  for (const auto& r : impl_->unmatched) {
    ADD_FAILURE() << "StubServer: unmatched request " << r.method << " " << r.rawTarget;
  }
}

std::string StubServer::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int StubServer::Port() const { return impl_->port; }

void StubServer::On(const std::string& method, const std::string& path, StubReply reply) {
  OnSequence(method, path, {std::move(reply)});
}

void StubServer::OnSequence(const std::string& method, const std::string& path,
                            std::vector<StubReply> replies) {
  // An empty list becomes one default reply, a 200 with an empty body, so that Handle has
  // something to pick.
  if (replies.empty()) replies.push_back(StubReply{});
  std::lock_guard lock(impl_->mu);
  for (auto& s : impl_->stubs) {
    if (s.method == method && s.path == path) {
      s.replies = std::move(replies);
      // The new replies start from the first again, and requests answered by the old ones don't
      // count as using them.
      s.used = 0;
      return;
    }
  }
  impl_->stubs.push_back(Impl::Stub{method, path, std::move(replies), 0});
}

void StubServer::OnArrival(std::function<void(const RecordedRequest&, size_t)> hook) {
  std::lock_guard lock(impl_->mu);
  impl_->arrival = std::move(hook);
}

std::vector<RecordedRequest> StubServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<RecordedRequest> StubServer::Unmatched() const {
  std::lock_guard lock(impl_->mu);
  return impl_->unmatched;
}

std::vector<std::string> StubServer::Unused() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& s : impl_->stubs) {
    // A stub is listed once however many of its replies are left: two replies and one request
    // still list it.
    if (!s.AllUsed()) out.push_back(s.Name());
  }
  return out;
}

// Replies held by `after` look in the same list, so an arrival cleared here no longer releases
// them.
void StubServer::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  // Unmatched requests stay: they still fail the test.
  impl_->requests.clear();
}

}  // namespace kelbar::testing

// What the transport never does on its own: resend a write, cut a transfer
// that still moves, or hand the session to an address a server named on
// another origin.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "client/client.h"
#include "support/raw_server.h"
#include "support/credentials.h"
#include "support/stub_server.h"

namespace kelbar::client::limits_test {
namespace {

using namespace std::chrono_literals;
using testing::Envelope;
using testing::RawRequest;
using testing::RawServer;
using testing::StubReply;
using testing::StubServer;

using testing::Credentialed;

// A server that reads each write and closes its connection without a reply,
// as a server restarting or dropping idle connections may; GETs are
// answered and their connections kept open.
TEST(ClientWrites, AreNeverSentTwice) {
  const std::pair<const char*, const char*> methods[] = {
      {"POST", "Post"}, {"PUT", "Put"}, {"DELETE", "Delete"}, {"PATCH", "Patch"}};
  for (const auto& [method, op] : methods) {
    SCOPED_TRACE(method);
    RawServer server([](const RawRequest& r) -> std::optional<std::string> {
      if (r.method != "GET") return std::nullopt;
      return RawServer::Json(R"({"status":0,"data":1})");
    });
    Client c(Credentialed(server.Url()), MapEnv());
    ASSERT_TRUE(c.Request("GET", "/a").ok());
    Reply w = c.Request(method, "/w", Json{{"n", 1}});
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error->message,
              std::string(op) + " \"" + server.Url() + "/w\": Empty reply from server");
    ASSERT_TRUE(c.Request("GET", "/b").ok());
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].method, method);
    EXPECT_EQ(reqs[1].body, R"({"n":1})");
    // The write had a connection of its own; GETs still share theirs.
    EXPECT_EQ(reqs[1].onConnection, 1);
    EXPECT_NE(reqs[1].connection, reqs[0].connection);
    EXPECT_EQ(reqs[2].connection, reqs[0].connection);
  }
}

// A write that the server answers works as ever, one after another.
TEST(ClientWrites, AnsweredWritesSucceed) {
  RawServer server(
      [](const RawRequest&) { return RawServer::Json(R"({"status":0,"data":"ok"})"); });
  Client c(Credentialed(server.Url()), MapEnv());
  for (int i = 0; i < 3; ++i) {
    Reply r = c.Request("POST", "/w", Json{{"i", i}});
    ASSERT_TRUE(r.ok()) << r.error->message;
    EXPECT_EQ(r.response->data, R"("ok")");
  }
  EXPECT_EQ(server.Requests().size(), 3u);
}

// Notes when the reply began; the body is dropped.
class StartSink final : public BodySink {
 public:
  bool Begin(int, const Headers&) override { return started = true; }
  bool Write(const char*, size_t) override { return true; }
  bool started = false;
};

// A transfer stalls mid-body: the rest of its announced body never comes.
// Once the reply began, the clock moves 50 s each time it is read, so the
// stall limit passes within a few readings.
TEST(ClientStall, NoBytesForTheLimitFails) {
  StubServer s;
  auto hold = std::make_shared<std::atomic<bool>>(false);
  s.On("GET", "/slow", StubReply{.body = "part", .announcedLength = 1000, .hold = hold});
  Client c(Credentialed(s.Url()), MapEnv());
  StartSink sink;
  std::chrono::steady_clock::time_point now;
  c.SetStallLimit(120s, [&] { return sink.started ? now += 50s : now; });
  auto req = c.NewRequest("GET", "/slow");
  ASSERT_TRUE(req);
  auto res = c.SendStreaming(*req, sink);
  *hold = true;
  ASSERT_FALSE(res);
  EXPECT_TRUE(sink.started);
  EXPECT_EQ(res.error().message,
            "Get \"" + s.Url() + "/slow\": transfer stalled: no data for 120 seconds");
}

// Records the body and moves the clock 30 s with every piece of it: the
// transfer as a whole takes far longer than the stall limit, but never
// stalls.
class SlowSink final : public BodySink {
 public:
  explicit SlowSink(std::chrono::steady_clock::time_point& now) : now_(now) {}
  bool Begin(int, const Headers&) override { return true; }
  bool Write(const char* data, size_t size) override {
    now_ += 30s;
    body.append(data, size);
    return true;
  }
  std::string body;

 private:
  std::chrono::steady_clock::time_point& now_;
};

TEST(ClientStall, ATransferThatMovesIsNeverCut) {
  StubServer s;
  const std::string big(3 << 20, 'b');
  s.On("GET", "/big", StubReply{.body = big, .contentType = "application/octet-stream"});
  Client c(Credentialed(s.Url()), MapEnv());
  std::chrono::steady_clock::time_point now;
  c.SetStallLimit(120s, [&now] { return now; });
  auto req = c.NewRequest("GET", "/big");
  ASSERT_TRUE(req);
  SlowSink sink(now);
  auto status = c.SendStreaming(*req, sink);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(sink.body, big);
  EXPECT_GT(now - std::chrono::steady_clock::time_point{}, 600s);
}

// A caller's deadline bounds the whole exchange, here one that would
// otherwise wait for the stalled body.
TEST(ClientStall, ACallersDeadlineEndsTheRequest) {
  StubServer s;
  auto hold = std::make_shared<std::atomic<bool>>(false);
  s.On("GET", "/slow", StubReply{.body = "part", .announcedLength = 1000, .hold = hold});
  Client c(Credentialed(s.Url()), MapEnv());
  Reply r = c.Request("GET", "/slow", {}, {}, std::chrono::steady_clock::now() + 100ms);
  *hold = true;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error->message.starts_with("Get \"" + s.Url() + "/slow\": Operation timed out"))
      << r.error->message;
}

// Full addresses and their credentials: what the user typed keeps them
// anywhere; what a server named keeps them on the platform's origin only.
TEST(ClientNamedAddress, CredentialsOnlyToThePlatformForServerNamedAddresses) {
  StubServer home, other;
  struct Case {
    const char* name;
    std::string url;
    NamedBy namedBy;
    bool credentials;
  };
  const Case cases[] = {
      {"server-named, platform origin", home.Url() + "/file", NamedBy::kServer, true},
      {"server-named, platform path", "/file", NamedBy::kServer, true},
      {"server-named, other port", other.Url() + "/file", NamedBy::kServer, false},
      {"server-named, other host", "http://localhost:" + std::to_string(home.Port()) + "/file",
       NamedBy::kServer, false},
      {"server-named, other scheme", "https://127.0.0.1:" + std::to_string(home.Port()) + "/f",
       NamedBy::kServer, false},
      {"user-typed, other origin", other.Url() + "/file", NamedBy::kUser, true},
  };
  Client c(Credentialed(home.Url()), MapEnv());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto req = c.NewRequest("GET", tc.url, std::nullopt, tc.namedBy);
    ASSERT_TRUE(req);
    for (const char* h : {"Authorization", "kb_token", "Cookie"}) {
      EXPECT_EQ(!req->Header(h).empty(), tc.credentials) << h;
    }
  }
}

}  // namespace
}  // namespace kelbar::client::limits_test

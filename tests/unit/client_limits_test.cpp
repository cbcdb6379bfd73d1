// What the transport never does on its own: resend a write, cut a transfer
// that still moves, wait for ever on a reply read into memory, hold more of
// one than its limits, leave HTTP for another protocol, or hand the session
// to an address a server named on another origin.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "client/client.h"
#include "client/download.h"
#include "client/download_stream.h"
#include "support/credentials.h"
#include "support/raw_server.h"
#include "support/run_kelbar.h"
#include "support/stream_server.h"
#include "support/stub_server.h"

namespace kelbar::client::limits_test {
namespace {

using namespace std::chrono_literals;
using testing::Envelope;
using testing::RawRequest;
using testing::RawServer;
using testing::StreamServer;
using testing::StubReply;
using testing::StubServer;
using testing::WithinTime;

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

// A caller's deadline that has already passed, or passes this very
// moment, still ends the exchange: it is never taken for "no deadline".
TEST(ClientStall, ADeadlineAlreadyPassedStillEndsTheRequest) {
  for (auto ago : {std::chrono::milliseconds(1000), std::chrono::milliseconds(0)}) {
    SCOPED_TRACE(ago.count());
    StubServer s;
    auto hold = std::make_shared<std::atomic<bool>>(false);
    // Optional: a request cut while connecting never reaches the server.
    s.On("GET", "/slow",
         Optional(StubReply{.body = "part", .announcedLength = 1000, .hold = hold}));
    Client c(Credentialed(s.Url()), MapEnv());
    Reply r = WithinTime(
        [&] { return c.Request("GET", "/slow", {}, {}, std::chrono::steady_clock::now() - ago); },
        [&] { *hold = true; });
    *hold = true;
    ASSERT_FALSE(r.ok());
    // Cut while connecting ("Connection timed out after 1 milliseconds") or
    // after ("Operation timed out after ..."), as the machine's load has it.
    const std::string& m = r.error->message;
    EXPECT_TRUE(m.starts_with("Get \"" + s.Url() + "/slow\": ")) << m;
    EXPECT_NE(m.find(" timed out after "), std::string::npos) << m;
  }
}

// An upload that moves is no stall, even while no byte of the reply has
// come. The server reads the 48 MiB body in 256 KiB pieces and moves the
// client's clock one second with each: the upload takes 192 clock seconds,
// far past the 120 s limit, and bytes go out all the time.
TEST(ClientStall, UploadBytesCountAsMovement) {
  std::atomic<long long> seconds{0};
  const std::string reply = R"({"status":0,"data":"ok"})";
  StreamServer s([&](StreamServer::Conn& conn) {
    while (conn.ReadBody(256 * 1024) > 0) ++seconds;
    conn.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(reply.size()) + "\r\n\r\n" + reply);
  });
  Client c(Credentialed(s.Url()), MapEnv());
  c.SetStallLimit(120s, [&] {
    return std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds.load());
  });
  Reply r = c.Request("POST", "/up", RawBody{std::string(48 << 20, 'u')});
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.response->data, R"("ok")");
  EXPECT_GE(seconds.load(), 192);
}

ReplyLimits SmallLimits() {
  ReplyLimits l;
  l.timeout = 300ms;
  l.body = 4 << 10;
  l.errorBody = 1 << 10;
  return l;
}

// A reply read into memory has an overall time-out, which the stall limit
// does not replace: a server that sends one byte every 20 ms never stalls,
// and still the call ends by the (here 300 ms) limit.
TEST(ClientReplyLimits, AReplyReadIntoMemoryEndsByItsTimeOutWhileItStillMoves) {
  StreamServer s(StreamServer::Trickle(200, R"({"status":0,"data":")", 20ms));
  Client c(Credentialed(s.Url()), MapEnv());
  c.SetReplyLimits(SmallLimits());
  const std::string timedOut = "Get \"" + s.Url() + "/t\": Operation timed out after ";
  Reply r = WithinTime([&] { return c.Request("GET", "/t"); }, [&] { s.Stop(); });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error->message.starts_with(timedOut)) << r.error->message;
  auto req = c.NewRequest("GET", "/t");
  ASSERT_TRUE(req);
  auto sent = WithinTime([&] { return c.Send(*req); }, [&] { s.Stop(); });
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().message.starts_with(timedOut)) << sent.error().message;
  auto raw =
      WithinTime([&] { return DownloadRaw(c, "GET", "/t", std::nullopt, {}); }, [&] { s.Stop(); });
  ASSERT_FALSE(raw);
  EXPECT_TRUE(raw.error().message.starts_with(timedOut)) << raw.error().message;
}

// A transfer to a file keeps only the stall limit: 20 pieces 40 ms apart
// take longer than the 300 ms a reply in memory may, and arrive whole.
TEST(ClientReplyLimits, ATransferToAFileHasNoOverallTimeOut) {
  StreamServer s([](StreamServer::Conn& c) {
    if (!c.Send(StreamServer::ChunkedHead(200, "application/octet-stream"))) return;
    for (int i = 0; i < 20; ++i) {
      if (!c.Send(StreamServer::Chunk("piece" + std::to_string(i % 10))) || !c.Pause(40ms)) return;
    }
    c.Send("0\r\n\r\n");
  });
  Client c(Credentialed(s.Url()), MapEnv());
  c.SetReplyLimits(SmallLimits());
  testing::TempHome home;
  const std::string dest = home.Dir() + "/f.bin";
  auto got = WithinTime([&] { return DownloadToFile(c, s.Url() + "/f", dest); }, [&] { s.Stop(); });
  ASSERT_TRUE(got) << got.error().message;
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "piece" + std::to_string(i % 10);
  EXPECT_EQ(*got, static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(home.ReadFile(dest), expected);
}

// A reply held in memory stops at its limit: an accepted one fails saying
// so, an error reply keeps the first part of its body for its line, also
// when the body never ends. (Servers that never end stop at 64 MiB, so that
// a client without the limits fails here instead of filling the memory.)
TEST(ClientReplyLimits, ABodyPastItsLimitFailsAndAnErrorBodyIsCut) {
  constexpr size_t kBound = 64 << 20;
  struct Case {
    const char* name;
    StreamServer::Handler handler;
    std::string error;  // after "Get "URL/x": " for transport errors, else whole
    bool transport;
  };
  const std::string cutNote = "… (reply larger than 1 KiB, the rest not read)";
  const std::vector<Case> cases = {
      {"a 200 that never ends", StreamServer::Endless(200, 'a', kBound), "reply larger than 4 KiB",
       true},
      {"a 200 one byte past the limit",
       [](StreamServer::Conn& c) {
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 4097\r\n\r\n" + std::string(4097, 'a'));
       },
       "reply larger than 4 KiB", true},
      {"a 200 that announces 1 GiB",
       [](StreamServer::Conn& c) {
         if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n")) return;
         for (size_t sent = 0; sent < kBound && c.Send(std::string(64 << 10, 'a'));) {
           sent += 64 << 10;
         }
       },
       "reply larger than 4 KiB", true},
      {"a 404 that never ends", StreamServer::Endless(404, 'e', kBound),
       "HTTP 404: " + std::string(1024, 'e') + cutNote, false},
      {"a 404 at the limit is whole",
       [](StreamServer::Conn& c) {
         c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'e'));
       },
       "HTTP 404: " + std::string(1024, 'e'), false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    StreamServer s(tc.handler);
    Client c(Credentialed(s.Url()), MapEnv());
    c.SetReplyLimits(SmallLimits());
    Reply r = WithinTime([&] { return c.Request("GET", "/x"); }, [&] { s.Stop(); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->message, tc.transport ? "Get \"" + s.Url() + "/x\": " + tc.error : tc.error);
  }
  // Send gives the cut error reply as it is, marked.
  StreamServer s(StreamServer::Endless(404, 'e', kBound));
  Client c(Credentialed(s.Url()), MapEnv());
  c.SetReplyLimits(SmallLimits());
  auto req = c.NewRequest("GET", "/x");
  ASSERT_TRUE(req);
  auto res = WithinTime([&] { return c.Send(*req); }, [&] { s.Stop(); });
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, std::string(1024, 'e'));
  EXPECT_TRUE(res->cut);
}

// The error body of a download, and a body read only to be dropped (a
// refused error reply, a redirect's), end at the error-body limit, however
// long the server goes on: the download fails with its status, the
// redirect is followed.
TEST(ClientReplyLimits, BodiesNotKeptWholeEndAtTheErrorBodyLimit) {
  StreamServer s([](StreamServer::Conn& c) {
    if (c.Target() == "/final") {
      c.Send(testing::RawServer::Json(R"({"status":0,"data":"there"})"));
      return;
    }
    if (c.Target() == "/moved") {
      if (!c.Send("HTTP/1.1 302 Found\r\nLocation: /final\r\nTransfer-Encoding: chunked\r\n\r\n")) {
        return;
      }
      while (c.Send(StreamServer::Chunk(std::string(64 << 10, 'r')))) {
      }
      return;
    }
    StreamServer::Endless(404, 'e')(c);  // no end at all
  });
  Client c(Credentialed(s.Url()), MapEnv());
  c.SetReplyLimits(SmallLimits());
  testing::TempHome home;
  const std::string dest = home.Dir() + "/f.bin";
  auto file =
      WithinTime([&] { return DownloadToFile(c, s.Url() + "/doc", dest); }, [&] { s.Stop(); });
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "HTTP 404");
  auto binary =
      WithinTime([&] { return DownloadBinary(c, "/dicom", {}, dest); }, [&] { s.Stop(); });
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error().message, "下载失败 (HTTP 404): " + std::string(1024, 'e') +
                                        "… (reply larger than 1 KiB, the rest not read)");
  std::ostringstream out;
  auto streamed = WithinTime([&] { return StreamTo(c, "/doc", out); }, [&] { s.Stop(); });
  EXPECT_EQ(streamed.status, 404);
  EXPECT_EQ(streamed.errorBody, std::string(1024, 'e'));
  EXPECT_TRUE(streamed.errorBodyCut);
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(home.Exists(dest));
  Reply moved = WithinTime([&] { return c.Request("GET", "/moved"); }, [&] { s.Stop(); });
  ASSERT_TRUE(moved.ok()) << moved.error->message;
  EXPECT_EQ(moved.response->data, R"("there")");
}

// Only HTTP and HTTPS are spoken: a redirect to a local file (or any other
// protocol libcurl knows) fails instead of reading it.
TEST(ClientRedirect, ARedirectToAnotherProtocolIsNotFollowed) {
  testing::TempHome home;
  const std::string secret = home.WriteFile("local.txt", "LOCAL-FILE-CONTENT");
  StubServer s;
  s.On("GET", "/r", StubReply{.status = 302, .headers = {{"Location", "file://" + secret}}});
  Client c(Credentialed(s.Url()), MapEnv());
  Reply r = c.Request("GET", "/r");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error->message.starts_with("Get \"file://" + secret + "\": ")) << r.error->message;
  EXPECT_NE(r.error->message.find("Protocol \"file\""), std::string::npos) << r.error->message;
  EXPECT_EQ(r.error->message.find("LOCAL-FILE-CONTENT"), std::string::npos);
  EXPECT_FALSE(r.response.has_value());
  const std::string dest = home.Dir() + "/copy.txt";
  auto file = DownloadToFile(c, s.Url() + "/r", dest);
  ASSERT_FALSE(file);
  EXPECT_FALSE(home.Exists(dest));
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

// Client::Do against a stub server: the 401 rule, the envelope rules and the
// HTTP error texts, and transport failures.
#include <gtest/gtest.h>

#include "client/client.h"
#include "support/stub_server.h"

namespace kelbar::client {
namespace {

using testing::StubReply;
using testing::StubServer;

config::Config ConfigFor(const StubServer& s) {
  config::Config c;
  c.host = s.Url();
  return c;
}

struct ReplyCase {
  const char* name;
  int httpStatus;
  const char* body;
  const char* error;  // "" when the call succeeds
  // Separate from success: a reply can carry both an error and its envelope, as the status 500
  // rows do. When this is false, the four fields below are not compared.
  bool hasEnvelope;
  int status, code;
  const char* msg;
  const char* data;
};

TEST(ClientDo, ReplyRules) {
  // HTTP 401 gives the session text whatever the body. Other HTTP errors take msg, then "HTTP n: "
  // with the error member, then the raw body, passing over empty or wrongly typed members. For
  // HTTP 200, status is judged before code, 0 and 200 both mean success, and a missing number
  // counts as 0, so {"code":7} fails on its code. A body that does not fit the envelope succeeds
  // with status 200 and its text untouched as data; a bare null counts as an envelope with no
  // members.
  const ReplyCase cases[] = {
      {"envelope status 500, empty msg", 200, R"({"status":500,"code":0,"msg":""})",
       "请求失败 (status: 500)", true, 500, 0, "", ""},
      {"envelope status 500 with msg", 200, R"({"status":500,"msg":"参数错误"})", "参数错误", true,
       500, 0, "参数错误", ""},
      {"envelope code 401 with msg", 200, R"({"status":0,"code":401,"msg":"无权访问该模块"})",
       "无权访问该模块", true, 0, 401, "无权访问该模块", ""},
      {"envelope code 7, empty msg", 200, R"({"code":7})", "请求失败 (code: 7)", true, 0, 7, "",
       ""},
      {"status checked before code", 200, R"({"status":3,"code":4})", "请求失败 (status: 3)", true,
       3, 4, "", ""},
      {"status 200 code 0 succeeds", 200, R"({"status":200,"code":0,"msg":"ok","data":{"a":1}})",
       "", true, 200, 0, "ok", R"({"a":1})"},
      {"code 200 succeeds", 200, R"({"code":200,"data":[]})", "", true, 0, 200, "", "[]"},
      {"data kept as received", 200,
       "{\"data\" : [1, 2.50, {\"b\":1,\"a\":\"x\\u0041\"}] ,\"status\":0}", "", true, 0, 0, "",
       "[1, 2.50, {\"b\":1,\"a\":\"x\\u0041\"}]"},
      {"data null kept as null", 200, R"({"status":0,"data":null})", "", true, 0, 0, "", "null"},
      {"member names in any case", 200, R"({"Status":500,"MSG":"大小写"})", "大小写", true, 500, 0,
       "大小写", ""},
      {"plain text body", 200, "hello 世界", "", true, 200, 0, "", "hello 世界"},
      {"empty body", 200, "", "", true, 200, 0, "", ""},
      {"JSON null body", 200, "null", "", true, 0, 0, "", ""},
      {"JSON list body", 200, "[1,2]", "", true, 200, 0, "", "[1,2]"},
      {"status of wrong type", 200, R"({"status":"500","msg":"x"})", "", true, 200, 0, "",
       R"({"status":"500","msg":"x"})"},
      {"status with a fraction", 200, R"({"status":1.5})", "", true, 200, 0, "",
       R"({"status":1.5})"},
      {"msg of wrong type", 200, R"({"status":500,"msg":5})", "", true, 200, 0, "",
       R"({"status":500,"msg":5})"},
      {"HTTP 500 with error member", 500, R"({"error":"boom"})", "HTTP 500: boom", false, 0, 0, "",
       ""},
      {"HTTP 500 with msg member", 500, R"({"msg":"服务器内部错误","error":"x"})", "服务器内部错误",
       false, 0, 0, "", ""},
      {"HTTP 500 with empty members", 500, R"({"msg":"","error":""})",
       R"(HTTP 500: {"msg":"","error":""})", false, 0, 0, "", ""},
      {"HTTP 404 msg of wrong type", 404, R"({"msg":5,"error":"not found"})", "HTTP 404: not found",
       false, 0, 0, "", ""},
      {"HTTP 500 not JSON", 500, "Internal <b>error</b>", "HTTP 500: Internal <b>error</b>", false,
       0, 0, "", ""},
      {"HTTP 502 empty body", 502, "", "HTTP 502: ", false, 0, 0, "", ""},
      {"HTTP 401 with an envelope", 401, R"({"status":0,"msg":"fine"})", "会话已过期，请重新登录",
       false, 0, 0, "", ""},
      {"HTTP 401 empty", 401, "", "会话已过期，请重新登录", false, 0, 0, "", ""},
  };
  StubServer s;
  Client c(ConfigFor(s), MapEnv());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // All rows share one path and client, so each registration has to replace the reply of the row
    // before.
    s.On("GET", "/api/v1/webconsole/r", StubReply{.status = tc.httpStatus, .body = tc.body});
    Reply r = c.Request("GET", "/api/v1/webconsole/r");
    if (std::string(tc.error).empty()) {
      // The message is read only if the check fails, which is when error is set.
      EXPECT_TRUE(r.ok()) << r.error->message;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error->message, tc.error);
    }
    // Stops the whole test on a mismatch, since the lines below read through the response.
    ASSERT_EQ(r.response.has_value(), tc.hasEnvelope);
    if (!tc.hasEnvelope) continue;
    EXPECT_EQ(r.response->status, tc.status);
    EXPECT_EQ(r.response->code, tc.code);
    EXPECT_EQ(r.response->msg, tc.msg);
    EXPECT_EQ(r.response->data, tc.data);
  }
}

TEST(ClientDo, TransportFailureHasNoEnvelope) {
  std::string url;
  {
    // The stub goes away at the end of this block, so the address kept in url no longer has a
    // listener.
    StubServer gone;
    url = gone.Url();
  }
  config::Config cfg;
  cfg.host = url;
  Client c(cfg, MapEnv());
  Reply r = c.Request("GET", "/api/v1/webconsole/x");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.response);
  // Only the prefix is fixed; the rest of the text comes from the transport and can differ between
  // systems.
  EXPECT_TRUE(r.error->message.starts_with("Get \"" + url + "/api/v1/webconsole/x\": "))
      << r.error->message;
}

TEST(ClientDo, DroppedTransferIsAnError) {
  StubServer s;
  // Announces 1000 bytes but sends 12. The short body must not reach the envelope rules, where
  // text that is not JSON would pass as a successful plain reply.
  s.On("GET", "/cut", StubReply{.body = R"({"status":0,)", .announcedLength = 1000});
  Client c(ConfigFor(s), MapEnv());
  Reply r = c.Request("GET", "/cut");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.response);
  EXPECT_TRUE(r.error->message.starts_with("Get \"" + s.Url() + "/cut\": ")) << r.error->message;
}

// Send hands a 404 back as an ordinary response, where Request would turn it into an "HTTP 404:
// nope" error.
TEST(ClientSend, EveryStatusIsAResponse) {
  StubServer s;
  s.On("GET", "/missing",
       StubReply{.status = 404,
                 .body = "nope",
                 .contentType = "text/plain",
                 .headers = {{"X-Trace", "t-1"}}});
  Client c(ConfigFor(s), MapEnv());
  auto req = c.NewRequest("GET", "/missing");
  ASSERT_TRUE(req);
  auto res = c.Send(*req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "nope");
  // The stub sent X-Trace, so the lookup has to ignore letter case.
  EXPECT_EQ(FindHeader(res->headers, "x-trace"), "t-1");
  EXPECT_EQ(FindHeader(res->headers, "Content-Type"), "text/plain");
}

class Collect final : public BodySink {
 public:
  // A stopAfter of 0 means the sink never refuses data.
  explicit Collect(size_t stopAfter = 0) : stopAfter_(stopAfter) {}
  bool Begin(int status, const Headers& headers) override {
    ++begins;
    // The parameter hides the member of the same name, so this-> is needed to store it.
    this->status = status;
    length = FindHeader(headers, "Content-Length");
    return true;
  }
  bool Write(const char* data, size_t size) override {
    body.append(data, size);
    // The piece that reaches the limit is already appended when it is refused. With a limit of 1,
    // the first piece that holds any data ends the transfer.
    return stopAfter_ == 0 || body.size() < stopAfter_;
  }
  int begins = 0, status = 0;
  std::string length, body;

 private:
  size_t stopAfter_;
};

TEST(ClientSendStreaming, DeliversStatusHeadersAndBody) {
  StubServer s;
  std::string big(3 << 20, 'x');
  // Marks every 4096th byte with a changing letter, so that a lost or swapped piece shows: 4096 %
  // 26 is 14, which gives 'a', then 'o', then 'c'.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i % 26);
  s.On("GET", "/big", StubReply{.body = big, .contentType = "application/octet-stream"});
  Client c(ConfigFor(s), MapEnv());
  Collect sink;
  auto req = c.NewRequest("GET", "/big");
  auto st = c.SendStreaming(*req, sink);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(*st, 200);
  // However many pieces the 3 MiB arrive in, the status and headers are delivered once.
  EXPECT_EQ(sink.begins, 1);
  EXPECT_EQ(sink.status, 200);
  EXPECT_EQ(sink.length, std::to_string(big.size()));
  // Compared inside EXPECT_TRUE so that a failure does not print two 3 MiB strings.
  EXPECT_TRUE(sink.body == big);
}

TEST(ClientSendStreaming, SinkRefusingDataFailsTheSend) {
  StubServer s;
  s.On("GET", "/big", StubReply{.body = std::string(1 << 20, 'y')});
  Client c(ConfigFor(s), MapEnv());
  Collect sink(1);
  auto st = c.SendStreaming(*c.NewRequest("GET", "/big"), sink);
  // The server answered with 200, yet the send counts as failed because the body was not taken in
  // full.
  EXPECT_FALSE(st);
  // The client stays usable for the next request.
  s.On("GET", "/ok", testing::Envelope(1));
  // The previous transfer ended mid-body; were its leftover bytes read as the start of this reply,
  // the request would fail.
  EXPECT_TRUE(c.Request("GET", "/ok").ok());
}

}  // namespace
}  // namespace kelbar::client

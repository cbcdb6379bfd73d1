// Request building against a stub server: credentials, hosts, query text,
// body kinds and their Content-Type, path escaping.
#include <gtest/gtest.h>

#include <cmath>

#include "client/client.h"
#include "support/stub_server.h"

namespace kelbar::client {
namespace {

using testing::Envelope;
using testing::RecordedRequest;
using testing::StubReply;
using testing::StubServer;
using Vars = std::map<std::string, std::string>;

// Only the host is filled in; a test that needs credentials sets them on the returned copy before
// it builds its Client. The suffix is appended as it stands, so "///" gives a host ending in three
// slashes.
config::Config ConfigAt(const StubServer& s, std::string suffix = "") {
  config::Config c;
  c.host = s.Url() + suffix;
  return c;
}

// Uses EXPECT rather than ASSERT because ASSERT macros need a void function. On an empty list it
// hands back a blank record, since back() on an empty vector is undefined, and the caller's own
// checks then fail as well.
RecordedRequest Only(const StubServer& s) {
  auto reqs = s.Requests();
  EXPECT_EQ(reqs.size(), 1u);
  return reqs.empty() ? RecordedRequest{} : reqs.back();
}

// One row: apiKey and token go into the config, envKey into KEL_API_KEY. An empty envKey still
// defines the variable, so those rows also show that an empty variable gives no credential.
struct AuthCase {
  const char* name;
  const char* apiKey;
  const char* envKey;
  const char* token;
  const char* authorization;  // nullptr: header absent
  const char* kbToken;
  const char* cookie;
};

TEST(ClientAuth, HeadersAndCookie) {
  // The Basic value is the base64 form of the key followed by a colon, that is, a user name with
  // an empty password: "k" becomes "k:" and then "azo=". The token travels twice, as the kb_token
  // header and as a cookie, and does not displace the API key.
  const AuthCase cases[] = {
      {"nothing", "", "", "", nullptr, nullptr, nullptr},
      {"API key from config", "abc", "", "", "Basic YWJjOg==", nullptr, nullptr},
      {"API key from KEL_API_KEY", "", "envkey", "", "Basic ZW52a2V5Og==", nullptr, nullptr},
      {"config key before KEL_API_KEY", "cfgkey", "envkey", "", "Basic Y2Zna2V5Og==", nullptr,
       nullptr},
      {"token", "", "", "t-1", nullptr, "t-1", "kb_token=t-1"},
      {"both", "k", "", "t-2", "Basic azo=", "t-2", "kb_token=t-2"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new server for each row, so that Only counts just that row's request.
    StubServer s;
    s.On("GET", "/api/v1/webconsole/me", Envelope(nullptr));
    auto cfg = ConfigAt(s);
    cfg.apiKey = tc.apiKey;
    cfg.token = tc.token;
    Client c(cfg, MapEnv(Vars{{"KEL_API_KEY", tc.envKey}}));
    ASSERT_TRUE(c.Request("GET", "/api/v1/webconsole/me").ok());
    auto r = Only(s);
    auto check = [&](const char* name, const char* want) {
      // Presence is compared first, so a header sent with an empty value does not pass for an
      // absent one.
      EXPECT_EQ(r.HasHeader(name), want != nullptr) << name;
      if (want) {
        EXPECT_EQ(r.Header(name), want) << name;
      }
    };
    check("Authorization", tc.authorization);
    check("kb_token", tc.kbToken);
    check("Cookie", tc.cookie);
  }
}

TEST(ClientAuth, TokenCookieIsAppendedToAnExistingCookie) {
  StubServer s;
  s.On("GET", "/x", Envelope(1));
  auto cfg = ConfigAt(s);
  cfg.token = "tok";
  Client c(cfg, MapEnv());
  // Built by hand so that Authorize meets a Cookie that is already there. It must join the two
  // with "; " and keep the first.
  HttpRequest req{"GET", s.Url() + "/x", {{"Cookie", "lang=zh"}}, std::nullopt};
  c.Authorize(req);
  EXPECT_EQ(req.Header("cookie"), "lang=zh; kb_token=tok");
  ASSERT_TRUE(c.Do(req).ok());
  // The exact value also shows that Do adds no second kb_token to a request already authorized.
  EXPECT_EQ(Only(s).Header("Cookie"), "lang=zh; kb_token=tok");
}

TEST(ClientHost, TrailingSlashesAreTrimmedAndFullAddressesKept) {
  StubServer s, other;
  s.On("GET", "/api/v1/webconsole/a", Envelope(1));
  other.On("GET", "/elsewhere", Envelope(2));
  for (const char* suffix : {"", "/", "///"}) {
    SCOPED_TRACE(suffix);
    // The server is shared by the three passes; without this, Only would count the earlier
    // requests too.
    s.ClearRequests();
    auto cfg = ConfigAt(s, suffix);
    cfg.token = "t";
    Client c(cfg, MapEnv());
    EXPECT_EQ(c.Host, s.Url());
    ASSERT_TRUE(c.Request("GET", "/api/v1/webconsole/a").ok());
    // A slash left on the host would show up here as a target starting with "//".
    EXPECT_EQ(Only(s).rawTarget, "/api/v1/webconsole/a");
  }
  auto cfg = ConfigAt(s);
  cfg.token = "t";
  Client c(cfg, MapEnv());
  // A target that is a full address is used as it is and not joined to Host.
  Reply r = c.Request("GET", other.Url() + "/elsewhere");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.response->data, "2");
  EXPECT_EQ(Only(other).Header("kb_token"), "t");  // credentials still attached
}

TEST(ClientHost, MalformedAddressFailsBeforeSending) {
  config::Config cfg;
  // The space makes the address unparsable. Building the Client does not report it; NewRequest
  // does, with host and path already joined in the message. Just the prefix is compared, as the
  // rest is the parser's wording.
  cfg.host = "http://bad host:99";
  Client c(cfg, MapEnv());
  auto req = c.NewRequest("GET", "/x");
  ASSERT_FALSE(req);
  EXPECT_TRUE(req.error().message.starts_with("parse \"http://bad host:99/x\": "))
      << req.error().message;
}

TEST(ClientQuery, EncodingRules) {
  struct Case {
    Query query;
    const char* want;
  };
  // Pairs with an empty value are dropped and keys are sorted by byte value: "B" (0x42), "_"
  // (0x5F), "a" (0x61). A space becomes "+", so a real plus must become "%2B".
  const Case cases[] = {
      {{}, ""},
      {{{"a", ""}, {"b", ""}}, ""},
      {{{"b", "2"}, {"a", "x y"}, {"c", ""}}, "a=x+y&b=2"},
      {{{"B", "1"}, {"a", "2"}, {"_", "3"}}, "B=1&_=3&a=2"},
      {{{"q", "a&b=c/d?é~-_.+%"}}, "q=a%26b%3Dc%2Fd%3F%C3%A9~-_.%2B%25"},
      {{{"k y", "1"}}, "k+y=1"},
  };
  for (const auto& tc : cases) EXPECT_EQ(EncodeQuery(tc.query), tc.want);
  EXPECT_EQ(AppendQuery("/p", {{"a", "1"}}), "/p?a=1");
  EXPECT_EQ(AppendQuery("/p?x=0", {{"a", "1"}}), "/p?x=0&a=1");
  // When no pair is left, no bare "?" is added.
  EXPECT_EQ(AppendQuery("/p", {{"a", ""}}), "/p");
  // Unlike EncodeQuery, a form keeps empty values, and a repeated key keeps its values in the
  // order given: "x y" and "" give "a=x+y&a=".
  EXPECT_EQ(EncodeForm({{"b", {"2", "3"}}, {"a", {"x y", ""}}}), "a=x+y&a=&b=2&b=3");
}

TEST(ClientQuery, SentAsEncoded) {
  StubServer s;
  s.On("GET", "/api/v1/webconsole/list", Envelope(nullptr));
  Client c(ConfigAt(s), MapEnv());
  ASSERT_TRUE(c.Request("GET", "/api/v1/webconsole/list?fixed=1", {},
                        {{"size", "20"}, {"name", "张 三&x"}, {"empty", ""}})
                  .ok());
  auto r = Only(s);
  // The path's own query stays in front; the sorted pairs follow it, without the empty one.
  EXPECT_EQ(r.rawQuery, "fixed=1&name=%E5%BC%A0+%E4%B8%89%26x&size=20");
  EXPECT_EQ(r.query, (Vars{{"fixed", "1"}, {"name", "张 三&x"}, {"size", "20"}}));
}

struct BodyCase {
  const char* name;
  const char* method;
  Body body;
  std::string wantBody;
  const char* contentType;  // nullptr: no Content-Type header
};

TEST(ClientRequest, BodyKinds) {
  Json j = {{"b", 1}, {"a", "<x>&"}};
  OrderedJson oj = OrderedJson::object();
  oj["b"] = 1;
  oj["a"] = 2;
  const char* kJson = "application/json";
  // Json sorts its members, so "a" precedes "b", while OrderedJson keeps the order of insertion.
  // The byte stream is given its length, 10, because a plain C string would end at the embedded
  // NUL after 3 bytes.
  const BodyCase cases[] = {
      {"none", "GET", Body{}, "", nullptr},
      {"none on POST", "POST", Body{}, "", nullptr},
      {"byte stream", "PUT", RawBody{std::string("raw\0bytes\n", 10)},
       std::string("raw\0bytes\n", 10), nullptr},
      {"form values", "POST", FormValues{{"b", {"2", "3"}}, {"a", {"x y"}}}, "a=x+y&b=2&b=3",
       "application/x-www-form-urlencoded"},
      {"string", "POST", JsonText{R"({"k":"v"})"}, R"({"k":"v"})", kJson},
      {"any value", "POST", j, R"({"a":"\u003cx\u003e\u0026","b":1})", kJson},
      {"ordered record", "DELETE", oj, R"({"b":1,"a":2})", kJson},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    StubServer s;
    s.On(tc.method, "/api/v1/webconsole/b", Envelope(nullptr));
    Client c(ConfigAt(s), MapEnv());
    ASSERT_TRUE(c.Request(tc.method, "/api/v1/webconsole/b", tc.body).ok());
    auto r = Only(s);
    EXPECT_EQ(r.method, tc.method);
    EXPECT_EQ(r.body, tc.wantBody);
    EXPECT_EQ(r.HasHeader("Content-Type"), tc.contentType != nullptr);
    if (tc.contentType) {
      EXPECT_EQ(r.Header("Content-Type"), tc.contentType);
    }
    // An Expect header would ask the server for an interim answer before the body is sent; no body
    // kind here may cause one.
    EXPECT_FALSE(r.HasHeader("Expect"));
  }
}

TEST(ClientRequest, UnencodableValueFailsBeforeAnyRequest) {
  StubServer s;
  Client c(ConfigAt(s), MapEnv());
  // JSON has no NaN. Encoding comes before sending, so the server needs no route and must have
  // recorded nothing.
  Reply r = c.Request("POST", "/x", Json{{"v", std::nan("")}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->message, "序列化请求数据失败: json: unsupported value: NaN");
  EXPECT_FALSE(r.response);
  EXPECT_TRUE(s.Requests().empty());
}

TEST(ClientPath, SegmentEscaping) {
  struct Case {
    const char* value;
    const char* want;  // nullptr: refused
  };
  // A slash is escaped so that a value cannot split into two segments, and a space is "%20", not
  // "+" as in a query. "." and ".." are refused because dots need no escaping and would still be
  // resolved as relative segments; "..." and "./a" are ordinary values.
  const Case cases[] = {
      {"abc-1_2.3~", "abc-1_2.3~"},
      {"a/b", "a%2Fb"},
      {"a b", "a%20b"},
      {"a?b#c%d", "a%3Fb%23c%25d"},
      {"张三", "%E5%BC%A0%E4%B8%89"},
      {"!$&'()*+,;=:@", "!$&'()*+,;=:@"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"\n\t\x7f", "%0A%09%7F"},
      {"...", "..."},
      {"./a", ".%2Fa"},
      {"", ""},
      {".", nullptr},
      {"..", nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.value);
    auto got = PathSegment(tc.value);
    if (tc.want) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, tc.want);
    } else {
      ASSERT_FALSE(got);
      // The message quotes the value as given, not its escaped form.
      EXPECT_EQ(got.error().message, std::string("无效的路径参数: \"") + tc.value + "\"");
    }
  }
}

TEST(ClientPath, FormatPath) {
  EXPECT_EQ(*FormatPath("/api/v1/webconsole/patient/%s/%s/view", {"M 1", "a/b"}),
            "/api/v1/webconsole/patient/M%201/a%2Fb/view");
  EXPECT_EQ(*FormatPath("/api/v1/webconsole/modules", {}), "/api/v1/webconsole/modules");
  // One refused value fails the whole path, and its error is passed on unchanged.
  auto refused = FormatPath("/api/v1/webconsole/patient/%s/%s", {"M", ".."});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "无效的路径参数: \"..\"");
  // The number of values must match the number of "%s" exactly; too few and too many both fail.
  EXPECT_FALSE(FormatPath("/a/%s/%s", {"x"}));
  EXPECT_FALSE(FormatPath("/a/%s", {"x", "y"}));
}

TEST(ClientPath, EscapedSegmentReachesTheServerAsOneSegment) {
  StubServer s;
  // The route is registered in escaped form. Unescaped on the way, the value would climb out of
  // "patient" and its "?x" would become a query.
  s.On("GET", "/api/v1/webconsole/patient/a%2F..%2Fadmin%3Fx", Envelope(1));
  Client c(ConfigAt(s), MapEnv());
  auto path = FormatPath("/api/v1/webconsole/patient/%s", {"a/../admin?x"});
  ASSERT_TRUE(path);
  ASSERT_TRUE(c.Request("GET", *path).ok());
  auto r = Only(s);
  EXPECT_EQ(r.rawTarget, "/api/v1/webconsole/patient/a%2F..%2Fadmin%3Fx");
  EXPECT_EQ(r.rawQuery, "");
}

TEST(ClientBase64, StandardWithPadding) {
  // One leftover byte pads with "==", two with "=", three with nothing. The last line has bytes
  // above 0x7F, which must be taken as unsigned: ff fe splits into 63, 63, 56, hence "//4=".
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("KEY:"), "S0VZOg==");
  EXPECT_EQ(Base64("\xff\xfe"), "//4=");
}

}  // namespace
}  // namespace kelbar::client

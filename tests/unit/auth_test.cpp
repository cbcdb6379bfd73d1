// Login operations in process: the password digest, decoding of the login
// data, and the requests each operation sends.
#include "client/auth.h"

#include <gtest/gtest.h>

#include "support/stub_server.h"

namespace kelbar::client {
namespace {

using testing::Envelope;
using testing::StubReply;
using testing::StubServer;

// The digest is taken over the UTF-8 bytes and written in lower-case hex. The 1000-byte row covers
// input longer than one 64-byte MD5 block: 15 full blocks and 40 bytes more.
TEST(Md5HexTest, KnownDigests) {
  struct Case {
    std::string in, hex;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "9098b617171e5464c43a69093fed6963"},
      {"密码123", "d18902dd4cc8df459a9e769dc749888d"},
      {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  // The label is cut to 10 bytes so that a failure on the long row stays readable.
  for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.in), c.hex) << c.in.substr(0, 10);
}

// Member names match in any letter case, a null member leaves its field empty, and an unknown
// member such as "extra" is ignored whatever its type.
TEST(DecodeLoginDataTest, Members) {
  auto all = DecodeLoginData(
      R"({"kb_token":"t","name":"n","userCode":"u","department":"d","type":"y","loginType":"l","extra":5})");
  ASSERT_TRUE(all.has_value()) << all.error().message;
  EXPECT_EQ(all->kb_token, "t");
  EXPECT_EQ(all->name, "n");
  EXPECT_EQ(all->userCode, "u");
  EXPECT_EQ(all->department, "d");
  EXPECT_EQ(all->type, "y");
  EXPECT_EQ(all->loginType, "l");

  auto folded = DecodeLoginData(R"({"KB_TOKEN":"a","usercode":"b","Name":null})");
  ASSERT_TRUE(folded.has_value());
  EXPECT_EQ(folded->kb_token, "a");
  EXPECT_EQ(folded->userCode, "b");
  EXPECT_EQ(folded->name, "");

  // Both spellings fold to the same field, so the one later in the text wins.
  auto later = DecodeLoginData(R"({"name":"first","NAME":"second"})");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->name, "second");

  auto none = DecodeLoginData("null");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->kb_token, "");
}

TEST(DecodeLoginDataTest, Failures) {
  // Unlike the bare null above, empty text, a list, a string and cut-off JSON are errors, as is a
  // known member holding a non-string value.
  for (const char* text : {"", "[1]", "\"text\"", R"({"name":5})", R"({"kb_token":{}})", "{"}) {
    EXPECT_FALSE(DecodeLoginData(text).has_value()) << text;
  }
  EXPECT_EQ(DecodeLoginData(R"({"name":5})").error().message,
            "cannot decode number into member name of type string");
}

StubReply HttpReply(int status, std::string body) {
  StubReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Sets only the host, so the Authorization header checked below has to come from the login call
// itself.
config::Config Host(const StubServer& s) {
  config::Config c;
  c.host = s.Url();
  return c;
}

TEST(LoginTest, RequestsOfEachOperation) {
  StubServer server;
  server.On("POST", "/api/v1/webconsole/user/login", Envelope({{"kb_token", "t1"}}));
  server.On("POST", "/api/v1/webconsole/apikey/login", Envelope({{"kb_token", "t2"}}));
  server.On("POST", "/api/v1/webconsole/user/logout", Envelope(nullptr));
  MapEnv env;
  Client c(Host(server), env);

  // An empty department is left out of the form altogether: the first body below has no deptId,
  // not an empty one.
  auto a = LoginWithDept(c, "zs", "abc", "");
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(a->kb_token, "t1");
  auto b = LoginWithDept(c, "zs", "abc", "C 9");
  ASSERT_TRUE(b.has_value());
  // The key holds characters that form encoding must change: "+" becomes %2B, the space "+", "/"
  // %2F and "=" %3D.
  ASSERT_TRUE(LoginByApiKey(c, "k+1 /=").has_value());
  ASSERT_TRUE(LoginByApiKeyBasic(c, "k1").has_value());
  ASSERT_TRUE(Logout(c).has_value());

  auto reqs = server.Requests();
  // This must stop the test on a wrong count, because the lines below index up to reqs[4].
  ASSERT_EQ(reqs.size(), 5u);
  // Fields go out in name order, and the password as the MD5 of "abc", never as typed.
  EXPECT_EQ(reqs[0].body, "password=9098b617171e5464c43a69093fed6963&userCode=zs");
  EXPECT_EQ(reqs[1].body, "deptId=C+9&password=9098b617171e5464c43a69093fed6963&userCode=zs");
  EXPECT_EQ(reqs[2].body, "apiKey=k%2B1+%2F%3D");
  for (int i : {0, 1, 2})
    EXPECT_EQ(reqs[i].Header("Content-Type"), "application/x-www-form-urlencoded");
  // Here the key travels as the Basic user name with an empty password, so the body stays empty.
  EXPECT_EQ(reqs[3].body, "");
  EXPECT_EQ(reqs[3].Header("Authorization"), "Basic azE6");  // base64("k1:")
  EXPECT_EQ(reqs[4].method, "POST");
  EXPECT_EQ(reqs[4].body, "");
}

TEST(LoginTest, ErrorsComeFromTheEnvelopeRules) {
  StubServer server;
  server.On("POST", "/api/v1/webconsole/user/logout", HttpReply(401, "{}"));
  server.On("POST", "/api/v1/webconsole/apikey/login", Envelope(nullptr));
  server.On("GET", "/api/v1/webconsole/user/me", Envelope(nlohmann::json::array()));
  MapEnv env;
  Client c(Host(server), env);
  auto out = Logout(c);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "会话已过期，请重新登录");
  // An envelope whose data is null decodes to empty login data.
  auto empty = LoginByApiKey(c, "k");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->kb_token, "");
  // The envelope itself is good; the call fails only when its list is decoded as login data.
  auto me = GetMyInfo(c);
  ASSERT_FALSE(me.has_value());
  EXPECT_EQ(me.error().message, "cannot decode array into an object");
}

}  // namespace
}  // namespace kelbar::client

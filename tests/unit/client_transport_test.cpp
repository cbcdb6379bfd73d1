// Proxy choice and redirects: which proxy a client uses, that no other proxy
// setting of the environment leaks in, and that credentials never follow a
// redirect to another origin.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "client/client.h"
#include "support/credentials.h"
#include "support/stub_server.h"

namespace kelbar::client {
namespace {

using testing::Envelope;
using testing::StubReply;
using testing::StubServer;
using Vars = std::map<std::string, std::string>;

// The body is not a JSON envelope, so a test expecting the final data passes only when the client
// went on to the target.
StubReply Redirect(int status, const std::string& location) {
  return StubReply{.status = status, .body = "moved", .headers = {{"Location", location}}};
}

using testing::Credentialed;

TEST(ClientProxy, Precedence) {
  struct Case {
    const char* name;
    const char* configProxy;
    const char* host;
    Vars env;
    const char* want;
  };
  const Case cases[] = {
      {"nothing", "", "http://localhost:8888", {}, ""},
      {"config first",
       "http://cfg:1",
       "http://h",
       {{"http_proxy", "http://lower:2"}},
       "http://cfg:1"},
      {"http_proxy next",
       "",
       "http://h",
       {{"http_proxy", "http://lower:2"}, {"HTTP_PROXY", "http://upper:3"}},
       "http://lower:2"},
      {"HTTP_PROXY last", "", "http://h", {{"HTTP_PROXY", "http://upper:3"}}, "http://upper:3"},
      {"private network host", "", "http://192.168.1.100:8888", {}, "http://127.0.0.1:7897"},
      {"environment before private host",
       "",
       "http://192.168.1.100:8888",
       {{"HTTP_PROXY", "http://upper:3"}},
       "http://upper:3"},
      {"KEL_PRIVATE_HOST replaces the address",
       "",
       "http://10.1.2.3",
       {{"KEL_PRIVATE_HOST", "10.1.2.3"}},
       "http://127.0.0.1:7897"},
      {"KEL_PRIVATE_HOST set elsewhere",
       "",
       "http://192.168.1.100",
       {{"KEL_PRIVATE_HOST", "10.1.2.3"}},
       ""},
      {"other variables not consulted",
       "",
       "http://h",
       {{"https_proxy", "http://s:1"}, {"HTTPS_PROXY", "http://s:2"}, {"ALL_PROXY", "http://s:3"}},
       ""},
      {"unparsable kept as chosen", "::not a url", "http://h", {}, "::not a url"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    config::Config cfg;
    cfg.host = tc.host;
    cfg.proxy = tc.configProxy;
    // The variables come from the row's map, not from the process, so the machine running the test
    // cannot change the outcome.
    Client c(cfg, MapEnv(tc.env));
    // The choice is readable right after construction. No request is sent, so the made-up
    // addresses need not exist.
    EXPECT_EQ(c.Proxy, tc.want);
  }
}

// Sets process variables for one test (libcurl reads the real environment).
class ScopedEnv {
 public:
  // Saves the present value before overwriting it, and copies it into a string because the pointer
  // from getenv may not outlive the setenv that follows.
  explicit ScopedEnv(const Vars& vars) {
    for (const auto& [k, v] : vars) {
      const char* old = getenv(k.c_str());
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(k.c_str(), v.c_str(), 1);
    }
  }
  // A variable that was unset is removed again; setting it to "" would leave it defined for later
  // tests.
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      if (v) {
        setenv(k.c_str(), v->c_str(), 1);
      } else {
        unsetenv(k.c_str());
      }
    }
  }

 private:
  // Names with their earlier values; nullopt means the variable did not exist, which differs from
  // existing but empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ClientProxy, RequestsGoThroughTheChosenProxyOnly) {
  StubServer proxy;
  const std::string origin = "http://127.0.0.1:1";  // nothing listens there
  // A client sends a plain HTTP proxy the full address in the request line, so the route is the
  // origin plus the path, not the path alone.
  proxy.On("GET", origin + "/api/v1/webconsole/p", Envelope("via proxy"));
  // A no_proxy naming the origin must not bypass the chosen proxy.
  ScopedEnv env({{"no_proxy", "127.0.0.1"}, {"NO_PROXY", "*"}});
  config::Config cfg;
  cfg.host = origin;
  cfg.proxy = proxy.Url();
  Client c(cfg, MapEnv());
  Reply r = c.Request("GET", "/api/v1/webconsole/p");
  // With nothing listening at the origin, success already means that the proxy answered.
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.response->data, R"("via proxy")");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].rawTarget, origin + "/api/v1/webconsole/p");
}

TEST(ClientProxy, NoProxyChosenMeansDirectWhateverTheEnvironmentSays) {
  StubServer dead;
  std::string deadUrl = dead.Url();
  dead.AllowUnmatched();
  StubServer server;
  server.On("GET", "/d", Envelope("direct"));
  // The process environment points at the dead server, while the client is given an empty map. A
  // request reaching that server would show that libcurl had read the variables for itself.
  ScopedEnv env({{"http_proxy", deadUrl}, {"HTTP_PROXY", deadUrl}, {"ALL_PROXY", deadUrl}});
  // Both ways of having no usable proxy are tried: none configured, and a text that cannot be
  // parsed. The second stays in the Proxy field as chosen, yet the request goes direct.
  for (const char* proxy : {"", "::not a url"}) {
    SCOPED_TRACE(proxy);
    config::Config cfg;
    cfg.host = server.Url();
    cfg.proxy = proxy;
    Client c(cfg, MapEnv());  // the client's own view: no proxy variables
    Reply r = c.Request("GET", "/d");
    ASSERT_TRUE(r.ok()) << r.error->message;
    EXPECT_EQ(r.response->data, R"("direct")");
  }
  EXPECT_TRUE(dead.Requests().empty());
}

// The wanted method, body and Content-Type describe the request that arrives at the target, not
// the first one.
struct RedirectCase {
  const char* name;
  int status;
  const char* method;
  bool crossOrigin;
  const char* wantMethod;
  const char* wantBody;
  bool wantContentType;
};

TEST(ClientRedirect, MethodBodyAndCredentials) {
  // 301, 302 and 303 lead to a GET without body here, while 307 and 308 repeat method and body. No
  // row combines 307 or 308 with another origin, because a body is refused there.
  const RedirectCase cases[] = {
      {"302 same origin", 302, "GET", false, "GET", "", false},
      {"301 other origin", 301, "GET", true, "GET", "", false},
      {"303 turns POST into GET", 303, "POST", false, "GET", "", false},
      {"302 turns PUT into GET", 302, "PUT", true, "GET", "", false},
      {"307 repeats POST", 307, "POST", false, "POST", R"({"a":1})", true},
      {"308 repeats PUT", 308, "PUT", false, "PUT", R"({"a":1})", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    StubServer first, second;
    // The two servers differ in port, which is enough to make another origin. On the same origin
    // one server records both requests, so the last entry is the redirected one.
    StubServer& target = tc.crossOrigin ? second : first;
    first.On(tc.method, "/api/v1/webconsole/start", Redirect(tc.status, target.Url() + "/final"));
    target.On(tc.wantMethod, "/final", Envelope("done"));
    Client c(Credentialed(first.Url()), MapEnv());
    // The GET rows send a body as well, so they also check that it is dropped after the redirect.
    Reply r = c.Request(tc.method, "/api/v1/webconsole/start", Json{{"a", 1}});
    ASSERT_TRUE(r.ok()) << r.error->message;
    EXPECT_EQ(r.response->data, R"("done")");
    auto reqs = target.Requests();
    ASSERT_FALSE(reqs.empty());
    const auto& last = reqs.back();
    EXPECT_EQ(last.path, "/final");
    EXPECT_EQ(last.body, tc.wantBody);
    EXPECT_EQ(last.HasHeader("Content-Type"), tc.wantContentType);
    for (const char* cred : {"Authorization", "kb_token", "Cookie"}) {
      // All three forms of credential must be present on the same origin and absent on another.
      EXPECT_EQ(last.HasHeader(cred), !tc.crossOrigin) << cred;
    }
    // The first request did carry credentials ("key:" in Base64), so their absence at the target
    // comes from the redirect.
    EXPECT_EQ(first.Requests()[0].Header("Authorization"), "Basic a2V5Og==");
  }
}

// A body (a login's key or password digest) never follows a 307/308 to
// another scheme, host or port: the request stops with the redirect named,
// its password masked.
TEST(ClientRedirect, BodyNeverGoesToAnotherOrigin) {
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    StubServer first, second;
    std::string elsewhere = second.Url();
    elsewhere.insert(std::string("http://").size(), "u:secret@");
    first.On("POST", "/api/v1/webconsole/start", Redirect(status, elsewhere + "/final"));
    Client c(Credentialed(first.Url()), MapEnv());
    // The body has to be non-empty for the refusal: a 307 without a body may cross origins, as the
    // hop test below shows.
    Reply r = c.Request("POST", "/api/v1/webconsole/start", FormValues{{"apiKey", {"k"}}});
    ASSERT_FALSE(r.ok());
    std::string masked = second.Url();
    masked.insert(std::string("http://").size(), "u:xxxxx@");
    // The error names the method as "Post" and the address first asked for, then the refused
    // target with "xxxxx" in place of the password.
    EXPECT_EQ(r.error->message, "Post \"" + first.Url() +
                                    "/api/v1/webconsole/start\": refusing to resend the request "
                                    "body to another origin \"" +
                                    masked + "/final\"");
    EXPECT_TRUE(second.Requests().empty());
  }
}

TEST(ClientRedirect, RelativeLocationAndReturnToTheFirstOrigin) {
  StubServer a, b;
  // Relative to /x/y/start, ".." leaves /x/, so the next target is /x/z/next with the query q=1
  // kept.
  a.On("GET", "/x/y/start", Redirect(302, "../z/next?q=1"));
  // The route carries no query although the request does: the stub matches on the path.
  a.On("GET", "/x/z/next", Redirect(302, b.Url() + "/hop"));
  b.On("GET", "/hop", Redirect(307, a.Url() + "/back"));
  a.On("GET", "/back", Envelope(7));
  Client c(Credentialed(a.Url()), MapEnv());
  Reply r = c.Request("GET", "/x/y/start");
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.response->data, "7");
  auto reqs = a.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].rawTarget, "/x/z/next?q=1");
  // Credentials are decided anew per hop. The visit to b goes without them, but returning to the
  // first origin restores them.
  EXPECT_EQ(reqs[2].Header("kb_token"), "tok");  // back home: credentials again
  ASSERT_EQ(b.Requests().size(), 1u);
  EXPECT_FALSE(b.Requests()[0].HasHeader("kb_token"));
  EXPECT_FALSE(b.Requests()[0].HasHeader("Authorization"));
  EXPECT_FALSE(b.Requests()[0].HasHeader("Cookie"));
}

TEST(ClientRedirect, StopsAfterTenRedirects) {
  StubServer s;
  s.On("GET", "/loop", Redirect(302, "/loop"));
  Client c(Credentialed(s.Url()), MapEnv());
  Reply r = c.Request("GET", "/loop");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->message, "Get \"" + s.Url() + "/loop\": stopped after 10 redirects");
  // The original request plus ten followed redirects make eleven; the redirect in the eleventh
  // reply is not followed.
  EXPECT_EQ(s.Requests().size(), 11u);
}

TEST(ClientRedirect, WithoutLocationTheReplyIsTheAnswer) {
  StubServer s;
  // A 302 without Location has nowhere to go, so its body is read as an ordinary envelope and the
  // call succeeds.
  s.On("GET", "/r", StubReply{.status = 302, .body = R"({"status":0,"data":"here"})"});
  Client c(Credentialed(s.Url()), MapEnv());
  Reply r = c.Request("GET", "/r");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.response->data, R"("here")");
}

TEST(ClientConcurrency, OneClientServesSeveralThreads) {
  StubServer s;
  // The delay of 20 ms makes requests from different threads overlap; instant replies might hide
  // trouble in shared client state.
  s.On("GET", "/slow", StubReply{.body = R"({"status":0,"data":"x"})", .delayMs = 20});
  Client c(Credentialed(s.Url()), MapEnv());
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The threads capture the client and the counter by reference, so both must outlive the joins
    // below.
    threads.emplace_back([&] {
      // Successes are counted in an atomic and checked on the main thread after the joins: 4
      // threads times 5 requests give 20.
      for (int i = 0; i < 5; ++i) ok += c.Request("GET", "/slow").ok() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(s.Requests().size(), 20u);
}

}  // namespace
}  // namespace kelbar::client

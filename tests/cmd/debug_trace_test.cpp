// --debug and KELBAR_DEBUG: a login, a password login, a query, a download
// and uploads traced on standard error, with every credential and login
// member masked, and the trace's lines for one exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/trace.h"
#include "cmd/account_support.h"
#include "support/in_process.h"
#include "support/raw_server.h"

namespace kelbar::testing {
namespace debug_trace_test {

using testing::RawRequest;
using testing::RawServer;

// A line as a terminal shows it: what follows its last carriage return and
// the erase after it (a progress note before a trace block is erased).
std::vector<std::string> ShownLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::string shown = l.substr(l.rfind('\r') + 1);
    if (shown.starts_with("\x1b[K")) shown.erase(0, 3);
    out.push_back(shown);
  }
  return out;
}

bool HasLine(const std::string& text, const std::string& line) {
  auto lines = ShownLines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

size_t CountTimingLines(const std::string& text) {
  static const std::regex timing(
      R"(\* time: name lookup \d+\.\d ms, connect \d+\.\d ms, TLS \d+\.\d ms, )"
      R"(first byte \d+\.\d ms, total \d+\.\d ms)");
  size_t n = 0;
  for (const auto& l : ShownLines(text)) n += std::regex_match(l, timing) ? 1 : 0;
  return n;
}

TEST(DebugTraceTest, EveryRequestIsTracedAndNoSecretShows) {
  StubServer server;
  TempHome home;
  home.WriteConfig(HostConfig(server));
  const std::string cookie = std::string("kb_token=") + kSecretToken + "; Path=/; HttpOnly";
  StubReply login = Envelope({{"kb_token", kSecretToken}, {"name", "张三"}, {"userCode", "zs"}});
  login.headers = {{"Set-Cookie", cookie}};
  server.On("POST", "/api/v1/webconsole/apikey/login", login);
  server.On("POST", "/api/v1/webconsole/user/login", login);
  server.On("GET", "/api/v1/webconsole/examination/patient/M1/P1",
            Envelope(nlohmann::json::array()));
  server.On("GET", "/api/v1/webconsole/dataset/imaging/D1/instances/I1/dicom",
            StubReply{200, "DICM", "application/dicom"});
  server.On("POST", "/api/v1/webconsole/project/save", Envelope(nullptr));
  server.On("POST", "/upload", Envelope(nullptr));
  std::string form = home.WriteFile("form.json", R"({"name":"N"})");

  RunOptions withKey;
  withKey.env["KEL_API_KEY"] = kOtherKey;
  RunOptions byEnv = withKey;
  byEnv.env["KELBAR_DEBUG"] = "1";
  const std::vector<std::pair<std::vector<std::string>, RunOptions>> runs = {
      {{"--debug", "user", "login", "-k", kSecretKey}, {}},
      {{"user", "login-password", "-u", "zs", "-p", kSecretPassword, "--debug"}, {}},
      {{"examine", "list", "M1", "P1"}, byEnv},
      {{"--debug", "imaging", "dicom", "D1", "I1", "-o", home.Dir() + "/i.dcm"}, withKey},
      {{"--debug", "experiment", "project-save", "-f", form}, withKey},
      {{"--debug", "api", "/upload", "--input", form}, withKey},
  };
  std::string trace;
  for (const auto& [args, opts] : runs) {
    SCOPED_TRACE(JoinArgs(args));
    RunResult r = RunInProcess(home, args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountTimingLines(r.err), 1u) << r.err;
    std::vector<std::string> secrets = AllSecrets();
    secrets.push_back(client::Base64(std::string(kOtherKey) + ":"));
    for (const auto& s : secrets) {
      EXPECT_EQ(r.err.find(s), std::string::npos) << s << " in\n" << r.err;
      EXPECT_EQ(r.out.find(s), std::string::npos) << s << " in\n" << r.out;
    }
    trace += r.err;
  }
  const std::string port = std::to_string(server.Port());
  for (const std::string& line :
       {"* POST http://127.0.0.1:" + port + "/api/v1/webconsole/apikey/login",
        std::string("> POST /api/v1/webconsole/apikey/login HTTP/1.1"),
        std::string("< HTTP/1.1 200 OK"), std::string("< Set-Cookie: ***"),
        std::string("* body sent: 20 bytes, received: ") + std::to_string(login.body.size()) +
            " bytes",
        "* GET http://127.0.0.1:" + port + "/api/v1/webconsole/examination/patient/M1/P1",
        std::string("> kb_token: ***"), std::string("> Cookie: ***"),
        std::string("> Authorization: ***"), std::string("> User-Agent: kelbar/1.1.0"),
        "> Host: 127.0.0.1:" + port, std::string("> Content-Type: application/json"),
        "* body sent: 12 bytes, received: " + std::to_string(Envelope(nullptr).body.size()) +
            " bytes"}) {
    EXPECT_TRUE(HasLine(trace, line)) << line << " not in\n" << trace;
  }
  // Without --debug nothing is traced.
  RunResult quiet = RunInProcess(home, {"examine", "list", "M1", "P1"});
  EXPECT_EQ(CountTimingLines(quiet.err), 0u);
}

TEST(DebugTraceTest, OnATerminalEachBlockFirstClearsTheProgressLine) {
  std::ostringstream term, file;
  client::Trace(term, true).Write({"* GET http://h/p", "< X-Evil: \x1b]0;title\x07"});
  EXPECT_EQ(term.str(), "\r\x1b[K* GET http://h/p\n< X-Evil: \xEF\xBF\xBD]0;title\xEF\xBF\xBD\n");
  client::Trace(file, false).Write({"* GET http://h/p"});
  EXPECT_EQ(file.str(), "* GET http://h/p\n");
}

TEST(DebugTraceTest, TheAddressPasswordAndLoginMembersOfAQueryAreMasked) {
  EXPECT_EQ(client::MaskQuery("/a?x=1&password=pw&apiKey=k&kb_token=t&token=u&userCode=c"),
            "/a?x=1&password=***&apiKey=***&kb_token=***&token=***&userCode=***");
  EXPECT_EQ(client::MaskQuery("GET /a?password=pw&b=2 HTTP/1.1"),
            "GET /a?password=***&b=2 HTTP/1.1");
  EXPECT_EQ(client::MaskQuery("/plain"), "/plain");
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"Authorization: Basic eDo=", "Authorization: ***"},
           {"proxy-authorization: Basic eDo=", "proxy-authorization: ***"},
           {"KB_TOKEN: t", "KB_TOKEN: ***"},
           {"Cookie: a=b; kb_token=t", "Cookie: ***"},
           {"set-cookie: kb_token=t", "set-cookie: ***"},
           {"X-Cookie-Hint: keep", "X-Cookie-Hint: keep"},
           {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}}) {
    EXPECT_EQ(client::MaskHeaderLine(in), out);
  }

  StubServer server;
  TempHome home;
  std::string host = server.Url();
  host.insert(host.find("//") + 2, "u:hostpw@");
  home.WriteConfig(R"({"host":")" + host + R"(","token":"t"})");
  server.On("GET", "/api/v1/webconsole/examination/patient/M1/P1",
            Envelope(nlohmann::json::array()));
  RunResult r = RunInProcess(home, {"--debug", "examine", "list", "M1", "P1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("hostpw"), std::string::npos) << r.err;
  EXPECT_TRUE(HasLine(r.err, "* GET http://***@127.0.0.1:" + std::to_string(server.Port()) +
                                 "/api/v1/webconsole/examination/patient/M1/P1"))
      << r.err;
}

// The masking rules, line by line: a request line is never read as a
// header (it may hold ":"), credential headers go by name, every address
// loses its user information and the values of its credential members.
TEST(DebugTraceTest, LinesAreMaskedWhateverCarriesTheCredential) {
  using Pair = std::pair<std::string, std::string>;
  for (const auto& [in, out] : std::vector<Pair>{
           {"GET http://platform.test/api/x?token=QSECRET1&keep=1 HTTP/1.1",
            "GET http://platform.test/api/x?token=***&keep=1 HTTP/1.1"},
           {"GET /api/a:b?kb_token=QSECRET2 HTTP/1.1", "GET /api/a:b?kb_token=*** HTTP/1.1"},
           {"GET http://u:pw@h:8/x?apiKey=k&password=p&userCode=c HTTP/1.1",
            "GET http://***@h:8/x?apiKey=***&password=***&userCode=*** HTTP/1.1"},
           {"POST /login?access_token=a&n=1&X-Amz-Signature=s HTTP/1.1",
            "POST /login?access_token=***&n=1&X-Amz-Signature=*** HTTP/1.1"},
           {"CONNECT h:443 HTTP/1.1", "CONNECT h:443 HTTP/1.1"},
       }) {
    EXPECT_EQ(client::MaskRequestLine(in), out) << in;
  }
  for (const auto& [in, out] : std::vector<Pair>{
           {"X-Auth-Token: NEWTOKEN1", "X-Auth-Token: ***"},
           {"X-Api-Key: k", "X-Api-Key: ***"},
           {"X-Session-Id: s", "X-Session-Id: ***"},
           {"Location: http://u:PASS@other.test/x?apiKey=K1&n=2",
            "Location: http://***@other.test/x?apiKey=***&n=2"},
           {"Location: https://KEY:@other.test/", "Location: https://***@other.test/"},
           {"Location: /next?token=abc&page=2", "Location: /next?token=***&page=2"},
           {"Link: <http://h/a?sig=1>; rel=next", "Link: <http://h/a?sig=***>; rel=next"},
           {"X-Request-Id: r-1", "X-Request-Id: r-1"},
       }) {
    EXPECT_EQ(client::MaskHeaderLine(in), out) << in;
  }
  EXPECT_EQ(client::MaskValues("X-Echo: a NEWTOKEN9 b NEWTOKEN9", {"NEWTOKEN9", "abc"}),
            "X-Echo: a *** b ***");
  // Too short to hunt for by value: masked by name only.
  EXPECT_EQ(client::MaskValues("Accept: */*", {"t"}), "Accept: */*");
}

// The first line of an exchange's block: the address with its user
// information and the values of its credential members masked.
TEST(DebugTraceTest, TheHeadlineShowsNoQuerySecret) {
  client::HttpRequest req;
  req.method = "GET";
  req.url = "http://u:pw@h:8/x?token=QSECRET1&password=pw&a=1&kb_token=QSECRET2";
  EXPECT_EQ(client::TraceHeadline(req),
            "* GET http://***@h:8/x?token=***&password=***&a=1&kb_token=***");
}

// What a request carries is a secret to mask wherever it shows; so is the
// new token of a login reply.
TEST(DebugTraceTest, TheSecretsOfARequestAndOfALoginReplyAreFound) {
  client::HttpRequest req;
  req.method = "POST";
  req.url = "http://h/x?token=QSECRET1&n=1";
  req.headers = {{"kb_token", "T0k3n-1"},
                 {"Authorization", "Basic " + client::Base64("KEY-123:")},
                 {"Cookie", "a=b; kb_token=T0k3n-1"},
                 {"X-Plain", "visible"}};
  req.body = R"({"name":"n","password":"pw-1234"})";
  auto found = client::RequestSecrets(req);
  for (const std::string want : {"T0k3n-1", "KEY-123", "QSECRET1", "pw-1234"}) {
    EXPECT_NE(std::find(found.begin(), found.end(), want), found.end()) << want;
  }
  for (const std::string not_ : {"visible", "n"}) {
    EXPECT_EQ(std::find(found.begin(), found.end(), not_), found.end()) << not_;
  }
  EXPECT_EQ(
      client::BodySecrets(
          R"({"code":0,"data":{"kb_token" : "NEWTOKEN9","name":"张三","userCode":"zs1234"}})"),
      std::vector<std::string>{"NEWTOKEN9"});
}

// Through a proxy every request line holds the full address (and so a ":");
// a path may hold one too. Neither shows a query secret.
TEST(DebugTraceTest, QuerySecretsAreMaskedInRequestLinesThatHoldAColon) {
  testing::RawServer proxy([](const RawRequest&) { return RawServer::Json(R"({"status":0})"); });
  TempHome home;
  home.WriteConfig(R"({"host":"http://platform.test","token":"tok-1"})");
  RunResult r =
      RunInProcess(home, {"--debug", "--proxy", proxy.Url(), "api", "x?token=QSECRET1&keep=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("QSECRET1"), std::string::npos) << r.err;
  EXPECT_TRUE(HasLine(r.err, "* GET http://platform.test/api/v1/webconsole/x?token=***&keep=1"))
      << r.err;
  EXPECT_TRUE(
      HasLine(r.err, "> GET http://platform.test/api/v1/webconsole/x?token=***&keep=1 HTTP/1.1"))
      << r.err;
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target,
            "http://platform.test/api/v1/webconsole/x?token=QSECRET1&keep=1");

  StubServer server;
  home.WriteConfig(HostConfig(server, R"(, "token": "tok-1")"));
  server.On("GET", "/api/v1/webconsole/a:b", Envelope(nullptr));
  // A value too short to be hunted by value: only the member's name masks it.
  for (const std::string value : {"QSECRET2", "Q2"}) {
    RunResult colon = RunInProcess(home, {"--debug", "api", "a:b?kb_token=" + value + "&n=1"});
    EXPECT_EQ(colon.status, 0) << colon.err;
    EXPECT_EQ(colon.err.find("kb_token=" + value), std::string::npos) << colon.err;
    EXPECT_TRUE(HasLine(colon.err, "> GET /api/v1/webconsole/a:b?kb_token=***&n=1 HTTP/1.1"))
        << colon.err;
  }
}

// A server that echoes credentials under names of its own: the new token
// of a login, the key it was given, the stored token, a password digest,
// and an address with a password.
TEST(DebugTraceTest, CredentialsTheServerEchoesAreMaskedByValue) {
  StubServer server;
  TempHome home;
  home.WriteConfig(HostConfig(server, std::string(R"(, "token": ")") + kSecretToken + "\""));
  const std::string fresh = "NEWTOKEN-7731";
  StubReply login = Envelope({{"kb_token", fresh}, {"name", "张三"}, {"userCode", "zs"}});
  login.headers = {{"X-Auth-Token", fresh},
                   {"X-Echo", "issued " + fresh},
                   {"X-Key-Echo", kSecretKey},
                   {"Location", "http://u:PASS-9911@other.test/x"}};
  server.On("POST", "/api/v1/webconsole/apikey/login", login);
  // What a password login sends is the digest, which the server could echo.
  StubReply byPassword = login;
  std::erase_if(byPassword.headers, [](const auto& h) { return h.first == "X-Key-Echo"; });
  byPassword.headers.emplace_back("X-Digest-Echo", kSecretPasswordDigest);
  server.On("POST", "/api/v1/webconsole/user/login", byPassword);
  StubReply list = Envelope(nlohmann::json::array());
  list.headers = {{"X-Mirror", std::string("seen ") + kSecretToken}};
  server.On("GET", "/api/v1/webconsole/examination/patient/M1/P1", list);
  const std::vector<std::vector<std::string>> runs = {
      {"--debug", "user", "login", "-k", kSecretKey},
      {"--debug", "user", "login", "--basic", "-k", kSecretKey},
      {"--debug", "user", "login-password", "-u", "zs", "-p", kSecretPassword},
      {"--debug", "examine", "list", "M1", "P1"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(JoinArgs(args));
    home.WriteConfig(HostConfig(server, std::string(R"(, "token": ")") + kSecretToken + "\""));
    RunResult r = RunInProcess(home, args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> secrets = AllSecrets();
    secrets.insert(secrets.end(), {fresh, "PASS-9911"});
    for (const auto& s : secrets) EXPECT_EQ(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    if (args[1] == "examine") {
      EXPECT_TRUE(HasLine(r.err, "< X-Mirror: seen ***")) << r.err;
      continue;
    }
    std::vector<std::string> lines = {"< X-Auth-Token: ***", "< X-Echo: issued ***",
                                      "< Location: http://***@other.test/x"};
    lines.push_back(args[2] == "login-password" ? "< X-Digest-Echo: ***" : "< X-Key-Echo: ***");
    for (const auto& line : lines) {
      EXPECT_TRUE(HasLine(r.err, line)) << line << " not in\n" << r.err;
    }
  }
}

}  // namespace debug_trace_test
}  // namespace kelbar::testing

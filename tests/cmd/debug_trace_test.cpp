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

namespace kelbar::testing {
namespace debug_trace_test {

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

}  // namespace debug_trace_test
}  // namespace kelbar::testing

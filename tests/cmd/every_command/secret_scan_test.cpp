// Every command of the user and config groups, on success and on failure,
// with colours on and off, while a token and an API key are stored, in the
// environment and on the command line: none of them may be printed. (Every
// other run of the user and config tests is scanned the same way through
// RunScanned.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/account_support.h"
#include "support/run_kelbar.h"
#include "support/stub_server.h"

namespace kelbar::testing {
namespace {

TEST(SecretScanTest, NoCommandPrintsASecret) {
  const std::vector<std::vector<std::string>> commands = {
      {"user", "login", "-k", kSecretKey},
      {"user", "login", "--basic", "-k", kSecretKey},
      {"user", "login"},  // KEL_API_KEY
      {"user", "login-password", "-u", "zs", "-p", kSecretPassword},
      {"user", "me"},
      {"user", "me", "--json"},
      {"user", "status"},
      {"config", "get"},
      {"config", "get", "token"},
      {"config", "get", "apiKey"},
      {"config", "set", "token", kSecretToken},
      {"config", "set", "apiKey", kSecretKey},
      {"config", "set", "Token", kSecretToken},
      {"config", "test"},
      {"--token", kOtherToken, "config", "test"},
      {"config", "reset", "--yes"},
      {"user", "logout"},
      {"config", "profiles"},
      {"config", "profiles", "--json"},
      {"config", "use", "default"},
      {"config", "remove", "p2", "--yes"},
      {"--profile", "p2", "user", "login", "--host", "{host}", "-k", kSecretKey},
      {"--profile", "p2", "config", "set", "token", kSecretToken},
      {"--debug", "--profile", "p2", "config", "set", "credentialCommand", "echo secret"},
  };
  struct Server {
    const char* name;
    bool up;
    bool accept;
  };
  for (Server s : {Server{"accepting", true, true}, Server{"refusing", true, false},
                   Server{"down", false, false}}) {
    for (bool colour : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (colour ? ", colours" : ""));
      StubServer server;
      server.AllowUnmatched();
      const nlohmann::json login = {{"kb_token", kSecretToken}, {"name", "张三"}};
      const nlohmann::json me = {{"userName", "zs"}, {"userCode", "zs"}};
      StubReply refused = EnvelopeError(500, 500, "拒绝");
      // When the server is down, no command reaches it.
      auto reply = [&s](StubReply r) { return s.up ? r : Optional(r); };
      server.On("POST", "/api/v1/webconsole/apikey/login",
                reply(s.accept ? Envelope(login) : refused));
      server.On("POST", "/api/v1/webconsole/user/login",
                reply(s.accept ? Envelope(login) : refused));
      server.On("POST", "/api/v1/webconsole/user/logout", reply(Envelope(nullptr)));
      server.On("GET", "/api/v1/webconsole/user/me",
                reply(s.accept ? Envelope(me) : HttpReply(401, "{}")));
      const std::string host = s.up ? server.Url() : "http://127.0.0.1:1";
      for (const auto& args : commands) {
        TempHome home;
        home.WriteConfig("{\"host\": \"" + host + "\", \"token\": \"" + kOtherToken +
                         "\", \"apiKey\": \"" + kOtherKey + "\"}");
        RunOptions opts;
        opts.color = colour;
        opts.env["KEL_API_KEY"] = kSecretKey;
        opts.stdinText = std::string(kSecretKey) + "\n";
        // {host}: this server's address (a profile made on the line).
        std::vector<std::string> line = args;
        for (std::string& w : line) {
          if (w == "{host}") w = host;
        }
        RunScanned(home, line, opts);
      }
    }
  }
}

}  // namespace
}  // namespace kelbar::testing

// A stub platform and a home whose saved configuration points at it with a
// session token: the starting point of most command tests.
#pragma once

#include <string>
#include <vector>

#include "support/run_kelbar.h"
#include "support/stub_server.h"

namespace kelbar::testing {

struct LoggedIn {
  StubServer server;
  TempHome home;
  LoggedIn() { home.WriteConfig(R"({"host":")" + server.Url() + R"(","token":"tok-1"})"); }
  RunResult Run(const std::vector<std::string>& args, const RunOptions& o = {}) const {
    return home.Run(args, o);
  }
  std::string Url(const std::string& path) const { return server.Url() + path; }
};

}  // namespace kelbar::testing

// A stub platform and a home whose saved configuration points at it with a
// session token: the starting point of most command tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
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

// How many requests of method to path the stub platform received.
inline int CountRequests(const LoggedIn& env, const std::string& method, const std::string& path) {
  int n = 0;
  for (const auto& r : env.server.Requests()) n += r.method == method && r.path == path;
  return n;
}

// text with every `from` replaced by `to` (a temporary directory in an
// expected output, say).
inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The command line with each `word` replaced by a file in the home, named
// name, holding text.
inline std::vector<std::string> WithFile(const LoggedIn& env, std::vector<std::string> args,
                                         const std::string& text,
                                         const std::string& name = "form.json",
                                         const std::string& word = "{file}") {
  for (auto& w : args) {
    if (w == word) w = env.home.WriteFile(name, text);
  }
  return args;
}

// A run refused before any request: status 1, nothing on stdout, stderr
// exactly err (or beginning with it when prefix), and nothing sent.
inline void ExpectRefused(const LoggedIn& env, const RunResult& r, const std::string& err,
                          bool prefix) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  if (prefix) {
    EXPECT_TRUE(r.err.starts_with(err)) << r.err;
  } else {
    EXPECT_EQ(r.err, err);
  }
  EXPECT_TRUE(env.server.Requests().empty());
}

// Each command line fails with exactly the given stderr, exit status 1,
// nothing on stdout and no request sent.
inline void ExpectRefusedBeforeAnyRequest(
    const std::vector<std::pair<std::vector<std::string>, std::string>>& cases) {
  for (const auto& [args, err] : cases) {
    LoggedIn env;
    RunResult r = env.Run(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    EXPECT_TRUE(env.server.Requests().empty());
  }
}

}  // namespace kelbar::testing

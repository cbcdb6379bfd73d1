// A stub platform and a home whose saved configuration points at it with a
// session token: the starting point of most command tests, and the one way
// they run a command line in the test process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/in_process.h"
#include "support/run_kelbar.h"
#include "support/stub_server.h"
#include "util/clock.h"

namespace kelbar::testing {

using Extend = std::function<void(cli::Command&, cmd::Context&)>;

// What an in-process run takes beyond its command line. Each "{file}" word
// of the line becomes a file in the home holding `file` (form.json), each
// "{items}" word one holding `items` (items.json); a word beginning with
// "{home}" begins with the home directory instead.
struct RunWith {
  std::string file = {};
  std::string items = {};
  Clock* clock = nullptr;
  RunOptions options = {};
  Extend extend = nullptr;  // made-up commands added to the tree
};

struct LoggedIn {
  StubServer server;
  TempHome home;
  LoggedIn() { home.WriteConfig(R"({"host":")" + server.Url() + R"(","token":"tok-1"})"); }
  // The built binary as a child process in the home.
  RunResult Run(const std::vector<std::string>& args, const RunOptions& o = {}) const {
    return home.Run(args, o);
  }
  // In the test process; the line's words replaced as RunWith says.
  RunResult RunIn(const std::vector<std::string>& args, const RunWith& with = {}) const;
  // The line with its "{file}", "{items}" and "{home}" words replaced.
  std::vector<std::string> Line(std::vector<std::string> args, const RunWith& with = {}) const;
  std::string Url(const std::string& path) const { return server.Url() + path; }
};

// The words that open every command line of a group's tests ("imaging"),
// and the made-up commands its runs add to the tree.
struct Group {
  std::vector<std::string> words = {};
  Extend extend = nullptr;

  std::vector<std::string> Line(const LoggedIn& env, std::vector<std::string> args,
                                const RunWith& with = {}) const;
  RunResult Run(const LoggedIn& env, std::vector<std::string> args, const RunWith& with = {}) const;
};

// How many requests of method to path the stub platform received.
int CountRequests(const LoggedIn& env, const std::string& method, const std::string& path);

// text with every `from` replaced by `to` (a temporary directory in an
// expected output, say).
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// A run refused before any request: status 1, nothing on stdout, stderr
// exactly err (or beginning with it when prefix), and nothing sent.
void ExpectRefused(const LoggedIn& env, const RunResult& r, const std::string& err, bool prefix);

}  // namespace kelbar::testing

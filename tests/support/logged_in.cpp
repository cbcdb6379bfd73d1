/*
 * Turns a test's words into a run: Group::Run puts the group's words in front, LoggedIn::Line
 * fills in the placeholders, and RunInProcess executes the line in env's home. LoggedIn::RunIn
 * takes the same path with an empty group. The free functions inspect the received requests and
 * the result, or edit text.
 */
#include "support/logged_in.h"

#include <gtest/gtest.h>

#include <utility>

namespace kelbar::testing {

std::vector<std::string> LoggedIn::Line(std::vector<std::string> args, const RunWith& with) const {
  for (auto& w : args) {
    if (w == "{file}") {
      w = home.WriteFile("form.json", with.file);
    } else if (w == "{items}") {
      w = home.WriteFile("items.json", with.items);
    } else if (w.starts_with("{home}")) {
      // Matches as a prefix, unlike the two whole-word cases above; 6 is the length of "{home}",
      // so "{home}/out" becomes the directory followed by "/out".
      w = home.Dir() + w.substr(6);
    }
  }
  return args;
}

RunResult LoggedIn::RunIn(const std::vector<std::string>& args, const RunWith& with) const {
  return Group{}.Run(*this, args, with);
}

std::vector<std::string> Group::Line(const LoggedIn& env, std::vector<std::string> args,
                                     const RunWith& with) const {
  args.insert(args.begin(), words.begin(), words.end());
  return env.Line(std::move(args), with);
}

RunResult Group::Run(const LoggedIn& env, std::vector<std::string> args,
                     const RunWith& with) const {
  // The group's extend wins over the one in with; the two are not combined.
  return RunInProcess(env.home, Line(env, std::move(args), with), with.options, with.clock,
                      extend ? extend : with.extend);
}

int CountRequests(const LoggedIn& env, const std::string& method, const std::string& path) {
  int n = 0;
  for (const auto& r : env.server.Requests()) n += r.method == method && r.path == path;
  return n;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so "a" to "aa" turns "aba" into "aabaa" and
  // stops. from must not be empty, since find matches an empty string at any position.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void ExpectRefused(const LoggedIn& env, const RunResult& r, const std::string& err, bool prefix) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  if (prefix) {
    EXPECT_TRUE(r.err.starts_with(err)) << r.err;
  } else {
    EXPECT_EQ(r.err, err);
  }
  EXPECT_TRUE(env.server.Requests().empty());
}

}  // namespace kelbar::testing

// What the user and config tests share: the secrets they hand to kelbar, a
// runner that checks every run's standard output and standard error for them
// (a token, an API key or a password, or its digest, which the server accepts
// in its place, must never be printed, whatever the command and its outcome),
// and small builders of replies and configuration files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_kelbar.h"
#include "support/stub_server.h"

namespace kelbar::testing {

inline constexpr const char* kSecretToken = "tok-5e3f9a7c1d";
inline constexpr const char* kOtherToken = "tok-old-88c2b6";
inline constexpr const char* kSecretKey = "ak-7Q2w9Zx4Lm";
inline constexpr const char* kOtherKey = "ak-stored-3Hh1";
inline constexpr const char* kSecretPassword = "pw-Secr3t!";
// MD5 of kSecretPassword, worked out by hand with md5sum.
inline constexpr const char* kSecretPasswordDigest = "2fabf3e19bf26a55163ff036f3bd173f";

inline const std::vector<std::string>& AllSecrets() {
  static const std::vector<std::string> all = {
      kSecretToken, kOtherToken, kSecretKey, kOtherKey, kSecretPassword, kSecretPasswordDigest};
  return all;
}

// The address of the signed-in user's profile.
inline constexpr const char* kMe = "/api/v1/webconsole/user/me";

// A reply with a status and a body as given.
inline StubReply HttpReply(int status, std::string body) {
  StubReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A configuration file naming the stub server, with more members after it
// (rest begins with a comma).
inline std::string HostConfig(const StubServer& s, const std::string& rest = "") {
  return "{\"host\": \"" + s.Url() + "\"" + rest + "}";
}

inline std::string JoinArgs(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Runs kelbar and fails the test if any secret shows in what it printed.
inline RunResult RunScanned(const TempHome& home, const std::vector<std::string>& args,
                            const RunOptions& opts = {}) {
  RunResult r = home.Run(args, opts);
  for (const std::string& secret : AllSecrets()) {
    EXPECT_EQ(r.out.find(secret), std::string::npos)
        << "secret " << secret << " on stdout of: kelbar " << JoinArgs(args) << "\n"
        << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos)
        << "secret " << secret << " on stderr of: kelbar " << JoinArgs(args) << "\n"
        << r.err;
  }
  return r;
}

}  // namespace kelbar::testing

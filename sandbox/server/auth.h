// Who may call the sandbox: the demo API key (HTTP Basic "KEY:"), and session
// tokens issued by the two logins (sent as the kb_token header or cookie).
// Tokens are random, held only in memory and end at logout or after eight
// hours. Neither tokens nor keys are ever logged.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "server/http.h"

namespace kelbar::sandbox {

class Auth {
 public:
  Auth(std::string apiKey, std::string userCode, const std::string& password);

  bool KeyValid(const std::string& key) const;
  // password: the MD5 hex digest the client sends.
  bool PasswordValid(const std::string& userCode, const std::string& passwordMd5) const;
  const std::string& userCode() const { return userCode_; }

  std::string NewSession();
  void EndSession(const std::string& token);

  // The API key of a Basic "KEY:" header; empty when absent or malformed.
  static std::string BasicKey(const httplib::Request& req);
  // The kb_token header, else the kb_token cookie.
  static std::string Token(const httplib::Request& req);
  // A valid API key or a live session.
  bool Authorized(const httplib::Request& req);

 private:
  bool SessionValid(const std::string& token);

  const std::string apiKey_;
  const std::string userCode_;
  const std::string passwordMd5_;
  std::mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> sessions_;  // token → expiry
};

// Lowercase hex MD5 of bytes.
std::string Md5Hex(const std::string& bytes);

// Standard Base64 decoding; nullopt when the text is not valid Base64.
std::optional<std::string> DecodeBase64(const std::string& text);

}  // namespace kelbar::sandbox

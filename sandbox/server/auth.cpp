/*
 * Decides whether a request may pass, by an API key from its Basic header or a session token from
 * its header or cookie. NewSession stores a token with its expiry, SessionValid looks it up and
 * EndSession removes it; the three share the session map under one mutex. The key, user code and
 * password digest are fixed at construction and read without locking.
 */
#include "server/auth.h"

#include <openssl/evp.h>

#include <random>

#include "strfmt.h"

namespace kelbar::sandbox {
namespace {

// Counted from the login; using a session does not extend it.
constexpr auto kSessionLifetime = std::chrono::hours(8);

// Comparison whose time does not depend on where the texts differ.
bool SameSecret(const std::string& a, const std::string& b) {
  // A length difference is recorded up front, as the loop covers only the shorter text. XOR gives
  // 0 for equal bytes, and OR keeps each difference found.
  unsigned diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string Md5Hex(const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += Fmt("{:02x}", out[i]);
  return hex;
}

// Four characters carry 24 bits: "QUI=" gives 0x414200, and its one pad drops the last byte,
// leaving "AB". Empty text decodes to an empty string, not nullopt.
std::optional<std::string> DecodeBase64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding may fill just the last two places of the last group, and nothing else may follow
      // it, so "QQ=A" is refused.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = value(c)) < 0) {
        return std::nullopt;
      }
    }
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

Auth::Auth(std::string apiKey, std::string userCode, const std::string& password)
    : apiKey_(std::move(apiKey)), userCode_(std::move(userCode)), passwordMd5_(Md5Hex(password)) {}

// BasicKey reports a missing key as empty, so empty is refused before comparing.
bool Auth::KeyValid(const std::string& key) const {
  return !key.empty() && SameSecret(key, apiKey_);
}

// The digest may come in either case, as Md5Hex writes lowercase; the user code must match
// exactly.
bool Auth::PasswordValid(const std::string& userCode, const std::string& passwordMd5) const {
  return userCode == userCode_ && SameSecret(Lower(passwordMd5), passwordMd5_);
}

std::string Auth::NewSession() {
  std::random_device rd;  // the kernel's generator
  std::string token = "kb_";
  for (int i = 0; i < 8; ++i) token += Fmt("{:08x}", rd());
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  // Sweeps out expired sessions at each login, so tokens that are never used again do not pile up.
  std::erase_if(sessions_, [&](const auto& s) { return s.second <= now; });
  sessions_[token] = now + kSessionLifetime;
  return token;
}

void Auth::EndSession(const std::string& token) {
  std::lock_guard lock(mutex_);
  sessions_.erase(token);
}

bool Auth::SessionValid(const std::string& token) {
  if (token.empty()) return false;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return false;
  if (it->second <= std::chrono::steady_clock::now()) {
    sessions_.erase(it);
    return false;
  }
  return true;
}

std::string Auth::BasicKey(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  if (h.size() < 6 || Lower(h.substr(0, 6)) != "basic ") return "";
  auto decoded = DecodeBase64(h.substr(6));
  // The key is the user name; the password part must be empty.
  if (!decoded || decoded->empty() || decoded->back() != ':') return "";
  // Drops the final colon; another one left means a non-empty password or a colon in the name, so
  // "a:b:" gives no key.
  std::string key = decoded->substr(0, decoded->size() - 1);
  return key.find(':') == std::string::npos ? key : "";
}

std::string Auth::Token(const httplib::Request& req) {
  if (std::string t = req.get_header_value("kb_token"); !t.empty()) return t;
  std::string cookies = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string pair = cookies.substr(pos, end - pos);
    size_t start = pair.find_first_not_of(' ');
    // In "a=1; kb_token=X" the second part loses its leading space, matches the nine characters
    // and gives X.
    if (start != std::string::npos && pair.compare(start, 9, "kb_token=") == 0) {
      return pair.substr(start + 9);
    }
    pos = end + 1;
  }
  return "";
}

bool Auth::Authorized(const httplib::Request& req) {
  return KeyValid(BasicKey(req)) || SessionValid(Token(req));
}

}  // namespace kelbar::sandbox

// The configuration file's record and form, where the file lives, and the
// one table of the keys a user may set. Reading, locking and replacing the
// file is the Store's (store.h); a run's effective settings are a value of
// their own (settings.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/env.h"
#include "util/result.h"

namespace kelbar::config {

inline constexpr const char* kDefaultHost = "http://localhost:8888";

struct UserInfo {
  std::string name, userCode, department, type;
};

struct Config {
  std::string host = kDefaultHost;
  std::string token;
  std::string apiKey;
  std::string proxy;
  // A program that prints the API key when a request needs it (see
  // credential.h); what it prints is never stored.
  std::string credentialCommand;
  std::optional<UserInfo> user;
  std::string lastLogin;
};

// KEL_CONFIG_DIR when non-empty, else ~/.kelbar. Not created here.
Result<std::string> GetConfigDir(const Env& env = SystemEnv());
Result<std::string> GetConfigPath(const Env& env = SystemEnv());

// The user's home directory (HOME, else the password database).
Result<std::string> HomeDir(const Env& env = SystemEnv());

// The file form: two-blank indent, members in order, omission rules, no
// trailing line feed.
std::string EncodeConfig(const Config& c);
// Case-insensitive member names, unknown members ignored, wrong types fail.
// An empty host reads as the default.
Result<Config> DecodeConfig(std::string_view text);

// How `config get` shows a stored value.
enum class Shown {
  kAddress,         // always, with the password of its user information masked
  kAddressWhenSet,  // the same, only when a value is stored
  kSetOrNot,        // only whether it is set: the value is a secret
};

// One key of `config set` and `config get`: its name (compared exactly), its
// member of the record, whether its value is a secret (never printed, masked
// in the HTTP trace), how it is shown and which values it takes.
struct Key {
  std::string_view name;
  std::string Config::*member;
  bool secret;
  Shown shown;
  // Null: any value.
  Status (*check)(std::string_view value);
};

// host, token, apiKey, proxy, in this order: the keys every listing names.
std::span<const Key> Keys();
// credentialCommand: set and shown like the others, but named only where
// profiles are (its help), so the lists of Keys() stay as they are.
const Key& CredentialCommandKey();
// Null for a name that is no key (case matters: "Host" is none); finds
// credentialCommand too.
const Key* FindKey(std::string_view name);
// "host, token, apiKey, proxy".
std::string KeyNames();
// The names of the keys whose values are secrets ("token", "apiKey").
std::vector<std::string_view> SecretKeyNames();

// A server address that can work: "http://" or "https://", a host, an
// optional port and path, no query, no white space or control characters.
// The error says what was given (its password masked) and the form expected:
// "无效的服务器地址: X，应为 http://主机[:端口] 或 https://主机[:端口]".
Status CheckHost(std::string_view value);

}  // namespace kelbar::config

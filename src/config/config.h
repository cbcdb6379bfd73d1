// The configuration store: one small JSON file of settings that survive
// between runs. The file holds credentials, so it is created readable by its
// owner only and replaced atomically (temporary file, then rename).
#pragma once

#include <optional>
#include <string>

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
  std::optional<UserInfo> user;
  std::string lastLogin;
};

// KEL_CONFIG_DIR when non-empty, else ~/.kelbar. Not created here.
Result<std::string> GetConfigDir(const Env& env = SystemEnv());
Result<std::string> GetConfigPath(const Env& env = SystemEnv());

// The user's home directory (HOME, else the password database).
Result<std::string> HomeDir(const Env& env = SystemEnv());

// Always yields a record; the error (if any) comes beside it.
struct Loaded {
  Config config;
  std::optional<Error> error;
};
Loaded LoadConfig(const Env& env = SystemEnv());

// The file form: two-blank indent, members in order, omission rules, no
// trailing line feed.
std::string EncodeConfig(const Config& c);
// Case-insensitive member names, unknown members ignored, wrong types fail.
Result<Config> DecodeConfig(std::string_view text);

Status SaveConfig(const Config& c, const Env& env = SystemEnv());
// Keys host, token, apiKey, proxy (exact case); else "不支持的配置项: %s".
Status SaveKey(const std::string& key, const std::string& value, const Env& env = SystemEnv());
// Deleting a missing file is no error.
Status ClearConfig(const Env& env = SystemEnv());

}  // namespace kelbar::config

#include "config/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "json/json_text.h"

namespace kelbar::config {

namespace {

using OrderedJson = nlohmann::ordered_json;

std::string SysError(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + std::strerror(err);
}

// Creates dir and its missing parents with mode 0755.
Status MakeDirs(const std::string& dir) {
  struct stat st;
  if (dir.empty() || stat(dir.c_str(), &st) == 0) {
    if (!dir.empty() && !S_ISDIR(st.st_mode)) return Fail(SysError("mkdir", dir, ENOTDIR));
    return {};
  }
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto s = MakeDirs(dir.substr(0, slash)); !s) return s;
  }
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail(SysError("mkdir", dir, errno));
  return {};
}

// Replaces path with content through a temporary file in the same directory:
// the file is 0600 from its creation on (mkstemp), fully written and synced
// before the rename, so readers see the old file or the new one, never a
// torn or world-readable one.
Status WriteFileAtomic(const std::string& path, const std::string& content) {
  auto slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return Fail(SysError("open", path, errno));
  auto fail = [&](const char* op, int err) {
    close(fd);
    unlink(tmp.c_str());
    return Fail(SysError(op, path, err));
  };
  if (fchmod(fd, 0600) != 0) return fail("chmod", errno);
  for (size_t done = 0; done < content.size();) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", errno);
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail("sync", errno);
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Fail(SysError("close", path, err));
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Fail(SysError("rename", path, err));
  }
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);  // make the rename itself durable; best effort
    close(dfd);
  }
  return {};
}

Result<std::string> ReadWholeFile(const std::string& path, bool& missing) {
  missing = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return Fail(SysError("open", path, errno));
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return Fail(SysError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

const char* TypeName(const OrderedJson& v) {
  switch (v.type()) {
    case OrderedJson::value_t::object:
      return "object";
    case OrderedJson::value_t::array:
      return "array";
    case OrderedJson::value_t::string:
      return "string";
    case OrderedJson::value_t::boolean:
      return "bool";
    case OrderedJson::value_t::null:
      return "null";
    default:
      return "number";
  }
}

Error TypeError(const OrderedJson& v, const std::string& where, const char* want) {
  return Error("json: cannot unmarshal " + std::string(TypeName(v)) + " into " + where +
               " of type " + want);
}

struct Field {
  const char* name;
  std::string* target;
};

// Applies the members of obj to the named string fields, matching names
// without regard to case; later members win, unknown ones are ignored, null
// leaves a field as it was.
Status ApplyStrings(const OrderedJson& obj, const std::string& owner,
                    const std::vector<Field>& fields,
                    const std::function<Status(const std::string&, const OrderedJson&)>& other) {
  for (const auto& [key, value] : obj.items()) {
    bool known = false;
    for (const auto& f : fields) {
      if (strcasecmp(key.c_str(), f.name) != 0) continue;
      known = true;
      if (value.is_null()) break;
      if (!value.is_string())
        return std::unexpected(TypeError(value, owner + "." + f.name, "string"));
      *f.target = value.get<std::string>();
      break;
    }
    if (!known && other) {
      if (auto s = other(key, value); !s) return s;
    }
  }
  return {};
}

Status DecodeUser(const OrderedJson& v, std::optional<UserInfo>& user) {
  if (v.is_null()) {
    user.reset();
    return {};
  }
  if (!v.is_object()) return std::unexpected(TypeError(v, "Config.user", "UserInfo"));
  if (!user) user.emplace();
  return ApplyStrings(v, "UserInfo",
                      {{"name", &user->name},
                       {"userCode", &user->userCode},
                       {"department", &user->department},
                       {"type", &user->type}},
                      nullptr);
}

}  // namespace

Result<std::string> HomeDir(const Env& env) {
  std::string home = env.Get("HOME");
  if (!home.empty()) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return Fail("$HOME is not defined");
}

Result<std::string> GetConfigDir(const Env& env) {
  std::string dir = env.Get("KEL_CONFIG_DIR");
  if (!dir.empty()) return dir;
  auto home = HomeDir(env);
  if (!home) return home;
  return *home + "/.kelbar";
}

Result<std::string> GetConfigPath(const Env& env) {
  auto dir = GetConfigDir(env);
  if (!dir) return dir;
  return *dir + "/config.json";
}

std::string EncodeConfig(const Config& c) {
  OrderedJson j = OrderedJson::object();
  j["host"] = c.host;
  if (!c.token.empty()) j["token"] = c.token;
  if (!c.apiKey.empty()) j["apiKey"] = c.apiKey;
  if (!c.proxy.empty()) j["proxy"] = c.proxy;
  if (c.user) {
    OrderedJson u = OrderedJson::object();
    if (!c.user->name.empty()) u["name"] = c.user->name;
    if (!c.user->userCode.empty()) u["userCode"] = c.user->userCode;
    if (!c.user->department.empty()) u["department"] = c.user->department;
    if (!c.user->type.empty()) u["type"] = c.user->type;
    j["user"] = std::move(u);
  }
  if (!c.lastLogin.empty()) j["lastLogin"] = c.lastLogin;
  return jsonfmt::Indent(j);
}

Result<Config> DecodeConfig(std::string_view text) {
  auto parsed = jsonfmt::ParseOrdered(text);
  if (!parsed) return std::unexpected(parsed.error());
  const OrderedJson& j = *parsed;
  Config c;
  if (j.is_null()) return c;
  if (!j.is_object()) return std::unexpected(TypeError(j, "value", "Config"));
  auto user = [&c](const std::string& key, const OrderedJson& v) -> Status {
    if (strcasecmp(key.c_str(), "user") == 0) return DecodeUser(v, c.user);
    return {};
  };
  auto s = ApplyStrings(j, "Config",
                        {{"host", &c.host},
                         {"token", &c.token},
                         {"apiKey", &c.apiKey},
                         {"proxy", &c.proxy},
                         {"lastLogin", &c.lastLogin}},
                        user);
  if (!s) return std::unexpected(s.error());
  return c;
}

Loaded LoadConfig(const Env& env) {
  Loaded out;
  auto path = GetConfigPath(env);
  if (!path) {
    out.error = path.error();
    return out;
  }
  bool missing = false;
  auto text = ReadWholeFile(*path, missing);
  if (!text) {
    if (!missing) out.error = text.error();
    return out;
  }
  auto decoded = DecodeConfig(*text);
  if (!decoded) {
    out.error = decoded.error();
    return out;
  }
  out.config = std::move(*decoded);
  if (out.config.host.empty()) out.config.host = kDefaultHost;
  return out;
}

Status SaveConfig(const Config& c, const Env& env) {
  auto dir = GetConfigDir(env);
  if (!dir) return std::unexpected(dir.error());
  if (auto s = MakeDirs(*dir); !s) return s;
  auto path = GetConfigPath(env);
  if (!path) return std::unexpected(path.error());
  return WriteFileAtomic(*path, EncodeConfig(c));
}

Status SaveKey(const std::string& key, const std::string& value, const Env& env) {
  Loaded loaded = LoadConfig(env);
  if (loaded.error) return std::unexpected(*loaded.error);
  Config& c = loaded.config;
  if (key == "host") {
    c.host = value;
  } else if (key == "token") {
    c.token = value;
  } else if (key == "apiKey") {
    c.apiKey = value;
  } else if (key == "proxy") {
    c.proxy = value;
  } else {
    return Fail("不支持的配置项: " + key);
  }
  return SaveConfig(c, env);
}

Status ClearConfig(const Env& env) {
  auto path = GetConfigPath(env);
  if (!path) return std::unexpected(path.error());
  if (unlink(path->c_str()) != 0 && errno != ENOENT) return Fail(SysError("remove", *path, errno));
  return {};
}

}  // namespace kelbar::config

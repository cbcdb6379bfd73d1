/*
 * Moves settings between a JSON object on disk and a Config record. EncodeConfig and DecodeConfig
 * handle the text alone, while LoadConfig and SaveConfig add the path and the file access around
 * them. The path is worked out from the environment on each call, so no location or content is
 * cached between calls. SaveKey loads, changes one member and writes the entire record back, which
 * means members unknown to Config do not survive a save. Failures travel as values, in Status,
 * Result or Loaded::error.
 */
#include "config/config.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "json/json_text.h"
#include "util/atomic_file.h"
#include "util/fs.h"

namespace kelbar::config {

namespace {

using OrderedJson = nlohmann::ordered_json;

// The store's error texts keep the C library's wording of the reason
// ("mkdir /x: Not a directory").
constexpr fs::Wording kWording = fs::Wording::kAsIs;

// The JSON library keeps signed, unsigned and floating numbers as separate types; they share the
// default branch and are reported alike.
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

// A numeric token, for example, gives "json: cannot unmarshal number into Config.token of type
// string".
Error TypeError(const OrderedJson& v, const std::string& where, const char* want) {
  return Error("json: cannot unmarshal " + std::string(TypeName(v)) + " into " + where +
               " of type " + want);
}

// target points into the record being filled, which must stay in place until ApplyStrings returns.
// Values are written through it as they are met, so a failure halfway leaves the earlier ones
// applied.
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
  // An ordered object iterates in insertion order, so "Host" followed by "host" ends with the
  // value of the second.
  for (const auto& [key, value] : obj.items()) {
    bool known = false;
    for (const auto& f : fields) {
      if (strcasecmp(key.c_str(), f.name) != 0) continue;
      // Set before the null test, so a null member still counts as known and is not passed on to
      // other.
      known = true;
      if (value.is_null()) break;
      if (!value.is_string())
        return std::unexpected(TypeError(value, owner + "." + f.name, "string"));
      *f.target = value.get<std::string>();
      break;
    }
    // other may be an empty function, as DecodeUser passes nullptr; calling it untested would
    // throw.
    if (!known && other) {
      if (auto s = other(key, value); !s) return s;
    }
  }
  return {};
}

// A null drops any user decoded so far, whereas an object is merged into it: "user" with a name
// followed by "User" with a type yields both fields.
Status DecodeUser(const OrderedJson& v, std::optional<UserInfo>& user) {
  if (v.is_null()) {
    user.reset();
    return {};
  }
  if (!v.is_object()) return std::unexpected(TypeError(v, "Config.user", "UserInfo"));
  // The optional must hold a value before the addresses of its members are taken below.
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
  // A zero return alone does not mean an entry was found: for an unknown uid the call succeeds and
  // leaves found null. pw_dir points into buf, hence the copy into a string before returning.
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
  // With HOME=/home/u and KEL_CONFIG_DIR unset this gives /home/u/.kelbar.
  return *home + "/.kelbar";
}

Result<std::string> GetConfigPath(const Env& env) {
  auto dir = GetConfigDir(env);
  if (!dir) return dir;
  return *dir + "/config.json";
}

// host is written even when empty, the other strings only when they hold text. A user without any
// text is still written as {}, so that decoding brings back a present but empty user rather than
// none.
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
  // A file holding just null counts as an empty object and yields the defaults.
  if (j.is_null()) return c;
  if (!j.is_object()) return std::unexpected(TypeError(j, "value", "Config"));
  // user is the one member that is not a string, so it arrives through the fallback of
  // ApplyStrings. Returning success for other names is what makes unknown members ignored.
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

// out.config starts with the defaults and is assigned only after a complete decode, so a failed
// load never exposes a half-filled record.
Loaded LoadConfig(const Env& env) {
  Loaded out;
  auto path = GetConfigPath(env);
  if (!path) {
    out.error = path.error();
    return out;
  }
  // Two outcomes are nested here: the outer one tells whether reading worked, the inner one
  // whether the file exists.
  auto text = fs::ReadFileIfExists(*path, kWording);
  if (!text) {
    out.error = text.error();
    return out;
  }
  if (!*text) return out;  // no file yet: the defaults
  auto decoded = DecodeConfig(**text);
  if (!decoded) {
    out.error = decoded.error();
    return out;
  }
  out.config = std::move(*decoded);
  // An explicit "host": "" overwrites the default while decoding. Restoring it here means that
  // saving an empty host amounts to resetting it on the next load.
  if (out.config.host.empty()) out.config.host = kDefaultHost;
  return out;
}

Status SaveConfig(const Config& c, const Env& env) {
  auto dir = GetConfigDir(env);
  if (!dir) return std::unexpected(dir.error());
  if (auto s = fs::MkdirAll(*dir, 0755, kWording); !s) return s;
  auto path = GetConfigPath(env);
  if (!path) return std::unexpected(path.error());
  // Private from its creation on, whatever the umask: it holds credentials.
  fs::AtomicFileOptions options;
  options.mode = 0600;
  options.exactMode = true;
  options.wording = kWording;
  // The result is held rather than returned at once, so the cleanup below also runs after a failed
  // write and the caller still gets the write's own error.
  auto saved = fs::WriteFileAtomic(*path, EncodeConfig(c), options);
  // A save killed before its rename leaves its temporary file, credentials
  // and all; the next save removes it. A minute's grace keeps a save running
  // beside this one intact.
  fs::RemoveStaleTemps(*path, 60);
  return saved;
}

Status SaveKey(const std::string& key, const std::string& value, const Env& env) {
  Loaded loaded = LoadConfig(env);
  // Going on after a failed load would replace the existing file with defaults plus this one key.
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
    // Returns before SaveConfig, so an unknown key leaves the file untouched.
    return Fail("不支持的配置项: " + key);
  }
  return SaveConfig(c, env);
}

// Removes the file but not its directory; the next LoadConfig then finds no file and returns the
// defaults.
Status ClearConfig(const Env& env) {
  auto path = GetConfigPath(env);
  if (!path) return std::unexpected(path.error());
  if (unlink(path->c_str()) != 0 && errno != ENOENT)
    return Fail(fs::SysError("remove", *path, errno, kWording));
  return {};
}

}  // namespace kelbar::config

/*
 * Converts the configuration record to and from JSON text, finds the directory it lives in, and
 * defines the settable keys with the checks on their values. DecodeConfig passes the parsed object
 * through ApplyStrings, which fills string members and hands other names to a callback; that
 * callback sends "user" to DecodeUser, which goes through ApplyStrings again. EncodeConfig spells
 * out the same member names by hand, so the two directions must change together. The key table
 * reaches a Config member by pointer, and its checks lead to CheckHost for an address and to
 * SplitCommandWords for a command.
 */
#include "config/config.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string_view>

#include "config/credential.h"
#include "json/json_text.h"
#include "util/fs.h"
#include "util/text.h"

namespace kelbar::config {

namespace {

using OrderedJson = nlohmann::ordered_json;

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
    // The JSON library keeps signed, unsigned and floating-point numbers as separate types; they
    // all land here.
    default:
      return "number";
  }
}

// For {"host": 5} the text is "json: cannot unmarshal number into Config.host of type string".
Error TypeError(const OrderedJson& v, const std::string& where, const char* want) {
  return Error("json: cannot unmarshal " + std::string(TypeName(v)) + " into " + where +
               " of type " + want);
}

// The target is borrowed: it points into a record that must outlive the ApplyStrings call.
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
      if (!text::EqualsIgnoreCase(key, f.name)) continue;
      known = true;
      // known is already true here, so a null under a listed name is not handed to other as if it
      // were unknown.
      if (value.is_null()) break;
      // Fields set before a failing member stay set. DecodeConfig copes by returning the error and
      // dropping its half-filled record.
      if (!value.is_string())
        return std::unexpected(TypeError(value, owner + "." + f.name, "string"));
      *f.target = value.get<std::string>();
      break;
    }
    // other may be an empty function, as DecodeUser passes; calling it untested would throw.
    if (!known && other) {
      if (auto s = other(key, value); !s) return s;
    }
  }
  return {};
}

// A null clears the user, while an object is merged into one already there:
// {"user":{"name":"a"},"USER":{"type":"b"}} ends with both name and type set.
Status DecodeUser(const OrderedJson& v, std::optional<UserInfo>& user) {
  if (v.is_null()) {
    user.reset();
    return {};
  }
  if (!v.is_object()) return std::unexpected(TypeError(v, "Config.user", "UserInfo"));
  // Even an empty object creates the user, and EncodeConfig then writes it back as an empty "user"
  // object.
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
  // getpwuid_r also returns 0 when there is no entry for the user, leaving found null, so both are
  // tested. pw_dir points into buf, which is why the result is copied into a string before
  // returning.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return Fail("$HOME is not defined");
}

Result<std::string> GetConfigDir(const Env& env) {
  std::string dir = env.Get("KEL_CONFIG_DIR");
  // With the variable set the home directory is not looked up, so a missing HOME does no harm.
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
  // The ordered type keeps insertion order, so the order of the assignments below is the order of
  // members in the file.
  OrderedJson j = OrderedJson::object();
  // Written even when empty, unlike the other strings; DecodeConfig turns the empty host into the
  // default.
  j["host"] = c.host;
  if (!c.token.empty()) j["token"] = c.token;
  if (!c.apiKey.empty()) j["apiKey"] = c.apiKey;
  if (!c.proxy.empty()) j["proxy"] = c.proxy;
  if (!c.credentialCommand.empty()) j["credentialCommand"] = c.credentialCommand;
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
    if (text::EqualsIgnoreCase(key, "user")) return DecodeUser(v, c.user);
    return {};
  };
  auto s = ApplyStrings(j, "Config",
                        {{"host", &c.host},
                         {"token", &c.token},
                         {"apiKey", &c.apiKey},
                         {"proxy", &c.proxy},
                         {"credentialCommand", &c.credentialCommand},
                         {"lastLogin", &c.lastLogin}},
                        user);
  if (!s) return std::unexpected(s.error());
  // Config starts with the default host, but a stored "host": "" overwrites it, so the default has
  // to be put back after decoding.
  if (c.host.empty()) c.host = kDefaultHost;
  return c;
}

namespace {

// Host of an address whose authority is [user@]host[:port]: non-empty, a
// bracketed IPv6 literal or a name without brackets, and a port of 1 to
// 65535 when a colon is given.
bool AuthorityHasHost(std::string_view authority) {
  // The last @ ends the user information, so an earlier one counts as part of it: "a@b@h:80"
  // leaves "h:80".
  size_t at = authority.rfind('@');
  std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host = hostPort;
  std::string_view port;
  bool hasPort = false;
  if (hostPort.starts_with('[')) {
    size_t close = hostPort.find(']');
    // close == 1 is the empty literal "[]".
    if (close == std::string_view::npos || close == 1) return false;
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      hasPort = true;
      port = after.substr(1);
    }
  } else {
    // An IPv6 address without brackets fails through this split: "::1" gives port "1" and host
    // ":", and the colon left in the host is refused below.
    size_t colon = hostPort.rfind(':');
    if (colon != std::string_view::npos) {
      hasPort = true;
      port = hostPort.substr(colon + 1);
      host = hostPort.substr(0, colon);
    }
    if (host.empty() || host.find_first_of("[]@:") != std::string_view::npos) return false;
  }
  if (hasPort) {
    // Five digits at most keep n at or below 99999, so the sum cannot overflow before the range
    // test.
    if (port.empty() || port.size() > 5) return false;
    long n = 0;
    for (char ch : port) {
      if (ch < '0' || ch > '9') return false;
      n = n * 10 + (ch - '0');
    }
    if (n < 1 || n > 65535) return false;
  }
  return true;
}

// The value as an error may show it: the password of "user:password@" masked.
std::string MaskedAddress(std::string_view value) {
  size_t scheme = value.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = value.find_first_of("/?#", start);
  std::string_view authority =
      value.substr(start, end == std::string_view::npos ? value.npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(value);
  // The first colon starts the password; later ones before the @ belong to it and are masked too.
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(value);
  return std::string(value.substr(0, start + colon + 1)) + "xxxxx" +
         std::string(value.substr(start + at));
}

// config set host "" stores the empty host, which reads back as the default.
Status CheckStoredHost(std::string_view value) {
  if (value.empty()) return {};
  return CheckHost(value);
}

// A command that cannot be split into words is refused when it is set, not
// when a request first needs the key. Empty: none.
Status CheckCredentialCommand(std::string_view value) {
  if (value.empty()) return {};
  auto words = SplitCommandWords(value);
  if (!words) return std::unexpected(words.error());
  return {};
}

// Kept out of kKeys, so FindKey tests it separately. SecretKeyNames walks kKeys alone and would
// not notice a change to the secret flag here.
const Key kCredentialCommand = {"credentialCommand", &Config::credentialCommand, false,
                                Shown::kAddressWhenSet, &CheckCredentialCommand};

// A new row reaches Keys, KeyNames, FindKey and SecretKeyNames by itself, but EncodeConfig and
// DecodeConfig name their members by hand and need it added.
const Key kKeys[] = {
    {"host", &Config::host, false, Shown::kAddress, &CheckStoredHost},
    {"token", &Config::token, true, Shown::kSetOrNot, nullptr},
    {"apiKey", &Config::apiKey, true, Shown::kSetOrNot, nullptr},
    {"proxy", &Config::proxy, false, Shown::kAddressWhenSet, nullptr},
};

}  // namespace

Status CheckHost(std::string_view value) {
  // Stays empty when neither scheme matches, so a missing scheme and a missing host fail the same
  // test. The scheme is compared in lower case.
  std::string_view rest;
  if (value.starts_with("http://")) {
    rest = value.substr(7);
  } else if (value.starts_with("https://")) {
    rest = value.substr(8);
  }
  bool ok = !rest.empty();
  // unsigned char matters: where plain char is signed, the bytes of non-ASCII text would be
  // negative and count as control characters.
  for (unsigned char ch : value) {
    if (ch <= 0x20 || ch == 0x7f) ok = false;
  }
  if (ok && rest.find_first_of("?#") != std::string_view::npos) ok = false;
  // Without a slash find gives npos and substr takes all of rest; "h:80/p" is cut to "h:80".
  if (ok) ok = AuthorityHasHost(rest.substr(0, rest.find('/')));
  if (ok) return {};
  return Fail("无效的服务器地址: " + MaskedAddress(value) +
              "，应为 http://主机[:端口] 或 https://主机[:端口]");
}

std::span<const Key> Keys() { return kKeys; }

const Key& CredentialCommandKey() { return kCredentialCommand; }

// The pointer refers to a constant with static lifetime, so callers may keep it and must not free
// it.
const Key* FindKey(std::string_view name) {
  for (const Key& k : kKeys) {
    if (k.name == name) return &k;
  }
  if (kCredentialCommand.name == name) return &kCredentialCommand;
  return nullptr;
}

std::string KeyNames() {
  std::string names;
  for (const Key& k : kKeys) names += (names.empty() ? "" : ", ") + std::string(k.name);
  return names;
}

std::vector<std::string_view> SecretKeyNames() {
  std::vector<std::string_view> names;
  for (const Key& k : kKeys) {
    if (k.secret) names.push_back(k.name);
  }
  return names;
}

}  // namespace kelbar::config

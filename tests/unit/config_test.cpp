// The configuration store: file form, tolerant reading, strict types, a
// file that is private to its owner and never torn, changes made under one
// lock that keep what others stored, the table of keys, and the run's
// effective settings.
#include "config/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "config/settings.h"
#include "config/store.h"
#include "support/run_kelbar.h"
#include "util/unique_fd.h"

namespace kelbar::config {
namespace {

using testing::TempHome;
using Vars = std::map<std::string, std::string>;

// A flat description of a record, so one string says everything about it.
std::string Describe(const Config& c) {
  std::string s = "host=" + c.host + " token=" + c.token + " apiKey=" + c.apiKey +
                  " proxy=" + c.proxy + " lastLogin=" + c.lastLogin;
  // Keeps a missing user apart from one whose members are all empty, which prints as "user={|||}".
  if (!c.user) return s + " user=<none>";
  return s + " user={" + c.user->name + "|" + c.user->userCode + "|" + c.user->department + "|" +
         c.user->type + "}";
}

// What Load gives when there is no file, and also the record that goes with every load error in
// the table below.
const char* const kDefaults =
    "host=http://localhost:8888 token= apiKey= proxy= lastLogin= user=<none>";

// A temporary home with the default store in it.
struct Home {
  // The order of these members matters: env takes its paths from home, and store is built from
  // env. Members are initialized in the order they are declared, so moving one up would read
  // another before it exists.
  TempHome home;
  MapEnv env{Vars{{"HOME", home.Dir()}, {"KEL_CONFIG_DIR", home.ConfigDir()}}};
  Store store = *Store::Default(env);
};

mode_t ModeOf(const std::string& path) {
  // Zeroed so that a failed stat yields mode 0, which also fails the caller's comparison, instead
  // of leftover memory.
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Drops the file type bits but keeps setuid, setgid and sticky, so a comparison with 0600 fails
  // if one of those is set.
  return st.st_mode & 07777;
}

// The wanted record is checked on error rows too, because Load returns a usable record beside its
// error.
struct LoadCase {
  const char* name;
  const char* file;   // nullptr: no file at all
  const char* want;   // Describe() of the record
  const char* error;  // expected error text; "" none; "*" any error
};

TEST(ConfigLoad, Cases) {
  // An empty or null host falls back to the default. A faulty file yields nothing of its content:
  // with trailing garbage the "h" already read is not kept. Member names match in any case, so
  // "host" and "Host" are duplicates and the later one, "b", wins.
  const LoadCase cases[] = {
      {"missing file", nullptr, kDefaults, ""},
      {"empty host", R"({"host":"","token":"t"})",
       "host=http://localhost:8888 token=t apiKey= proxy= lastLogin= user=<none>", ""},
      {"null host", R"({"host":null})", kDefaults, ""},
      {"null document", "null", kDefaults, ""},
      {"empty file", "", kDefaults, "*"},
      {"not JSON", "host = x", kDefaults, "*"},
      {"trailing garbage", R"({"host":"h"} x)", kDefaults, "*"},
      {"not an object", "[1]", kDefaults, "json: cannot unmarshal array into value of type Config"},
      {"host of wrong type", R"({"host":5})", kDefaults,
       "json: cannot unmarshal number into Config.host of type string"},
      {"user of wrong type", R"({"user":"bob"})", kDefaults,
       "json: cannot unmarshal string into Config.user of type UserInfo"},
      {"user member of wrong type", R"({"user":{"name":true}})", kDefaults,
       "json: cannot unmarshal bool into UserInfo.name of type string"},
      {"names in any case, unknown members ignored",
       R"({"HOST":"https://h/","Token":"t","APIKEY":"k","pRoXy":"http://p:1",)"
       R"("USER":{"Name":"张三","usercode":"u1","DEPARTMENT":"d","Type":"admin","x":1},)"
       R"("lastlogin":"2026-12-14T21:56:51+08:00","extra":[1,{"a":null}]})",
       "host=https://h/ token=t apiKey=k proxy=http://p:1 lastLogin=2026-12-14T21:56:51+08:00 "
       "user={张三|u1|d|admin}",
       ""},
      {"later duplicate wins", R"({"host":"a","Host":"b"})",
       "host=b token= apiKey= proxy= lastLogin= user=<none>", ""},
      {"empty user object", R"({"user":{}})",
       "host=http://localhost:8888 token= apiKey= proxy= lastLogin= user={|||}", ""},
      {"null user", R"({"user":null})", kDefaults, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home s;
    // A null pointer leaves the file absent, which is no error; an empty string writes a file of
    // zero bytes, which is one.
    if (c.file) s.home.WriteConfig(c.file);
    Loaded got = s.store.Load();
    EXPECT_EQ(Describe(got.config), c.want);
    if (std::string(c.error).empty()) {
      EXPECT_FALSE(got.error) << got.error->message;
    } else {
      ASSERT_TRUE(got.error);
      // "*" stands for errors whose exact wording the test does not fix; they must still carry
      // some text.
      if (std::string(c.error) != "*") {
        EXPECT_EQ(got.error->message, c.error);
      }
      EXPECT_FALSE(got.error->message.empty());
    }
  }
}

struct EncodeCase {
  const char* name;
  Config config;
  const char* want;
};

TEST(ConfigEncode, MemberOrderAndOmissions) {
  Config full;
  full.host = "http://10.0.0.1:8888";
  full.token = "tok<&>\"";
  full.apiKey = "key";
  full.proxy = "http://127.0.0.1:3128";
  full.user = UserInfo{"张三", "zs", "放射科", "doctor"};
  full.lastLogin = "2026-12-14T21:56:51+08:00";
  Config emptyHost;
  emptyHost.host = "";
  Config emptyUser;
  // Set but empty, so it is written as {}; the user that was never set, as in the defaults row, is
  // left out altogether.
  emptyUser.user = UserInfo{};
  Config partUser;
  partUser.user = UserInfo{"", "zs", "", ""};
  // The host is written even when empty; the other strings are left out when empty. The text ends
  // at the closing brace with no newline, and the comparison is exact, so order and indentation
  // are part of the form.
  const EncodeCase cases[] = {
      {"defaults", Config{}, "{\n  \"host\": \"http://localhost:8888\"\n}"},
      {"empty host is still written", emptyHost, "{\n  \"host\": \"\"\n}"},
      {"every member, in order", full, R"({
  "host": "http://10.0.0.1:8888",
  "token": "tok\u003c\u0026\u003e\"",
  "apiKey": "key",
  "proxy": "http://127.0.0.1:3128",
  "user": {
    "name": "张三",
    "userCode": "zs",
    "department": "放射科",
    "type": "doctor"
  },
  "lastLogin": "2026-12-14T21:56:51+08:00"
})"},
      {"user with all members empty", emptyUser,
       "{\n  \"host\": \"http://localhost:8888\",\n"
       "  \"user\": {}\n}"},
      {"user members only when non-empty", partUser,
       "{\n  \"host\": \"http://localhost:8888\",\n  \"user\": {\n    \"userCode\": \"zs\"\n  "
       "}\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeConfig(c.config), c.want);
  }
}

// Replaces the whole record, as a login does.
Status SaveAll(const Store& store, const Config& c) {
  // Update still loads the file before it calls this, so a broken file makes SaveAll fail too,
  // although the loaded record is then overwritten whole.
  return store.Update([&](Config& stored) -> Status {
    stored = c;
    return {};
  });
}

TEST(ConfigSave, CreatesMissingDirectoryAndPrivateFile) {
  TempHome home;
  // Three levels that do not exist yet, so creating just the last one would not be enough.
  std::string dir = home.Dir() + "/a/b/conf";
  MapEnv env({{"HOME", home.Dir()}, {"KEL_CONFIG_DIR", dir}});
  Config c;
  c.token = "secret";
  ASSERT_TRUE(SaveAll(*Store::Default(env), c));
  EXPECT_EQ(home.ReadFile(dir + "/config.json"),
            "{\n  \"host\": \"http://localhost:8888\",\n  \"token\": \"secret\"\n}");
  EXPECT_EQ(ModeOf(dir + "/config.json"), 0600u);
  EXPECT_EQ(ModeOf(dir + "/config.lock"), 0600u);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // Nothing but the file itself and its (empty) lock file is left.
  std::vector<std::string> names;
  // A temporary file forgotten by the save would turn up in this listing.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // A directory iterator promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.lock"}));
  EXPECT_EQ(home.ReadFile(dir + "/config.lock"), "");
}

TEST(ConfigSave, ReplacesAWorldReadableFileWithAPrivateOne) {
  Home s;
  s.home.WriteConfig(R"({"host":"old"})");
  // Set explicitly, so that the starting mode does not depend on the umask. The save must not
  // carry it over to the new file.
  ASSERT_EQ(chmod(s.home.ConfigPath().c_str(), 0644), 0);
  Config c;
  c.apiKey = "k";
  ASSERT_TRUE(SaveAll(s.store, c));
  EXPECT_EQ(ModeOf(s.home.ConfigPath()), 0600u);
  // The old host is gone as well: SaveAll replaces the record, and the new one holds the default
  // host.
  EXPECT_EQ(Describe(s.store.Load().config),
            "host=http://localhost:8888 token= apiKey=k proxy= lastLogin= user=<none>");
}

TEST(ConfigSave, DirectoryThatIsAFileFails) {
  TempHome home;
  // A plain file stands where the configuration directory should be, so the save fails at creating
  // the directory, and the error names that path.
  std::string notDir = home.WriteFile("plain", "x");
  MapEnv env({{"HOME", home.Dir()}, {"KEL_CONFIG_DIR", notDir}});
  auto s = SaveAll(*Store::Default(env), Config{});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "mkdir " + notDir + ": Not a directory");
}

// The change sees the file as it is under the lock, not as it was when the
// run began, and a change that fails writes nothing.
TEST(ConfigUpdate, ReadsTheFileAgainAndKeepsWhatOthersStored) {
  Home s;
  s.home.WriteConfig(R"({"host":"http://h:1","token":"old"})");
  // The state at the start of the run. It is not handed to Update, which has to read the file
  // itself.
  Loaded atStart = s.store.Load();
  ASSERT_FALSE(atStart.error);
  // Another run stores a proxy meanwhile.
  s.home.WriteConfig(R"({"host":"http://h:1","token":"old","proxy":"http://p:3128"})");
  // The callback touches the token alone. The proxy in the expected text can only come from a
  // fresh read inside Update; writing back the record in atStart would have lost it.
  ASSERT_TRUE(s.store.Update([](Config& c) -> Status {
    c.token = "new";
    return {};
  }));
  EXPECT_EQ(s.home.ReadFile(s.home.ConfigPath()),
            "{\n  \"host\": \"http://h:1\",\n  \"token\": \"new\",\n"
            "  \"proxy\": \"http://p:3128\"\n}");

  const std::string before = s.home.ReadFile(s.home.ConfigPath());
  // The callback alters its record before it fails, so this shows that the altered copy is dropped
  // and the callback's own error comes back.
  auto refused = s.store.Update([](Config& c) -> Status {
    c.token = "never";
    return Fail("no");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no");
  EXPECT_EQ(s.home.ReadFile(s.home.ConfigPath()), before);

  // With a file that cannot be read as a record there is nothing to change: the callback must not
  // run, and the broken text stays for its owner to repair.
  s.home.WriteConfig("{broken");
  bool called = false;
  auto broken = s.store.Update([&](Config&) -> Status {
    called = true;
    return {};
  });
  EXPECT_FALSE(broken);
  EXPECT_FALSE(called);
  EXPECT_EQ(s.home.ReadFile(s.home.ConfigPath()), "{broken");
}

// Holds the store's lock as another run would (an open file description of
// its own), until dropped.
struct HeldLock {
  // flock belongs to the open file description, so this descriptor conflicts with the one the
  // store opens, even within one process. O_CREAT is needed because no change has been made yet
  // that would have created the lock file.
  explicit HeldLock(const std::string& path)
      : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_TRUE(fd) << path;
    // LOCK_NB makes the test fail at once, instead of hanging, if the lock is already taken.
    EXPECT_EQ(flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  }
  UniqueFd fd;
};

TEST(ConfigUpdate, EveryChangeWaitsForTheLockAndGivesUpAtItsBound) {
  Home s;
  s.home.WriteConfig(R"({"host":"http://h:1"})");
  const std::string before = s.home.ReadFile(s.home.ConfigPath());
  Store store = s.store;
  // With no waiting time the store gives up at the first refusal and the test stays fast. It is
  // set on a copy, so the fixture's store keeps its own bound.
  store.lockWait = std::chrono::milliseconds(0);
  auto setProxy = [](Config& c) -> Status {
    c.proxy = "http://p:1";
    return {};
  };
  const std::string busy =
      "配置文件正被另一个 kelbar 修改，等待超时: " + s.home.ConfigDir() + "/config.lock";
  {
    // The inner scope sets the life of the lock: it must outlast the calls below and be gone
    // before the last Update.
    HeldLock other(store.LockPath());
    struct Case {
      const char* name;
      Status got;
    };
    // The three calls run while this array is being initialized, under the held lock; the loop
    // afterwards looks only at their results.
    const Case cases[] = {
        {"update", store.Update(setProxy)},
        {"set key", store.SetKey("proxy", "http://p:1")},
        {"clear", store.Clear()},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_FALSE(c.got);
      EXPECT_EQ(c.got.error().message, busy);
    }
    // Covers all three, including Clear, which would have removed the file.
    EXPECT_EQ(s.home.ReadFile(s.home.ConfigPath()), before);
  }
  // Released (as the kernel does when its holder dies): the change goes in.
  EXPECT_TRUE(store.Update(setProxy));
  EXPECT_EQ(store.Load().config.proxy, "http://p:1");
}

TEST(ConfigStore, DefaultAndOtherFilesOfTheSameForm) {
  Home s;
  EXPECT_EQ(s.store.Path(), s.home.ConfigDir() + "/config.json");
  EXPECT_EQ(s.store.LockPath(), s.home.ConfigDir() + "/config.lock");
  // A second file beside it, created with its parents, changed on its own.
  Store other(s.home.ConfigDir() + "/profiles/staging.json", s.store.LockPath());
  // The store named other was given the default store's lock path, so changes to either file
  // exclude each other. SetKey must create the "profiles" directory and start from a default
  // record, as the file does not exist yet.
  ASSERT_TRUE(other.SetKey("host", "https://staging.example.org"));
  EXPECT_EQ(s.home.ReadFile(other.Path()), "{\n  \"host\": \"https://staging.example.org\"\n}");
  EXPECT_EQ(ModeOf(other.Path()), 0600u);
  // The change went to the second file alone; the default one has still not been created.
  EXPECT_FALSE(s.home.Exists(s.store.Path()));
  // Without a second argument the lock lies beside the file, under its full name plus ".lock".
  EXPECT_EQ(Store("/x/y.json").LockPath(), "/x/y.json.lock");
}

struct KeyCase {
  const char* key;
  const char* value;
  const char* wantFile;  // nullptr: the file stays as it was
  const char* error;
};

TEST(ConfigSetKey, Cases) {
  // Written compactly on purpose. A successful change rewrites the file indented, so a refused one
  // that rewrote it, even with equal content, would show up in the comparison.
  const char* const before = R"({"host":"http://h","token":"t","user":{"name":"n"}})";
  // An empty value is stored for the host but removes the token's member. Key names must match
  // exactly, unlike member names in the file, and "user" is refused although the record has it.
  // The last row fails on its value: the address lacks a scheme.
  const KeyCase cases[] = {
      {"host", "https://x",
       "{\n  \"host\": \"https://x\",\n  \"token\": \"t\",\n"
       "  \"user\": {\n    \"name\": \"n\"\n  }\n}",
       ""},
      {"host", "",
       "{\n  \"host\": \"\",\n  \"token\": \"t\",\n"
       "  \"user\": {\n    \"name\": \"n\"\n  }\n}",
       ""},
      {"token", "", "{\n  \"host\": \"http://h\",\n  \"user\": {\n    \"name\": \"n\"\n  }\n}", ""},
      {"apiKey", "k",
       "{\n  \"host\": \"http://h\",\n  \"token\": \"t\",\n  \"apiKey\": \"k\",\n"
       "  \"user\": {\n    \"name\": \"n\"\n  }\n}",
       ""},
      {"proxy", "http://p",
       "{\n  \"host\": \"http://h\",\n  \"token\": \"t\",\n"
       "  \"proxy\": \"http://p\",\n  \"user\": {\n    \"name\": \"n\"\n  }\n}",
       ""},
      {"Host", "x", nullptr, "不支持的配置项: Host"},
      {"user", "x", nullptr, "不支持的配置项: user"},
      {"host", "127.0.0.1:28888", nullptr,
       "无效的服务器地址: 127.0.0.1:28888，应为 http://主机[:端口] 或 https://主机[:端口]"},
  };
  for (const auto& c : cases) {
    // The value is part of the trace because "host" occurs in several rows.
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    Home s;
    s.home.WriteConfig(before);
    auto st = s.store.SetKey(c.key, c.value);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(st) << st.error().message;
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, c.error);
    }
    EXPECT_EQ(s.home.ReadFile(s.home.ConfigPath()), c.wantFile ? c.wantFile : before);
  }
}

TEST(ConfigSetKey, EmptyHostReadsBackAsDefault) {
  Home s;
  // Starts without a file. The empty host is stored as it is, and the default is put in its place
  // when the file is read, not when it is written.
  ASSERT_TRUE(s.store.SetKey("host", ""));
  EXPECT_EQ(s.home.ReadFile(s.home.ConfigPath()), "{\n  \"host\": \"\"\n}");
  EXPECT_EQ(s.store.Load().config.host, "http://localhost:8888");
}

TEST(ConfigSetKey, LoadErrorComesBeforeTheKeyCheck) {
  Home s;
  s.home.WriteConfig("{broken");
  // Two things are wrong at once, the file and the key. The file's error has to win, so the check
  // is only that the key's message did not come back.
  auto st = s.store.SetKey("Host", "x");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message, "不支持的配置项: Host");
  EXPECT_EQ(s.home.ReadFile(s.home.ConfigPath()), "{broken");
}

TEST(ConfigClear, TwiceSucceedsAndKeepsTheDirectory) {
  Home s;
  s.home.WriteConfig("{}");
  EXPECT_TRUE(s.store.Clear());
  EXPECT_FALSE(s.home.Exists(s.home.ConfigPath()));
  // The file is already gone here; clearing what is absent counts as success.
  EXPECT_TRUE(s.store.Clear());
  EXPECT_TRUE(s.home.Exists(s.home.ConfigDir()));
}

TEST(ConfigPaths, DirectoryFromEnvironmentOrHome) {
  EXPECT_EQ(*GetConfigDir(MapEnv(Vars{{"HOME", "/h"}, {"KEL_CONFIG_DIR", "/c"}})), "/c");
  EXPECT_EQ(*GetConfigDir(MapEnv(Vars{{"HOME", "/h"}})), "/h/.kelbar");
  // An empty KEL_CONFIG_DIR counts as unset, so the path falls back to the one under HOME.
  EXPECT_EQ(*GetConfigPath(MapEnv(Vars{{"HOME", "/h"}, {"KEL_CONFIG_DIR", ""}})),
            "/h/.kelbar/config.json");
}

TEST(ConfigKeys, OneTableForEveryUse) {
  std::vector<std::string> names;
  // The order is part of the test: KeyNames joins the names in the same order as the table.
  for (const Key& k : Keys()) names.emplace_back(k.name);
  EXPECT_EQ(names, (std::vector<std::string>{"host", "token", "apiKey", "proxy"}));
  EXPECT_EQ(KeyNames(), "host, token, apiKey, proxy");
  EXPECT_EQ(SecretKeyNames(), (std::vector<std::string_view>{"token", "apiKey"}));
  struct Case {
    const char* name;
    bool secret;
    Shown shown;
    bool checked;
  };
  const Case cases[] = {
      {"host", false, Shown::kAddress, true},
      {"token", true, Shown::kSetOrNot, false},
      {"apiKey", true, Shown::kSetOrNot, false},
      {"proxy", false, Shown::kAddressWhenSet, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Key* k = FindKey(c.name);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->secret, c.secret);
    EXPECT_EQ(k->shown, c.shown);
    // Only whether a key has a check function is compared; what the host's check accepts is tested
    // in ConfigCheckHost.
    EXPECT_EQ(k->check != nullptr, c.checked);
  }
  // Lookup is exact in case, and members of the record that are not settings, such as lastLogin,
  // are not found.
  for (const char* none : {"Host", "APIKEY", "user", "lastLogin", ""}) {
    EXPECT_EQ(FindKey(none), nullptr) << none;
  }
  Config c;
  c.token = "t";
  // The table holds a pointer to member for each key, so one piece of code can read or set any of
  // them without a branch per name.
  EXPECT_EQ(c.*(FindKey("token")->member), "t");
}

TEST(ConfigCheckHost, OnlyAddressesThatCanWork) {
  // Includes the highest port, 65535, an IPv6 address in brackets, a user with a password, a base
  // path and a host name outside ASCII.
  const char* const good[] = {
      "http://localhost:8888", "https://kb.example.org", "https://kb.example.org/",
      "http://10.0.0.1",       "http://[::1]:8888/",     "https://u:p@h.example.org",
      "http://h:1/base/path",  "http://h:65535",         "https://医院.example.cn",
  };
  for (const char* host : good) EXPECT_TRUE(CheckHost(host)) << host;
  const std::string form = "，应为 http://主机[:端口] 或 https://主机[:端口]";
  struct Case {
    const char* host;
    const char* shown;  // as the error names it
  };
  // The scheme must be in lower case and the host not empty. A colon needs a port from 1 to 65535,
  // so "h:", 0, 65536 and "80x" fail. Spaces, line breaks, queries and fragments are refused. The
  // empty string fails here although SetKey accepts it for the host, so that case must not end in
  // this refusal there.
  const Case bad[] = {
      {"127.0.0.1:28888", "127.0.0.1:28888"},
      {"localhost", "localhost"},
      {"ftp://h", "ftp://h"},
      {"HTTP://h", "HTTP://h"},
      {"http://", "http://"},
      {"https:///path", "https:///path"},
      {"http://:8888", "http://:8888"},
      {"http://h:", "http://h:"},
      {"http://h:0", "http://h:0"},
      {"http://h:65536", "http://h:65536"},
      {"http://h:80x", "http://h:80x"},
      {"http://h h", "http://h h"},
      {"http://h\n", "http://h\n"},
      {"http://h?x=1", "http://h?x=1"},
      {"http://h/#top", "http://h/#top"},
      {"http://[::1", "http://[::1"},
      {"http://u@", "http://u@"},
      {"", ""},
      // A password is never repeated, not even in a refused address.
      {"u:secret@h:1", "u:xxxxx@h:1"},
      {"ftp://u:secret@h", "ftp://u:xxxxx@h"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.host);
    auto st = CheckHost(c.host);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, std::string("无效的服务器地址: ") + c.shown + form);
  }
}

TEST(ConfigSettings, PrecedenceOfOptionsFileAndEnvironment) {
  Config stored;
  stored.host = "http://file:1";
  stored.token = "file-token";
  stored.apiKey = "file-key";
  stored.proxy = "http://file-proxy:1";
  Config bare;  // a fresh file: only the default host
  // Both spellings of the proxy variable are set, to different values, so the result tells which
  // one was taken; upperOnly then shows the fallback.
  const MapEnv env(Vars{{"KEL_API_KEY", "env-key"},
                        {"http_proxy", "http://lower:1"},
                        {"HTTP_PROXY", "http://upper:1"}});
  const MapEnv upperOnly(Vars{{"HTTP_PROXY", "http://upper:1"}});
  // No API key is given here, so the stored one must come through beside the three overridden
  // values.
  const Overrides options{.host = "https://opt:2", .token = "opt-token", .proxy = "http://opt:3"};
  auto describe = [](const Setting& s) {
    // Indexed by the numeric value of the setting's source, so these words must stay in the order
    // of its enumerators.
    const char* from[] = {"stored", "option", "environment", "none"};
    return s.value + " (" + from[static_cast<int>(s.from)] + ")";
  };
  struct Case {
    const char* name;
    Settings got;
    const char *host, *token, *apiKey, *proxy;
  };
  // Options come first, then the file, then the environment. The host of a fresh record is
  // reported as stored although it is only the default. The environment is consulted for the API
  // key and the proxy; a token found nowhere is empty with source "none".
  const Case cases[] = {
      {"options win over the file", Resolve(stored, options, env), "https://opt:2 (option)",
       "opt-token (option)", "file-key (stored)", "http://opt:3 (option)"},
      {"the file wins over the environment", Resolve(stored, {}, env), "http://file:1 (stored)",
       "file-token (stored)", "file-key (stored)", "http://file-proxy:1 (stored)"},
      {"the environment fills what the file lacks", Resolve(bare, {}, env),
       "http://localhost:8888 (stored)", " (none)", "env-key (environment)",
       "http://lower:1 (environment)"},
      {"HTTP_PROXY last", Resolve(bare, {}, upperOnly), "http://localhost:8888 (stored)", " (none)",
       " (none)", "http://upper:1 (environment)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(c.got.host), c.host);
    EXPECT_EQ(describe(c.got.token), c.token);
    EXPECT_EQ(describe(c.got.apiKey), c.apiKey);
    EXPECT_EQ(describe(c.got.proxy), c.proxy);
  }
  // The record the client is built from, and what stays as stored.
  Settings run = Resolve(stored, options, env);
  EXPECT_EQ(Describe(run.Effective()),
            "host=https://opt:2 token=opt-token apiKey=file-key proxy=http://opt:3 lastLogin= "
            "user=<none>");
  // The overrides must not leak into the stored record, or values given for a single run could
  // later be saved.
  EXPECT_EQ(Describe(run.stored), Describe(stored));
  // Only secrets in effect are listed, token first: "file-token" is missing because the option
  // replaced it. With nothing set the list is empty and holds no blank entries.
  EXPECT_EQ(run.SecretValues(), (std::vector<std::string>{"opt-token", "file-key"}));
  EXPECT_TRUE(Resolve(bare, {}, MapEnv(Vars{})).SecretValues().empty());
}

TEST(ConfigSettings, OnlyAStoredOrGivenCredentialPassesTheLoginGuard) {
  Config withKey;
  withKey.apiKey = "k";
  Config withToken;
  withToken.token = "t";
  const MapEnv envKey(Vars{{"KEL_API_KEY", "env-key"}});
  // The key from the environment would be used for requests, as the test above shows, yet it does
  // not count here: the source of a credential decides, not merely whether there is a value.
  EXPECT_FALSE(Resolve(Config{}, {}, envKey).HasCredentials());
  EXPECT_FALSE(Resolve(Config{}, {}, MapEnv(Vars{})).HasCredentials());
  EXPECT_TRUE(Resolve(withKey, {}, envKey).HasCredentials());
  EXPECT_TRUE(Resolve(withToken, {}, MapEnv(Vars{})).HasCredentials());
  // A token given as an option is enough, with nothing stored.
  EXPECT_TRUE(Resolve(Config{}, {.token = "opt"}, MapEnv(Vars{})).HasCredentials());
}

}  // namespace
}  // namespace kelbar::config

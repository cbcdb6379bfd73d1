// The configuration store: file form, tolerant reading, strict types, and a
// file that is private to its owner and never torn.
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/run_kelbar.h"

namespace kelbar::config {
namespace {

using testing::TempHome;
using Vars = std::map<std::string, std::string>;

// A flat description of a record, so one string says everything about it.
std::string Describe(const Config& c) {
  // Empty members still print their label, so an unexpected value in any of them changes the
  // string.
  std::string s = "host=" + c.host + " token=" + c.token + " apiKey=" + c.apiKey +
                  " proxy=" + c.proxy + " lastLogin=" + c.lastLogin;
  if (!c.user) return s + " user=<none>";
  return s + " user={" + c.user->name + "|" + c.user->userCode + "|" + c.user->department + "|" +
         c.user->type + "}";
}

// What a record with default values looks like. The failing load cases expect it too: an error
// does not hand back a half-read record.
const char* const kDefaults =
    "host=http://localhost:8888 token= apiKey= proxy= lastLogin= user=<none>";

// Members are built in declaration order, and env reads paths from home, so home must stay first.
// Both variables point into the temporary home, which keeps the real configuration of whoever runs
// the tests out of reach.
struct Store {
  TempHome home;
  MapEnv env{Vars{{"HOME", home.Dir()}, {"KEL_CONFIG_DIR", home.ConfigDir()}}};
};

// The mask drops the file-type bits, so the result compares directly with values such as 0600. If
// stat fails, the zeroed struct yields 0 and the EXPECT names the path.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

struct LoadCase {
  const char* name;
  const char* file;   // nullptr: no file at all
  const char* want;   // Describe() of the record
  const char* error;  // expected error text; "" none; "*" any error
};

TEST(ConfigLoad, Cases) {
  // A failed load discards members that were already readable: the "trailing garbage" row has a
  // valid host "h" but still expects the default. An empty or null host falls back to the default
  // without an error, and the token beside it is kept. Type errors name the innermost record, so a
  // bad name is reported as UserInfo.name, not Config.user.name.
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
    Store s;
    // An empty string still writes a file. Just nullptr leaves it out, and the two differ: a
    // missing file is no error, an empty one is.
    if (c.file) s.home.WriteConfig(c.file);
    Loaded got = LoadConfig(s.env);
    // The record is compared in failing rows as well, since LoadConfig returns a usable config
    // next to the error.
    EXPECT_EQ(Describe(got.config), c.want);
    if (std::string(c.error).empty()) {
      EXPECT_FALSE(got.error) << got.error->message;
    } else {
      ASSERT_TRUE(got.error);
      // "*" stands for rows where the parser's wording is not fixed; the check below still demands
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
  // Every member is filled, so this row fixes the order of the output. The token holds characters
  // that must be escaped, while the Chinese text has to stay as plain UTF-8.
  Config full;
  full.host = "http://10.0.0.1:8888";
  full.token = "tok<&>\"";
  full.apiKey = "key";
  full.proxy = "http://127.0.0.1:3128";
  full.user = UserInfo{"张三", "zs", "放射科", "doctor"};
  full.lastLogin = "2026-12-14T21:56:51+08:00";
  // The host is the one top-level member written even when empty; an empty token, apiKey, proxy or
  // lastLogin is left out.
  Config emptyHost;
  emptyHost.host = "";
  // A user that is set but empty is written as {}, unlike a user that is not set, which leaves no
  // member at all.
  Config emptyUser;
  emptyUser.user = UserInfo{};
  Config partUser;
  partUser.user = UserInfo{"", "zs", "", ""};
  // The expected texts end at the closing brace: the encoder adds no final newline.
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

TEST(ConfigSave, CreatesMissingDirectoryAndPrivateFile) {
  TempHome home;
  // None of the three levels below the home exists yet, so one save has to create them all.
  std::string dir = home.Dir() + "/a/b/conf";
  MapEnv env({{"HOME", home.Dir()}, {"KEL_CONFIG_DIR", dir}});
  Config c;
  c.token = "secret";
  ASSERT_TRUE(SaveConfig(c, env));
  EXPECT_EQ(home.ReadFile(dir + "/config.json"),
            "{\n  \"host\": \"http://localhost:8888\",\n  \"token\": \"secret\"\n}");
  // The file holds the token in plain text, so nobody but its owner may read it.
  EXPECT_EQ(ModeOf(dir + "/config.json"), 0600u);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // Nothing but the file itself is left in the directory.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // A temporary file left behind by the save would show up here as a second name.
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

TEST(ConfigSave, ReplacesAWorldReadableFileWithAPrivateOne) {
  Store s;
  s.home.WriteConfig(R"({"host":"old"})");
  // The mode is set explicitly because the umask could already have made the file private, and the
  // test would then prove nothing.
  ASSERT_EQ(chmod(s.home.ConfigPath().c_str(), 0644), 0);
  Config c;
  c.apiKey = "k";
  ASSERT_TRUE(SaveConfig(c, s.env));
  EXPECT_EQ(ModeOf(s.home.ConfigPath()), 0600u);
  // The old host is gone: SaveConfig writes the record it is given and does not merge it with the
  // file.
  EXPECT_EQ(Describe(LoadConfig(s.env).config),
            "host=http://localhost:8888 token= apiKey=k proxy= lastLogin= user=<none>");
}

TEST(ConfigSave, DirectoryThatIsAFileFails) {
  TempHome home;
  // A plain file stands where the directory should be, so creating the directory fails before any
  // config file can be written.
  std::string notDir = home.WriteFile("plain", "x");
  MapEnv env({{"HOME", home.Dir()}, {"KEL_CONFIG_DIR", notDir}});
  auto s = SaveConfig(Config{}, env);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "mkdir " + notDir + ": Not a directory");
}

struct KeyCase {
  const char* key;
  const char* value;
  const char* wantFile;  // nullptr: the file stays as it was
  const char* error;
};

TEST(ConfigSaveKey, Cases) {
  // Written on one line on purpose. A successful save lays the file out anew with indentation, so
  // a refused key that still rewrote the same values would be noticed.
  const char* const before = R"({"host":"http://h","token":"t","user":{"name":"n"}})";
  // An empty token removes its member, whereas an empty host stays as "". A new apiKey lands
  // between token and user, in the fixed order rather than at the end. Key names must match
  // exactly here, although loading accepts "Host" in any case.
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    Store s;
    s.home.WriteConfig(before);
    auto st = SaveKey(c.key, c.value, s.env);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(st) << st.error().message;
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, c.error);
    }
    // The file is read in refused rows too, where it must equal the starting text byte for byte.
    EXPECT_EQ(s.home.ReadFile(s.home.ConfigPath()), c.wantFile ? c.wantFile : before);
  }
}

TEST(ConfigSaveKey, EmptyHostReadsBackAsDefault) {
  Store s;
  // No file exists yet, so SaveKey starts from the defaults and creates it. The empty host is
  // stored, and loading turns it back into the default.
  ASSERT_TRUE(SaveKey("host", "", s.env));
  EXPECT_EQ(LoadConfig(s.env).config.host, "http://localhost:8888");
}

TEST(ConfigSaveKey, LoadErrorComesBeforeTheKeyCheck) {
  Store s;
  s.home.WriteConfig("{broken");
  // Both the file and the key are bad, which shows the order: the file is loaded first, and its
  // error is the one returned.
  auto st = SaveKey("Host", "x", s.env);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message, "不支持的配置项: Host");
  // The broken file survives. Saving over it with defaults would destroy whatever the user could
  // still repair by hand.
  EXPECT_EQ(s.home.ReadFile(s.home.ConfigPath()), "{broken");
}

TEST(ConfigClear, TwiceSucceedsAndKeepsTheDirectory) {
  Store s;
  s.home.WriteConfig("{}");
  EXPECT_TRUE(ClearConfig(s.env));
  EXPECT_FALSE(s.home.Exists(s.home.ConfigPath()));
  // Clearing when no file exists counts as success, so callers need not check first.
  EXPECT_TRUE(ClearConfig(s.env));
  EXPECT_TRUE(s.home.Exists(s.home.ConfigDir()));
}

TEST(ConfigPaths, DirectoryFromEnvironmentOrHome) {
  // KEL_CONFIG_DIR is taken as the directory itself, with no ".kelbar" appended; that name is
  // added just below HOME.
  EXPECT_EQ(*GetConfigDir(MapEnv(Vars{{"HOME", "/h"}, {"KEL_CONFIG_DIR", "/c"}})), "/c");
  EXPECT_EQ(*GetConfigDir(MapEnv(Vars{{"HOME", "/h"}})), "/h/.kelbar");
  // An empty KEL_CONFIG_DIR counts as unset; used as it stands, it would put the file at
  // "/config.json".
  EXPECT_EQ(*GetConfigPath(MapEnv(Vars{{"HOME", "/h"}, {"KEL_CONFIG_DIR", ""}})),
            "/h/.kelbar/config.json");
}

}  // namespace
}  // namespace kelbar::config

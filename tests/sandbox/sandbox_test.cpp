// kelbar against the local sandbox platform, end to end: real processes, real
// sockets, the sandbox's synthetic data for seed 1.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "sandbox/running_sandbox.h"
#include "support/run_kelbar.h"

namespace kelbar::testing {
namespace {

const char* kKey = "kb-sandbox-demo-key";

// The first series of the first study of patient PI100001 (seed 1).
const char* kStudy = "2.25.31470334719815947200166341128582037997";
const char* kSeries = "2.25.14736533356989302561479776331405562354";
const char* kSop = "2.25.47974795226605582145197790824022744679";

std::vector<std::string> On(const RunningSandbox& sb, std::vector<std::string> args) {
  args.insert(args.begin(), {"--host", sb.Url()});
  return args;
}

std::string Progress(const std::string& note) { return note + "\r" + kErase; }

// Logs the home in with the demo key (the token and key are then saved).
void LogIn(const TempHome& home, const RunningSandbox& sb) {
  RunResult r = home.Run(On(sb, {"user", "login", "--key", kKey}));
  ASSERT_EQ(r.status, 0) << r.err;
}

// A bare GET through libcurl, for requests kelbar itself would never send.
struct Raw {
  long status = 0;
  std::string body;
};

Raw Get(const std::string& url, const std::vector<std::string>& headers = {}) {
  Raw raw;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t n, size_t m, void* out) {
        static_cast<std::string*>(out)->append(p, n * m);
        return n * m;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &raw.body);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &raw.status);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return raw;
}

TEST(SandboxTest, StartupLineNamesAddressKeyAndUser) {
  RunningSandbox sb({"--seed", "7"});
  EXPECT_EQ(sb.StartupLine(), "kelbar-sandbox 已启动: " + sb.Url() +
                                  " | 演示 API Key: kb-sandbox-demo-key | 演示用户: demo 密码: "
                                  "demo123 | 种子: 7");
  EXPECT_EQ(sb.Stop(), 0);  // SIGTERM is a clean stop
}

TEST(SandboxTest, ChosenCredentialsAreNotPrinted) {
  RunningSandbox sb({"--api-key", "my-own-key", "--password", "s3cret-pw"});
  EXPECT_EQ(sb.StartupLine().find("my-own-key"), std::string::npos);
  EXPECT_EQ(sb.StartupLine().find("s3cret-pw"), std::string::npos);
  TempHome home;
  RunResult r = home.Run(On(sb, {"user", "login", "--key", "my-own-key"}));
  EXPECT_EQ(r.status, 0) << r.err;
  r = home.Run(On(sb, {"user", "login", "--key", kKey}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Progress("正在登录...") + "登录失败: API Key 无效或已停用\n");
}

TEST(SandboxTest, ApiKeyLoginThenProfile) {
  RunningSandbox sb;
  TempHome home;
  for (bool basic : {false, true}) {
    std::vector<std::string> args = {"user", "login", "--key", kKey};
    if (basic) args.push_back("--basic");
    RunResult r = home.Run(On(sb, args));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(R"(✓ 登录成功

用户信息:
  姓名: 演示用户
  账号: demo
  部门: 临床研究中心
  类型: 研究员
  登录方式: )") + (basic ? "API_KEY_BASIC" : "API_KEY") +
                         "\n");
    EXPECT_EQ(r.err, Progress("正在登录..."));
  }
  RunResult me = home.Run(On(sb, {"user", "me"}));
  EXPECT_EQ(me.status, 0) << me.err;
  EXPECT_EQ(me.out, R"(当前登录用户:

  用户ID: U10001
  用户名: demo
  真实姓名: 演示用户
  部门: 临床研究中心
  部门ID: D001
  用户类型: 研究员
  手机号: 138****0000
  邮箱: demo@sandbox.invalid
  工作单位: 示例医院（合成数据）
)");
}

TEST(SandboxTest, PasswordSessionWorksUntilLogout) {
  RunningSandbox sb;
  TempHome home;
  RunResult r = home.Run(On(sb, {"user", "login-password", "-u", "demo", "-p", "demo123"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(✓ 登录成功

用户信息:
  姓名: 演示用户
  账号: demo
  部门: 临床研究中心
  类型: 研究员
)");
  auto config = nlohmann::json::parse(home.ReadFile(home.ConfigPath()));
  std::string token = config.value("token", "");
  ASSERT_FALSE(token.empty());
  EXPECT_FALSE(config.contains("apiKey") && !config["apiKey"].get<std::string>().empty());

  RunResult status = home.Run({"user", "status"});
  EXPECT_TRUE(std::regex_match(
      status.out, std::regex("登录状态:\n\n  API 地址: " + sb.Url() +
                             "\n  登录状态: 已登录\n  用户名: 演示用户\n  部门: 临床研究中心\n"
                             "  上次登录: \\d{4}/\\d{1,2}/\\d{1,2} \\d\\d:\\d\\d:\\d\\d\n")))
      << status.out;

  EXPECT_EQ(home.Run({"user", "me"}).status, 0);  // the token alone is enough
  RunResult out = home.Run({"user", "logout"});
  EXPECT_EQ(out.out, "✓ 已退出登录\n");

  RunResult after = home.Run(On(sb, {"--token", token, "user", "me"}));
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.out, "");
  EXPECT_EQ(after.err,
            Progress("正在获取用户信息...") + "获取用户信息失败: 会话已过期，请重新登录\n");
}

TEST(SandboxTest, RejectedLoginsAndMissingCredentials) {
  RunningSandbox sb;
  struct Case {
    std::vector<std::string> args;
    std::string config;  // config.json, when not empty
    std::string err;
  } cases[] = {
      {{"user", "login-password", "-u", "demo", "-p", "wrong"},
       "",
       Progress("正在登录...") + "登录失败: 用户名或密码错误\n"},
      {{"user", "login-password", "-u", "demo", "-p", "demo123", "-d", "D999"},
       "",
       Progress("正在登录...") + "登录失败: 无权访问该科室/中心: D999\n"},
      {{"--token", "kb_made_up", "user", "me"},
       "",
       Progress("正在获取用户信息...") + "获取用户信息失败: 会话已过期，请重新登录\n"},
      {{"user", "me"},
       R"({"apiKey": "not-the-key"})",
       Progress("正在获取用户信息...") + "获取用户信息失败: 会话已过期，请重新登录\n"},
      {{"--token", "kb_made_up", "patient", "find", "lung-ca", "-n", "赵华"},
       "",
       Progress("正在检索患者...") + "检索失败: 会话已过期，请重新登录\n"},
  };
  for (const Case& c : cases) {
    TempHome home;
    if (!c.config.empty()) home.WriteConfig(c.config);
    RunResult r = home.Run(On(sb, c.args));
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(SandboxTest, FindAndExaminations) {
  RunningSandbox sb;
  TempHome home;
  LogIn(home, sb);
  RunResult find = home.Run(On(sb, {"patient", "find", "lung-ca", "-n", "赵华"}));
  EXPECT_EQ(find.status, 0) << find.err;
  EXPECT_EQ(find.out, R"(找到 1 个患者:

+--------------+--------+------------+
| patientIndex | 姓名   | 病案号     |
+--------------+--------+------------+
| PI100001     | 赵华   | ZY20230052 |
+--------------+--------+------------+
)");
  RunResult none = home.Run(On(sb, {"patient", "find", "stroke", "-n", "赵华"}));
  EXPECT_EQ(none.out, "未找到匹配的患者\n");

  RunResult list = home.Run(On(sb, {"examine", "list", "lung-ca", "PI100001"}));
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, R"(检查记录 (4 条):

+-----------+--------------+------------+
| ExamineID | 检查名称     | 日期       |
+-----------+--------------+------------+
| EX000104  | CT检查       | 2024-10-05 |
| EX000103  | 糖化血红蛋白 | 2024-08-23 |
| EX000102  | 血常规       | 2024-04-23 |
| EX000101  | 血常规       | 2024-03-06 |
+-----------+--------------+------------+
)");
}

TEST(SandboxTest, AddTwiceRegistersOnePatientThatSurvivesARestart) {
  TempHome home;
  std::string state = home.Dir() + "/sandbox-state.json";
  const std::string added = R"(✓ 建档成功
  patientIndex: PI100037
  姓名: 测试患者
  病案号: ZY99990001
)";
  const std::string found = R"(找到 1 个患者:

+--------------+----------+------------+
| patientIndex | 姓名     | 病案号     |
+--------------+----------+------------+
| PI100037     | 测试患者 | ZY99990001 |
+--------------+----------+------------+
)";
  std::vector<std::string> add = {"patient",  "add", "lung-ca",   "-n",
                                  "测试患者", "-i",  "ZY99990001"};
  std::vector<std::string> find = {"patient", "find", "lung-ca", "-n", "测试"};
  {
    RunningSandbox sb({"--state", state});
    LogIn(home, sb);  // the saved key outlives this sandbox's sessions
    for (int i = 0; i < 2; ++i) {
      RunResult r = home.Run(On(sb, add));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, added);
      EXPECT_EQ(r.err, Progress("正在建档..."));
    }
    EXPECT_EQ(home.Run(On(sb, find)).out, found);
  }
  RunningSandbox again({"--state", state});
  EXPECT_EQ(home.Run(On(again, find)).out, found);
  EXPECT_EQ(home.Run(On(again, add)).out, added);
  RunResult other =
      home.Run(On(again, {"patient", "add", "lung-ca", "-n", "测试患者", "-i", "ZY99990002"}));
  EXPECT_EQ(other.out,
            "✓ 建档成功\n  patientIndex: PI100038\n  姓名: 测试患者\n  病案号: ZY99990002\n");
}

TEST(SandboxTest, EveryApiAndStoragePathNeedsCredentials) {
  RunningSandbox sb;
  const std::string storage =
      sb.Url() + "/storage/pacs/" + kStudy + "/" + kSeries + "/" + kSop + ".dcm";
  for (const std::string& url : {sb.Url() + "/api/v1/webconsole/user/me", storage}) {
    Raw none = Get(url);
    EXPECT_EQ(none.status, 401) << url;
    EXPECT_EQ(none.body, R"({"status":401,"code":401,"msg":"未登录或会话已过期"})");
    // "Basic a2Itc2FuZGJveC1kZW1vLWtleTo=" is the demo key followed by ":".
    EXPECT_EQ(Get(url, {"Authorization: Basic a2Itc2FuZGJveC1kZW1vLWtleTo="}).status, 200) << url;
    // The key with a password is not the key.
    EXPECT_EQ(Get(url, {"Authorization: Basic a2Itc2FuZGJveC1kZW1vLWtleTp4"}).status, 401) << url;
    EXPECT_EQ(Get(url, {"kb_token: kb_made_up", "Cookie: kb_token=kb_made_up"}).status, 401);
  }
}

TEST(SandboxTest, DownloadDicomWritesAPart10File) {
  RunningSandbox sb;
  TempHome home;
  LogIn(home, sb);
  RunResult r =
      home.Run(On(sb, {"patient", "download-dicom", kStudy, kSeries, kSop, "-o", "img/one.dcm"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "✓ DICOM影像下载成功\n  文件: " + home.Dir() + "/img/one.dcm\n  大小: 8.88 KB\n");
  EXPECT_EQ(r.err, Progress("正在获取DICOM下载地址...") + Progress("正在下载DICOM影像..."));
  std::string file = home.ReadFile("img/one.dcm");
  ASSERT_EQ(file.size(), 9092u);
  EXPECT_EQ(file.substr(0, 128), std::string(128, '\0'));
  EXPECT_EQ(file.substr(128, 4), "DICM");
  EXPECT_NE(file.find("1.2.840.10008.5.1.4.1.1.7"), std::string::npos);  // Secondary Capture
  EXPECT_NE(file.find(kSop), std::string::npos);
  EXPECT_NE(file.find("赵华"), std::string::npos);
  // The pixel data closes the file: 64 x 64 pixels of 16 bits.
  EXPECT_EQ(file.substr(file.size() - 8192 - 12, 8), std::string("\xe0\x7f\x10\x00OW\0\0", 8));

  RunResult unknown = home.Run(On(sb, {"patient", "download-dicom", kStudy, kSeries, "1.2.3"}));
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, Progress("正在获取DICOM下载地址...") +
                             "获取下载地址失败: 影像实例不存在 (可尝试传入 -p <patientIndex> -m "
                             "<moduleId> 自动解析)\n");
}

TEST(SandboxTest, DownloadWsiStreamsTheConfiguredSize) {
  RunningSandbox sb({"--wsi-size", "300000"});
  TempHome home;
  LogIn(home, sb);
  RunResult r = home.Run(On(sb, {"patient", "download-wsi", "PA000101"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ WSI病理影像下载成功\n  文件: " + home.Dir() +
                       "/S2023-00007-1.svs\n  大小: 0.29 MB\n  部位: 右肺中叶\n  检查: "
                       "手术切除标本病理检查\n");
  std::string file = home.ReadFile("S2023-00007-1.svs");
  EXPECT_EQ(file.size(), 300000u);
  EXPECT_EQ(file.substr(0, 4), std::string("II*\0", 4));  // a TIFF
}

}  // namespace
}  // namespace kelbar::testing

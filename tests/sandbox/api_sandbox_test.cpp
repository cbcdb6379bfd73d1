// `kelbar api` against the sandbox: the routes of each area answer it with
// the saved credentials, pages are walked and joined (the demo's line), and
// a write goes out once. Raw requests check what every route shares: it
// answers only its own method, and a patient outside the module is refused
// with one reply everywhere.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sandbox/running_sandbox.h"
#include "support/run_kelbar.h"

namespace kelbar::testing {
namespace api_sandbox_test {

std::vector<std::string> On(const RunningSandbox& sb, std::vector<std::string> args) {
  args.insert(args.begin(), {"--host", sb.Url()});
  return args;
}

TEST(ApiSandboxTest, RoutesOfEveryAreaAnswerWithTheSavedCredentials) {
  RunningSandbox sb;
  TempHome home;
  RunResult refused = home.Run(On(sb, {"api", "user/me"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "错误: 未登录，请先执行 kelbar user login 或 kelbar user login-password\n");
  RunResult login = home.Run(On(sb, {"user", "login", "--key", "kb-sandbox-demo-key"}));
  ASSERT_EQ(login.status, 0) << login.err;
  for (const char* path : {"user/me", "study/mymodulelist", "pub/module/query", "cda/task/list",
                           "scale/categories", "scale/list", "death/event/types",
                           "/api/v1/webconsole/examination/patient/lung-ca/PI100001"}) {
    SCOPED_TRACE(path);
    RunResult r = home.Run(On(sb, {"api", path}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto body = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(body.is_object()) << r.out;
    EXPECT_EQ(body["code"], 200) << r.out;
  }
  RunResult missing = home.Run(On(sb, {"api", "project/pybridge/tasks/no-such-module"}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "错误: 专病库不存在: no-such-module\n");
}

TEST(ApiSandboxTest, TheDemoLinePaginatesAndFilters) {
  RunningSandbox sb;
  TempHome home;
  ASSERT_EQ(home.Run(On(sb, {"user", "login", "--key", "kb-sandbox-demo-key"})).status, 0);
  RunResult r = home.Run(On(sb, {"api", "pub/module/query", "--paginate", "-F", "size=2", "--jq",
                                 ".[] | .id + \" \" + .moduleTitle"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "lung-ca 肺癌专病库\nbreast-ca 乳腺癌专病库\nt2dm 2型糖尿病专病库\n"
            "stroke 缺血性脑卒中专病库\n");
}

namespace {

const std::string kApi = "/api/v1/webconsole";

struct Reply {
  long status = 0;
  std::string body;
};

// One request with the demo key and a JSON body, for requests kelbar itself
// would never send.
Reply Send(const std::string& method, const std::string& url, const std::string& body = "{}") {
  Reply reply;
  CURL* curl = curl_easy_init();
  // "a2Itc2FuZGJveC1kZW1vLWtleTo=" is "kb-sandbox-demo-key:".
  curl_slist* headers =
      curl_slist_append(nullptr, "Authorization: Basic a2Itc2FuZGJveC1kZW1vLWtleTo=");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t n, size_t m, void* out) {
        static_cast<std::string*>(out)->append(p, n * m);
        return n * m;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

std::string NoRoute(const std::string& method, const std::string& path) {
  return R"({"status":404,"code":404,"msg":"接口不存在: )" + method + " " + path + R"("})";
}

std::string Failure(const std::string& msg) {
  return R"({"status":404,"code":404,"msg":")" + msg + R"(","data":null})";
}

}  // namespace

TEST(ApiSandboxTest, RouteAnswersOnlyItsOwnMethod) {
  struct Case {
    std::string method, path;
    long status;
    std::string body;
  };
  const std::string event = kApi + "/events/badEvent/delete/lung-ca/AE-none";
  const std::string collection = kApi + "/gtdb/lung-ca/collections/gtc-none";
  const std::string drop = kApi + "/project/delete/PRJ-001";
  const std::string save = kApi + "/project/save";
  const std::vector<Case> cases = {
      {"DELETE", event, 200, Failure("不良事件不存在: AE-none")},
      {"POST", event, 404, NoRoute("POST", event)},
      {"DELETE", collection, 200, Failure("集合不存在: gtc-none")},
      {"PUT", collection, 404, NoRoute("PUT", collection)},
      {"GET", drop, 404, NoRoute("GET", drop)},
      {"PUT", drop, 404, NoRoute("PUT", drop)},
      {"DELETE", drop, 404, NoRoute("DELETE", drop)},
      {"PUT", save, 404, NoRoute("PUT", save)},
  };
  RunningSandbox sb;
  for (const Case& c : cases) {
    Reply reply = Send(c.method, sb.Url() + c.path);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
  }
  // None of the refused requests deleted the project.
  Reply project = Send("GET", sb.Url() + kApi + "/project/detail/PRJ-001");
  auto data = nlohmann::json::parse(project.body, nullptr, false);
  ASSERT_TRUE(data.is_object()) << project.body;
  EXPECT_EQ(data["data"]["projectId"], "PRJ-001") << project.body;
}

TEST(ApiSandboxTest, PatientOutsideTheModuleIsRefusedAlikeEverywhere) {
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/patient360/view360/json/{m}/PI999999"},
      {"GET", "/examination/examine_days/{m}/PI999999"},
      {"GET", "/events/badEvent/patient/{m}/PI999999"},
      {"POST", "/follow/patient/follows/{m}/PI999999"},
      {"POST", "/video/list/patient/{m}/PI999999"},
  };
  RunningSandbox sb;
  for (const auto& [method, pattern] : routes) {
    for (const std::string module : {"lung-ca", "no-such"}) {
      std::string path = pattern;
      path.replace(path.find("{m}"), 3, module);
      Reply reply = Send(method, sb.Url() + kApi + path);
      EXPECT_EQ(reply.status, 200) << path;
      EXPECT_EQ(reply.body, module == "lung-ca" ? Failure("患者 PI999999 未在专病库 lung-ca 中登记")
                                                : Failure("专病库不存在: no-such"))
          << path;
    }
  }
}

}  // namespace api_sandbox_test
}  // namespace kelbar::testing

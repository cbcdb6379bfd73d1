// `kelbar api` against the sandbox: the routes of each area answer it with
// the saved credentials, pages are walked and joined (the demo's line), and
// a write goes out once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

}  // namespace api_sandbox_test
}  // namespace kelbar::testing

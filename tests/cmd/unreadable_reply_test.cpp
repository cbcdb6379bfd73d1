// A reply whose data cannot be read as what the command decodes it into (a
// login page sent with status 200, garbage, a number where a list belongs)
// ends the command with its failure line and status 1; commands that print
// data as it is keep doing so.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::testing {
namespace {

using Json = nlohmann::json;

const std::string kTasks = "/api/v1/webconsole/project/pybridge/tasks/M1";
const std::string kExams = "/api/v1/webconsole/examination/patient/M1/P1";
const std::string kTaskNote = "正在获取 AITask 列表...\r" + kErase;
const std::string kExamNote = "正在查询检查列表...\r" + kErase;
const std::string kLoginPage = "<html><body>请登录</body></html>";

StubReply Page(const std::string& body) { return StubReply{200, body, "text/html"}; }

TEST(UnreadableReplyTest, DataOfTheWrongKindIsAFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string path;
    StubReply reply;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"number for a list",
       {"task", "list", "M1"},
       kTasks,
       Envelope(5),
       kTaskNote + "获取失败: json: cannot unmarshal number into a list\n"},
      {"object for a list",
       {"task", "list", "M1"},
       kTasks,
       Envelope(Json{{"a", 1}}),
       kTaskNote + "获取失败: json: cannot unmarshal object into a list\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    env.server.On("GET", c.path, c.reply);
    auto r = RunInProcess(env.home, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Not JSON at all: the failure line carries the reader's error, one line.
TEST(UnreadableReplyTest, AReplyThatIsNotJsonIsAFailure) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string errStart;
  };
  const std::vector<Case> cases = {
      {{"task", "list", "M1"}, kTasks, kTaskNote + "获取失败: "},
      {{"examine", "list", "M1", "P1"}, kExams, kExamNote + "查询失败: "},
  };
  for (const auto& c : cases) {
    for (const std::string& body : {kLoginPage, std::string("garbage{")}) {
      SCOPED_TRACE(c.args[0] + " " + body);
      LoggedIn env;
      env.server.On("GET", c.path, Page(body));
      auto r = RunInProcess(env.home, c.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

// No data is still no data; data that is not JSON prints as null where no
// renderer reads it, and as it is under --json.
TEST(UnreadableReplyTest, NoDataAndPrintedDataStayAsTheyWere) {
  LoggedIn env;
  env.server.On("GET", kTasks, Envelope(nullptr));
  auto r = RunInProcess(env.home, {"task", "list", "M1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "该模块下暂无 AITask\n");

  LoggedIn raw;
  raw.server.On("GET", "/api/v1/webconsole/gtdb/12/collections", Page(kLoginPage));
  r = RunInProcess(raw.home, {"gtdb", "collections", "12"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  r = RunInProcess(raw.home, {"gtdb", "collections", "12", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kLoginPage + "\n");

  r = RunInProcess(env.home, {"task", "list", "M1", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
}

}  // namespace
}  // namespace kelbar::testing

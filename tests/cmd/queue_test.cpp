// The queue group beyond the row walk: its renderers (a records page or a
// bare list of patients, a queue without groupName), -t as the tag on add
// only, and add's check before any request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd::queue_test {
namespace {

using nlohmann::json;
using testing::Envelope;
using testing::kErase;
using testing::LoggedIn;
using testing::RunResult;

// Rows in Renderers keep only the part of the route after this prefix; the loop joins the two
// before stubbing the server.
const std::string kBase = "/api/v1/webconsole/scientificResearchQueue";

// Arguments run through this group start at the subcommand, whereas the rows given to
// ExpectRefusals spell out "queue" themselves.
const testing::Group kQueueGroup{{"queue"}};

TEST(QueueTest, Renderers) {
  // Shared by the page and bare-list rows, so both reply shapes must print the same bytes. Widths
  // count terminal cells, with a Chinese character taking two: 姓名 and 王芳 need four cells, yet the
  // column is padded to six, and its border has eight dashes with the two margins.
  const std::string patientsTable = R"(队列患者 (1 人):

+--------------+--------+------------+----------+--------+
| patientIndex | 姓名   | 病案号     | 分组标签 | 状态   |
+--------------+--------+------------+----------+--------+
| PI100001     | 王芳   | ZY20230037 | 试验组   | 随访中 |
+--------------+--------+------------+----------+--------+
)";
  // The "other" member belongs to no column, so it must not show up in the table.
  const json patient = {{"patientIndex", "PI100001"}, {"patientName", "王芳"},
                        {"patientID", "ZY20230037"},  {"tagName", "试验组"},
                        {"status", "随访中"},         {"other", 1}};
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string method, path;
    json data;
    std::string progress, out;
  };
  // A queue without groupName still gets a row, with <nil> in that cell. An empty list prints a
  // note, but --json prints [] so that the output stays parseable. Null data counts as no tags,
  // and a tag that is a number, like 2, is listed beside the strings. The empty page has no total,
  // so the renderer has to cope with records alone.
  const std::vector<Case> cases = {
      {"queues",
       {"list"},
       "GET",
       "/queues",
       json::array({{{"id", 11}, {"modulename", "肺癌队列"}, {"modulecode", "LC"}}}),
       "正在查询队列...",
       R"(科研队列 (1 个):

+---------+----------+--------+----------+
| QueueID | 队列名称 | 代码   | 分组标签 |
+---------+----------+--------+----------+
| 11      | 肺癌队列 | LC     | <nil>    |
+---------+----------+--------+----------+
)"},
      {"no queues",
       {"list"},
       "GET",
       "/queues",
       json::array(),
       "正在查询队列...",
       "当前账号没有可访问的队列\n"},
      {"no queues as JSON",
       {"list", "--json"},
       "GET",
       "/queues",
       json::array(),
       "正在查询队列...",
       "[]\n"},
      {"tags",
       {"tags", "11"},
       "GET",
       "/tags/11",
       json::array({"试验组", 2}),
       "正在查询分组标签...",
       "分组标签:\n  • 试验组\n  • 2\n"},
      {"no tags",
       {"tags", "11"},
       "GET",
       "/tags/11",
       nullptr,
       "正在查询分组标签...",
       "该队列没有分组标签\n"},
      {"a records page",
       {"patients", "11"},
       "POST",
       "/patient/all/11",
       {{"records", json::array({patient})}, {"total", 1}},
       "正在查询队列患者...",
       patientsTable},
      {"a bare list",
       {"patients", "11"},
       "POST",
       "/patient/all/11",
       json::array({patient}),
       "正在查询队列患者...",
       patientsTable},
      {"an empty page",
       {"patients", "11"},
       "POST",
       "/patient/all/11",
       {{"records", json::array()}},
       "正在查询队列患者...",
       "未找到队列患者\n"},
  };
  // Several rows stub the same route with different data, so each one gets its own LoggedIn and
  // its own server.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    env.server.On(c.method, kBase + c.path, Envelope(c.data));
    RunResult r = kQueueGroup.Run(env, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // The progress text goes to stderr and is then wiped by a carriage return and the erase
    // sequence, which leaves stdout with nothing but the result.
    EXPECT_EQ(r.err, c.progress + "\r" + kErase);
  }
}

TEST(QueueTest, AddSendsAnEmptyTagAndTakesMinusTAsTheTag) {
  // The path puts the module before the queue, although the command line gives the queue 11 first
  // and the module through -m.
  const std::string path = kBase + "/patient/add/M1/11";
  struct Case {
    std::vector<std::string> args;
    std::string body;
    std::string token;  // the kb_token sent
  };
  // Without a tag the body still carries tagName as an empty string. The second row proves that -t
  // does not touch the token: tok-1 is still sent while 对照组 lands in the body. Only --token
  // replaces it, as tok-2 shows.
  const std::vector<Case> cases = {
      {{"add", "11", "-m", "M1", "-i", "P1"}, R"({"patientIndex":"P1","tagName":""})", "tok-1"},
      {{"add", "11", "-m", "M1", "-i", "P1", "-t", "对照组"},
       R"({"patientIndex":"P1","tagName":"对照组"})",
       "tok-1"},
      {{"add", "11", "-m", "M1", "-i", "P1", "--tag", "A", "--token", "tok-2"},
       R"({"patientIndex":"P1","tagName":"A"})",
       "tok-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    LoggedIn env;
    // The reply carries null data, so success here depends on the envelope and not on any returned
    // record.
    env.server.On("POST", path, Envelope(nullptr));
    RunResult r = kQueueGroup.Run(env, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✓ 患者成功加入科研队列\n");
    EXPECT_EQ(r.err, "正在添加患者入组...\r" + kErase);
    // Stops the test before the two lookups below, which would index an empty vector if no request
    // had gone out.
    ASSERT_EQ(env.server.Requests().size(), 1u);
    EXPECT_EQ(env.server.Requests()[0].body, c.body);
    EXPECT_EQ(env.server.Requests()[0].Header("kb_token"), c.token);
  }
  // Elsewhere -t stays the token.
  LoggedIn env;
  env.server.On("GET", kBase + "/tags/11", Envelope(json::array()));
  RunResult r = kQueueGroup.Run(env, {"tags", "11", "-t", "tok-3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(env.server.Requests()[0].Header("kb_token"), "tok-3");
}

// Either missing flag alone is enough for a refusal, and the message names both flags whichever
// one is absent.
TEST(QueueTest, AddNeedsModuleAndPatientBeforeAnyRequest) {
  testing::ExpectRefusals({
      {{"queue", "add", "11", "-i", "P1"}, "错误: 必须提供 -m <moduleId> 与 -i <patientIndex>\n"},
      {{"queue", "add", "11", "-m", "M1"}, "错误: 必须提供 -m <moduleId> 与 -i <patientIndex>\n"},
  });
}

TEST(QueueTest, FailuresCarryTheCommandsPrefix) {
  LoggedIn env;
  env.server.On("POST", kBase + "/patient/add/M1/11",
                testing::EnvelopeError(400, 400, "患者已在队列中"));
  RunResult r = kQueueGroup.Run(env, {"add", "11", "-m", "M1", "-i", "P1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The progress line is erased first, then the command's own prefix is joined to the message
  // taken from the server's envelope.
  EXPECT_EQ(r.err, "正在添加患者入组...\r" + kErase + "入组失败: 患者已在队列中\n");
}

}  // namespace
}  // namespace kelbar::cmd::queue_test

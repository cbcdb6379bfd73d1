// The annotate group beyond the one-request-per-row walk: module resolution
// and the combined messages, the "读取表单失败" wording, --dry-run output,
// required flags, the --yes guards, and printing of replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd {
namespace {

using testing::Envelope;
using testing::EnvelopeError;
using testing::LoggedIn;
using testing::RunResult;

const std::string kGtdb = "/api/v1/webconsole/gtdb";

const testing::Group kAnnotateGroup{{"annotate"}};

TEST(AnnotateTest, DryRunPrintsTheFormAndSendsNothing) {
  const std::vector<testing::DryRunCase> cases = {
      {{"dispatch", "3", "-c", "4", "-s", "6", "--dry-run"},
       "{\n  \"collectionId\": \"4\",\n  \"schemaId\": \"6\"\n}\n"},
      // priority is a number, and only when above 0.
      {{"dispatch", "3", "-c", "4", "-s", "6", "--priority", "2", "--dry-run"},
       "{\n  \"collectionId\": \"4\",\n  \"priority\": 2,\n  \"schemaId\": \"6\"\n}\n"},
      {{"dispatch", "3", "--priority", "0", "--dry-run"}, "{}\n"},
      // --items and --users are accepted but not part of the flag-built form.
      {{"dispatch", "-m", "3", "--items", "i1,i2", "--users", "u1", "--dry-run"}, "{}\n"},
      // The file is the whole form; the flags are ignored.
      {{"dispatch", "3", "-c", "4", "--priority", "9", "-f", "{file}", "--dry-run"},
       "{\n  \"itemIds\": [\n    \"i1\"\n  ],\n  \"userIds\": [\n    \"u1\"\n  ]\n}\n",
       R"({"userIds":["u1"],"itemIds":["i1"]})"},
      // Label data may be any JSON value.
      {{"label-save", "3", "--type", "pathology", "-f", "{file}", "--dry-run"},
       "[\n  {\n    \"points\": [\n      1,\n      2\n    ]\n  }\n]\n",
       R"([{"points":[1,2]}])"},
  };
  testing::ExpectDryRuns(kAnnotateGroup, cases);
}

TEST(AnnotateTest, RefusedBeforeAnyRequest) {
  const std::string moduleLine = "错误: 必须提供 -m, --module\n";
  const std::string labelLine = "错误: 必须提供 -m, --module, --type 和 -f, --file\n";
  const std::string reviewLine = "错误: 必须提供 -m, --module 和 --schema\n";
  // Framework messages are followed by the usage: only their start is given.
  const std::vector<testing::RefusalCase> cases = {
      {{"dispatch", "-c", "4"}, moduleLine},
      {{"progress"}, moduleLine},
      {{"mine", "-m", ""}, moduleLine},
      {{"job", "J1"}, moduleLine},
      {{"reject", "J1", "--reason", "r"}, moduleLine},
      {{"selections", "-c", "C1", "-s", "S1", "--item", "I1"}, moduleLine},
      // Module resolution comes before the --yes guard.
      {{"label-delete", "L1"}, moduleLine},
      // label-save: module, type and file checked together, before reading.
      {{"label-save", "-f", "/nonexistent/label.json"}, labelLine},
      {{"label-save", "3", "--type", "", "-f", "/nonexistent/label.json"}, labelLine},
      {{"label-save", "3", "-f", ""}, labelLine},
      {{"review-complete", "I1", "--schema", "S1"}, reviewLine},
      {{"review-complete", "I1", "3", "--schema", ""}, reviewLine},
      // This group's wording for an unreadable or malformed file.
      {{"dispatch", "3", "-f", "{file}"},
       "错误: 读取表单失败: 解析 JSON 失败: 顶层不是 JSON 对象\n",
       false,
       "[1]"},
      {{"dispatch", "3", "-f", "{file}", "--dry-run"},
       "错误: 读取表单失败: 解析 JSON 失败: ",
       true,
       "{not json"},
      {{"label-save", "3", "-f", "/nonexistent/label.json"},
       "错误: 读取表单失败: 读取文件 /nonexistent/label.json 失败: ",
       true},
      // Required flags: the framework refuses first.
      {{"reject", "J1", "3"}, "Error: required flag(s) \"reason\" not set\n", true},
      {{"selections", "3", "-c", "C1", "-s", "S1"},
       "Error: required flag(s) \"item\" not set\n",
       true},
      {{"review-complete", "I1", "3", "--yes"},
       "Error: required flag(s) \"schema\" not set\n",
       true},
      {{"label-save", "3"}, "Error: required flag(s) \"file\" not set\n", true},
      {{"job", "J1", "3", "extra"}, "Error: ", true},
      {{"progress", "3", "extra"}, "Error: ", true},
  };
  testing::ExpectRefusals(kAnnotateGroup, cases);
}

// Without --yes: the hint, status 0, nothing sent. With it: the one request
// and its reply's data.
TEST(AnnotateTest, GuardsHintWithoutYesAndSendWithIt) {
  struct Case {
    std::vector<std::string> args;
    std::string hint;
    std::string method;
    std::string path;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"label-delete", "L1", "3"},
       "该操作会删除标注记录，确认执行请加 --yes",
       "DELETE",
       "/3/dicom/labels/L1",
       ""},
      {{"label-delete", "L1", "-m", "3", "--type", "video"},
       "该操作会删除标注记录，确认执行请加 --yes",
       "DELETE",
       "/3/video/labels/L1",
       ""},
      {{"review-complete", "I1", "3", "--schema", "S1"},
       "该操作会闭环条目审核，确认执行请加 --yes",
       "POST",
       "/3/review/items/I1/complete",
       R"({"schemaId":"S1"})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--yes");
    testing::ExpectHints(kAnnotateGroup, {{c.args, c.hint}});
    testing::ExpectSends(kAnnotateGroup, kGtdb, Envelope({{"ok", true}}), "{\n  \"ok\": true\n}\n",
                         {{args, c.method, c.path, c.body}});
  }
}

// A job's moves and the label commands print the reply's data as indented
// JSON, with or without --json; a file form is sent as it stands.
TEST(AnnotateTest, SendsAndPrintsTheReplyData) {
  const nlohmann::json data = {{"id", "J1"}, {"status", "submitted"}};
  const std::string printed = "{\n  \"id\": \"J1\",\n  \"status\": \"submitted\"\n}\n";
  const std::vector<testing::SendCase> cases = {
      {{"submit", "J1", "3"}, "POST", "/3/jobs/J1/submit", ""},
      {{"submit", "J1", "3", "--json"}, "POST", "/3/jobs/J1/submit", ""},
      {{"reject", "J1", "-m", "3", "--reason", "边界不准"},
       "POST",
       "/3/jobs/J1/reject",
       R"({"reason":"边界不准"})"},
      {{"complete", "J1", "9", "-m", "3"}, "POST", "/3/jobs/J1/complete", ""},
      {{"dispatch", "3", "-c", "4", "-f", "{file}"},
       "POST",
       "/3/jobs/dispatch",
       R"({"collectionId":"C9","itemIds":["i1"]})",
       R"({"collectionId":"C9","itemIds":["i1"]})"},
      {{"label-save", "3", "--type", "pathology", "-f", "{file}"},
       "POST",
       "/3/pathology/labels",
       R"([{"points":[1,2]}])",
       R"([{"points":[1,2]}])"},
  };
  testing::ExpectSends(kAnnotateGroup, kGtdb, Envelope(data), printed, cases);
}

TEST(AnnotateTest, FailuresEndWithAnErrorLine) {
  LoggedIn env;
  env.server.On("POST", kGtdb + "/3/jobs/J1/submit", EnvelopeError(200, 409, "任务状态不允许提交"));
  RunResult r = kAnnotateGroup.Run(env, {"submit", "J1", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "错误: 任务状态不允许提交\n");
}

// The login check comes first: before the module and before the guard.
TEST(AnnotateTest, NotLoggedInSendsNothing) {
  testing::ExpectLoginFirst({{"annotate", "mine"}, {"annotate", "label-delete", "L1"}});
}

}  // namespace
}  // namespace kelbar::cmd

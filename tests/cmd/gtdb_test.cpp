// The gtdb group beyond the one-request-per-row walk: --dry-run output, the
// module and form-file errors, required flags, the --yes guard, a form file
// replacing the flags, printing of replies and failed requests.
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
using testing::StubReply;

// The paths in the cases below start after this prefix, at the module ID, so "/3/collections"
// means module 3. ExpectSends receives the prefix as an argument, while the failure test joins it
// to the path itself.
const std::string kBase = "/api/v1/webconsole/gtdb";

// Cases run through this group leave out the leading "gtdb" word. The login test at the end does
// not go through it and spells the word out.
const testing::Group kGtdbGroup{{"gtdb"}};

TEST(GtdbTest, DryRunPrintsTheSortedFormAndSendsNothing) {
  // Keys come out sorted whatever order they went in: the file {"z":"file","a":1} prints a before
  // z. Unset flags differ by command. schema-create prints them as empty strings, collection-save
  // has an id only when --id is given, and members-set without flags gives {}. Comma lists keep
  // empty entries, so "a1,,a2" becomes three elements with "" in the middle.
  const std::vector<testing::DryRunCase> cases = {
      {{"collection-save", "-m", "3", "--name", "X", "--dry-run"}, "{\n  \"name\": \"X\"\n}\n"},
      {{"collection-save", "-m", "3", "--name", "X", "--id", "8", "--dry-run"},
       "{\n  \"id\": \"8\",\n  \"name\": \"X\"\n}\n"},
      // The file is the whole form: --name has no effect.
      {{"collection-save", "3", "--name", "X", "-f", "{file}", "--dry-run"},
       "{\n  \"a\": 1,\n  \"z\": \"file\"\n}\n",
       R"({"z":"file","a":1})"},
      {{"schema-create", "C1", "3", "--dry-run"},
       "{\n  \"description\": \"\",\n  \"name\": \"\",\n  \"schemaType\": \"\"\n}\n"},
      {{"class-create", "C1", "S1", "3", "--name", "N", "--dry-run"},
       "{\n  \"classCode\": \"\",\n  \"colorHex\": \"\",\n  \"name\": \"N\"\n}\n"},
      {{"class-create", "C1", "S1", "3", "--name", "N", "--geometry", "polygon", "--dry-run"},
       "{\n  \"classCode\": \"\",\n  \"colorHex\": \"\",\n  \"name\": \"N\",\n"
       "  \"segmentation\": {\n    \"geometry\": \"polygon\"\n  }\n}\n"},
      {{"members-set", "C1", "3", "--annotators", "u1,u2", "--dry-run"},
       "{\n  \"annotatorIds\": [\n    \"u1\",\n    \"u2\"\n  ]\n}\n"},
      {{"members-set", "C1", "3", "--dry-run"}, "{}\n"},
      {{"item-add", "C1", "3", "--asset-ids", "a1,a2,a3", "--dry-run"},
       "{\n  \"assetIds\": [\n    \"a1\",\n    \"a2\",\n    \"a3\"\n  ]\n}\n"},
      {{"item-add", "C1", "3", "--asset-ids", "a1,,a2", "--dry-run"},
       "{\n  \"assetIds\": [\n    \"a1\",\n    \"\",\n    \"a2\"\n  ]\n}\n"},
      // class-update takes any JSON value from its file.
      {{"class-update", "K1", "3", "-f", "{file}", "--dry-run"},
       "[\n  {\n    \"a\": 1,\n    \"b\": 2\n  },\n  \"x\"\n]\n",
       R"([{"b":2,"a":1},"x"])"},
  };
  testing::ExpectDryRuns(kGtdbGroup, cases);
}

TEST(GtdbTest, RefusedBeforeAnyRequest) {
  // An empty -m counts as a missing module, and --dry-run does not excuse the command from needing
  // one. The line ends in a newline because it stands for the complete message.
  const std::string moduleLine = "错误: 必须提供 -m, --module\n";
  // Framework messages are followed by the usage: only their start is given.
  const std::vector<testing::RefusalCase> cases = {
      {{"collections"}, "错误: 必须提供 -m, --module 或指定 <moduleId>\n"},
      {{"collection-get", "C1"}, moduleLine},
      {{"collection-save", "--name", "X"}, moduleLine},
      {{"class-create", "C1", "S1", "--dry-run"}, moduleLine},
      // Module resolution comes before the --yes guard.
      {{"collection-delete", "C1"}, moduleLine},
      {{"item-delete", "I1"}, moduleLine},
      {{"asset-video", "-m", ""}, moduleLine},
      {{"overview", "-m", ""}, moduleLine},
      {{"asset-get", "77", "-m", "3", "--asset-type", ""},
       "错误: 必须提供 -m, --module 和 --asset-type\n"},
      {{"asset-get", "77", "-m", "", "--asset-type", "video"},
       "错误: 必须提供 -m, --module 和 --asset-type\n"},
      {{"collection-save", "3", "-f", "{file}"},
       "错误: 读取表单文件失败: 解析 JSON 失败: 顶层不是 JSON 对象\n",
       false,
       "[1]"},
      {{"members-set", "C1", "3", "-f", "{file}", "--dry-run"},
       "错误: 读取表单文件失败: ",
       true,
       "{not json"},
      {{"schema-create", "C1", "3", "-f", "/nonexistent/form.json"},
       "错误: 读取表单文件失败: ",
       true},
      {{"class-update", "K1", "3", "-f", ""}, "错误: 读取表单文件失败: ", true},
      {{"class-update", "K1", "3"}, "Error: required flag(s) \"file\" not set\n", true},
      {{"item-add", "C1", "3"}, "Error: required flag(s) \"asset-ids\" not set\n", true},
      {{"asset-dicom"}, "Error: required flag(s) \"module\" not set\n", true},
      {{"asset-get", "77", "-m", "3"}, "Error: required flag(s) \"asset-type\" not set\n", true},
      {{"collection-get", "C1", "3", "extra"}, "Error: ", true},
      {{"overview", "a", "b", "-m", "3"}, "Error: ", true},
  };
  // Read errors marked true stop where the parser's or the system's own wording would begin. A
  // flag that is present but empty passes the required-flag check: class-update with -f "" fails
  // on reading the file, while class-update without -f fails on the missing flag.
  testing::ExpectRefusals(kGtdbGroup, cases);
}

TEST(GtdbTest, GuardsHintWithoutYesAndSendNothing) {
  // Each case names module 3, as a second argument or with -m. Without it the module error would
  // come first and the guard would not be reached.
  const std::vector<testing::HintCase> cases = {
      {{"collection-delete", "C1", "3"}, "该操作会删除金标准集合，确认执行请加 --yes"},
      {{"collection-archive", "C1", "-m", "3"}, "该操作会归档金标准集合，确认执行请加 --yes"},
      {{"class-delete", "K1", "3"}, "该操作会删除标注类别，确认执行请加 --yes"},
      {{"item-delete", "I1", "3"}, "该操作会移除集合条目，确认执行请加 --yes"},
  };
  testing::ExpectHints(kGtdbGroup, cases);
}

// Replies print their data as indented JSON, with or without --json, and
// also for commands that have no --json; a form file replaces the flags.
TEST(GtdbTest, SendsTheFileFormAndPrintsTheReplyData) {
  // The inner {"a"} becomes a JSON array, because a braced list turns into an object only when all
  // its elements are pairs that start with a string. The nesting makes the printed text show two
  // levels of indentation.
  const nlohmann::json data = {{"id", 8}, {"tags", {"a"}}};
  const std::string printed = "{\n  \"id\": 8,\n  \"tags\": [\n    \"a\"\n  ]\n}\n";
  // The name stands before the id here but after it in the expected bodies, so the file is parsed
  // and written anew, not copied byte for byte. Neither X nor u9 from the flags may appear in what
  // is sent. members-set posts these keys too, although they have nothing to do with annotators.
  const std::string form = R"({"name":"F","id":"8"})";
  const std::vector<testing::SendCase> cases = {
      {{"collection-save", "3", "--name", "X", "-f", "{file}"},
       "POST",
       "/3/collections",
       R"({"id":"8","name":"F"})",
       form},
      {{"collection-save", "3", "--name", "X", "-f", "{file}", "--json"},
       "POST",
       "/3/collections",
       R"({"id":"8","name":"F"})",
       form},
      {{"members-set", "C1", "3", "--annotators", "u9", "-f", "{file}"},
       "POST",
       "/3/collections/C1/members",
       R"({"id":"8","name":"F"})",
       form},
      {{"collection-delete", "C1", "3", "--yes"}, "DELETE", "/3/collections/C1", ""},
  };
  // One reply answers all the cases, so the confirmed delete must print the returned data just as
  // the saves do.
  testing::ExpectSends(kGtdbGroup, kBase, Envelope(data), printed, cases);
}

TEST(GtdbTest, FailuresEndWithAnErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    // Joined to kBase when the reply is registered, so it starts with the module ID.
    std::string path;
    StubReply reply;
    std::string err;
  };
  // Three shapes of failure: an error status with an envelope prints only the envelope's message,
  // an error status with plain text prints the status and the body, and a 200 whose envelope
  // reports an error still fails.
  const std::vector<Case> cases = {
      {{"collection-get", "C1", "9"},
       "GET",
       "/9/collections/C1",
       EnvelopeError(500, 0, "服务繁忙"),
       "错误: 服务繁忙\n"},
      {{"class-delete", "K1", "3", "--yes"},
       "DELETE",
       "/3/classes/K1",
       StubReply{404, "no such class"},
       "错误: HTTP 404: no such class\n"},
      {{"overview", "-m", "3"},
       "GET",
       "/3/overview/summary",
       EnvelopeError(200, 1, "无权限"),
       "错误: 无权限\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    // A new environment for each case keeps the request count below to that case alone.
    LoggedIn env;
    env.server.On(c.method, kBase + c.path, c.reply);
    RunResult r = kGtdbGroup.Run(env, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Exactly one request also means that a failed one is not repeated, not even the GET answered
    // with 500.
    EXPECT_EQ(env.server.Requests().size(), 1u);
  }
}

// The login check comes first: before the module and before the guard.
TEST(GtdbTest, NotLoggedInSendsNothing) {
  // Neither line gives a module and the delete also lacks --yes, so a login check made any later
  // would show up as a module error.
  testing::ExpectLoginFirst({{"gtdb", "collections"}, {"gtdb", "collection-delete", "C1"}});
}

}  // namespace
}  // namespace kelbar::cmd

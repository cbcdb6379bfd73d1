// The infer group beyond the one-request-per-row walk: the batch checks,
// bodies and dry run, the module checks and the --yes guard, feature files
// sent as one compact query value, and the watch of a run or of the newest
// task with a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmd/infer/cmds.h"
#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "util/clock.h"

namespace kelbar::cmd::infer_test {
namespace {

using nlohmann::json;
using testing::Envelope;
using testing::EnvelopeError;
using testing::LoggedIn;
using testing::RunResult;
using testing::StubReply;
using Query = std::map<std::string, std::string>;

// Ends in a slash so tests append the rest directly: kI + "history" is
// /api/v1/webconsole/aimodel/infer/history.
const std::string kI = "/api/v1/webconsole/aimodel/infer/";

// Gives a batch command with the asset type, model, module and instance already filled in, and
// puts the caller's flags after them. The fixed values come back in the expected requests: seg as
// modelCode, lung-ca as moduleId, H1 as dhInstanceId. Changing one here means changing those
// expectations too.
std::vector<std::string> Batch(std::vector<std::string> more) {
  std::vector<std::string> args = {"batch", "--asset-type", "dicom",      "--model", "seg",
                                   "-m",    "lung-ca",      "--instance", "H1"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The argument lists below start at the subcommand, such as batch or watch, because infer is
// supplied here.
const testing::Group kInferGroup{{"infer"}};

TEST(InferTest, RefusedBeforeAnyRequest) {
  // After the message, a row may give false, then the text for {file}, then the text for {items}.
  // Both texts here are valid JSON of the wrong shape: [1] is an array where an object is needed,
  // and {"a":1} an object where an array is needed.
  const std::vector<testing::RefusalCase> cases = {
      // The asset type is checked exactly.
      {{"batch", "--asset-type", "DICOM", "--model", "seg", "-m", "M1", "--instance", "H1"},
       "错误: --asset-type 必须是 dicom|pathology|image|video\n"},
      {{"batch", "--asset-type", "", "--model", "seg", "-m", "M1", "--instance", "H1"},
       "错误: --asset-type 必须是 dicom|pathology|image|video\n"},
      {Batch({"-f", "{file}"}), "错误: 读取表单文件失败: 解析 JSON 失败: 顶层不是 JSON 对象\n",
       false, "[1]"},
      {Batch({"--items", "{items}"}),
       "错误: 读取 items 文件失败: 解析 JSON 失败: 顶层不是 JSON 数组\n", false, "", R"({"a":1})"},
      {{"tasks", "-m", ""}, "错误: 必须提供 -m, --module\n"},
      {{"allocations", "-m", ""}, "错误: 必须提供 -m, --module\n"},
      // The module check comes before the --yes guard.
      {{"allocation-delete", "A1", "-m", ""}, "错误: 必须提供 -m, --module\n"},
      {{"allocation-save", "-m", "", "-f", "{file}"},
       "错误: 必须提供 -m, --module 和 -f, --file\n",
       false,
       "{}"},
      {{"allocation-save", "-m", "M1", "-f", ""}, "错误: 必须提供 -m, --module 和 -f, --file\n"},
      {{"watch"}, "错误: 跟踪批量任务需要 -m/--module（或改用 --run-id）\n"},
      {{"watch", "--asset-type", "dicom", "--model", "seg"},
       "错误: 跟踪批量任务需要 -m/--module（或改用 --run-id）\n"},
      // Path values are refused before the first poll.
      {{"watch", "-m", ".."}, "错误: 无效的路径参数: \"..\"\n"},
      {{"predict-patient", "M1", ".", "--patient", "P1", "--instance", "H1"},
       "错误: 无效的路径参数: \".\"\n"},
      {{"predict", "..", "--instance", "H1", "-f", "{file}"},
       "错误: 无效的路径参数: \"..\"\n",
       false,
       "{}"},
  };
  testing::ExpectRefusals(kInferGroup, cases);
}

TEST(InferTest, UnreadableFilesEndBeforeAnyRequest) {
  // Only the start of the error line is compared, because what follows it is the detail of the
  // failed read or parse.
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  };
  LoggedIn env;
  std::string missing = env.home.Dir() + "/none.json";
  // The text stops after the colon, so the file can be read but not parsed. That separates the
  // parse message from the read message. The row using it also passes --dry-run, which must still
  // load the features and fail.
  std::string bad = env.home.WriteFile("bad.json", "{\"age\": ");
  // An empty -f on predict-survival-features is taken as a path, and the message has two spaces
  // where the empty name stands. allocation-save with an empty -f is instead refused as a missing
  // option, in the test above.
  const std::vector<Case> cases = {
      {Batch({"-f", missing}), "错误: 读取表单文件失败: 读取文件 " + missing + " 失败: "},
      {Batch({"--items", missing}), "错误: 读取 items 文件失败: 读取文件 " + missing + " 失败: "},
      {{"predict", "risk", "--instance", "H1", "-f", missing},
       "错误: 读取特征数据失败: 读取文件 " + missing + " 失败: "},
      {{"predict", "risk", "--instance", "H1", "-f", bad, "--dry-run"},
       "错误: 读取特征数据失败: 解析 JSON 失败: "},
      {{"predict-survival-features", "cox", "--instance", "H1", "-f", ""},
       "错误: 读取特征数据失败: 读取文件  失败: "},
      {{"allocation-save", "-m", "M1", "-f", missing},
       "错误: 读取表单文件失败: 读取文件 " + missing + " 失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    RunResult r = kInferGroup.Run(env, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.prefix)) << r.err;
  }
  // One server is shared by all the rows, so this single check after the loop covers every run.
  EXPECT_TRUE(env.server.Requests().empty());
}

TEST(InferTest, BatchBodyFromAFileOrFromFlagsWithItems) {
  // file and items hold the contents behind the {file} and {items} placeholders, not paths. They
  // stay empty in rows whose arguments use neither.
  struct Case {
    std::vector<std::string> args;
    std::string file, items;
    Query query;
    std::string body;
  };
  // Expected bodies are compact with sorted keys, whatever the layout of the file. The query is
  // built from the flags even when -f supplies the body. Without -f, the mode defaults to
  // incremental, --version 3 becomes the string "3" under versionNo, item elements keep their
  // order and types, and missing items are sent as an empty array rather than left out.
  const std::vector<Case> cases = {
      // The file is the whole body: --model, --mode and --version are not used.
      {Batch({"--mode", "full", "--version", "3", "--schema", "S1", "-f", "{file}"}),
       "{\n  \"modelCode\": \"other\",\n  \"items\": [\"a\"]\n}",
       "",
       {{"dhInstanceId", "H1"}, {"moduleId", "lung-ca"}, {"schemaId", "S1"}},
       R"({"items":["a"],"modelCode":"other"})"},
      {Batch({"--items", "{items}", "--version", "3"}),
       "",
       R"([{"studyUid":"1.2"}, "S9", 7])",
       {{"dhInstanceId", "H1"}, {"moduleId", "lung-ca"}},
       R"({"items":[{"studyUid":"1.2"},"S9",7],"mode":"incremental","modelCode":"seg","versionNo":"3"})"},
      {Batch({}),
       "",
       "",
       {{"dhInstanceId", "H1"}, {"moduleId", "lung-ca"}},
       R"({"items":[],"mode":"incremental","modelCode":"seg"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A new environment for each row keeps the request count below at one; a shared server would
    // add up the requests of earlier rows.
    LoggedIn env;
    // The asset type travels as the last path segment, which is why it appears in neither the
    // expected query nor the body.
    env.server.On("POST", kI + "image/batch/dicom", Envelope(json{{"taskId", "T1"}}));
    RunResult r = kInferGroup.Run(env, c.args, {.file = c.file, .items = c.items});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"taskId\": \"T1\"\n}\n");
    // Must stay an ASSERT: it leaves the test before reqs[0] could index an empty list.
    ASSERT_EQ(env.server.Requests().size(), 1u);
    // The list is kept in a local so that req refers to an element that lives to the end of the
    // loop body.
    const auto reqs = env.server.Requests();
    const auto& req = reqs[0];
    EXPECT_EQ(req.query, c.query);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
  }
}

TEST(InferTest, BatchDryRunPrintsParamsAndBody) {
  LoggedIn env;
  RunResult r = kInferGroup.Run(env, Batch({"--dry-run", "--version", "2"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({
  "body": {
    "items": [],
    "mode": "incremental",
    "modelCode": "seg",
    "versionNo": "2"
  },
  "params": {
    "dhInstanceId": "H1",
    "moduleId": "lung-ca"
  }
}
)");
  // With -f the printed body is the file's object alone, its keys reordered from b, a to a, b. No
  // items, mode or modelCode is merged in, while --schema still lands in params.
  r = kInferGroup.Run(env, Batch({"--dry-run", "--schema", "S1", "-f", "{file}"}),
                      {.file = R"({"b":1,"a":[]})"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({
  "body": {
    "a": [],
    "b": 1
  },
  "params": {
    "dhInstanceId": "H1",
    "moduleId": "lung-ca",
    "schemaId": "S1"
  }
}
)");
  EXPECT_TRUE(env.server.Requests().empty());
}

TEST(InferTest, AllocationDeleteAndSave) {
  LoggedIn env;
  // Without --yes the command only prints a hint on stderr and exits with 0, so a caller can't
  // tell from the status that nothing was deleted.
  RunResult r = kInferGroup.Run(env, {"allocation-delete", "A1", "-m", "M1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "提示: 该操作会删除主机分配，确认执行请加 --yes\n");
  EXPECT_TRUE(env.server.Requests().empty());

  // The module comes before the allocation id in the path, the reverse of their order on the
  // command line.
  env.server.On("POST", kI + "allocations/M1/A1/delete", Envelope(true));
  r = kInferGroup.Run(env, {"allocation-delete", "A1", "-m", "M1", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "true\n");

  // The empty id must survive as an empty string and not be dropped from the form.
  r = kInferGroup.Run(env, {"allocation-save", "-m", "M1", "-f", "{file}", "--dry-run"},
                      {.file = R"({"id":"","hostId":"H1"})"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"hostId\": \"H1\",\n  \"id\": \"\"\n}\n");
  // The one request is the confirmed delete above; the dry run added none.
  EXPECT_EQ(env.server.Requests().size(), 1u);
}

// --- predictions ------------------------------------------------------------

TEST(InferTest, FeaturesTravelAsCompactSortedJsonInTheQuery) {
  struct Case {
    std::string file, features;
  };
  const std::vector<Case> cases = {
      {"{\n  \"sex\": 1,\n  \"age\": 63\n}\n", R"({"age":63,"sex":1})"},
      {"[1, 2.5, \"x\"]", R"([1,2.5,"x"])"},
      {R"({"note":"<a&b>","n":{"z":null,"y":true}})",
       R"({"n":{"y":true,"z":null},"note":"\u003ca\u0026b\u003e"})"},
      {"42", "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.features);
    LoggedIn env;
    env.server.On("POST", kI + "predict/risk", Envelope(json{{"probability", 0.25}}));
    RunResult r = kInferGroup.Run(env, {"predict", "risk", "--instance", "H1", "-f", "{file}"},
                                  {.file = c.file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"probability\": 0.25\n}\n");
    ASSERT_EQ(env.server.Requests().size(), 1u);
    const auto reqs = env.server.Requests();
    const auto& req = reqs[0];
    EXPECT_EQ(req.query, (Query{{"dhInstanceId", "H1"}, {"features", c.features}}));
    // The features go in the query although the request is a POST, so the body has to be empty.
    EXPECT_EQ(req.body, "");
  }
  // Percent-encoded in the query string.
  LoggedIn env;
  env.server.On("POST", kI + "predict/risk", Envelope(nullptr));
  kInferGroup.Run(env, {"predict", "risk", "--instance", "H1", "-f", "{file}"},
                  {.file = "{\"sex\": 1,\n \"age\": 63}"});
  // Checks the raw text because the decoded query compared above would not show the escaping:
  // {"age":63 is sent as %7B%22age%22%3A63.
  EXPECT_EQ(env.server.Requests()[0].rawQuery,
            "dhInstanceId=H1&features=%7B%22age%22%3A63%2C%22sex%22%3A1%7D");
}

TEST(InferTest, PredictionDryRunPrintsTheParameters) {
  LoggedIn env;
  RunResult r = kInferGroup.Run(env,
                                {"predict", "risk", "--instance", "H1", "-f", "{file}", "--version",
                                 "2", "--time", "6", "--dry-run"},
                                {.file = R"({"sex":1,"age":63})"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The parameters are printed on their own, without the body and params wrapper of the batch dry
  // run. features is a string holding JSON, hence the escaped quotes, and time and version are
  // strings too.
  EXPECT_EQ(r.out, R"({
  "dhInstanceId": "H1",
  "features": "{\"age\":63,\"sex\":1}",
  "time": "6",
  "version": "2"
}
)");
  // --times is passed on as one string; the commas do not split it into a list.
  r = kInferGroup.Run(env,
                      {"predict-survival-features", "cox", "--instance", "H1", "-f", "{file}",
                       "--times", "12,24,36", "--dry-run"},
                      {.file = "[1]"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"dhInstanceId\": \"H1\",\n  \"features\": \"[1]\",\n"
            "  \"times\": \"12,24,36\"\n}\n");
  EXPECT_TRUE(env.server.Requests().empty());
}

TEST(InferTest, FailedRequestsAreErrorLines) {
  LoggedIn env;
  // The patient prediction is a GET with module and model in the path, the feature prediction a
  // POST with the model alone, so each command needs its own stub.
  env.server.On("GET", kI + "predict/patient/M1/risk", EnvelopeError(500, 500, "模型未部署"));
  env.server.On("POST", kI + "predict/risk", EnvelopeError(500, 500, "主机离线"));
  RunResult r = kInferGroup.Run(
      env, {"predict-patient", "M1", "risk", "--patient", "P1", "--instance", "H1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("错误: ")) << r.err;
  EXPECT_NE(r.err.find("模型未部署"), std::string::npos) << r.err;
  r = kInferGroup.Run(env, {"predict", "risk", "--instance", "H1", "-f", "{file}"}, {.file = "{}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("主机离线"), std::string::npos) << r.err;
}

// --- watch ------------------------------------------------------------------

StubReply Records(const json& statuses) {
  // A braced list of strings becomes a JSON array, so Records({"succeeded", "running"}) replies
  // with two records, the first standing for the newest.
  json list = json::array();
  for (const auto& s : statuses) {
    json rec = {{"runId", "run-1"}};
    // A null status yields a record without the status key, which is not the same as an empty
    // list: the first reads as <nil>, the second as an empty string.
    if (!s.is_null()) rec["status"] = s;
    list.push_back(rec);
  }
  return Envelope(list);
}

TEST(InferTest, NewestStatusReadsListsAndPages) {
  struct Case {
    json data;
    std::string status;
  };
  // The first record decides, and an object is read only through its records, so a status at its
  // top level counts for nothing. One element that is not an object, like the 3 here, empties the
  // result even when the first record has a status. The watch relies on the difference between
  // <nil>, which ends it, and an empty string, which keeps it polling.
  const std::vector<Case> cases = {
      {json::array({{{"status", "succeeded"}}, {{"status", "running"}}}), "succeeded"},
      {json::array({json::object()}), "<nil>"},
      {json::array({{{"status", 1}}}), "1"},
      {json::array(), ""},
      {nullptr, ""},
      {"running", ""},
      {json::array({{{"status", "running"}}, 3}), ""},
      {{{"records", json::array({{{"status", "failed"}}})}, {"total", 1}}, "failed"},
      {{{"records", json::array()}, {"total", 0}}, ""},
      {{{"records", nullptr}}, ""},
      {{{"status", "succeeded"}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(infer::NewestStatus(c.data), c.status) << c.data.dump();
  }
}

TEST(InferTest, WatchARunUntilItLeavesRunning) {
  LoggedIn env;
  // The empty array and the null stand between running and succeeded to show that a reply without
  // records does not end the watch.
  env.server.OnSequence("GET", kI + "history",
                        {Records({"running"}), Envelope(json::array()), Envelope(nullptr),
                         Records({"succeeded", "running"})});
  FakeClock clock;
  RunResult r = kInferGroup.Run(env, {"watch", "--run-id", "run-1", "-m", "M1", "--model", "seg"},
                                {.clock = &clock});
  EXPECT_EQ(r.status, 0) << r.err;
  // The stamps show the default interval of 10 s. The last reply is printed whole, including its
  // second record, which is still running but is not the newest.
  EXPECT_EQ(r.out, R"([00:00:00] run-1: running
[00:00:10] run-1: 
[00:00:20] run-1: 
[00:00:30] run-1: succeeded
✓ 推理已结束 (状态: succeeded)
[
  {
    "runId": "run-1",
    "status": "succeeded"
  },
  {
    "runId": "run-1",
    "status": "running"
  }
]
)");
  EXPECT_EQ(r.err, "");
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  // With --run-id the query holds just the keyword; -m and --model are accepted but not sent.
  for (const auto& req : reqs) EXPECT_EQ(req.query, (Query{{"keyword", "run-1"}}));
  // Four polls have three waits of 10 s between them, and none follows the last.
  EXPECT_EQ(clock.slept, std::chrono::seconds(30));
}

TEST(InferTest, WatchEndsAtOnceOnAFinishedRecord) {
  struct Case {
    StubReply reply;
    std::string status;
  };
  // A failed run and a record without a status end the watch like a success, with exit status 0;
  // only the printed status tells them apart.
  for (const Case& c : {Case{Records({"succeeded"}), "succeeded"},
                        Case{Records({"failed"}), "failed"}, Case{Records({nullptr}), "<nil>"}}) {
    LoggedIn env;
    env.server.On("GET", kI + "history", c.reply);
    FakeClock clock;
    RunResult r = kInferGroup.Run(env, {"watch", "--run-id", "run-1", "--json"}, {.clock = &clock});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("[00:00:00] run-1: " + c.status +
                                  "\n✓ 推理已结束 (状态: " + c.status + ")\n[\n"))
        << r.out;
    EXPECT_EQ(clock.sleeps, 0);
  }
}

TEST(InferTest, WatchTheNewestTaskOfAModule) {
  LoggedIn env;
  // The tasks endpoint pages its replies: the page's records are read.
  env.server.OnSequence(
      "GET", kI + "image/tasks/M1",
      {Envelope(json{{"records", json::array({{{"status", "running"}}})}, {"total", 1}}),
       Envelope(json{{"records", json::array()}, {"total", 0}}),
       Envelope(json{{"records", json::array({{{"status", "succeeded"}}})}, {"total", 1}})});
  FakeClock clock;
  RunResult r = kInferGroup.Run(
      env, {"watch", "-m", "M1", "--asset-type", "dicom", "--model", "seg", "--interval", "3"},
      {.clock = &clock});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"([00:00:00] 最新任务: running
[00:00:03] 最新任务: 
[00:00:06] 最新任务: succeeded
✓ 任务已结束 (状态: succeeded)
{
  "records": [
    {
      "status": "succeeded"
    }
  ],
  "total": 1
}
)");
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Each poll asks for one record on the first page, since only the newest task matters.
  for (const auto& req : reqs) {
    EXPECT_EQ(
        req.query,
        (Query{{"assetType", "dicom"}, {"modelCode", "seg"}, {"page", "1"}, {"pageSize", "1"}}));
  }

  // The space in the module is sent as %20 in the path, and filters that were not given are left
  // out of the query instead of being sent empty. The reply is a bare array here, which works as
  // well as a page.
  LoggedIn plain;
  plain.server.On("GET", kI + "image/tasks/M%201", Records({"failed"}));
  FakeClock once;
  r = kInferGroup.Run(plain, {"watch", "-m", "M 1"}, {.clock = &once});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("[00:00:00] 最新任务: failed\n✓ 任务已结束 (状态: failed)\n"));
  EXPECT_EQ(plain.server.Requests()[0].query, (Query{{"page", "1"}, {"pageSize", "1"}}));
}

TEST(InferTest, WatchWithNoRecordsGivesUpAtTheDeadline) {
  LoggedIn env;
  env.server.On("GET", kI + "history", Envelope(json::array()));
  FakeClock clock;
  // The default deadline of 7200 s: polls at 0, 1000, ..., 8000 s, the last
  // one the first after the deadline.
  RunResult r =
      kInferGroup.Run(env, {"watch", "--run-id", "run-1", "--interval", "1000"}, {.clock = &clock});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "错误: 跟踪超时\n");
  EXPECT_EQ(env.server.Requests().size(), 9u);
  EXPECT_EQ(clock.slept, std::chrono::seconds(8000));
  // 8000 s is 2 h 13 min 20 s, the stamp of the ninth poll.
  EXPECT_TRUE(r.out.ends_with("[02:13:20] run-1: \n")) << r.out;

  LoggedIn zero;
  zero.server.On("GET", kI + "image/tasks/M1", Envelope(json{{"records", json::array()}}));
  FakeClock clock0;
  // An interval of 0 falls back to 5 s, as the second stamp shows. A timeout of 0 still allows two
  // polls: the one at 0 s is not yet past the deadline, the one at 5 s is.
  r = kInferGroup.Run(zero, {"watch", "-m", "M1", "--timeout", "0", "--interval", "0"},
                      {.clock = &clock0});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "错误: 跟踪超时\n");
  EXPECT_EQ(r.out, "[00:00:00] 最新任务: \n[00:00:05] 最新任务: \n");
}

TEST(InferTest, WatchEndsOnAFailedPollOrCtrlC) {
  LoggedIn env;
  // An error reply ends the watch at its first poll, before any progress line, and the start of
  // the message tells a run lookup from a task lookup.
  env.server.On("GET", kI + "history", EnvelopeError(500, 500, "记录服务不可用"));
  env.server.On("GET", kI + "image/tasks/M1", EnvelopeError(403, 403, "需要 CAP_AI_IMAGING"));
  FakeClock clock;
  RunResult r = kInferGroup.Run(env, {"watch", "--run-id", "run-1"}, {.clock = &clock});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("错误: 查询记录失败: ")) << r.err;
  r = kInferGroup.Run(env, {"watch", "-m", "M1"}, {.clock = &clock});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("错误: 查询任务失败: ")) << r.err;
  EXPECT_NE(r.err.find("CAP_AI_IMAGING"), std::string::npos) << r.err;

  LoggedIn stopped;
  stopped.server.On("GET", kI + "history", Records({"running"}));
  FakeClock interrupted;
  // The stub would answer running on every poll, so the interrupt is what ends this watch. It
  // exits with 130, the shell convention of 128 plus 2 for SIGINT, and prints neither an error nor
  // a closing line.
  interrupted.interruptAfter = 1;
  r = kInferGroup.Run(stopped, {"watch", "--run-id", "run-1"}, {.clock = &interrupted});
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "[00:00:00] run-1: running\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace kelbar::cmd::infer_test

// The AI laboratory against the local sandbox, end to end: a training run
// and inference runs watched to their end (the sandbox moves them on with
// each status read, --train-polls 1, so the watches need two polls each),
// a release, and predictions that come out the same every time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "sandbox/running_sandbox.h"
#include "support/run_kelbar.h"

namespace kelbar::testing::lab_sandbox {
namespace {

// Puts the sandbox address in front of the command words. Only the login in Lab needs it: Run and
// Json pass their arguments on unchanged and rely on that login in the same home.
std::vector<std::string> On(const RunningSandbox& sb, std::vector<std::string> args) {
  args.insert(args.begin(), {"--host", sb.Url()});
  return args;
}

// A logged-in home on a fresh sandbox, one for each test, so version numbers and run counts start
// from the same state. Both members are built before the constructor body logs in. The login is
// checked with EXPECT_EQ because gtest's ASSERT macros return from the function and cannot be used
// in a constructor.
struct Lab {
  RunningSandbox sb{{"--train-polls", "1"}};
  TempHome home;
  Lab() {
    RunResult r = home.Run(On(sb, {"user", "login", "--key", "kb-sandbox-demo-key"}));
    EXPECT_EQ(r.status, 0) << r.err;
  }
  RunResult Run(std::vector<std::string> args) { return home.Run(args); }
  // Adds no --json, so the caller passes it where a command needs it. With exceptions turned off,
  // output that is not JSON gives a discarded value instead of a parse error, after the status
  // check has already reported a failed run.
  nlohmann::json Json(std::vector<std::string> args) {
    RunResult r = home.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
  }
};

// A piece of regex source that matches a clock prefix such as "[12:34:56] ". It is a raw string,
// so its backslashes are single, while the ordinary literals joined to it below have to double
// theirs.
const std::string kTime = R"(\[\d\d:\d\d:\d\d\] )";

TEST(LabSandboxTest, TrainingIsWatchedToItsEndAndReleased) {
  Lab lab;
  auto started =
      lab.Json({"experiment", "train-start", "EXP-003", "--instance", "dh-gpu-01", "--json"});
  EXPECT_EQ(started["status"], "TRAINING");
  EXPECT_EQ(started["version"], 1);

  RunResult w = lab.Run({"experiment", "train-status", "EXP-003", "--watch", "--interval", "1"});
  EXPECT_EQ(w.status, 0) << w.err;
  // One poll sees TRAINING and the next COMPLETED, so exactly two status lines come before the
  // closing line. The final brace shows that the version's JSON follows at once.
  EXPECT_TRUE(std::regex_search(w.out, std::regex("^" + kTime + "训练状态: TRAINING\n" + kTime +
                                                  "训练状态: COMPLETED\n"
                                                  "✓ 训练已结束 \\(状态: COMPLETED\\)\n\\{\n")))
      << w.out;
  // Skips the status lines: the JSON starts at the first line that opens with a brace, and the +1
  // steps over the newline found before it. Were there no such line, npos + 1 would wrap to 0 and
  // the parse would throw on the status text.
  auto version = nlohmann::json::parse(w.out.substr(w.out.find("\n{") + 1));
  EXPECT_EQ(version["experimentId"], "EXP-003");
  EXPECT_TRUE(version["metrics"].contains("auc"));

  // The trained version has models, one of them the best; releasing it
  // makes it a team model that inference can use.
  auto models = lab.Json({"experiment", "model-list", "EXP-003", "1"});
  ASSERT_EQ(models.size(), 3u);
  auto best = lab.Json({"experiment", "best-model", "EXP-003"});
  EXPECT_EQ(best["best"], true);
  // Without --yes the command only prints a hint, yet it exits with 0, so the status alone does
  // not tell whether a release was asked for and confirmed.
  RunResult hint = lab.Run({"experiment", "release", "EXP-003", "--version", "1"});
  EXPECT_EQ(hint.status, 0);
  EXPECT_EQ(hint.err, "提示: 该操作会发布该模型版本，确认执行请加 --yes\n");
  RunResult rel = lab.Run({"experiment", "release", "EXP-003", "--version", "1", "--yes"});
  EXPECT_EQ(rel.status, 0) << rel.err;
  auto released = lab.Json({"infer", "models"});
  bool found = false;
  // Other models may be listed as well, so the loop looks for the released code anywhere in the
  // list.
  for (const auto& m : released) found = found || m["modelCode"] == "lung-nodule-cls";
  EXPECT_TRUE(found) << released.dump();

  // A finished version ends the watch at once.
  RunResult again = lab.Run({"experiment", "train-status", "EXP-003", "--watch"});
  EXPECT_EQ(again.status, 0) << again.err;
  // The check mark right after the first status line shows that no second poll was reported.
  EXPECT_TRUE(std::regex_search(again.out, std::regex("^" + kTime + "训练状态: COMPLETED\n✓")));

  RunResult xml = lab.Run({"experiment", "reproduce-xml", "EXP-003"});
  EXPECT_EQ(xml.status, 0) << xml.err;
  EXPECT_TRUE(xml.out.starts_with("<?xml")) << xml.out;
}

TEST(LabSandboxTest, InferenceRunsAndTasksAreWatchedToTheirEnd) {
  Lab lab;
  // Sent twice below: the first answer is watched by its run id, the second through the module's
  // newest task.
  std::vector<std::string> batch = {"infer",      "batch",           "--asset-type", "dicom",
                                    "--model",    "lung-nodule-det", "-m",           "lung-ca",
                                    "--instance", "dh-gpu-01",       "--json"};
  auto first = lab.Json(batch);
  // Guards the [0] below, which would give a null on an empty array and then throw when converted
  // to a string.
  ASSERT_TRUE(first["runIds"].is_array() && !first["runIds"].empty()) << first.dump();
  std::string run = first["runIds"][0];

  RunResult w = lab.Run({"infer", "watch", "--run-id", run, "--interval", "1"});
  EXPECT_EQ(w.status, 0) << w.err;
  // The run id goes into the pattern unescaped, so it must hold no characters that are special in
  // a regex. The result printed after the watch is a JSON array here, hence the closing bracket
  // pattern.
  EXPECT_TRUE(std::regex_search(
      w.out, std::regex("^" + kTime + run + ": running\n" + kTime + run +
                        ": succeeded\n✓ 推理已结束 \\(状态: succeeded\\)\n\\[\n")))
      << w.out;

  // The newest task of the module: the tasks endpoint answers with a page.
  auto second = lab.Json(batch);
  RunResult t =
      lab.Run({"infer", "watch", "-m", "lung-ca", "--asset-type", "dicom", "--interval", "1"});
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_TRUE(std::regex_search(t.out, std::regex("^" + kTime + "最新任务: running\n" + kTime +
                                                  "最新任务: succeeded\n"
                                                  "✓ 任务已结束 \\(状态: succeeded\\)\n")))
      << t.out;
  // Two tasks exist by now; finding the second one's id shows that the watch picked the newest.
  EXPECT_NE(t.out.find(second["taskId"].get<std::string>()), std::string::npos) << t.out;

  auto history = lab.Json({"infer", "history", "--keyword", run});
  // The keyword is the first run's id, so the runs of the second batch must not match.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["status"], "succeeded");
  auto stats = lab.Json({"infer", "statistics", "lung-ca"});
  // Both batches were dicom runs on a fresh sandbox, so the dicom count has to equal the count
  // over all asset types.
  EXPECT_EQ(stats["dicom"]["total"], stats["total"]["total"]);
}

TEST(LabSandboxTest, PredictionsFollowFromTheirInputs) {
  Lab lab;
  std::string features = lab.home.WriteFile("features.json", "{\"sex\": 1, \"age\": 63}");
  std::string reordered = lab.home.WriteFile("reordered.json", "{\"age\": 63, \"sex\": 1}");
  std::string older = lab.home.WriteFile("older.json", "{\"age\": 83, \"sex\": 1}");
  auto a = lab.Json({"infer", "predict", "lung-risk", "--instance", "dh-gpu-01", "-f", features});
  auto b = lab.Json({"infer", "predict", "lung-risk", "--instance", "dh-gpu-01", "-f", reordered});
  auto c = lab.Json({"infer", "predict", "lung-risk", "--instance", "dh-gpu-01", "-f", older});
  // The whole answers are compared, so key order must not matter and nothing in an answer may
  // change from call to call, such as a time or a new id.
  EXPECT_EQ(a, b);
  EXPECT_NE(a["probability"], c["probability"]);
  EXPECT_GT(a["probability"].get<double>(), 0.0);
  EXPECT_LT(a["probability"].get<double>(), 1.0);

  auto s = lab.Json({"infer", "predict-survival", "lung-ca", "lung-cox", "--patient", "PI100001",
                     "--instance", "dh-gpu-01", "--times", "12,24,36"});
  ASSERT_EQ(s["points"].size(), 3u) << s.dump();
  // The points follow --times, so index 0 is 12 and index 2 is 36: survival may stay level or fall
  // over time, but not rise.
  EXPECT_GE(s["points"][0]["survival"], s["points"][2]["survival"]);

  RunResult bad =
      lab.Run({"infer", "predict", "no-such-model", "--instance", "dh-gpu-01", "-f", features});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("模型不存在或未发布: no-such-model"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace kelbar::testing::lab_sandbox

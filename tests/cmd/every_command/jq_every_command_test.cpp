// --jq is applied or refused, never ignored, on every command of the tree:
// a command that prints no JSON refuses it before anything is sent, and
// each one that prints JSON, run with a sample line against the stub
// platform, prints the filter's results and nothing else on standard
// output. A new command is walked as soon as it is in the tree: one that
// declares JSON output needs a sample here, one that does not is refused.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/engine/jq_output.h"
#include "cmd/engine/root.h"
#include "cmd/every_command/row_cases.h"
#include "support/command_tree.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "util/clock.h"

namespace kelbar::testing {
namespace jq_every_command_test {

using cmd::row::samples::RowCase;

struct Leaf {
  std::string path;  // the words, joined with blanks ("import status")
  std::vector<std::string> words;
  bool json = false;
};

void Collect(cli::Command& c, std::vector<std::string> words, std::vector<Leaf>& out) {
  if (c.Parent() != nullptr) words.push_back(c.Name());
  // A command that takes every word as an argument has no flags to refuse.
  if (c.run && !c.disableFlagParsing) {
    std::string path;
    for (const auto& w : words) path += (path.empty() ? "" : " ") + w;
    out.push_back({path, words, cmd::PrintsJson(c)});
  }
  for (const auto& child : c.Children()) Collect(*child, words, out);
}

std::vector<Leaf> EveryCommand() {
  CommandTree tree;
  std::vector<Leaf> leaves;
  Collect(*tree.root, {}, leaves);
  return leaves;
}

// One line of a command that prints JSON: what the stub platform answers
// (nothing: the line sends nothing) and what the home holds first.
struct Sample {
  std::vector<std::string> line;  // the words after the command's own
  std::string method, path;
  std::function<void(const LoggedIn&)> prepare = nullptr;
  nlohmann::json data = nlohmann::json::object();  // the reply's data
  // Standard output: the filter's one result, after the lines of a watch.
  std::string out = "JQ\n";
};

const nlohmann::json kOneRecord = nlohmann::json::array({{{"id", "1"}, {"status", "succeeded"}}});

const char* const kManifest = R"({"version":1,"moduleId":"M1","root":"/r","ledgerKey":"k1",)"
                              R"("patients":[]})";

// The hand-written commands that print JSON, by their words.
const std::map<std::string, Sample>& HandSamples() {
  static const std::map<std::string, Sample> samples = {
      {"api", {{"/api/v1/webconsole/x"}, "GET", "/api/v1/webconsole/x"}},
      {"user me", {{}, "GET", "/api/v1/webconsole/user/me"}},
      {"config profiles", {{}, "", ""}},
      {"patient view360",
       {{"P1", "M1"}, "GET", "/api/v1/webconsole/patient360/view360/json/M1/P1"}},
      {"patient eforms", {{"P1", "M1"}, "GET", "/api/v1/webconsole/patient360/eforms/json/M1/P1"}},
      {"patient exams",
       {{"P1", "M1"}, "GET", "/api/v1/webconsole/patient360/examinations/json/M1/P1"}},
      {"patient pacs",
       {{"P1", "M1"}, "GET", "/api/v1/webconsole/patient360/pacs/studies/json/M1/P1"}},
      {"patient series",
       {{"P1", "M1", "-s", "S1"}, "GET", "/api/v1/webconsole/patient360/pacs/series/json/M1/P1"}},
      {"patient pathology",
       {{"P1"}, "POST", "/api/v1/webconsole/pathology/patient_index/P1", nullptr, kOneRecord}},
      {"patient cda",
       {{"P1", "M1"}, "GET", "/api/v1/webconsole/patient360/cda/documents/json/M1/P1"}},
      {"patient document", {{"D1"}, "GET", "/api/v1/webconsole/patient360/cda/document/json/D1"}},
      {"patient find", {{"M1", "-n", "张"}, "POST", "/api/v1/webconsole/search/query/patient/M1"}},
      {"patient add",
       {{"M1", "-n", "张"}, "POST", "/api/v1/webconsole/solution/add/disease/record/M1"}},
      {"module query",
       {{"T"},
        "GET",
        "/api/v1/webconsole/pub/module/query",
        nullptr,
        {{"records", kOneRecord}, {"total", 1}}}},
      {"module list", {{}, "GET", "/api/v1/webconsole/study/mymodulelist", nullptr, kOneRecord}},
      {"eform fields", {{"F1"}, "GET", "/api/v1/webconsole/eform/newform", nullptr, kOneRecord}},
      {"eform get",
       {{"M1", "P1", "S1"},
        "GET",
        "/api/v1/webconsole/eform/patient/formdata/M1/P1/S1",
        nullptr,
        kOneRecord}},
      {"eform save",
       {{"M1", "P1", "S1", "-f", "{json}", "--form-id", "F1"},
        "POST",
        "/api/v1/webconsole/eform/patient/save/M1/P1/S1"}},
      {"infer watch",
       {{"--run-id", "run-1", "-m", "M1", "--model", "seg"},
        "GET",
        "/api/v1/webconsole/aimodel/infer/history",
        nullptr,
        kOneRecord,
        "[00:00:00] run-1: succeeded\n✓ 推理已结束 (状态: succeeded)\nJQ\n"}},
      {"cda categories",
       {{}, "GET", "/api/v1/webconsole/cda/list/cda_category", nullptr, kOneRecord}},
      {"cda types",
       {{"C1"}, "GET", "/api/v1/webconsole/cda/list/cda_types/C1", nullptr, kOneRecord}},
      {"sop windows", {{"M1"}, "GET", "/api/v1/webconsole/follow/windows/M1", nullptr, kOneRecord}},
      {"sop list", {{"M1"}, "POST", "/api/v1/webconsole/follow/sop/module/M1"}},
      {"sop get", {{"M1", "U1"}, "GET", "/api/v1/webconsole/follow/sop/detail/M1"}},
      {"bigquery tree", {{"M1"}, "GET", "/api/v1/webconsole/search/load/tree/M1"}},
      {"bigquery query",
       {{"M1", "--fields", "a"}, "POST", "/api/v1/webconsole/search/query/custom/M1"}},
      {"import status",
       {{"{home}/m.json"},
        "",
        "",
        [](const LoggedIn& env) { env.home.WriteFile("m.json", kManifest); }}},
      {"import verify",
       {{"{home}/m.json"},
        "",
        "",
        [](const LoggedIn& env) { env.home.WriteFile("m.json", kManifest); }}},
      {"import scan",
       {{"{home}/tree", "-m", "M1", "-o", "{home}/manifest.json"},
        "GET",
        "/api/v1/webconsole/cda/categories",
        [](const LoggedIn& env) { env.home.WriteFile("tree/p1/a.txt", "x"); }}},
  };
  return samples;
}

// The row samples of every group, by "<group> <command>".
std::map<std::string, RowCase> RowSamples() {
  std::map<std::string, RowCase> all;
  for (const auto& [key, c] : cmd::row::samples::AllRowCases()) all.emplace(key, c);  // the first
  return all;
}

std::vector<std::string> Words(const LoggedIn& env, const Leaf& leaf,
                               const std::vector<std::string>& line) {
  std::vector<std::string> argv = leaf.words;
  for (const auto& w : line) {
    if (w == "{out}") {
      argv.push_back(env.home.Dir() + "/out.bin");
    } else if (w == "{json}") {
      argv.push_back(env.home.WriteFile("form.json", cmd::row::samples::kSampleForm));
    } else if (w.starts_with("{home}")) {
      argv.push_back(env.home.Dir() + w.substr(6));
    } else {
      argv.push_back(w);
    }
  }
  return argv;
}

TEST(JqEveryCommandTest, EachCommandAppliesOrRefusesJq) {
  const auto rows = RowSamples();
  int applied = 0, refused = 0;
  for (const Leaf& leaf : EveryCommand()) {
    SCOPED_TRACE(leaf.path);
    LoggedIn env;
    if (!leaf.json) {
      // Refused before the argument rule and before anything is sent.
      std::vector<std::string> argv = leaf.words;
      argv.insert(argv.end(), {"--jq", "."});
      RunResult r = RunInProcess(env.home, argv);
      ExpectRefused(env, r, "错误: --jq 需要 JSON 输出: 该命令不输出 JSON\n", false);
      ++refused;
      continue;
    }
    Sample sample;
    if (auto hand = HandSamples().find(leaf.path); hand != HandSamples().end()) {
      sample = hand->second;
    } else if (auto row = rows.find(leaf.path); row != rows.end()) {
      // A row's line begins with its command's name.
      const auto& line = row->second.line;
      // Null data, as in the row walk: every shape a row reads.
      sample = {
          {line.begin() + 1, line.end()}, row->second.method, row->second.path, nullptr, nullptr};
    } else {
      ADD_FAILURE() << "prints JSON but has no --jq sample: " << leaf.path;
      continue;
    }
    if (sample.prepare) sample.prepare(env);
    if (!sample.method.empty()) {
      env.server.On(sample.method, sample.path, Optional(Envelope(sample.data)));
    }
    env.server.AllowUnmatched();
    std::vector<std::string> argv = Words(env, leaf, sample.line);
    argv.insert(argv.end(), {"--jq", "\"JQ\""});
    FakeClock clock;
    RunResult r = RunInProcess(env.home, argv, {}, &clock);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sample.out) << r.err;
    ++applied;
  }
  // The walk saw the tree: both kinds, in numbers no smaller than today's.
  EXPECT_GE(applied, 150);
  EXPECT_GE(refused, 20);
}

}  // namespace jq_every_command_test
}  // namespace kelbar::testing

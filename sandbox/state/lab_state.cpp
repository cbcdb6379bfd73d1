/*
 * Simulates a model-training laboratory whose results are computed from texts instead of being
 * trained. Unit hashes an id or key to a fraction, and model scores, metrics and inference results
 * are scaled from it, so the same key gives the same number on each read. Time is a counter that
 * Now advances, which makes the order of calls part of the data. Training and inference move
 * forward only when ReadVersion or ReadRun is called; the JSON views report the current state
 * without advancing it. No function here takes the mutex, so callers sharing a Lab must hold it.
 */
#include "state/lab_state.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "strfmt.h"

namespace kelbar::sandbox::lab {
namespace {

std::vector<Model> TrainedModels(const Experiment& e, int version) {
  std::vector<Model> out;
  for (int i = 0; i < 3; ++i) {
    Model m;
    // The version and index part keeps ids distinct within an experiment: version 1 ends in
    // offsets 3 to 5, version 2 in 6 to 8. With Unit at 0.5, version 1 gets 41003, 41004 and
    // 41005.
    m.modelId = 1000 + static_cast<long long>(Unit(e.id) * 8000) * 10 + version * 3 + i;
    m.epoch = 10 * (i + 1);
    m.auc = Round4(0.78 + 0.15 * Unit(Fmt("{}/{}/{}", e.id, version, i)));
    // Loss falls as AUC rises: an AUC of 0.9 gives a loss between 0.33 and 0.43. The hashed text
    // leaves out the version, so a given epoch has the same jitter in each version of an
    // experiment.
    m.valLoss = Round4(0.6 - 0.3 * m.auc + 0.1 * Unit(Fmt("loss/{}/{}", e.id, i)));
    out.push_back(m);
  }
  // Exactly one model is marked best; the strict comparison keeps the earliest epoch on a tie.
  size_t best = 0;
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i].auc > out[best].auc) best = i;
  }
  out[best].best = true;
  return out;
}

Version CompletedVersion(Lab& lab, const Experiment& e, int number, const std::string& host) {
  Version v;
  v.version = number;
  v.status = "COMPLETED";
  v.dhInstanceId = host;
  // Two separate calls, so the end time lies one tick, a minute, after the start. Swapping them
  // would put the end first.
  v.startTime = lab.Now();
  v.endTime = lab.Now();
  v.models = TrainedModels(e, number);
  return v;
}

}  // namespace

double Unit(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  // Reading bytes as unsigned keeps UTF-8 bytes of 0x80 and above from being sign-extended before
  // the xor, which would make the value depend on the platform's char.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Dropping 11 bits leaves 53, which a double holds exactly, so the largest result is (2^53 - 1)
  // / 2^53 and 1 is never reached.
  return static_cast<double>(h >> 11) / static_cast<double>(1ull << 53);
}

bool Contains(const std::string& hay, const std::string& needle) {
  return needle.empty() || hay.find(needle) != std::string::npos;
}

double Round4(double v) { return std::round(v * 10000) / 10000; }

// Keeps a reference to the store, which must outlive the Lab. Each Now() below uses one tick, so
// adding or moving a call shifts the later seeded times. The ids used here stop just before the
// starting values of the next... counters; a further seeded record needs its counter raised as
// well.
Lab::Lab(int polls, const Store& s) : trainPolls(polls), store(s) {
  instances = {{"dh-gpu-01", "GPU 主机 01", "1×A100 40G / 16 vCPU / 64G"},
               {"dh-gpu-02", "GPU 主机 02", "2×V100 32G / 32 vCPU / 128G"}};
  projects.push_back({"PRJ-001", "肺癌早期筛查与预后人工智能研究", "IN_PROGRESS", "RESEARCH",
                      "PROVINCIAL", "demo", Now(), "基于肺癌专病库的影像组学与临床特征联合建模"});
  papers.push_back({"7", "PRJ-001", "基于深度学习的肺结节良恶性预测", "中华放射学杂志", 2024});
  papers.push_back({"8", "PRJ-001", "肺癌术后生存分析模型的多中心验证", "中国肺癌杂志", 2024});

  Experiment risk{"EXP-001",
                  "PRJ-001",
                  "lung-ca",
                  "肺癌复发风险预测",
                  "classification",
                  "lung-risk",
                  "COMPLETED",
                  "demo",
                  Now(),
                  {}};
  risk.versions.push_back(CompletedVersion(*this, risk, 1, "dh-gpu-01"));
  risk.versions.back().released = true;
  Experiment cox{"EXP-002", "PRJ-001",  "lung-ca",   "肺癌术后生存分析",
                 "cox",     "lung-cox", "COMPLETED", "demo",
                 Now(),     {}};
  cox.versions.push_back(CompletedVersion(*this, cox, 1, "dh-gpu-01"));
  cox.versions.back().released = true;
  Experiment nodule{"EXP-003",
                    "PRJ-001",
                    "lung-ca",
                    "肺结节良恶性分类",
                    "classification",
                    "lung-nodule-cls",
                    "TO_TRAIN",
                    "demo",
                    Now(),
                    {}};
  // The experiments are copied in, so their versions and released flags have to be complete before
  // this line.
  experiments = {risk, cox, nodule};
  // Repeats the released flags set above: KnownModel searches this list, while VersionJson reports
  // the flag, so both must be set for a release.
  releases.push_back({"EXP-001", "lung-risk", "肺癌复发风险预测", "classification", Now(), 1});
  releases.push_back({"EXP-002", "lung-cox", "肺癌术后生存分析", "cox", Now(), 1});
  allocations.push_back({"AL-001", "lung-ca", "dh-gpu-01", "肺癌专病库影像推理", 1});
}

// A tick is one minute of a ten-hour day from 08:00 to 17:59. Tick 125 gives 10:05 on the first
// day, tick 599 gives 17:59, and tick 600 gives 08:00 on the second.
std::string Lab::Now() {
  int t = tick++;
  return Fmt("2024-06-{:02} {:02}:{:02}:00", 1 + t / 600, 8 + (t / 60) % 10, t % 60);
}

// Returns a pointer into the vector, or null when the id is unknown; adding a project can
// invalidate it. FindExperiment and FindInstance work the same way on their own vectors.
Project* Lab::FindProject(const std::string& id) {
  for (auto& p : projects) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

Experiment* Lab::FindExperiment(const std::string& id) {
  for (auto& e : experiments) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

const Instance* Lab::FindInstance(const std::string& id) const {
  for (const auto& i : instances) {
    if (i.id == id) return &i;
  }
  return nullptr;
}

bool Lab::KnownModel(const std::string& code) const {
  // These two codes are accepted without an entry in releases.
  if (code == "lung-nodule-det" || code == "path-tumor-seg") return true;
  for (const auto& r : releases) {
    if (r.modelCode == code) return true;
  }
  return false;
}

// With pollsLeft at 2, two reads count down and the third completes the version. Versions in
// another status return early, so their models and end time are not rewritten. The experiment
// passed in must own the version, because its id shapes the models and its status is changed too.
void Lab::ReadVersion(Experiment& e, Version& v) {
  if (v.status != "TRAINING") return;
  if (v.pollsLeft > 0) {
    --v.pollsLeft;
    return;
  }
  v.status = "COMPLETED";
  v.endTime = Now();
  v.models = TrainedModels(e, v.version);
  e.status = "COMPLETED";
}

void Lab::ReadRun(Run& r) {
  if (r.status != "running") return;
  if (r.pollsLeft > 0) {
    --r.pollsLeft;
    return;
  }
  r.status = "succeeded";
}

// Derived from the runs at each call without using up their polls, so a task still reads running
// until ReadRun has finished its last running run. A task with no runs reads succeeded.
std::string Lab::TaskStatus(const Task& t) const {
  for (const auto& r : runs) {
    if (r.taskId == t.taskId && r.status == "running") return "running";
  }
  return "succeeded";
}

Json ProjectJson(const Project& p) {
  return {{"projectId", p.id},
          {"title", p.title},
          {"status", p.status},
          {"projectType", p.projectType},
          {"projectLevel", p.projectLevel},
          {"leader", p.leader},
          {"description", p.description},
          {"createTime", p.createTime}};
}

Json ExperimentJson(const Experiment& e) {
  return {{"experimentId", e.id},
          {"projectId", e.projectId},
          {"moduleId", e.moduleId},
          {"title", e.title},
          {"modelType", e.modelType},
          {"modelCode", e.modelCode},
          {"status", e.status},
          {"createdBy", e.createdBy},
          {"createTime", e.createTime},
          {"currentVersion", e.versions.empty() ? Json(nullptr) : Json(e.versions.back().version)}};
}

Json ModelJson(const Model& m) {
  return {{"modelId", m.modelId},
          {"epoch", m.epoch},
          {"valLoss", m.valLoss},
          {"auc", m.auc},
          {"best", m.best}};
}

Json MetricsJson(const Experiment& e, const Version& v) {
  if (v.status != "COMPLETED") return Json::object();
  double auc = 0;
  for (const auto& m : v.models) auc = std::max(auc, m.auc);
  std::string key = Fmt("{}/{}", e.id, v.version);
  // The other figures are offsets from the best AUC: at 0.9, accuracy falls between 0.86 and 0.88,
  // sensitivity between 0.84 and 0.89, and specificity between 0.87 and 0.91.
  return {{"auc", auc},
          {"accuracy", Round4(auc - 0.04 + 0.02 * Unit("acc/" + key))},
          {"sensitivity", Round4(auc - 0.06 + 0.05 * Unit("sen/" + key))},
          {"specificity", Round4(auc - 0.03 + 0.04 * Unit("spe/" + key))}};
}

Json VersionJson(const Experiment& e, const Version& v) {
  Json j = {
      {"experimentId", e.id},     {"version", v.version},
      {"status", v.status},       {"dhInstanceId", v.dhInstanceId},
      {"startTime", v.startTime}, {"endTime", v.endTime.empty() ? Json(nullptr) : Json(v.endTime)},
      {"released", v.released}};
  if (v.status == "COMPLETED") j["metrics"] = MetricsJson(e, v);
  return j;
}

Json RunJson(const Run& r) {
  Json j = {{"runId", r.runId},         {"taskId", r.taskId},        {"moduleId", r.moduleId},
            {"assetType", r.assetType}, {"assetId", r.assetId},      {"modelCode", r.modelCode},
            {"status", r.status},       {"createTime", r.createTime}};
  if (r.status == "succeeded") {
    // The run id is not hashed, so repeating a model on the same asset gives the same result. The
    // label is chosen from the rounded score: 0.49996 becomes 0.5 and counts as 阳性.
    double score = Round4(Unit(r.modelCode + "/" + r.assetId));
    j["result"] = {{"label", score >= 0.5 ? "阳性" : "阴性"}, {"score", score}};
  }
  return j;
}

Json TaskJson(const Lab& lab, const Task& t) {
  return {{"taskId", t.taskId},
          {"moduleId", t.moduleId},
          {"assetType", t.assetType},
          {"modelCode", t.modelCode},
          {"mode", t.mode},
          {"dhInstanceId", t.dhInstanceId},
          {"status", lab.TaskStatus(t)},
          {"runCount", t.runIds.size()},
          {"createTime", t.createTime}};
}

Json AllocationJson(const Allocation& a) {
  return {{"id", a.id},
          {"moduleId", a.moduleId},
          {"dhInstanceId", a.dhInstanceId},
          {"gpuCount", a.gpuCount},
          {"remark", a.remark}};
}

}  // namespace kelbar::sandbox::lab

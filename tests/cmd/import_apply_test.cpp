// import apply, run as the real binary against a stub server; and the apply
// loop with several workers, driven directly with an injected creation.
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cmd/import_fixture.h"
#include "importer/apply.h"
#include "util/env.h"

namespace kelbar::testing {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

class ImportApplyTest : public ImportFixture {
 protected:
  void SetUp() override { Login(); }
  std::vector<json> CreatedBodies() const {
    std::vector<json> out;
    for (const auto& r : server.Requests()) {
      EXPECT_EQ(r.method + " " + r.path, std::string("POST ") + kAddRecordPath);
      out.push_back(json::parse(r.body));
    }
    return out;
  }
};

const std::vector<ManifestPatient> kFive = {{"p1", "一", "", ""},
                                            {"p2", "二", "", ""},
                                            {"p3", "三", "", ""},
                                            {"p4", "四", "", ""},
                                            {"p5", "五", "", ""}};

TEST_F(ImportApplyTest, DryRunValidatesAndTouchesNothing) {
  home.WriteFile("m.json", ManifestText("batch", kFive));
  RunResult r = home.Run({"import", "apply", "m.json", "--dry-run", "--limit", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ dry-run 校验通过: 患者数=5, 模块=M1, 运行模式=manual\n");
  EXPECT_EQ(r.err, "");
  r = home.Run({"import", "apply", "m.json", "--dry-run", "-r", "auto", "-c", "server",
                "--concurrency", "9", "--no-verify", "--json"});
  EXPECT_EQ(r.out, "✓ dry-run 校验通过: 患者数=5, 模块=M1, 运行模式=auto\n");
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(stdfs::exists(LedgerPath("batch")));
}

TEST_F(ImportApplyTest, RecordsEachPatientAndSkipsTheCreatedOnRerun) {
  home.WriteFile("m.json", ManifestText("batch", {{"a", "甲", "MR1", "C1"},
                                                  {"b", "乙<b>", "", ""},
                                                  {"c", "丙", "MR3", ""}}));
  server.OnSequence("POST", kAddRecordPath,
                    {Envelope({{"patientIndex", "PA"}, {"patientsName", "甲"}}),
                     Envelope({{"patientsIndex", "PB"}}), EnvelopeError(500, 500, "服务器繁忙"),
                     Envelope({{"patientIndex", "PC"}})});
  RunResult r = home.Run({"import", "apply", "m.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, R"(开始执行导入 (3 位患者)...
✓ 患者 甲 建档成功 (patientIndex: PA)
✓ 患者 乙<b> 建档成功 (patientIndex: PB)
✗ 患者 丙 建档失败: 服务器繁忙
✓ 批次导入处理完成
)");
  EXPECT_EQ(
      CreatedBodies(),
      (std::vector<json>{
          json::parse(R"({"patientsName":"甲","patientsID":"MR1","patientsCertificate":"C1"})"),
          json::parse(R"({"patientsName":"乙<b>"})"),
          json::parse(R"({"patientsName":"丙","patientsID":"MR3"})")}));
  const std::string firstRun =
      R"({"ts":"TS","key":"patient:a","state":"begin","data":{"patientsName":"甲"}}
{"ts":"TS","key":"patient:a","state":"ok","data":{"patientIndex":"PA","patientsName":"甲"}}
{"ts":"TS","key":"patient:b","state":"begin","data":{"patientsName":"乙\u003cb\u003e"}}
{"ts":"TS","key":"patient:b","state":"ok","data":{"patientIndex":"PB","patientsName":"乙\u003cb\u003e"}}
{"ts":"TS","key":"patient:c","state":"begin","data":{"patientsName":"丙"}}
{"ts":"TS","key":"patient:c","state":"fail","data":{"patientsName":"丙"},"error":"服务器繁忙"}
)";
  EXPECT_EQ(ReadLedger("batch"), firstRun);

  server.ClearRequests();
  r = home.Run({"import", "apply", "m.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"(开始执行导入 (3 位患者)...
  患者 甲 已存在 (patientIndex: PA)
  患者 乙<b> 已存在 (patientIndex: PB)
✓ 患者 丙 建档成功 (patientIndex: PC)
✓ 批次导入处理完成
)");
  EXPECT_EQ(CreatedBodies(),
            std::vector<json>{json::parse(R"({"patientsName":"丙","patientsID":"MR3"})")});
  EXPECT_EQ(ReadLedger("batch"),
            firstRun + R"({"ts":"TS","key":"patient:c","state":"begin","data":{"patientsName":"丙"}}
{"ts":"TS","key":"patient:c","state":"ok","data":{"patientIndex":"PC","patientsName":"丙"}}
)");

  server.ClearRequests();
  r = home.Run({"import", "apply", "m.json"});
  EXPECT_EQ(r.out, R"(开始执行导入 (3 位患者)...
  患者 甲 已存在 (patientIndex: PA)
  患者 乙<b> 已存在 (patientIndex: PB)
  患者 丙 已存在 (patientIndex: PC)
✓ 批次导入处理完成
)");
  EXPECT_TRUE(server.Requests().empty());
}

// Only ok with a patient index settles a patient: an open begin, a fail and
// an ok without index are all created again.
TEST_F(ImportApplyTest, UnsettledPatientsAreCreatedAgain) {
  home.WriteFile("m.json", ManifestText("batch", {{"a", "甲", "", ""},
                                                  {"b", "乙", "", ""},
                                                  {"c", "丙", "", ""},
                                                  {"d", "丁", "", ""}}));
  WriteLedger("batch", R"({"ts":"1","key":"patient:a","state":"begin","data":{"patientsName":"甲"}}
{"ts":"2","key":"patient:b","state":"ok","data":{"patientIndex":"","patientsName":"乙"}}
{"ts":"3","key":"patient:c","state":"ok","data":{"patientIndex":"PC","patientsName":"丙"}}
{"ts":"4","key":"patient:d","state":"fail","data":{"patientsName":"丁"},"error":"x"}
)");
  server.On("POST", kAddRecordPath, Envelope({{"patientIndex", 7}}));  // not text: no index
  RunResult r = home.Run({"import", "apply", "m.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"(开始执行导入 (4 位患者)...
✓ 患者 甲 建档成功 (patientIndex: )
✓ 患者 乙 建档成功 (patientIndex: )
  患者 丙 已存在 (patientIndex: PC)
✓ 患者 丁 建档成功 (patientIndex: )
✓ 批次导入处理完成
)");
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(ReadLedger("batch"),
            R"({"ts":"1","key":"patient:a","state":"begin","data":{"patientsName":"甲"}}
{"ts":"2","key":"patient:b","state":"ok","data":{"patientIndex":"","patientsName":"乙"}}
{"ts":"3","key":"patient:c","state":"ok","data":{"patientIndex":"PC","patientsName":"丙"}}
{"ts":"4","key":"patient:d","state":"fail","data":{"patientsName":"丁"},"error":"x"}
{"ts":"TS","key":"patient:a","state":"begin","data":{"patientsName":"甲"}}
{"ts":"TS","key":"patient:a","state":"ok","data":{"patientIndex":"","patientsName":"甲"}}
{"ts":"TS","key":"patient:b","state":"begin","data":{"patientsName":"乙"}}
{"ts":"TS","key":"patient:b","state":"ok","data":{"patientIndex":"","patientsName":"乙"}}
{"ts":"TS","key":"patient:d","state":"begin","data":{"patientsName":"丁"}}
{"ts":"TS","key":"patient:d","state":"ok","data":{"patientIndex":"","patientsName":"丁"}}
)");
}

TEST_F(ImportApplyTest, LimitCountsSkippedPatients) {
  server.On("POST", kAddRecordPath, Envelope({{"patientIndex", "P"}}));
  struct Case {
    std::string limit;
    int taken;
    size_t requests;
  };
  // p1 is recorded as created in every ledger.
  const std::vector<Case> cases = {
      {"2", 2, 1}, {"0", 5, 4}, {"-1", 5, 4}, {"5", 5, 4}, {"9", 5, 4}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string key = "lim" + std::to_string(i);
    home.WriteFile("m.json", ManifestText(key, kFive));
    WriteLedger(key, R"({"ts":"1","key":"patient:p1","state":"ok","data":{"patientIndex":"P1"}})"
                     "\n");
    server.ClearRequests();
    RunResult r = home.Run({"import", "apply", "m.json", "--limit", cases[i].limit});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "开始执行导入 (" + std::to_string(cases[i].taken) + " 位患者)...")
        << cases[i].limit;
    EXPECT_EQ(server.Requests().size(), cases[i].requests) << cases[i].limit;
  }
  // The first two in manifest order.
  EXPECT_EQ(home.Run({"import", "apply", "m.json", "-l", "2"}).out.find("患者 三"),
            std::string::npos);
}

TEST_F(ImportApplyTest, AnEmptyLedgerKeyIsComputedFromTheCurrentServer) {
  home.WriteFile("m.json", ManifestText("", {{"a", "甲", "", ""}}));
  server.On("POST", kAddRecordPath, Envelope({{"patientIndex", "PA"}}));
  ASSERT_EQ(home.Run({"import", "apply", "m.json"}).status, 0);
  const std::string key = Sha1Prefix(server.Url() + "|M1|/data/root");
  EXPECT_EQ(LedgerFiles(), std::vector<std::string>{key + ".jsonl"});
  // Another server address: another ledger, so the patient is created again.
  const std::string other = server.Url() + "/";
  RunResult r = home.Run({"import", "apply", "m.json", "--host", other});
  EXPECT_NE(r.out.find("✓ 患者 甲 建档成功 (patientIndex: PA)"), std::string::npos) << r.out;
  const std::string otherKey = Sha1Prefix(other + "|M1|/data/root");
  auto files = LedgerFiles();
  EXPECT_NE(std::find(files.begin(), files.end(), otherKey + ".jsonl"), files.end());
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(ImportApplyTest, TwoPatientsWithOneKeyShareTheirRecord) {
  home.WriteFile("m.json", ManifestText("batch", {{"x", "一", "", ""}, {"x", "二", "", ""}}));
  server.On("POST", kAddRecordPath, Envelope({{"patientIndex", "PX"}}));
  RunResult r = home.Run({"import", "apply", "m.json"});
  EXPECT_EQ(r.out, R"(开始执行导入 (2 位患者)...
✓ 患者 一 建档成功 (patientIndex: PX)
  患者 二 已存在 (patientIndex: PX)
✓ 批次导入处理完成
)");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ImportApplyTest, BadManifestsStopBeforeAnythingIsSentOrWritten) {
  home.WriteFile("notjson.json", "{oops");
  home.WriteFile("typed.json", R"({"version":"1","moduleId":"M1"})");
  home.WriteFile("nomodule.json", ManifestText("batch", kFive, ""));
  const std::string refusal =
      " 不能用作台账文件名（不能是 \".\" 或 \"..\"，也不能含有 \"/\"、\"\\\" 或空字符）\n";
  struct Case {
    std::string file, text, err;  // err: the whole standard error, or its start
    bool whole;
  };
  const std::vector<Case> cases = {
      {"nope.json", "",
       "错误: 读取 manifest 失败: 读取文件 nope.json 失败: open nope.json: no such file or "
       "directory\n",
       true},
      {"notjson.json", "", "错误: 读取 manifest 失败: 解析 JSON 失败: ", false},
      {"typed.json", "", "错误: 读取 manifest 失败: 解析 JSON 失败: 成员 version ", false},
      {"nomodule.json", "", "错误: manifest 中缺少 moduleId\n", true},
      {"k1.json", ManifestText("../evil", kFive),
       "错误: 读取 manifest 失败: ledgerKey \"../evil\"" + refusal, true},
      {"k2.json", ManifestText("..", kFive), "错误: 读取 manifest 失败: ledgerKey \"..\"" + refusal,
       true},
      {"k3.json", ManifestText(".", kFive), "错误: 读取 manifest 失败: ledgerKey \".\"" + refusal,
       true},
      {"k4.json", ManifestText("a/b", kFive),
       "错误: 读取 manifest 失败: ledgerKey \"a/b\"" + refusal, true},
      {"k5.json", ManifestText("a\\b", kFive),
       "错误: 读取 manifest 失败: ledgerKey \"a\\\\b\"" + refusal, true},
      {"k6.json", ManifestText(std::string("a\0b", 3), kFive),
       "错误: 读取 manifest 失败: ledgerKey \"a\\x00b\"" + refusal, true},
  };
  for (const auto& c : cases) {
    if (!c.text.empty()) home.WriteFile(c.file, c.text);
    for (bool dry : {false, true}) {
      std::vector<std::string> args = {"import", "apply", c.file};
      if (dry) args.push_back("--dry-run");
      RunResult r = home.Run(args);
      EXPECT_EQ(r.status, 1) << c.file;
      EXPECT_EQ(r.out, "") << c.file;
      if (c.whole) {
        EXPECT_EQ(r.err, c.err) << c.file;
      } else {
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.file << ": " << r.err;
      }
    }
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(LedgerFiles().empty());
  EXPECT_FALSE(stdfs::exists(home.Dir() + "/.kelbar/evil.jsonl"));
}

// Without a ledger that can be read and written, a run cannot tell the next
// one what it created: it sends nothing it could not record.
TEST_F(ImportApplyTest, ALedgerThatCannotBeReadOrWrittenStopsTheSending) {
  home.WriteFile("m.json", ManifestText("batch", kFive));
  // Exists but cannot be read.
  stdfs::create_directories(LedgerPath("batch"));
  RunResult r = home.Run({"import", "apply", "m.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "错误: 台账文件无法读取，未发送任何请求: read " + LedgerPath("batch") +
                       ": is a directory\n");
  EXPECT_TRUE(server.Requests().empty());

  // Reads as empty, but takes no record.
  stdfs::remove(LedgerPath("batch"));
  stdfs::create_symlink("/proc/version", LedgerPath("batch"));
  for (const char* workers : {"1", "3"}) {
    RunResult w = home.Run({"import", "apply", "m.json", "--concurrency", workers});
    EXPECT_EQ(w.status, 1) << workers;
    EXPECT_EQ(w.out, "开始执行导入 (5 位患者)...\n") << workers;
    EXPECT_EQ(w.err.rfind("错误: 写入台账失败: write " + LedgerPath("batch") + ": ", 0), 0u)
        << w.err;
    EXPECT_TRUE(w.err.ends_with("；余下 5 位患者未发送\n")) << w.err;
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ImportApplyTest, LoginIsRequiredEvenForADryRun) {
  stdfs::remove(home.ConfigPath());
  home.WriteFile("m.json", ManifestText("batch", kFive));
  RunResult r = home.Run({"import", "apply", "m.json", "--dry-run"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "错误: 未登录，请先执行 kelbar user login 或 kelbar user login-password\n");
}

// --concurrency: several creations at once only when the flag is given.
class ImportApplyConcurrencyTest : public ImportFixture {
 protected:
  void SetUp() override { LoginTo(gate.Url()); }

  // The records of each key in file order, as "state" plus " " and the
  // patient index of an ok or the error of a fail. Every line must decode.
  std::map<std::string, std::vector<std::string>> RecordsByKey(const std::string& ledgerKey) const {
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream in(home.ReadFile(LedgerPath(ledgerKey)));
    for (std::string line; std::getline(in, line);) {
      json j = json::parse(line, nullptr, false);
      EXPECT_TRUE(j.is_object()) << line;
      if (!j.is_object()) continue;
      std::string text = j.value("state", "");
      if (text == "ok") text += " " + j["data"].value("patientIndex", "");
      if (text == "fail") text += " " + j.value("error", "");
      out[j.value("key", "")].push_back(text);
    }
    return out;
  }
  // The most patients begun and not yet settled at any point of the ledger.
  size_t MostOpen(const std::string& ledgerKey) const {
    std::set<std::string> open;
    size_t most = 0;
    std::istringstream in(home.ReadFile(LedgerPath(ledgerKey)));
    for (std::string line; std::getline(in, line);) {
      json j = json::parse(line, nullptr, false);
      if (!j.is_object()) continue;
      if (j.value("state", "") == "begin") {
        open.insert(j.value("key", ""));
      } else {
        open.erase(j.value("key", ""));
      }
      most = std::max(most, open.size());
    }
    return most;
  }
  // The number of the first ledger line with that key and state; npos when
  // there is none.
  size_t LineOf(const std::string& ledgerKey, const std::string& key,
                const std::string& state) const {
    std::istringstream in(home.ReadFile(LedgerPath(ledgerKey)));
    size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      json j = json::parse(line, nullptr, false);
      if (j.is_object() && j.value("key", "") == key && j.value("state", "") == state) return n;
    }
    return std::string::npos;
  }

  CreationGate gate;
};

// One manifest with every kind of outcome: created, recorded as created
// before the run, failed, and a second patient under an earlier one's key.
const std::vector<ManifestPatient> kMixed = {
    {"a", "甲", "", ""},    {"b", "乙", "", ""}, {"c", "丙", "", ""}, {"d", "坏丁", "", ""},
    {"e", "戊", "MR5", ""}, {"b", "己", "", ""}, {"f", "庚", "", ""}, {"g", "辛", "", "C8"}};
const std::string kMixedLedger =
    R"({"ts":"1","key":"patient:c","state":"ok","data":{"patientIndex":"PC","patientsName":"丙"}})"
    "\n";
const std::string kMixedOut = R"(开始执行导入 (8 位患者)...
✓ 患者 甲 建档成功 (patientIndex: P-甲)
✓ 患者 乙 建档成功 (patientIndex: P-乙)
  患者 丙 已存在 (patientIndex: PC)
✗ 患者 坏丁 建档失败: 服务器繁忙
✓ 患者 戊 建档成功 (patientIndex: P-戊)
  患者 己 已存在 (patientIndex: P-乙)
✓ 患者 庚 建档成功 (patientIndex: P-庚)
✓ 患者 辛 建档成功 (patientIndex: P-辛)
✓ 批次导入处理完成
)";

// A run with several workers prints the same lines in the same order, sends
// the same creations and leaves the same records per patient as a run one
// after another, also when later patients finish before earlier ones (甲's
// creation is held until others arrived).
TEST_F(ImportApplyConcurrencyTest, SeveralAtOnceReportAndRecordAsOneAfterAnother) {
  struct Case {
    std::vector<std::string> flags;
    size_t holdFirst;  // creations that arrive before 甲's is answered
    bool othersFirst;  // 乙's ok is then on disk before 甲's
  };
  const std::vector<Case> cases = {
      {{}, 0, false},
      {{"--concurrency", "1"}, 0, false},
      // Two workers: while 甲 is held, the other creates 乙, skips 己 and 丙,
      // fails 坏丁 and sends 戊.
      {{"--concurrency", "2"}, 4, true},
      {{"--concurrency", "4"}, 6, false},
      {{"--concurrency", "99"}, 6, false},
  };
  const std::map<std::string, std::vector<std::string>> records = {
      {"patient:a", {"begin", "ok P-甲"}},
      {"patient:b", {"begin", "ok P-乙"}},
      {"patient:c", {"ok PC"}},
      {"patient:d", {"begin", "fail 服务器繁忙"}},
      {"patient:e", {"begin", "ok P-戊"}},
      {"patient:f", {"begin", "ok P-庚"}},
      {"patient:g", {"begin", "ok P-辛"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string key = "mixed" + std::to_string(i);
    SCOPED_TRACE(key);
    home.WriteFile("m.json", ManifestText(key, kMixed));
    WriteLedger(key, kMixedLedger);
    gate.Reset();
    gate.HoldUntilArrived("甲", c.holdFirst);
    std::vector<std::string> args = {"import", "apply", "m.json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = home.Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kMixedOut);
    EXPECT_EQ(gate.Names(), (std::vector<std::string>{"乙", "坏丁", "庚", "戊", "甲", "辛"}));
    EXPECT_FALSE(gate.HitBound());
    EXPECT_EQ(RecordsByKey(key), records);
    if (c.othersFirst) {
      EXPECT_LT(LineOf(key, "patient:b", "ok"), LineOf(key, "patient:a", "ok"));
    }
  }
}

// Without the flag, and with a count below 2, one creation at a time: the
// ledger alternates begin and outcome in manifest order.
TEST_F(ImportApplyConcurrencyTest, WithoutTheFlagCreationsGoOneAtATime) {
  const std::vector<std::vector<std::string>> flagSets = {
      {}, {"--concurrency", "1"}, {"--concurrency", "0"}, {"--concurrency=-3"}};
  for (size_t i = 0; i < flagSets.size(); ++i) {
    const std::string key = "one" + std::to_string(i);
    SCOPED_TRACE(key);
    home.WriteFile("m.json", ManifestText(key, {{"a", "甲", "", ""},
                                                {"b", "乙", "", ""},
                                                {"c", "坏丙", "", ""},
                                                {"d", "丁", "", ""}}));
    gate.Reset();
    std::vector<std::string> args = {"import", "apply", "m.json"};
    args.insert(args.end(), flagSets[i].begin(), flagSets[i].end());
    RunResult r = home.Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, R"(开始执行导入 (4 位患者)...
✓ 患者 甲 建档成功 (patientIndex: P-甲)
✓ 患者 乙 建档成功 (patientIndex: P-乙)
✗ 患者 坏丙 建档失败: 服务器繁忙
✓ 患者 丁 建档成功 (patientIndex: P-丁)
✓ 批次导入处理完成
)");
    EXPECT_EQ(gate.MaxInFlight(), 1u);
    EXPECT_EQ(ReadLedger(key),
              R"({"ts":"TS","key":"patient:a","state":"begin","data":{"patientsName":"甲"}}
{"ts":"TS","key":"patient:a","state":"ok","data":{"patientIndex":"P-甲","patientsName":"甲"}}
{"ts":"TS","key":"patient:b","state":"begin","data":{"patientsName":"乙"}}
{"ts":"TS","key":"patient:b","state":"ok","data":{"patientIndex":"P-乙","patientsName":"乙"}}
{"ts":"TS","key":"patient:c","state":"begin","data":{"patientsName":"坏丙"}}
{"ts":"TS","key":"patient:c","state":"fail","data":{"patientsName":"坏丙"},"error":"服务器繁忙"}
{"ts":"TS","key":"patient:d","state":"begin","data":{"patientsName":"丁"}}
{"ts":"TS","key":"patient:d","state":"ok","data":{"patientIndex":"P-丁","patientsName":"丁"}}
)");
  }
  // The help still shows the flag's default.
  RunResult help = home.Run({"import", "apply", "--help"});
  EXPECT_NE(help.out.find("上传并发数 (default 4)"), std::string::npos) << help.out;
}

// One run at a time per ledger: while a run is creating, a second apply of
// the same manifest, and a compaction, refuse before anything is done; the
// first then finishes and every patient is created once.
TEST_F(ImportApplyConcurrencyTest, ASecondRunOfTheSameLedgerRefusesAtOnce) {
  for (const std::vector<std::string>& flags :
       std::vector<std::vector<std::string>>{{}, {"--concurrency", "4"}}) {
    const std::string key = flags.empty() ? "held" : "held4";
    SCOPED_TRACE(key);
    home.WriteFile("m.json", ManifestText(key, {{"a", "甲", "", ""}, {"b", "乙", "", ""}}));
    gate.Reset();
    gate.HoldAll();
    std::vector<std::string> args = {"import", "apply", "m.json"};
    args.insert(args.end(), flags.begin(), flags.end());
    RunResult first;
    std::thread running([&] { first = home.Run(args); });
    ASSERT_TRUE(gate.WaitInFlight(1));
    const std::string busy = "错误: 台账 " + LedgerPath(key) + " 正被另一个导入占用，";
    RunResult second = home.Run(args);
    RunResult compact = home.Run({"import", "compact", "m.json"});
    const std::string ledgerMeanwhile = home.ReadFile(LedgerPath(key));
    gate.Release();
    running.join();
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, busy + "未发送任何请求\n");
    EXPECT_EQ(compact.status, 1);
    EXPECT_EQ(compact.err, busy + "未做压缩\n");
    EXPECT_NE(ledgerMeanwhile.find(R"("state":"begin")"), std::string::npos);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(gate.Names(), (std::vector<std::string>{"乙", "甲"}));
    EXPECT_FALSE(gate.HitBound());
    // Released with the run: the next one finds everything done.
    RunResult again = home.Run(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(gate.Names(), (std::vector<std::string>{"乙", "甲"}));
  }
}

// A ledger that is a FIFO or a device is refused at once, before any request.
TEST_F(ImportApplyConcurrencyTest, ALedgerThatIsNoFileIsRefusedWithoutWaiting) {
  home.WriteFile("m.json", ManifestText("fifo", {{"a", "甲", "", ""}}));
  stdfs::create_directories(stdfs::path(LedgerPath("fifo")).parent_path());
  ASSERT_EQ(mkfifo(LedgerPath("fifo").c_str(), 0644), 0);
  RunResult r = home.Run({"import", "apply", "m.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "错误: 台账文件无法读取，未发送任何请求: read " + LedgerPath("fifo") +
                       ": not a regular file\n");
  // Reading commands take it as empty, as any unreadable ledger.
  RunResult status = home.Run({"import", "status", "m.json"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(gate.Names().empty());
}

// With the flag, that many creations are in flight at once (each is held
// until they are), and never more than 32.
TEST_F(ImportApplyConcurrencyTest, WithTheFlagThatManyCreationsAreInFlight) {
  struct Case {
    std::string concurrency;
    int patients;
    size_t inFlight;
  };
  const std::vector<Case> cases = {{"2", 3, 2}, {"4", 6, 4}, {"40", 34, 32}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string key = "many" + std::to_string(i);
    SCOPED_TRACE(key);
    std::vector<ManifestPatient> patients;
    std::string expected = "开始执行导入 (" + std::to_string(c.patients) + " 位患者)...\n";
    std::vector<std::string> names;
    for (int n = 0; n < c.patients; ++n) {
      const std::string name = "患者" + std::to_string(100 + n);
      patients.push_back({"k" + std::to_string(n), name, "", ""});
      expected += "✓ 患者 " + name + " 建档成功 (patientIndex: P-" + name + ")\n";
      names.push_back(name);
    }
    expected += "✓ 批次导入处理完成\n";
    home.WriteFile("m.json", ManifestText(key, patients));
    gate.Reset();
    gate.HoldUntilInFlight(c.inFlight);
    RunResult r = home.Run({"import", "apply", "m.json", "--concurrency", c.concurrency});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
    EXPECT_FALSE(gate.HitBound()) << "fewer than " << c.inFlight << " creations at once";
    EXPECT_EQ(gate.MaxInFlight(), c.inFlight);
    // The ledger too never had more open: the workers beyond the count
    // would have written their begin while the others were held.
    EXPECT_EQ(MostOpen(key), c.inFlight);
    EXPECT_EQ(gate.Names(), names);
  }
}

// The loop itself, with an injected creation: reports come on the calling
// thread in manifest order, and neither a throwing creation nor a throwing
// report leaves a worker running.
class ApplyWorkersTest : public ::testing::Test {
 protected:
  ApplyWorkersTest() {
    env_.Set("HOME", home_.Dir());
    for (int i = 0; i < 6; ++i) {
      importer::PatientManifest p;
      p.key = "k" + std::to_string(i);
      p.patientsName = "n" + std::to_string(i);
      manifest_.patients.push_back(p);
    }
  }
  importer::Ledger NewTestLedger() const { return importer::NewLedger("w", env_); }
  static size_t IndexOf(const importer::PatientManifest& p) { return std::stoul(p.key.substr(1)); }

  TempHome home_;
  MapEnv env_;
  importer::ImportManifest manifest_;
};

TEST_F(ApplyWorkersTest, LaterPatientsFinishingFirstAreStillReportedInOrder) {
  // Every creation waits until all later ones have finished: they finish in
  // reverse order, which only works with a worker per patient.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<bool> finished(6, false);
  auto create = [&](const importer::PatientManifest& p) -> Result<nlohmann::json> {
    const size_t i = IndexOf(p);
    std::unique_lock lock(mu);
    const bool ok = cv.wait_for(lock, CreationGate::kGateBound, [&] {
      return std::all_of(finished.begin() + i + 1, finished.end(), [](bool f) { return f; });
    });
    EXPECT_TRUE(ok) << "creations did not run at once";
    finished[i] = true;
    cv.notify_all();
    return nlohmann::json{{"patientIndex", "P" + std::to_string(i)}};
  };
  std::vector<std::string> reported;
  const auto caller = std::this_thread::get_id();
  importer::Ledger ledger = NewTestLedger();
  importer::ApplyPatients(
      manifest_, ledger, 0, create,
      [&](const importer::ApplyEvent& ev) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        reported.push_back(ev.patient->key + "=" + ev.patientIndex);
      },
      6);
  EXPECT_EQ(reported,
            (std::vector<std::string>{"k0=P0", "k1=P1", "k2=P2", "k3=P3", "k4=P4", "k5=P5"}));
}

TEST_F(ApplyWorkersTest, AThrowingCreationIsThatPatientsFailure) {
  // k2 throws once k0 and k1 are done; the others are created as usual.
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;
    auto create = [&](const importer::PatientManifest& p) -> Result<nlohmann::json> {
      const size_t i = IndexOf(p);
      std::unique_lock lock(mu);
      if (i == 2) {
        cv.wait_for(lock, CreationGate::kGateBound, [&] { return done == 2; });
        throw std::runtime_error("boom");
      }
      if (i < 2) ++done;
      cv.notify_all();
      return nlohmann::json{{"patientIndex", "P" + std::to_string(i)}};
    };
    std::vector<std::string> reported;
    importer::Ledger ledger = importer::NewLedger("w" + std::to_string(workers), env_);
    importer::ApplyPatients(
        manifest_, ledger, 0, create,
        [&](const importer::ApplyEvent& ev) {
          reported.push_back(ev.patient->key + "=" + ev.patientIndex + ev.error);
        },
        workers);
    EXPECT_EQ(reported, (std::vector<std::string>{"k0=P0", "k1=P1", "k2=内部错误: boom", "k3=P3",
                                                  "k4=P4", "k5=P5"}));
    // k2 was begun and never settled: the next run creates it again.
    EXPECT_EQ(ledger.Get("patient:k2")->state, "begin");
  }
}

TEST_F(ApplyWorkersTest, ALedgerThatBreaksStopsTheCreations) {
  // The ledger stops taking records while k1 is being created: k1's outcome
  // cannot be recorded, and no patient after it is sent.
  importer::Ledger ledger = NewTestLedger();
  std::vector<std::string> created;
  auto create = [&](const importer::PatientManifest& p) -> Result<nlohmann::json> {
    created.push_back(p.key);
    if (p.key == "k1") {
      stdfs::rename(ledger.file(), ledger.file() + ".moved");
      stdfs::create_directory(ledger.file());
    }
    return nlohmann::json{{"patientIndex", "P" + p.key}};
  };
  std::vector<std::string> reported;
  auto applied = importer::ApplyPatients(
      manifest_, ledger, 0, create,
      [&](const importer::ApplyEvent& ev) {
        reported.push_back(ev.patient->key + "=" +
                           (ev.kind == importer::ApplyEvent::Kind::NotSent ? "not sent"
                                                                           : ev.patientIndex));
      },
      1);
  const std::string broken = "open " + ledger.file() + ": is a directory";
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().message, broken);
  EXPECT_EQ(created, (std::vector<std::string>{"k0", "k1"}));
  EXPECT_EQ(reported, (std::vector<std::string>{"k0=Pk0", "k1=Pk1", "k2=not sent", "k3=not sent",
                                                "k4=not sent", "k5=not sent"}));
  EXPECT_EQ(MaskTimes(home_.ReadFile(ledger.file() + ".moved")),
            R"({"ts":"TS","key":"patient:k0","state":"begin","data":{"patientsName":"n0"}}
{"ts":"TS","key":"patient:k0","state":"ok","data":{"patientIndex":"Pk0","patientsName":"n0"}}
{"ts":"TS","key":"patient:k1","state":"begin","data":{"patientsName":"n1"}}
)");
}

TEST_F(ApplyWorkersTest, AThrowingReportWaitsForTheWorkers) {
  // k0 is answered once all four workers are creating; the others wait
  // until its report was made, so they are in flight when it throws.
  std::mutex mu;
  std::condition_variable cv;
  bool reportedOnce = false;
  int running = 0;
  auto create = [&](const importer::PatientManifest& p) -> Result<nlohmann::json> {
    std::unique_lock lock(mu);
    ++running;
    cv.notify_all();
    if (IndexOf(p) == 0) {
      EXPECT_TRUE(cv.wait_for(lock, CreationGate::kGateBound, [&] { return running == 4; }));
    } else {
      cv.wait_for(lock, CreationGate::kGateBound, [&] { return reportedOnce; });
    }
    --running;
    return nlohmann::json{{"patientIndex", "P"}};
  };
  auto report = [&](const importer::ApplyEvent&) {
    {
      std::lock_guard lock(mu);
      reportedOnce = true;
    }
    cv.notify_all();
    throw std::runtime_error("output closed");
  };
  importer::Ledger ledger = NewTestLedger();
  EXPECT_THROW(importer::ApplyPatients(manifest_, ledger, 0, create, report, 4),
               std::runtime_error);
  // Back only once every worker stopped, each with its patient settled.
  std::lock_guard lock(mu);
  EXPECT_EQ(running, 0) << "a worker outlived the run";
  for (const auto& e : ledger.entries()) EXPECT_EQ(e.state, "ok") << e.key;
  EXPECT_GE(ledger.entries().size(), 4u);
}

}  // namespace
}  // namespace kelbar::testing

// import apply, run as the real binary against a stub server.
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/import_fixture.h"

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

TEST_F(ImportApplyTest, LoginIsRequiredEvenForADryRun) {
  stdfs::remove(home.ConfigPath());
  home.WriteFile("m.json", ManifestText("batch", kFive));
  RunResult r = home.Run({"import", "apply", "m.json", "--dry-run"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "错误: 未登录，请先执行 kelbar user login 或 kelbar user login-password\n");
}

}  // namespace
}  // namespace kelbar::testing

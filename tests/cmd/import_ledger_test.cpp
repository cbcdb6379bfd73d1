// import status, verify, watch and compact, run as the real binary.
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/import_fixture.h"

namespace kelbar::testing {
namespace {

namespace stdfs = std::filesystem;

// These tests write ledger text straight into the temporary home, run the command on m.json and
// compare its output, the ledger file and the requests the stub server saw with exact expected
// text. SetUp gives the manifest the ledgerKey k, so a ledger has to be written under that same
// key for the command to find it. Login is left to the tests: verify and watch fail without it,
// while status and compact run on local files alone. A ledger holds one JSON record per line, and
// kFourStates is the shared sample, with one patient each in begin, ok, fail and paused and no
// task id in any of them.
const char* kFourStates =
    R"({"ts":"1","key":"patient:a","state":"begin","data":{"patientsName":"甲"}}
{"ts":"2","key":"patient:b","state":"ok","data":{"patientIndex":"PB","patientsName":"乙"}}
{"ts":"3","key":"patient:c","state":"fail","data":{"patientsName":"丙<"},"error":"超时 & 重试"}
{"ts":"4","key":"patient:d","state":"paused"}
)";

// The empty id and certificate make ManifestText leave those members out. kFourStates also has a
// patient d that is not listed here, which lets a test tell counting the ledger from counting the
// manifest.
const std::vector<ManifestPatient> kAbc = {
    {"a", "甲", "", ""}, {"b", "乙", "", ""}, {"c", "丙", "", ""}};

class ImportLedgerTest : public ImportFixture {
 protected:
  void SetUp() override { home.WriteFile("m.json", ManifestText("k", kAbc)); }
};

TEST_F(ImportLedgerTest, StatusCountsLocallyWithoutLogin) {
  // This run has to come before WriteLedger: it shows that status on a fresh home creates the
  // ledger directory but no ledger file.
  RunResult none = home.Run({"import", "status", "m.json"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "台账状态 [k]: 总计=0, 成功=0, 失败=0, 未完成=0\n");
  EXPECT_TRUE(stdfs::is_directory(home.Dir() + "/.kelbar/ledger"));
  EXPECT_FALSE(stdfs::exists(LedgerPath("k")));

  WriteLedger("k", kFourStates);
  RunResult r = home.Run({"import", "status", "m.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Both begin and paused count as 未完成, so 1 ok + 1 fail + 2 others = 4. Patient d is in the total
  // although the manifest does not list it.
  EXPECT_EQ(r.out, "台账状态 [k]: 总计=4, 成功=1, 失败=1, 未完成=2\n");
  EXPECT_TRUE(server.Requests().empty());
}

// A named profile's ledgers live in ledger/NAME: the same manifest counts
// the records of its own platform only, and the default's stay where they were.
TEST_F(ImportLedgerTest, EachProfileHasItsOwnLedgers) {
  // An empty object is enough for status to accept the profile, as it needs neither host nor
  // token.
  home.WriteFile(home.ConfigDir() + "/profiles/staging.json", "{}");
  WriteLedger("k", kFourStates);
  home.WriteFile(home.Dir() + "/.kelbar/ledger/staging/k.jsonl",
                 R"({"ts":"1","key":"patient:a","state":"ok","data":{"patientIndex":"PA"}})"
                 "\n");
  RunResult staging = home.Run({"--profile", "staging", "import", "status", "m.json"});
  EXPECT_EQ(staging.status, 0) << staging.err;
  EXPECT_EQ(staging.out, "台账状态 [k]: 总计=1, 成功=1, 失败=0, 未完成=0\n");
  // The variable must select the same profile as the flag did, hence the comparison with the
  // output of the first run.
  RunResult byVariable =
      home.Run({"import", "status", "m.json"}, {.env = {{"KEL_PROFILE", "staging"}}});
  EXPECT_EQ(byVariable.out, staging.out);
  RunResult main = home.Run({"import", "status", "m.json"});
  EXPECT_EQ(main.out, "台账状态 [k]: 总计=4, 成功=1, 失败=1, 未完成=2\n");
  // A profile with no ledger yet starts with none, whatever the default holds.
  home.WriteFile(home.ConfigDir() + "/profiles/lab.json", "{}");
  RunResult lab = home.Run({"--profile", "lab", "import", "status", "m.json"});
  EXPECT_EQ(lab.out, "台账状态 [k]: 总计=0, 成功=0, 失败=0, 未完成=0\n");
  EXPECT_TRUE(stdfs::is_directory(home.Dir() + "/.kelbar/ledger/lab"));
  // The runs under other profiles must leave the default ledger as it was. ReadLedger masks
  // timestamps, so the expected text goes through the same mask; the short ts values here do not
  // match it and stay as they are.
  EXPECT_EQ(ReadLedger("k"), MaskTimes(kFourStates));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ImportLedgerTest, StatusJsonListsEveryEntry) {
  WriteLedger("k", kFourStates);
  RunResult r = home.Run({"import", "status", "m.json", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"({
  "entries": {
    "patient:a": {
      "ts": "1",
      "key": "patient:a",
      "state": "begin",
      "data": {
        "patientsName": "甲"
      }
    },
    "patient:b": {
      "ts": "2",
      "key": "patient:b",
      "state": "ok",
      "data": {
        "patientIndex": "PB",
        "patientsName": "乙"
      }
    },
    "patient:c": {
      "ts": "3",
      "key": "patient:c",
      "state": "fail",
      "data": {
        "patientsName": "丙\u003c"
      },
      "error": "超时 \u0026 重试"
    },
    "patient:d": {
      "ts": "4",
      "key": "patient:d",
      "state": "paused"
    }
  },
  "fail": 1,
  "ledgerKey": "k",
  "ok": 1,
  "total": 4,
  "unknown": 2
}
)");
}

TEST_F(ImportLedgerTest, StatusJsonOfAnEmptyLedger) {
  RunResult r = home.Run({"import", "status", "m.json", "--json"});
  EXPECT_EQ(r.status, 0);
  // With no records, entries must still be an empty object, not null or absent.
  EXPECT_EQ(r.out, R"({
  "entries": {},
  "fail": 0,
  "ledgerKey": "k",
  "ok": 0,
  "total": 0,
  "unknown": 0
}
)");
}

TEST_F(ImportLedgerTest, VerifyCountsOnlyOkRecordsOfTheManifest) {
  // Of these four, a alone is counted: b failed, c is still in begin, and z is ok but not in the
  // manifest. That gives checked=1, and a is confirmed even though its record has no patientIndex.
  WriteLedger("k", R"({"ts":"1","key":"patient:a","state":"ok"}
{"ts":"1","key":"patient:b","state":"fail","error":"x"}
{"ts":"1","key":"patient:c","state":"begin"}
{"ts":"1","key":"patient:z","state":"ok","data":{"patientIndex":"PZ"}}
)");
  // Run before Login with the ledger already in place, so the missing login is what makes it fail.
  RunResult anon = home.Run({"import", "verify", "m.json"});
  EXPECT_EQ(anon.status, 1);
  EXPECT_EQ(anon.err, "错误: 未登录，请先执行 kelbar user login 或 kelbar user login-password\n");

  Login();
  RunResult r = home.Run({"import", "verify", "m.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "✓ 对账完成: 检查=1, 确认=1\n");
  r = home.Run({"import", "verify", "m.json", "--json"});
  EXPECT_EQ(r.out, R"({
  "checked": 1,
  "confirmed": 1,
  "ledgerKey": "k"
}
)");
  // The confirmation comes from the ledger alone; the server is not asked even when logged in.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ImportLedgerTest, WatchQueriesEachTaskOnceAndCommitsCompletedOnes) {
  Login();
  // A task is followed because its record has a taskId, whatever the state: a is ok and b is in
  // begin, and both count. Patient c has none, which leaves 2 tasks.
  WriteLedger("k", R"({"ts":"1","key":"patient:a","state":"ok","data":{"taskId":"T1"}}
{"ts":"1","key":"patient:b","state":"begin","data":{"taskId":"T2"}}
{"ts":"1","key":"patient:c","state":"ok","data":{"patientIndex":"PC"}}
)");
  server.On("GET", "/api/v1/webconsole/aiTask/get/M1/T1", Envelope({{"status", "COMPLETED"}}));
  // A failed query is printed as a line of the output and does not change the exit status, which
  // stays 0.
  server.On("GET", "/api/v1/webconsole/aiTask/get/M1/T2", EnvelopeError(500, 500, "任务不存在"));
  server.On("POST", "/api/v1/webconsole/aiTask/commit/result/M1/T1", Envelope(true));
  RunResult r = home.Run({"import", "watch", "m.json", "--commit"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(跟踪 2 个任务进度...
任务 T1 状态: COMPLETED
✓ 任务 T1 已提交入库
任务 T2 查询出错: 任务不存在
)");
  // The order matters here: T1 is queried and committed before T2 is queried at all.
  EXPECT_EQ(Seen(), (std::vector<std::string>{"GET /api/v1/webconsole/aiTask/get/M1/T1",
                                              "POST /api/v1/webconsole/aiTask/commit/result/M1/T1",
                                              "GET /api/v1/webconsole/aiTask/get/M1/T2"}));
}

TEST_F(ImportLedgerTest, WatchShowsStatusAsValueTextAndCommitsOnlyExactCompleted) {
  Login();
  // Patients d, e and f are not in the manifest, yet all six tasks are followed, so the list comes
  // from the ledger. The task id ".." is refused as a path parameter before anything is sent,
  // which is why six tasks lead to five queries.
  WriteLedger("k", R"({"ts":"1","key":"patient:a","state":"ok","data":{"taskId":"T1"}}
{"ts":"1","key":"patient:b","state":"ok","data":{"taskId":"T2"}}
{"ts":"1","key":"patient:c","state":"ok","data":{"taskId":"T3"}}
{"ts":"1","key":"patient:d","state":"ok","data":{"taskId":"T4"}}
{"ts":"1","key":"patient:e","state":"ok","data":{"taskId":".."}}
{"ts":"1","key":"patient:f","state":"ok","data":{"taskId":"T5"}}
)");
  // The comparison is case-sensitive: this status is shown as it came and leads to no commit.
  server.On("GET", "/api/v1/webconsole/aiTask/get/M1/T1", Envelope({{"status", "completed"}}));
  // A numeric status is printed in floating-point form, so 1234567 becomes 1.234567e+06.
  server.On("GET", "/api/v1/webconsole/aiTask/get/M1/T2", Envelope({{"status", 1234567}}));
  server.On("GET", "/api/v1/webconsole/aiTask/get/M1/T3", Envelope({{"state", "x"}}));
  // This data has no status member, so the word COMPLETED in it does not count; the status prints
  // as <nil>, as for T3.
  server.On("GET", "/api/v1/webconsole/aiTask/get/M1/T4", Envelope({"COMPLETED"}));
  server.On("GET", "/api/v1/webconsole/aiTask/get/M1/T5", Envelope({{"status", "COMPLETED"}}));
  // T5 is the one task that reaches a commit. Its refusal is reported in the output and the
  // command still exits with 0.
  server.On("POST", "/api/v1/webconsole/aiTask/commit/result/M1/T5",
            EnvelopeError(500, 500, "入库被拒绝"));
  RunResult r = home.Run({"import", "watch", "m.json", "--commit", "--interval", "1", "--timeout",
                          "5", "--start-timeout", "1", "--until-terminal=false"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(跟踪 6 个任务进度...
任务 T1 状态: completed
任务 T2 状态: 1.234567e+06
任务 T3 状态: <nil>
任务 T4 状态: <nil>
任务 .. 查询出错: 无效的路径参数: ".."
任务 T5 状态: COMPLETED
✗ 任务 T5 提交入库失败: 入库被拒绝
)");
  EXPECT_EQ(server.Requests().size(), 6u);  // five queries and one commit
}

TEST_F(ImportLedgerTest, WatchWithoutTasksSaysSo) {
  Login();
  WriteLedger("k", kFourStates);
  RunResult r = home.Run({"import", "watch", "m.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "台账中没有可跟踪的任务，请先执行 import apply\n");
  RunOptions colour;
  // With colour on, the reset code comes before the newline, so the line break is outside the
  // coloured text.
  colour.color = true;
  EXPECT_EQ(home.Run({"import", "watch", "m.json"}, colour).out,
            "\x1b[33m台账中没有可跟踪的任务，请先执行 import apply\x1b[0m\n");
  EXPECT_TRUE(server.Requests().empty());
  // This goes last because it removes the login the runs above rely on. The command then fails
  // even though there is no task to ask about.
  stdfs::remove(home.ConfigPath());
  EXPECT_EQ(home.Run({"import", "watch", "m.json"}).status, 1);
}

TEST_F(ImportLedgerTest, CompactKeepsSettledRecords) {
  // The last readable record of each key decides. Patient a goes begin, fail, begin, so it ends
  // open and is dropped together with its earlier fail. Patients b, c and d end in ok, fail and
  // paused and stay. The cut-off tenth line is ignored, so d keeps record 09. The message counts
  // keys, not lines: 4 before, 3 after.
  WriteLedger("k", R"({"ts":"01","key":"patient:a","state":"begin","data":{"patientsName":"甲"}}
{"ts":"02","key":"patient:b","state":"begin"}
{"ts":"03","key":"patient:b","state":"ok","data":{"patientsName":"乙","patientIndex":"PB"}}
{"ts":"04","key":"patient:c","state":"begin"}
{"ts":"05","key":"patient:c","state":"fail","error":"x"}
{"ts":"06","key":"patient:a","state":"fail","error":"y"}
{"ts":"07","key":"patient:a","state":"begin"}
{"ts":"08","key":"patient:d","state":"begin"}
{"ts":"09","key":"patient:d","state":"paused"}
{"ts":"10","key":"patient:d","sta
)");
  RunResult r = home.Run({"import", "compact", "m.json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ 台账已压缩: 4 条 → 3 条（丢弃未闭合的 begin 记录）\n");
  // Records are written anew, not copied: the data of b had patientsName first and now has
  // patientIndex first.
  EXPECT_EQ(
      home.ReadFile(LedgerPath("k")),
      R"({"ts":"03","key":"patient:b","state":"ok","data":{"patientIndex":"PB","patientsName":"乙"}}
{"ts":"05","key":"patient:c","state":"fail","error":"x"}
{"ts":"09","key":"patient:d","state":"paused"}
)");
  // Nothing else, such as a temporary file, may remain beside the ledger.
  EXPECT_EQ(LedgerFiles(), std::vector<std::string>{"k.jsonl"});
}

TEST_F(ImportLedgerTest, CompactWithoutLedgerWritesAnEmptyOne) {
  RunResult r = home.Run({"import", "compact", "m.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "✓ 台账已压缩: 0 条 → 0 条（丢弃未闭合的 begin 记录）\n");
  EXPECT_TRUE(home.Exists(LedgerPath("k")));
  EXPECT_EQ(home.ReadFile(LedgerPath("k")), "");
}

// A ledger that exists but cannot be read is left alone, not replaced by the
// nothing that was read from it.
TEST_F(ImportLedgerTest, CompactRefusesAnUnreadableLedger) {
  // A directory in place of the ledger file makes the read fail for any user, including root,
  // which permission bits would not stop. The file inside shows afterwards that nothing was
  // replaced.
  stdfs::create_directories(LedgerPath("k"));
  home.WriteFile(LedgerPath("k") + "/inside", "x");
  RunResult r = home.Run({"import", "compact", "m.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "错误: 压缩台账失败: 台账文件无法读取，未做压缩（原文件保持不变）: read " +
                       LedgerPath("k") + ": is a directory\n");
  EXPECT_TRUE(home.Exists(LedgerPath("k") + "/inside"));
  // status, by contrast, reads it as empty.
  EXPECT_EQ(home.Run({"import", "status", "m.json"}).out,
            "台账状态 [k]: 总计=0, 成功=0, 失败=0, 未完成=0\n");
}

TEST_F(ImportLedgerTest, EveryCommandRefusesALedgerKeyThatLeavesTheLedgerDirectory) {
  // Logged in, so that verify and watch get as far as the manifest and all four commands give the
  // same error.
  Login();
  home.WriteFile("evil.json", ManifestText("../../escaped", kAbc));
  home.WriteFile(".kelbar/escaped.jsonl", "keep me\n");
  for (const char* cmd : {"status", "verify", "watch", "compact"}) {
    RunResult r = home.Run({"import", cmd, "evil.json"});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.out, "") << cmd;
    EXPECT_EQ(r.err,
              "错误: 读取 manifest 失败: ledgerKey \"../../escaped\" 不能用作台账文件名（不能是 "
              "\".\" 或 \"..\"，也不能含有 \"/\"、\"\\\" 或空字符）\n")
        << cmd;
  }
  EXPECT_EQ(home.ReadFile(".kelbar/escaped.jsonl"), "keep me\n");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ImportLedgerTest, UnreadableManifestFailsEveryCommand) {
  Login();
  for (const char* cmd : {"status", "verify", "watch", "compact"}) {
    RunResult r = home.Run({"import", cmd, "missing.json"});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err,
              "错误: 读取 manifest 失败: 读取文件 missing.json 失败: open missing.json: no such "
              "file or directory\n")
        << cmd;
    // The argument count is checked before either name is opened, as neither a nor b exists.
    // Comparing rfind at position 0 with 0 tests how the text begins, so whatever follows is left
    // open.
    RunResult two = home.Run({"import", cmd, "a", "b"});
    EXPECT_EQ(two.err.rfind("Error: accepts 1 arg(s), received 2\n", 0), 0u) << cmd;
  }
}

}  // namespace
}  // namespace kelbar::testing

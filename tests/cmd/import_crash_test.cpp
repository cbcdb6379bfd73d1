// import apply killed with SIGKILL at several moments and run again until it
// completes, one patient at a time and several at once: the ledger must stay
// readable, every patient must end created, and no patient may be created
// again once its creation was recorded. And Ctrl-C in the middle of a run.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/import_fixture.h"
#include "support/process.h"

namespace kelbar::testing {
namespace {

using nlohmann::json;

// Starts kelbar as TempHome::Run would, with its output discarded, and
// returns the child's id.
pid_t Spawn(const TempHome& home, const std::vector<std::string>& args) {
  return SpawnDetached(KelbarProcess(home, args, RunOptions{}), home.Dir());
}

struct LedgerState {
  std::map<std::string, json> latest;  // record key -> latest record
  size_t lines = 0;
};

// Every line must decode; the last one per key wins.
LedgerState ReadLedgerState(const std::string& text) {
  LedgerState s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    ++s.lines;
    json j = json::parse(line, nullptr, false);
    EXPECT_TRUE(j.is_object() && j.contains("ts") && j.contains("key") && j.contains("state"))
        << "line " << s.lines << " does not decode: " << line;
    if (j.is_object() && j.contains("key")) s.latest[j["key"].get<std::string>()] = j;
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "torn last line";
  return s;
}

class ImportCrashTest : public ImportFixture {
 protected:
  // A reply to a killed run must not end the test binary.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }

  // 300 patients, each creation answered after delayMs; runs with flags,
  // each killed as a creation arrives (the 1st, 5th, 20th ... the server
  // has seen in all, so while creations are in flight), then run to the
  // end. At most maxOpen patients may be left in begin at any time.
  void KillAndResume(const std::vector<std::string>& flags, int delayMs, size_t maxOpen);
};

void ImportCrashTest::KillAndResume(const std::vector<std::string>& flags, int delayMs,
                                    size_t maxOpen) {
  Login();
  constexpr int kPatients = 300;
  std::vector<ManifestPatient> patients;
  for (int i = 0; i < kPatients; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "p%03d", i);
    patients.push_back({key, std::string("患者") + key, "", ""});
  }
  home.WriteFile("m.json", ManifestText("crash", patients));
  StubReply slow = Envelope({{"patientIndex", "PI"}});
  slow.delayMs = delayMs;
  server.On("POST", kAddRecordPath, slow);
  std::vector<std::string> args = {"import", "apply", "m.json"};
  args.insert(args.end(), flags.begin(), flags.end());

  // Creations the server saw per patient name.
  auto creations = [&] {
    std::map<std::string, int> n;
    for (const auto& r : server.Requests()) ++n[json::parse(r.body)["patientsName"]];
    return n;
  };
  std::map<std::string, int> atOk;  // creations seen when the ok was first on disk
  auto observe = [&](const LedgerState& s) {
    auto seen = creations();
    size_t open = 0;
    for (const auto& [key, rec] : s.latest) {
      const std::string name = rec["data"]["patientsName"];
      if (rec["state"] == "ok") {
        if (!atOk.count(name)) atOk[name] = seen[name];
        EXPECT_EQ(seen[name], atOk[name]) << name << " created again after its ok";
      }
      if (rec["state"] == "begin") ++open;
    }
    EXPECT_LE(open, maxOpen) << "more patients left open than were being created";
  };

  int killed = 0;
  // Creations over every run; shared with the hook, which a server thread
  // may still be running when this function has moved on.
  auto creationsSeen = std::make_shared<std::atomic<size_t>>(0);
  for (size_t killAt : {1, 5, 20, 60, 120, 200}) {
    SCOPED_TRACE(killAt);
    auto kill = std::make_shared<SignalOnEvent>(SIGKILL);
    server.OnArrival([creationsSeen, kill, killAt](const RecordedRequest& r, size_t) {
      if (r.path == kAddRecordPath && ++*creationsSeen >= killAt) kill->Fire();
    });
    pid_t pid = Spawn(home, args);
    ASSERT_GT(pid, 0);
    kill->Arm(pid);
    auto status = WaitForExit(pid, 60000);
    server.OnArrival(nullptr);
    ASSERT_TRUE(status.has_value()) << "the run neither ended nor reached creation " << killAt;
    if (WIFSIGNALED(*status)) ++killed;
    observe(ReadLedgerState(home.ReadFile(LedgerPath("crash"))));
  }
  EXPECT_EQ(killed, 6) << "every run should have been cut short";

  RunOptions patient;
  patient.timeoutMs = 120000;
  RunResult last = home.Run(args, patient);
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_TRUE(last.out.ends_with("✓ 批次导入处理完成\n")) << last.out;
  LedgerState final = ReadLedgerState(home.ReadFile(LedgerPath("crash")));
  observe(final);
  ASSERT_EQ(final.latest.size(), static_cast<size_t>(kPatients));
  for (const auto& [key, rec] : final.latest) {
    EXPECT_EQ(rec["state"], "ok") << key;
    EXPECT_EQ(rec["data"]["patientIndex"], "PI") << key;
  }
  // Every patient was created at least once, and none after its ok.
  auto seen = creations();
  for (const auto& p : patients) {
    EXPECT_GE(seen[p.name], 1) << p.name;
    EXPECT_EQ(seen[p.name], atOk[p.name]) << p.name;
  }
  // And a run after completion sends nothing.
  server.ClearRequests();
  EXPECT_EQ(home.Run(args).status, 0);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ImportCrashTest, KilledRunsResumeWithoutLosingOrRepeatingWork) { KillAndResume({}, 5, 1); }

// Eight at once, each creation eight times slower, so the kills land at
// comparable points of the batch.
TEST_F(ImportCrashTest, KilledConcurrentRunsResumeWithoutLosingOrRepeatingWork) {
  KillAndResume({"--concurrency", "8"}, 40, 8);
}

// Ctrl-C while creations are in flight ends the process by the signal, as
// it always did: the ledger holds whole lines, a begin for each creation
// that was in flight and nothing for the patients after them, and the next
// run creates those again and finishes the batch.
TEST_F(ImportCrashTest, CtrlCLeavesWholeRecordsAndTheRunResumes) {
  CreationGate gate;
  LoginTo(gate.Url());
  std::vector<ManifestPatient> patients;
  for (int i = 0; i < 10; ++i) {
    patients.push_back({"q" + std::to_string(i), "病人" + std::to_string(i), "", ""});
  }
  struct Case {
    std::vector<std::string> flags;
    size_t inFlight;
  };
  const std::vector<Case> cases = {{{}, 1}, {{"--concurrency", "4"}, 4}};
  for (size_t c = 0; c < cases.size(); ++c) {
    const std::string key = "int" + std::to_string(c);
    SCOPED_TRACE(key);
    home.WriteFile("m.json", ManifestText(key, patients));
    std::vector<std::string> args = {"import", "apply", "m.json"};
    args.insert(args.end(), cases[c].flags.begin(), cases[c].flags.end());
    gate.Reset();
    gate.HoldAll();
    pid_t pid = Spawn(home, args);
    ASSERT_GT(pid, 0);
    const bool reached = gate.WaitInFlight(cases[c].inFlight);
    kill(pid, SIGINT);
    auto status = WaitForExit(pid, 60000);
    gate.Release();
    ASSERT_TRUE(reached) << "the run never had " << cases[c].inFlight << " creations in flight";
    ASSERT_TRUE(status.has_value()) << "the run did not end after Ctrl-C";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "status " << *status;

    LedgerState s = ReadLedgerState(home.ReadFile(LedgerPath(key)));
    EXPECT_EQ(s.lines, cases[c].inFlight);
    for (size_t i = 0; i < patients.size(); ++i) {
      const std::string recordKey = "patient:" + patients[i].key;
      if (i < cases[c].inFlight) {
        EXPECT_EQ(s.latest[recordKey]["state"], "begin") << recordKey;
      } else {
        EXPECT_EQ(s.latest.count(recordKey), 0u) << recordKey;
      }
    }

    gate.Reset();
    RunResult r = home.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    s = ReadLedgerState(home.ReadFile(LedgerPath(key)));
    EXPECT_EQ(s.latest.size(), patients.size());
    for (const auto& [recordKey, rec] : s.latest) EXPECT_EQ(rec["state"], "ok") << recordKey;
    EXPECT_EQ(gate.Names().size(), patients.size());
  }
}

}  // namespace
}  // namespace kelbar::testing

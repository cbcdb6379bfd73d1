// import apply killed with SIGKILL at several moments and run again until it
// completes: the ledger must stay readable, every patient must end created,
// and no patient may be created again once its creation was recorded.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/import_fixture.h"
#include "support/process.h"

namespace kelbar::testing {
namespace {

using nlohmann::json;

// Starts kelbar as TempHome::Run would, with its output discarded, and
// returns the child's id.
pid_t Spawn(const TempHome& home, const std::vector<std::string>& args) {
  ProcessSpec spec = KelbarProcess(home, args, RunOptions{});
  std::vector<std::string> argStrings = {spec.program};
  argStrings.insert(argStrings.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : spec.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string cwd = spec.cwd.empty() ? home.Dir() : spec.cwd;

  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    int devnull = open("/dev/null", O_RDWR);
    if (devnull < 0 || dup2(devnull, 0) < 0 || dup2(devnull, 1) < 0 || dup2(devnull, 2) < 0) {
      _exit(126);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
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

class ImportCrashTest : public ImportFixture {};

TEST_F(ImportCrashTest, KilledRunsResumeWithoutLosingOrRepeatingWork) {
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
  slow.delayMs = 5;
  server.On("POST", kAddRecordPath, slow);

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
    EXPECT_LE(open, 1u) << "more than one patient left open";
  };

  int killed = 0;
  for (int delayMs : {150, 300, 500, 800, 1200, 1700}) {
    pid_t pid = Spawn(home, {"import", "apply", "m.json"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) ++killed;
    observe(ReadLedgerState(home.ReadFile(LedgerPath("crash"))));
  }
  EXPECT_GE(killed, 3) << "the runs should have been cut short";

  RunOptions patient;
  patient.timeoutMs = 120000;
  RunResult last = home.Run({"import", "apply", "m.json"}, patient);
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
  EXPECT_EQ(home.Run({"import", "apply", "m.json"}).status, 0);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace kelbar::testing

// A bulk download killed with SIGKILL at several moments and started again
// with --resume: the tree ends as an uninterrupted run leaves it, a file
// under its final name is always whole, and nothing that had finished is
// fetched again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/dicom_bytes.h"
#include "support/file_tree.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "support/process.h"

namespace kelbar::testing {
namespace bulk_kill_test {
namespace {

using nlohmann::json;
namespace fsys = std::filesystem;

TEST(BulkKillTest, KilledRunsResumeToTheSameTreeWithoutFetchingTwice) {
  LoggedIn env;
  const std::string base = "/api/v1/webconsole/dataset/imaging/DS1/";
  json instances = json::array();
  std::map<std::string, std::string> want;
  for (int i = 0; i < 24; ++i) {
    std::string code = "I" + std::to_string(i);
    std::string uid = "1.2.3." + std::to_string(i);
    instances.push_back({{"instanceCode", code}, {"sopInstanceUid", uid}});
    // Bodies of some size, so that kills land inside transfers too.
    std::string body = DicomFile(uid) + std::string(256 * 1024, static_cast<char>('a' + i));
    env.server.On("GET", base + "instances/" + code + "/dicom",
                  StubReply{200, body, "application/dicom"});
    want["C1/ST1/SE1/" + code + ".dcm"] = body;
  }
  auto page = [](json records) {
    return Envelope({{"records", records}, {"total", records.size()}});
  };
  env.server.On("GET", base + "cases", page({{{"caseCode", "C1"}}}));
  env.server.On("GET", base + "studies", page({{{"studyCode", "ST1"}}}));
  env.server.On("GET", base + "series", page({{{"seriesCode", "SE1"}}}));
  env.server.On("GET", base + "instances", page(instances));
  constexpr int listings = 4;

  for (int killAfter : {1, 3, 8, 14, 20}) {
    SCOPED_TRACE(killAfter);
    const std::string dir = env.home.Dir() + "/k" + std::to_string(killAfter);
    const std::vector<std::string> args = {
        "imaging",  "dataset-download", "DS1",           "-o", dir,
        "--resume", "--verify",         "--concurrency", "4"};
    env.server.ClearRequests();
    // Killed as the request for file killAfter arrives, the listings
    // before it, while the transfers before it may still be running.
    auto kill = std::make_shared<SignalOnEvent>(SIGKILL);
    env.server.OnArrival([kill, killAfter](const RecordedRequest&, size_t recorded) {
      if (recorded >= static_cast<size_t>(listings + killAfter)) kill->Fire();
    });
    pid_t pid = SpawnDetached(KelbarProcess(env.home, args, RunOptions{}), env.home.Dir());
    ASSERT_GT(pid, 0);
    kill->Arm(pid);
    // The bound only keeps a broken build from hanging the suite.
    auto status = WaitForExit(pid, 60000);
    env.server.OnArrival(nullptr);
    ASSERT_TRUE(status.has_value()) << "the run neither ended nor reached file " << killAfter;
    EXPECT_TRUE(kill->Fired());

    // Whatever has its final name is whole.
    std::map<std::string, std::string> finished;
    for (const auto& [name, body] : FileTree(dir)) {
      if (fsys::path(name).filename().string().starts_with(".")) continue;  // partial
      EXPECT_EQ(body, want[name]) << name;
      finished[name] = body;
    }

    env.server.ClearRequests();
    RunResult again = RunInProcess(env.home, args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(FileTree(dir), want);
    for (const auto& r : env.server.Requests()) {
      if (!r.path.ends_with("/dicom")) continue;
      std::string code = r.path.substr(base.size() + 10);  // after "instances/"
      code = code.substr(0, code.find('/'));
      EXPECT_EQ(finished.count("C1/ST1/SE1/" + code + ".dcm"), 0u) << code << " fetched twice";
    }
  }
}

TEST(BulkKillTest, CtrlCStopsEveryTransferOfTheProgram) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    LoggedIn env;
    const std::string base = "/api/v1/webconsole/dataset/imaging/DS1/";
    auto hold = std::make_shared<std::atomic<bool>>(false);
    json instances = json::array();
    for (int i = 0; i < 4; ++i) {
      std::string code = "I" + std::to_string(i);
      instances.push_back({{"instanceCode", code}});
      StubReply stalled{200, std::string(4096, 'x'), "application/dicom"};
      stalled.announcedLength = 1 << 20;
      stalled.hold = hold;
      if (i >= 2) stalled.optional = true;
      env.server.On("GET", base + "instances/" + code + "/dicom", stalled);
    }
    auto page = [](json records) { return Envelope({{"records", records}}); };
    env.server.On("GET", base + "cases", page({{{"caseCode", "C1"}}}));
    env.server.On("GET", base + "studies", page({{{"studyCode", "ST1"}}}));
    env.server.On("GET", base + "series", page({{{"seriesCode", "SE1"}}}));
    env.server.On("GET", base + "instances", page(instances));
    const std::string dir = env.home.Dir() + "/out";
    pid_t pid = SpawnDetached(
        KelbarProcess(env.home,
                      {"imaging", "dataset-download", "DS1", "-o", dir, "--concurrency", "2"},
                      RunOptions{}),
        env.home.Dir());
    ASSERT_GT(pid, 0);
    // Until two transfers are writing their files (the bound only keeps a
    // broken build from hanging the suite).
    auto partial = [&] { return FilesBeingWritten(dir, pid); };
    for (int i = 0; i < 60000 && partial() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(partial(), 2);
    kill(pid, sig);
    auto status = WaitForExit(pid, 60000);
    hold->store(true);
    ASSERT_TRUE(status.has_value()) << "the run did not end after the signal";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 130);
    EXPECT_EQ(FileTree(dir), (std::map<std::string, std::string>{}));
  }
}

}  // namespace
}  // namespace bulk_kill_test
}  // namespace kelbar::testing

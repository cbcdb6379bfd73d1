// Bulk runs ended by Ctrl-C or SIGTERM, with the real binary and a real
// signal sent once the stub platform has seen the requests the case waits
// for: the run says where it stands in one line, ends with status 130 at
// once wherever each transfer waits (an address lookup, a body that stalls
// before or after its first byte), and leaves no temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/dicom_bytes.h"
#include "support/file_tree.h"
#include "support/logged_in.h"
#include "support/process.h"
#include "support/spawn.h"
#include "support/stalls.h"

namespace kelbar::testing {
namespace bulk_interrupt_test {
namespace {

using nlohmann::json;
namespace fsys = std::filesystem;

const std::string kDataset = "/api/v1/webconsole/dataset/imaging/DS1/";
const std::string kStudies = "/api/v1/webconsole/pacs/patient_index/studies/P1";
const std::string kSeries = "/api/v1/webconsole/pacs/patient_index/series/P1/ST1";
const std::string kLookup = "/api/v1/webconsole/pacs/series/download/ST1/SE1/";
const std::string kSlides = "/api/v1/webconsole/pathology/patient_index/P1";

// A reply that sends `head` of a longer body, then nothing until *hold.
StubReply Stalling(const std::string& head, std::shared_ptr<std::atomic<bool>> hold) {
  StubReply r{200, head, "application/dicom"};
  r.announcedLength = 1 << 20;
  r.hold = std::move(hold);
  return r;
}

// Dataset DS1 with one series of instances I0, I1 ...: replies by instance
// code; instances without one are never asked for.
void ServeDataset(LoggedIn& env, int instances, const std::map<std::string, StubReply>& replies) {
  json list = json::array();
  for (int i = 0; i < instances; ++i) {
    const std::string code = "I" + std::to_string(i);
    list.push_back({{"instanceCode", code}});
    auto it = replies.find(code);
    env.server.On("GET", kDataset + "instances/" + code + "/dicom",
                  it != replies.end() ? it->second : Optional(StubReply{}));
  }
  auto page = [](json records) {
    return Envelope({{"records", records}, {"total", records.size()}});
  };
  env.server.On("GET", kDataset + "cases", page({{{"caseCode", "C1"}}}));
  env.server.On("GET", kDataset + "studies", page({{{"studyCode", "ST1"}}}));
  env.server.On("GET", kDataset + "series", page({{{"seriesCode", "SE1"}}}));
  env.server.On("GET", kDataset + "instances", page(list));
}

// Patient P1 with one study and series SE1 of instances S0, S1 ...: each
// looked up by POST (lookups by instance, else the address /store/<sop>)
// and fetched by GET (gets by instance); instances in neither map are never
// asked for. The slides are never reached.
void ServePatient(LoggedIn& env, int instances, const std::map<std::string, StubReply>& lookups,
                  const std::map<std::string, StubReply>& gets) {
  std::vector<std::string> sops;
  for (int i = 0; i < instances; ++i) {
    const std::string sop = "S" + std::to_string(i);
    sops.push_back(sop);
    auto lookup = lookups.find(sop);
    auto get = gets.find(sop);
    StubReply address = Envelope(env.Url("/store/" + sop));
    if (lookup != lookups.end()) {
      address = lookup->second;
    } else if (get == gets.end()) {
      address.optional = true;
    }
    env.server.On("POST", kLookup + sop, address);
    env.server.On("GET", "/store/" + sop, get != gets.end() ? get->second : Optional(StubReply{}));
  }
  env.server.On("POST", kStudies, Envelope(json::array({{{"studyInstanceUid", "ST1"}}})));
  env.server.On("POST", kSeries,
                Envelope(json::array({{{"seriesInstanceUid", "SE1"}, {"sopInstanceUids", sops}}})));
  env.server.On("POST", kSlides, Optional(Envelope(json::array())));
}

// Whether the stub platform has seen every request of `wanted` ("METHOD
// path"), looked at until it has (the bound only keeps a broken build from
// hanging the suite).
bool AwaitRequests(const LoggedIn& env, const std::vector<std::string>& wanted) {
  auto seen = [&] {
    for (const auto& w : wanted) {
      const auto blank = w.find(' ');
      if (CountRequests(env, w.substr(0, blank), w.substr(blank + 1)) == 0) return false;
    }
    return true;
  };
  for (int i = 0; i < 60000 && !seen(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return seen();
}

struct Case {
  std::string name;
  std::function<void(LoggedIn&, std::shared_ptr<std::atomic<bool>>)> serve;
  std::vector<std::string> args;   // the output directory follows
  std::vector<std::string> files;  // complete files there beforehand, for --resume
  std::vector<std::string> waitFor;
  std::string line;  // the whole of standard error
};

// Runs the case's command as a child, sends sig once the requests it waits
// for were seen, and checks the end: status 130 at once (far sooner than a
// stalled transfer gives up by itself), the line, no temporary file.
void RunInterrupted(const Case& c, int sig) {
  SCOPED_TRACE(c.name + ", signal " + std::to_string(sig));
  LoggedIn env;
  auto hold = std::make_shared<std::atomic<bool>>(false);
  c.serve(env, hold);
  const std::string dir = env.home.Dir() + "/out";
  for (const auto& f : c.files) {
    fsys::create_directories(fsys::path(dir + "/" + f).parent_path());
    std::ofstream(dir + "/" + f, std::ios::binary) << "complete";
  }
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"-o", dir});
  const std::string errPath = env.home.Dir() + "/err.txt";
  pid_t pid = SpawnWithStderr(KelbarProcess(env.home, args, RunOptions{}), errPath);
  ASSERT_GT(pid, 0);
  const bool seen = AwaitRequests(env, c.waitFor);
  ::kill(pid, sig);
  int status = 0;
  const bool ended = AwaitExit(pid, 30000, status);
  hold->store(true);
  ASSERT_TRUE(seen);
  ASSERT_TRUE(ended) << "still running 30 s after the signal";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  EXPECT_EQ(env.home.ReadFile(errPath), c.line);
  // What was finished before the signal stays; nothing partial does.
  const auto tree = FileTree(dir);
  for (const auto& [name, body] : tree) {
    EXPECT_FALSE(fsys::path(name).filename().string().starts_with(".")) << name;
  }
  for (const auto& f : c.files) EXPECT_EQ(tree.count(f) ? tree.at(f) : "", "complete") << f;
}

TEST(BulkInterruptTest, AnInterruptedRunSaysWhereItStands) {
  const std::vector<Case> cases = {
      {"dataset-download: three files done, the fourth under way",
       [](LoggedIn& env, std::shared_ptr<std::atomic<bool>> hold) {
         StubReply dicom{200, DicomFile("1.2"), "application/dicom"};
         ServeDataset(
             env, 6, {{"I0", dicom}, {"I1", dicom}, {"I2", dicom}, {"I3", Stalling("DICM", hold)}});
       },
       {"imaging", "dataset-download", "DS1"},
       {},
       {"GET " + kDataset + "instances/I3/dicom"},
       "已中断: 完成 3 / 6，用 --resume 继续\n"},
      {"dataset-download --concurrency 2: the first file stalls, the next two are done",
       [](LoggedIn& env, std::shared_ptr<std::atomic<bool>> hold) {
         StubReply dicom{200, DicomFile("1.2"), "application/dicom"};
         ServeDataset(env, 5,
                      {{"I0", Stalling("DICM", hold)},
                       {"I1", dicom},
                       {"I2", dicom},
                       {"I3", Stalling("DICM", hold)}});
       },
       {"imaging", "dataset-download", "DS1", "--concurrency", "2"},
       {},
       {"GET " + kDataset + "instances/I0/dicom", "GET " + kDataset + "instances/I3/dicom"},
       "已中断: 完成 2 / 5，用 --resume 继续\n"},
      {"download-all --resume: one file kept, two fetched, the fourth under way",
       [](LoggedIn& env, std::shared_ptr<std::atomic<bool>> hold) {
         StubReply dicom{200, DicomFile("1.2"), "application/dicom"};
         ServePatient(env, 6, {}, {{"S1", dicom}, {"S2", dicom}, {"S3", Stalling("DICM", hold)}});
       },
       {"patient", "download-all", "P1", "M1", "--resume"},
       {"pacs/ST1/SE1/S0.dcm"},
       {"GET /store/S3"},
       "已中断: 完成 3 / 6，用 --resume 继续\n"},
  };
  for (const auto& c : cases) {
    for (int sig : {SIGINT, SIGTERM}) RunInterrupted(c, sig);
  }
}

// Every worker of a parallel run stops at the signal, whatever it waits
// for; a run with one worker that went on waiting would end only when that
// transfer gives up (two minutes without a byte).
TEST(BulkInterruptTest, EveryWorkerStopsWhereverItWaits) {
  const std::vector<Case> cases = {
      {"download-all --concurrency 3: a lookup, a body begun, a body not begun",
       [](LoggedIn& env, std::shared_ptr<std::atomic<bool>> hold) {
         ServePatient(env, 5, {{"S0", Stalled(hold)}},
                      {{"S1", Stalling(std::string(4096, 'x'), hold)}, {"S2", Stalling("", hold)}});
       },
       {"patient", "download-all", "P1", "M1", "--concurrency", "3"},
       {},
       {"POST " + kLookup + "S0", "GET /store/S1", "GET /store/S2"},
       "已中断: 完成 0 / 5，用 --resume 继续\n"},
      {"dataset-download --concurrency 3: bodies begun and not begun",
       [](LoggedIn& env, std::shared_ptr<std::atomic<bool>> hold) {
         ServeDataset(env, 5,
                      {{"I0", Stalling("", hold)},
                       {"I1", Stalling(std::string(4096, 'x'), hold)},
                       {"I2", Stalling("DICM", hold)}});
       },
       {"imaging", "dataset-download", "DS1", "--concurrency", "3"},
       {},
       {"GET " + kDataset + "instances/I0/dicom", "GET " + kDataset + "instances/I1/dicom",
        "GET " + kDataset + "instances/I2/dicom"},
       "已中断: 完成 0 / 5，用 --resume 继续\n"},
  };
  for (const auto& c : cases) {
    for (int sig : {SIGINT, SIGTERM}) RunInterrupted(c, sig);
  }
}

}  // namespace
}  // namespace bulk_interrupt_test
}  // namespace kelbar::testing

// Downloads over a file whose directory takes no new files, with the real
// binary: the body is staged in $TMPDIR and copied over the file at the
// end. A signal during that copy waits until the file is whole again; a
// run killed mid-transfer leaves nothing in the staging directory, and the
// leftovers of killed runs are removed by the next one; a staging area that
// fails is named in the error. The runs are made by a user who cannot
// create files in that directory (nobody, when the tests run as root).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/logged_in.h"
#include "support/process.h"
#include "support/spawn.h"
#include "util/unique_fd.h"

namespace kelbar::testing::staged_download_test {
namespace {

namespace fsys = std::filesystem;

const std::string kDicom = "/api/v1/webconsole/dataset/imaging/D1/instances/I1/dicom";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fsys::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The start of a file and its size, for messages about large files.
std::string Head(const std::string& s) {
  return s.substr(0, 16) + "... (" + std::to_string(s.size()) + " bytes)";
}

// A logged-in home that the downloading user can use, with a directory
// that takes no new files holding the file locked/I1.dcm (writable), and
// a staging directory of that user.
class LockedDestination {
 public:
  LockedDestination() {
    if (::getuid() == 0) {
      uid_ = 65534;
      gid_ = 65534;
    }
    locked_ = env.home.Dir() + "/locked";
    stage_ = env.home.Dir() + "/stage";
    fsys::create_directory(locked_);
    fsys::create_directory(stage_);
    for (const auto& e : fsys::recursive_directory_iterator(env.home.Dir())) Own(e.path());
    Own(env.home.Dir());
    ::chmod(env.home.Dir().c_str(), 0755);
    // The locked directory stays the test runner's: nobody else can create
    // files in it, and with 0555 not even its owner when it is not root.
    if (::lchown(locked_.c_str(), ::getuid(), ::getgid()) != 0) ADD_FAILURE() << locked_;
    ::chmod(locked_.c_str(), 0755);
    std::ofstream(Dest(), std::ios::binary);
    ::chmod(Dest().c_str(), 0666);
    ::chmod(locked_.c_str(), 0555);
    // The build tree may lie where that user cannot reach (under /root):
    // the binary is reached through the home.
    if (uid_ != ::getuid()) {
      binary_ = env.home.Dir() + "/kelbar";
      std::error_code ec;
      fsys::create_hard_link(KelbarBinary(), binary_, ec);
      if (ec) fsys::copy_file(KelbarBinary(), binary_, ec);
      if (ec) ADD_FAILURE() << binary_ << ": " << ec.message();
    }
  }
  ~LockedDestination() { ::chmod(locked_.c_str(), 0755); }
  LockedDestination(const LockedDestination&) = delete;
  LockedDestination& operator=(const LockedDestination&) = delete;

  std::string Dest() const { return locked_ + "/I1.dcm"; }
  const std::string& Stage() const { return stage_; }
  const std::string& Locked() const { return locked_; }
  void Own(const fsys::path& p) const {
    if (uid_ != ::getuid() && ::lchown(p.c_str(), uid_, gid_) != 0) ADD_FAILURE() << p;
  }
  void PutDest(const std::string& content) const {
    std::ofstream(Dest(), std::ios::binary | std::ios::trunc) << content;
  }

  // Starts `kelbar imaging dicom D1 I1 -o locked/I1.dcm` as the downloading
  // user, with TMPDIR=tmpdir (the staging directory unless given), standard
  // error into a file of the home; returns at once.
  pid_t Start(const std::string& tmpdir = "") {
    RunOptions o;
    o.env["TMPDIR"] = tmpdir.empty() ? stage_ : tmpdir;
    ProcessSpec spec = KelbarProcess(env.home, {"imaging", "dicom", "D1", "I1", "-o", Dest()}, o);
    if (!binary_.empty()) spec.program = binary_;
    return SpawnWithStderr(spec, ErrPath(), uid_, gid_);
  }
  std::string ErrPath() const { return env.home.Dir() + "/err.txt"; }
  std::string Err() const { return Read(ErrPath()); }

  LoggedIn env;

 private:
  uid_t uid_ = ::getuid();
  gid_t gid_ = ::getgid();
  std::string locked_;
  std::string stage_;
  std::string binary_;  // the binary as that user reaches it; empty: KelbarBinary()
};

// Waits for the first write into the watched file; false after a minute.
bool AwaitWrite(int watch) {
  alignas(inotify_event) char buf[4096];
  pollfd p = {watch, POLLIN, 0};
  if (::poll(&p, 1, 60000) != 1) return false;
  return ::read(watch, buf, sizeof buf) > 0;
}

// SIGINT, SIGTERM, SIGHUP or SIGQUIT arriving while the staged body is
// being copied over the file: the copy is finished, then the run ends by
// that signal (a shell reports 130, 143, 129, 131), and the file holds the
// new body whole. The process is stopped at the copy's first write and
// the signal sent while it is stopped, so that it surely lands in the
// middle of the copy (checked: the file is then part new, part old).
TEST(StagedDownloadTest, ASignalDuringTheCopyOverWaitsUntilTheFileIsWhole) {
  const std::string body(32 << 20, 'n');
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    LockedDestination d;
    d.env.server.On("GET", kDicom, StubReply{200, body, "application/dicom"});
    bool caught = false;
    // The copy may once in a while be over before the stop takes hold on a
    // loaded machine: then the run is made again.
    for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
      d.PutDest(std::string(32 << 20, 'o'));
      UniqueFd watch(::inotify_init1(IN_CLOEXEC));
      ASSERT_GE(::inotify_add_watch(watch.get(), d.Dest().c_str(), IN_MODIFY), 0);
      pid_t pid = d.Start();
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(AwaitWrite(watch.get())) << d.Err();
      ::kill(pid, SIGSTOP);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
      // The whole run may be over before the stop: then it is made again.
      if (WIFEXITED(status)) continue;
      ASSERT_TRUE(WIFSTOPPED(status)) << status;
      const std::string during = Read(d.Dest());
      caught = during.front() == 'n' && during.back() == 'o';
      if (caught) ::kill(pid, sig);
      ::kill(pid, SIGCONT);
      ASSERT_TRUE(AwaitExit(pid, 60000, status));
      if (!caught) continue;
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status << d.Err();
      const std::string after = Read(d.Dest());
      EXPECT_TRUE(after == body) << Head(after) << " "
                                 << std::count(after.begin(), after.end(), 'o')
                                 << " old bytes left";
      EXPECT_EQ(List(d.Stage()), std::vector<std::string>{});
      EXPECT_EQ(List(d.Locked()), std::vector<std::string>{"I1.dcm"});
    }
    EXPECT_TRUE(caught) << "the copy was never stopped in the middle";
  }
}

// A run killed (SIGKILL) while the body arrives leaves the file as it was
// and nothing in the staging directory.
TEST(StagedDownloadTest, ARunKilledMidTransferLeavesNothingStaged) {
  LockedDestination d;
  auto hold = std::make_shared<std::atomic<bool>>(false);
  StubReply half{200, std::string(2 << 20, 'n'), "application/dicom"};
  half.announcedLength = 4 << 20;
  half.hold = hold;
  d.env.server.On("GET", kDicom, half);
  d.PutDest("old");
  pid_t pid = d.Start();
  ASSERT_GT(pid, 0);
  // Until the run has a staged file with the first megabyte in it (the
  // bound only keeps a broken build from hanging the suite).
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  auto staged = [&] {
    std::error_code ec;
    for (const auto& e : fsys::directory_iterator(fds, ec)) {
      std::string target = fsys::read_symlink(e.path(), ec).string();
      struct stat st {};
      if (target.starts_with(d.Stage() + "/") && ::stat(e.path().c_str(), &st) == 0 &&
          st.st_size >= (1 << 20)) {
        return true;
      }
    }
    return false;
  };
  for (int i = 0; i < 60000 && !staged(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(staged()) << d.Err();
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_TRUE(AwaitExit(pid, 60000, status));
  hold->store(true);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(List(d.Stage()), std::vector<std::string>{});
  EXPECT_EQ(Read(d.Dest()), "old");
}

// What killed runs left in the staging directory under kelbar's own names
// goes with the next staged download; a file whose writer is still at work
// (it holds its lock) and files of other names stay.
TEST(StagedDownloadTest, TheNextStagedRunRemovesWhatKilledRunsLeft) {
  LockedDestination d;
  d.env.server.On("GET", kDicom, StubReply{200, "new body", "application/dicom"});
  d.PutDest("old");
  const std::map<std::string, bool> files = {
      {".I1.dcm.kelbar-0123456789ab.part", false},  // a killed run's
      {".other.svs.kelbar-ba9876543210.part", false},
      {".busy.dcm.kelbar-abcdef012345.part", true},  // at work
      {".x.dcm.kelbar-0123456789zz.part", true},     // not our name
      {"notes.txt", true},
  };
  UniqueFd busy;
  for (const auto& [name, stays] : files) {
    const std::string path = d.Stage() + "/" + name;
    std::ofstream(path) << "partial";
    d.Own(path);
    if (name.starts_with(".busy")) {
      busy.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(busy.get(), LOCK_EX), 0);
    }
  }
  pid_t pid = d.Start();
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_TRUE(AwaitExit(pid, 60000, status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << d.Err();
  EXPECT_EQ(Read(d.Dest()), "new body");
  std::vector<std::string> want;
  for (const auto& [name, stays] : files) {
    if (stays) want.push_back(name);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(List(d.Stage()), want);
}

// A staging directory that is missing or no directory fails the download
// with an error naming it; the file keeps its old bytes.
TEST(StagedDownloadTest, AFailingStagingAreaIsNamed) {
  LockedDestination d;
  d.env.server.On("GET", kDicom, StubReply{200, "new body", "application/dicom"});
  d.PutDest("old");
  const std::string missing = d.env.home.Dir() + "/no-such-dir";
  const std::string file = d.env.home.Dir() + "/a-file";
  std::ofstream(file) << "x";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "no such file or directory"},
      {file, "not a directory"},
  };
  for (const auto& [tmpdir, reason] : cases) {
    SCOPED_TRACE(tmpdir);
    pid_t pid = d.Start(tmpdir);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_TRUE(AwaitExit(pid, 60000, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::string err = d.Err();
    err =
        err.substr(err.rfind(kErase) == std::string::npos ? 0 : err.rfind(kErase) + kErase.size());
    EXPECT_EQ(err, "错误: 下载失败: 暂存目录 " + tmpdir + ": " + reason + "\n");
    EXPECT_EQ(Read(d.Dest()), "old");
  }
}

}  // namespace
}  // namespace kelbar::testing::staged_download_test

// The one writer that replaces whole files: the destination is the old file
// or the new one, never a torn one; the temporary file has its final mode
// from the start and disappears on every path that does not commit.
#include "util/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kelbar::fs {
namespace {

namespace stdfs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = stdfs::temp_directory_path().string() + "/atomic-file-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    oldUmask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldUmask_);
    stdfs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Put(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  mode_t oldUmask_ = 0;
};

TEST_F(AtomicFileTest, WithoutCommitTheOldFileStaysAndNoTemporaryIsLeft) {
  const std::string dest = Path("data.json");
  Put(dest, "old");
  {
    AtomicFile f;
    ASSERT_TRUE(f.Open(dest));
    ASSERT_TRUE(f.Write("new content"));
    EXPECT_EQ(Read(dest), "old");  // nothing shows before the rename
    EXPECT_EQ(Read(f.TempPath()), "new content");
    EXPECT_EQ(List().size(), 2u);
  }
  EXPECT_EQ(Read(dest), "old");
  EXPECT_EQ(List(), std::vector<std::string>{"data.json"});
}

TEST_F(AtomicFileTest, DiscardThenReopenWritesAFreshFile) {
  const std::string dest = Path("a");
  AtomicFile f;
  ASSERT_TRUE(f.Open(dest));
  ASSERT_TRUE(f.Write("abandoned"));
  f.Discard();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(List().empty());
  ASSERT_TRUE(f.Open(dest));
  ASSERT_TRUE(f.Write("kept"));
  ASSERT_TRUE(f.Commit());
  EXPECT_EQ(Read(dest), "kept");
  EXPECT_EQ(List(), std::vector<std::string>{"a"});
}

TEST_F(AtomicFileTest, CommitReplacesAndTheTemporaryNameIsHiddenAndPartial) {
  const std::string dest = Path("report.csv");
  Put(dest, "a much longer old content");
  AtomicFile f;
  ASSERT_TRUE(f.Open(dest));
  const std::string tmp = stdfs::path(f.TempPath()).filename();
  EXPECT_EQ(stdfs::path(f.TempPath()).parent_path(), stdfs::path(dir_));
  EXPECT_EQ(tmp.rfind(".report.csv.kelbar-", 0), 0u) << tmp;
  EXPECT_TRUE(tmp.ends_with(".part")) << tmp;
  EXPECT_EQ(tmp.size(), std::string(".report.csv.kelbar-").size() + 12 + 5) << tmp;
  ASSERT_TRUE(f.Write("x,"));
  ASSERT_TRUE(f.Write("y\n"));
  ASSERT_TRUE(f.Commit());
  EXPECT_EQ(Read(dest), "x,y\n");
  EXPECT_EQ(List(), std::vector<std::string>{"report.csv"});
}

// The mode is the file's from its creation on, before any byte is written:
// the temporary file is looked at right after Open.
TEST_F(AtomicFileTest, ModeFromCreation) {
  struct Case {
    mode_t mode;
    bool exact;
    mode_t umask;
    mode_t want;
  };
  const Case cases[] = {
      {0600, true, 022, 0600},  {0600, true, 0277, 0600}, {0600, false, 022, 0600},
      {0644, false, 022, 0644}, {0644, false, 077, 0600}, {0666, false, 002, 0664},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::oct << c.mode << " exact=" << c.exact << " umask=" << c.umask);
    const std::string dest = Path("f");
    ::umask(c.umask);
    AtomicFileOptions options;
    options.mode = c.mode;
    options.exactMode = c.exact;
    AtomicFile f;
    ASSERT_TRUE(f.Open(dest, options));
    EXPECT_EQ(Mode(f.TempPath()), c.want);
    ASSERT_TRUE(f.Write("secret"));
    ASSERT_TRUE(f.Commit());
    ::umask(022);
    EXPECT_EQ(Mode(dest), c.want);
    EXPECT_EQ(Read(dest), "secret");
  }
}

TEST_F(AtomicFileTest, OneShotWriteReplacesWithTheGivenMode) {
  const std::string dest = Path("manifest.json");
  Put(dest, "old");
  ASSERT_EQ(::chmod(dest.c_str(), 0600), 0);
  ASSERT_TRUE(WriteFileAtomic(dest, "{}", 0644));
  EXPECT_EQ(Read(dest), "{}");
  EXPECT_EQ(Mode(dest), 0644u);
  EXPECT_EQ(List(), std::vector<std::string>{"manifest.json"});
}

TEST_F(AtomicFileTest, FailuresNameTheDestinationAndLeaveItAsItWas) {
  ASSERT_TRUE(stdfs::create_directory(Path("isdir")));
  Put(Path("isdir/keep"), "k");
  Put(Path("file"), "f");
  struct Case {
    std::string dest;
    Wording wording;
    bool makeParents;
    std::string error;
  };
  const Case cases[] = {
      {Path("isdir"), Wording::kLower, false, "rename " + Path("isdir") + ": is a directory"},
      {Path("isdir"), Wording::kAsIs, false, "rename " + Path("isdir") + ": Is a directory"},
      {Path("isdir/"), Wording::kLower, false, "open " + Path("isdir/") + ": is a directory"},
      {Path("."), Wording::kLower, false, "open " + Path(".") + ": is a directory"},
      {Path("missing/x"), Wording::kLower, false,
       "open " + Path("missing/x") + ": no such file or directory"},
      {Path("file/below"), Wording::kLower, true, "mkdir " + Path("file") + ": not a directory"},
      {Path("file/below"), Wording::kAsIs, false,
       "open " + Path("file/below") + ": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    AtomicFileOptions options;
    options.wording = c.wording;
    options.makeParents = c.makeParents;
    auto st = WriteFileAtomic(c.dest, "content", options);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, c.error);
  }
  EXPECT_EQ(List(), (std::vector<std::string>{"file", "isdir"}));
  EXPECT_EQ(Read(Path("file")), "f");
  EXPECT_EQ(Read(Path("isdir/keep")), "k");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(Path("isdir")), stdfs::directory_iterator()),
            1);
}

TEST_F(AtomicFileTest, MakeParentsCreatesTheMissingDirectories) {
  AtomicFileOptions options;
  options.makeParents = true;
  ASSERT_TRUE(WriteFileAtomic(Path("a/b/c.txt"), "c", options));
  EXPECT_EQ(Read(Path("a/b/c.txt")), "c");
  EXPECT_EQ(Mode(Path("a/b")), 0755u);
}

// A signal that ends the run in the middle of a write takes the temporary
// file with it; the destination keeps its old content. Run in a child, which
// ends by that signal.
TEST_F(AtomicFileTest, SignalEndingTheRunRemovesTheTemporaryFile) {
  const std::string dest = Path("config.json");
  Put(dest, "old");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(sig, SIG_DFL);  // the test runner may have it ignored
      AtomicFile f;
      if (!f.Open(dest) || !f.Write("half") || !stdfs::exists(f.TempPath())) ::_exit(2);
      ::raise(sig);
      ::_exit(3);  // reached only if the signal did not end the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(List(), std::vector<std::string>{"config.json"});
    EXPECT_EQ(Read(dest), "old");
  }
}

// A new file written without a name: nothing shows in the directory until
// Commit links it in, and nothing is left by a Discard or even SIGKILL; a
// file that appears under its name meanwhile is replaced; it can be read
// under a partial name before Commit. An existing destination goes the
// named way.
TEST_F(AtomicFileTest, ANewFileHasNoNameUntilItsCommit) {
  AtomicFileOptions unnamed;
  unnamed.unnamedWhenNew = true;
  {
    AtomicFile f;
    ASSERT_TRUE(f.Open(Path("new.dcm"), unnamed));
    ASSERT_TRUE(f.Write("body"));
    EXPECT_TRUE(f.TempPath().empty());
    EXPECT_TRUE(List().empty());
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(Read(Path("new.dcm")), "body");
    EXPECT_EQ(Mode(Path("new.dcm")), 0644u);
  }
  {
    AtomicFile f;
    ASSERT_TRUE(f.Open(Path("dropped.dcm"), unnamed));
    ASSERT_TRUE(f.Write("body"));
  }
  {
    AtomicFile f;
    ASSERT_TRUE(f.Open(Path("raced.dcm"), unnamed));
    ASSERT_TRUE(f.Write("mine"));
    Put(Path("raced.dcm"), "theirs");
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(Read(Path("raced.dcm")), "mine");
  }
  {
    AtomicFile f;
    ASSERT_TRUE(f.Open(Path("checked.dcm"), unnamed));
    ASSERT_TRUE(f.Write("read me"));
    auto readable = f.ContentPath();
    ASSERT_TRUE(readable);
    const std::string name = stdfs::path(*readable).filename();
    EXPECT_TRUE(name.starts_with(".checked.dcm.kelbar-") && name.ends_with(".part")) << name;
    EXPECT_EQ(Read(*readable), "read me");
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(Read(Path("checked.dcm")), "read me");
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AtomicFile f;
    if (!f.Open(Path("killed.dcm"), unnamed) || !f.Write("half")) ::_exit(2);
    ::raise(SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(List(), (std::vector<std::string>{"checked.dcm", "new.dcm", "raced.dcm"}));
  AtomicFile again;
  ASSERT_TRUE(again.Open(Path("new.dcm"), unnamed));
  EXPECT_FALSE(again.TempPath().empty());
}

// An existing file whose directory takes no new files is staged elsewhere
// (owner-only) and copied over on Commit; without a Commit it keeps its old
// bytes. Run in a child that cannot write where the modes forbid it (a root
// test runner drops to nobody).
TEST_F(AtomicFileTest, FileInALockedDirectoryIsStagedElsewhere) {
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_TRUE(stdfs::create_directory(Path("locked")));
  ASSERT_TRUE(stdfs::create_directory(Path("stage")));
  ASSERT_EQ(::chmod(Path("stage").c_str(), 0777), 0);
  const std::string dest = Path("locked/data.json");
  Put(dest, "the old content, longer");
  ASSERT_EQ(::chmod(dest.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0555), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    AtomicFileOptions options;
    options.stagingDir = Path("stage");
    AtomicFile dropped;
    if (!dropped.Open(dest, options) || !dropped.Write("half")) ::_exit(2);
    // Without a name while it is written, then readable under a hidden
    // partial one, owner-only.
    if (!dropped.TempPath().empty() || !stdfs::is_empty(Path("stage"))) ::_exit(3);
    auto readable = dropped.ContentPath();
    if (!readable || !readable->starts_with(Path("stage/.data.json.kelbar-"))) ::_exit(4);
    if (Mode(*readable) != 0600 || Read(*readable) != "half") ::_exit(4);
    if (Read(dest) != "the old content, longer") ::_exit(5);
    dropped.Discard();
    if (Read(dest) != "the old content, longer") ::_exit(6);
    ::_exit(WriteFileAtomic(dest, "new", options) ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0755), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Read(dest), "new");
  EXPECT_EQ(Mode(dest), 0666u);
  EXPECT_TRUE(stdfs::is_empty(Path("stage")));
  EXPECT_EQ(std::distance(stdfs::directory_iterator(Path("locked")), stdfs::directory_iterator()),
            1);
}

TEST(FsTextTest, ReasonWordingAndReads) {
  struct Case {
    int err;
    Wording wording;
    const char* want;
  };
  const Case cases[] = {
      {ENOENT, Wording::kLower, "no such file or directory"},
      {ENOENT, Wording::kAsIs, "No such file or directory"},
      {EACCES, Wording::kLower, "permission denied"},
      {EISDIR, Wording::kAsIs, "Is a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrnoText(c.err, c.wording), c.want);
  EXPECT_EQ(SysError("open", "/x/y", ENOTDIR), "open /x/y: not a directory");

  auto missing = ReadFileIfExists("/nonexistent-kelbar-dir/f");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  auto notDir = ReadFileIfExists("/etc/passwd/x", Wording::kAsIs);
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().message, "open /etc/passwd/x: Not a directory");
  auto plain = ReadFile("/nonexistent-kelbar-dir/f");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "open /nonexistent-kelbar-dir/f: no such file or directory");
}

// Only a regular file is replaced by a rename: a symbolic link keeps
// pointing at its target, which gets the new content; a FIFO and a device
// are written through and stay what they are.
TEST_F(AtomicFileTest, DestinationsThatAreNotRegularFilesAreWrittenThrough) {
  Put(Path("target"), "old");
  ASSERT_EQ(::symlink("target", Path("link").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(Path("link"), "via link", 0644));
  EXPECT_TRUE(stdfs::is_symlink(Path("link")));
  EXPECT_EQ(Read(Path("target")), "via link");
  EXPECT_EQ(List(), (std::vector<std::string>{"link", "target"}));

  // A dangling link names the file it creates.
  ASSERT_EQ(::symlink("created", Path("dangling").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(Path("dangling"), "new", 0644));
  EXPECT_TRUE(stdfs::is_symlink(Path("dangling")));
  EXPECT_EQ(Read(Path("created")), "new");

  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = Read(Path("fifo")); });
  auto written = WriteFileAtomic(Path("fifo"), "through the pipe", 0644);
  reader.join();
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(got, "through the pipe");
  EXPECT_TRUE(stdfs::is_fifo(Path("fifo")));

  ASSERT_TRUE(WriteFileAtomic("/dev/null", "discarded", 0644));
  EXPECT_TRUE(stdfs::is_character_file("/dev/null"));
}

// An in-place write into a regular file (through a link into /proc, as
// /dev/stdout is) ends with exactly the new content.
TEST_F(AtomicFileTest, InPlaceWritesCutTheFileToWhatWasWritten) {
  Put(Path("out"), "a much longer old content");
  UniqueFd fd(::open(Path("out").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  ASSERT_EQ(::symlink(proc.c_str(), Path("stdout-like").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(Path("stdout-like"), "short", 0644));
  EXPECT_EQ(Read(Path("out")), "short");
  EXPECT_TRUE(stdfs::is_symlink(Path("stdout-like")));
}

}  // namespace
}  // namespace kelbar::fs

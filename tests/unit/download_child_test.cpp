// Downloads in a child process, for what the test process must not do
// itself: end by a signal, hit a file-size limit, or lack the right to
// write into a directory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client/download.h"
#include "download_fixture.h"
#include "util/unique_fd.h"

namespace kelbar::client::download_child_test {
namespace {

using namespace download_fixture;

// Waits until a file whose name ends in suffix is created in the watched
// directory; false if none comes within a minute (a hung build).
bool AwaitCreation(int watch, const std::string& suffix) {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    pollfd p = {watch, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return false;
    ssize_t n = ::read(watch, buf, sizeof buf);
    if (n <= 0) return false;
    for (char* at = buf; at < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(at);
      if (ev->len > 0 && std::string(ev->name).ends_with(suffix)) return true;
      at += sizeof(inotify_event) + ev->len;
    }
  }
}

// A download stopped by Ctrl-C (or a termination signal) in the middle of the
// body: the process ends by that signal and its temporary file is gone.
TEST(DownloadToFileTest, SignalMidBodyRemovesTheTemporaryFile) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    WriteAll(dir / "slide.svs", "previous");
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(lfd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/slide.svs";

    // Creations in dir are events to wait for; the bound of the wait only
    // keeps a broken build from hanging the suite.
    UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), dir.Path().c_str(), IN_CREATE), 0);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(sig, SIG_DFL);  // the test runner may have it ignored
      config::Config cfg;
      MapEnv env;
      Client c(cfg, env);
      (void)DownloadToFile(c, url, dir / "slide.svs");
      ::_exit(3);  // reached only if the signal did not end the process
    }
    int conn = ::accept(lfd, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    char req[4096];
    (void)::read(conn, req, sizeof req);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + std::string(65536, 'x');
    ASSERT_EQ(::write(conn, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The signal comes once the temporary file exists: from that moment on
    // its clean-up must hold.
    EXPECT_TRUE(AwaitCreation(watch.get(), ".part"));
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(conn);
    ::close(lfd);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(List(dir.Path()), std::vector<std::string>{"slide.svs"});
    EXPECT_EQ(ReadAll(dir / "slide.svs"), "previous");
  }
}

// A write that fails (here: beyond the file-size limit, as on a full disk)
// ends the download with that error; the old file stays, no temporary file.
TEST(DownloadToFileTest, FailedWriteKeepsTheOldFile) {
  StubServer server;
  server.On("GET", "/api/v1/webconsole/downloadcenter/download/big.bin",
            Bytes(std::string(3 * 1024 * 1024, 'x')));
  ScratchDir dir;
  WriteAll(dir / "big.bin", "previous");
  const std::string url = server.Url();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
    struct rlimit limit = {1024 * 1024 + 100, 1024 * 1024 + 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    config::Config cfg;
    cfg.host = url;
    MapEnv env;
    Client c(cfg, env);
    auto n = DownloadToFile(c, "big.bin", dir / "big.bin");
    bool ok =
        !n.has_value() && n.error().message == "write " + (dir / "big.bin") + ": file too large";
    if (!ok) std::fprintf(stderr, "got: %s\n", n ? "success" : n.error().message.c_str());
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadAll(dir / "big.bin"), "previous");
  EXPECT_EQ(List(dir.Path()), std::vector<std::string>{"big.bin"});
}

// Runs fn in a child process that cannot write where the directory modes
// forbid it (a root test runner drops to nobody); fn's result is the exit
// status.
int InChildWithoutPrivilege(const std::function<bool()>& fn) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    ::_exit(fn() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An existing file in a directory that takes no new files: the download is
// staged in the temporary directory and copied over the file only when it
// arrived whole and passed its check. Whatever fails before that leaves the
// old bytes exactly; nothing stays behind in either directory.
TEST(DownloadToFileTest, FileInALockedDirectoryIsReplacedOnlyWhenComplete) {
  StubServer server;
  StubReply cut = Bytes(std::string(300000, 'n'));
  cut.announcedLength = 1000000;
  server.On("GET", "/cut.svs", cut);
  server.On("GET", "/whole.svs", Bytes(std::string(200000, 'w')));
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "stage").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((dir / "stage").c_str(), 0777), 0);
  const std::string dest = dir / "locked/slide.svs";
  const std::string old = "previous bytes, longer than nothing";
  struct Case {
    const char* name;
    std::string path;
    bool rejected;  // the check refuses the complete body
    std::string want;
  };
  const Case cases[] = {
      {"reset mid-body", "/cut.svs", false, old},
      {"refused by its check", "/whole.svs", true, old},
      {"complete", "/whole.svs", false, std::string(200000, 'w')},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    WriteAll(dest, old);
    ASSERT_EQ(::chmod(dest.c_str(), 0666), 0);
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
    const std::string url = server.Url() + tc.path;
    int status = InChildWithoutPrivilege([&] {
      ::setenv("TMPDIR", (dir / "stage").c_str(), 1);
      config::Config cfg;
      MapEnv env;
      Client c(cfg, env);
      FetchHooks hooks;
      std::string checked;  // where the complete body lay when checked
      hooks.verify = [&](const std::string& path) -> Status {
        checked = path;
        if (tc.rejected) return Fail("bad body");
        return {};
      };
      FileFetch got = FetchFile(c, url, dest, hooks);
      bool failed = tc.want == old;
      if (got.error.has_value() != failed) {
        std::fprintf(stderr, "got: %s\n", got.error ? got.error->message.c_str() : "success");
        return false;
      }
      // A complete body was staged under a hidden partial name.
      const std::string prefix = dir / "stage/.slide.svs.kelbar-";
      return tc.path == "/cut.svs" || (checked.starts_with(prefix) && checked.ends_with(".part"));
    });
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0755), 0);
    EXPECT_EQ(status, 0);
    const std::string got = ReadAll(dest);
    // Compared whole; only the head is shown when they differ.
    EXPECT_TRUE(got == tc.want) << got.substr(0, 40) << "... (" << got.size() << " bytes)";
    EXPECT_EQ(Mode(dest), 0666u);
    EXPECT_EQ(List(dir / "locked"), std::vector<std::string>{"slide.svs"});
    EXPECT_TRUE(List(dir / "stage").empty());
  }
}

}  // namespace
}  // namespace kelbar::client::download_child_test

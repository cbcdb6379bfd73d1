// Downloads in a child process, for what the test process must not do
// itself: end by a signal, hit a file-size limit, or lack the right to
// write into a directory. The children are this test binary started again
// (support/child_part.h), never a fork of a process whose stub server has
// threads running.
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
#include <string>
#include <vector>

#include "client/download.h"
#include "download_fixture.h"
#include "support/child_part.h"
#include "support/process.h"
#include "util/unique_fd.h"

namespace kelbar::client::download_child_test {
namespace {

using namespace download_fixture;
using testing::ChildArgs;
using testing::RunChildPart;
using testing::RunResult;

// Every wait below is for an event; its bound only keeps a broken build
// from hanging the suite.
constexpr int kBoundMs = 60000;

// Waits until a file whose name ends in suffix is created in the watched
// directory; false if none comes within the bound.
bool AwaitCreation(int watch, const std::string& suffix) {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    pollfd p = {watch, POLLIN, 0};
    if (::poll(&p, 1, kBoundMs) <= 0) return false;
    ssize_t n = ::read(watch, buf, sizeof buf);
    if (n <= 0) return false;
    for (char* at = buf; at < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(at);
      if (ev->len > 0 && std::string(ev->name).ends_with(suffix)) return true;
      at += sizeof(inotify_event) + ev->len;
    }
  }
}

// Whether fd has something to read (a connection to accept) within the
// bound.
bool AwaitReadable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, kBoundMs) == 1;
}

// The child's part: downloads args["url"] to args["dest"] until the signal
// ends the process.
int DownloadUntilSignalled(const ChildArgs& args) {
  config::Config cfg;
  MapEnv env;
  Client c(cfg, env);
  (void)DownloadToFile(c, args.at("url"), args.at("dest"));
  return 3;  // reached only if the signal did not end the process
}
const bool kDownloadUntilSignalled =
    testing::RegisterChildPart("download.until-signalled", DownloadUntilSignalled);

// A download stopped by Ctrl-C (or a termination signal) in the middle of the
// body: the process ends by that signal and its temporary file is gone.
TEST(DownloadToFileTest, SignalMidBodyRemovesTheTemporaryFile) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    WriteAll(dir / "slide.svs", "previous");
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/slide.svs";

    // Creations in dir are events to wait for.
    UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), dir.Path().c_str(), IN_CREATE), 0);

    // SIGINT and SIGTERM at their defaults in the child, whatever the test
    // runner does with them.
    pid_t child = testing::StartChildPart("download.until-signalled",
                                          {{"url", url}, {"dest", dir / "slide.svs"}});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(AwaitReadable(listener.get())) << "the download never connected";
    UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(conn);
    ASSERT_TRUE(AwaitReadable(conn.get())) << "the download sent no request";
    char req[4096];
    (void)::read(conn.get(), req, sizeof req);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + std::string(65536, 'x');
    ASSERT_EQ(::write(conn.get(), head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The signal comes once the temporary file exists: from that moment on
    // its clean-up must hold.
    EXPECT_TRUE(AwaitCreation(watch.get(), ".part"));
    ::kill(child, sig);
    auto status = testing::WaitForExit(child, kBoundMs);
    ASSERT_TRUE(status.has_value()) << "the child did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << *status;
    EXPECT_EQ(List(dir.Path()), std::vector<std::string>{"slide.svs"});
    EXPECT_EQ(ReadAll(dir / "slide.svs"), "previous");
  }
}

// The child's part: the download of args["url"] (a platform path) to
// args["dest"] under a file-size limit must fail with the write error.
int DownloadOverTheSizeLimit(const ChildArgs& args) {
  ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
  struct rlimit limit = {1024 * 1024 + 100, 1024 * 1024 + 100};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  config::Config cfg;
  cfg.host = args.at("url");
  MapEnv env;
  Client c(cfg, env);
  const std::string dest = args.at("dest");
  auto n = DownloadToFile(c, "big.bin", dest);
  bool ok = !n.has_value() && n.error().message == "write " + dest + ": file too large";
  if (!ok) std::fprintf(stderr, "got: %s\n", n ? "success" : n.error().message.c_str());
  return ok ? 0 : 1;
}
const bool kDownloadOverTheSizeLimit =
    testing::RegisterChildPart("download.over-the-size-limit", DownloadOverTheSizeLimit);

// A write that fails (here: beyond the file-size limit, as on a full disk)
// ends the download with that error; the old file stays, no temporary file.
TEST(DownloadToFileTest, FailedWriteKeepsTheOldFile) {
  StubServer server;
  server.On("GET", "/api/v1/webconsole/downloadcenter/download/big.bin",
            Bytes(std::string(3 * 1024 * 1024, 'x')));
  ScratchDir dir;
  WriteAll(dir / "big.bin", "previous");
  RunResult r = RunChildPart("download.over-the-size-limit",
                             {{"url", server.Url()}, {"dest", dir / "big.bin"}}, kBoundMs);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadAll(dir / "big.bin"), "previous");
  EXPECT_EQ(List(dir.Path()), std::vector<std::string>{"big.bin"});
}

// The child's part: as a user who cannot write where the directory modes
// forbid it (a root test runner drops to nobody), FetchFile of args["url"]
// to args["dest"], staged in args["stage"]; the check refuses the body when
// args["rejected"] is "1", and the fetch must fail when args["fails"] is.
int FetchIntoALockedDirectory(const ChildArgs& args) {
  if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 90;
  ::setenv("TMPDIR", args.at("stage").c_str(), 1);
  const bool rejected = args.at("rejected") == "1";
  const bool fails = args.at("fails") == "1";
  config::Config cfg;
  MapEnv env;
  Client c(cfg, env);
  FetchHooks hooks;
  std::string checked;  // where the complete body lay when checked
  hooks.verify = [&](const std::string& path) -> Status {
    checked = path;
    if (rejected) return Fail("bad body");
    return {};
  };
  FileFetch got = FetchFile(c, args.at("url"), args.at("dest"), hooks);
  if (got.error.has_value() != fails) {
    std::fprintf(stderr, "got: %s\n", got.error ? got.error->message.c_str() : "success");
    return 1;
  }
  // A complete body was staged under a hidden partial name.
  const std::string prefix = args.at("stage") + "/.slide.svs.kelbar-";
  if (args.at("complete") == "1" && !(checked.starts_with(prefix) && checked.ends_with(".part"))) {
    std::fprintf(stderr, "checked at \"%s\"\n", checked.c_str());
    return 1;
  }
  return 0;
}
const bool kFetchIntoALockedDirectory =
    testing::RegisterChildPart("download.locked-directory", FetchIntoALockedDirectory);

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
    RunResult r = RunChildPart("download.locked-directory",
                               {{"url", server.Url() + tc.path},
                                {"dest", dest},
                                {"stage", dir / "stage"},
                                {"rejected", tc.rejected ? "1" : "0"},
                                {"fails", tc.want == old ? "1" : "0"},
                                {"complete", tc.path == "/whole.svs" ? "1" : "0"}},
                               kBoundMs);
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0755), 0);
    EXPECT_EQ(r.status, 0) << r.err;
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

// Prompts: end of input, and the terminal echo that must come back
// after a secret was read, also when the read is ended by a signal.
#include "cmd/engine/prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <sstream>
#include <string>
#include <thread>

namespace kelbar::cmd {
namespace {

struct StreamIO {
  std::ostringstream out, err;
  std::istringstream in;
  IO io{out, err, in};
  MapEnv env;
  Context ctx{io, env};
  explicit StreamIO(std::string input) : in(std::move(input)) {}
};

TEST(PromptTest, LinesFromAStream) {
  StreamIO s(" first \nsecond\r\nlast");
  EXPECT_EQ(PromptLine(s.ctx, "a: "), "first");
  EXPECT_EQ(PromptSecret(s.ctx, "b: "), "second");
  EXPECT_EQ(PromptLine(s.ctx, "c: "), "last");
  EXPECT_EQ(PromptLine(s.ctx, "d: "), "");  // end of input
  EXPECT_EQ(s.out.str(), "a: b: c: d: ");
  EXPECT_EQ(s.err.str(), "");
}

// A pseudo-terminal whose slave side stands in for standard input.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  bool Echo() const {
    struct termios t;
    return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  // Waits until the echo is off (the reader is ready); false on time-out.
  bool WaitEchoOff() const {
    for (int i = 0; i < 6000; ++i) {
      if (!Echo()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // What the terminal sent back to its master side so far.
  std::string Drain() const {
    std::string got;
    int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    char buf[256];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) got.append(buf, n);
    ::fcntl(master, F_SETFL, flags);
    return got;
  }
};

TEST(PromptTest, SecretIsNotEchoedAndEchoComesBack) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  ASSERT_TRUE(pty.Echo());
  __gnu_cxx::stdio_filebuf<char> buf(::dup(pty.slave), std::ios::in);
  std::istream in(&buf);
  std::ostringstream out, err;
  IO io{out, err, in, pty.slave, true};
  MapEnv env;
  Context ctx(io, env);

  std::string got;
  std::thread reader([&] { got = PromptSecret(ctx, "请输入密码: "); });
  ASSERT_TRUE(pty.WaitEchoOff());
  const std::string typed = "hunter2\n";
  ASSERT_EQ(::write(pty.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  reader.join();

  EXPECT_EQ(got, "hunter2");
  EXPECT_TRUE(pty.Echo());
  EXPECT_EQ(pty.Drain().find("hunter2"), std::string::npos);
  // The unechoed Enter is replaced by a line feed after the prompt.
  EXPECT_EQ(out.str(), "请输入密码: \n");
}

TEST(PromptTest, EchoIsRestoredWhenInterrupted) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(sig, SIG_DFL);  // the test runner may have it ignored
      __gnu_cxx::stdio_filebuf<char> buf(::dup(pty.slave), std::ios::in);
      std::istream in(&buf);
      std::ostringstream out, err;
      IO io{out, err, in, pty.slave, true};
      MapEnv env;
      Context ctx(io, env);
      PromptSecret(ctx, "请输入 API Key: ");
      ::_exit(3);  // reached only if the signal did not end the process
    }
    ASSERT_TRUE(pty.WaitEchoOff());
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_TRUE(pty.Echo());
  }
}

TEST(PromptTest, NoTerminalMeansNoEchoChange) {
  StreamIO s("secret\n");
  s.io.inTerminal = false;
  s.io.inFd = -1;
  EXPECT_EQ(PromptSecret(s.ctx, "p: "), "secret");
  EXPECT_EQ(s.out.str(), "p: ");
}

}  // namespace
}  // namespace kelbar::cmd

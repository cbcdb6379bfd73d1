// Clean-up on a signal: the registered steps run, the previous disposition
// comes back and the signal is raised again. Each case runs in a forked
// child (the dispositions are process-wide); the steps write one letter each
// into a pipe, so the parent sees which ran and in what order.
#include "util/signal_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelbar {
namespace {

int g_out = -1;  // the pipe's write end in the child

void Say(char c) {
  ssize_t n = ::write(g_out, &c, 1);
  (void)n;
}
void StepA(void*) noexcept { Say('A'); }
void StepB(void*) noexcept { Say('B'); }
// The argument is the letter: shows that arg reaches the step.
void StepArg(void* arg) noexcept { Say(*static_cast<const char*>(arg)); }
extern "C" void PreviousHandler(int) { Say('P'); }

enum class Before { kDefault, kIgnore, kHandler };

struct Case {
  const char* name;
  Before before;           // the disposition of the raised signal beforehand
  std::vector<int> aSigs;  // signals of registration A
  std::vector<int> bSigs;  // signals of registration B (the one with an argument)
  bool dropBBeforeRaise;   // B unregistered before the signal
  int raised;
  std::string letters;  // written into the pipe, in order
  bool killed;          // the child ends by the raised signal
};

// Runs body in a forked child whose Say() writes into a pipe; returns the
// letters written and how the child ended.
void InChild(const std::function<void()>& body, std::string& letters, int& status) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    g_out = fds[1];
    body();
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[64];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) letters.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

// Runs one case in a child; returns the letters and how the child ended.
void RunCase(const Case& c, std::string& letters, int& status) {
  InChild(
      [&] {
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = c.before == Before::kDefault  ? SIG_DFL
                        : c.before == Before::kIgnore ? SIG_IGN
                                                      : PreviousHandler;
        ::sigaction(c.raised, &sa, nullptr);
        static const char kLetter = 'b';
        SignalCleanup a(c.aSigs, StepA, nullptr);
        std::optional<SignalCleanup> b;
        b.emplace(c.bSigs, StepArg, const_cast<char*>(&kLetter));
        if (c.dropBBeforeRaise) b.reset();
        ::raise(c.raised);
        Say('.');  // still running after the signal
      },
      letters, status);
}

TEST(SignalCleanupTest, StepsRunThenThePreviousDispositionTakesTheSignal) {
  const Case cases[] = {
      {"default: steps, then the process ends by the signal",
       Before::kDefault,
       {SIGTERM},
       {SIGTERM, SIGINT},
       false,
       SIGTERM,
       "Ab",
       true},
      {"previous handler runs after the steps, the run goes on",
       Before::kHandler,
       {SIGINT},
       {SIGINT},
       false,
       SIGINT,
       "AbP.",
       false},
      {"an ignored signal stays ignored, no step runs",
       Before::kIgnore,
       {SIGHUP},
       {SIGHUP},
       false,
       SIGHUP,
       ".",
       false},
      {"only the registrations of that signal run",
       Before::kDefault,
       {SIGINT},
       {SIGQUIT},
       false,
       SIGQUIT,
       "b",
       true},
      {"an unregistered step no longer runs",
       Before::kDefault,
       {SIGTERM},
       {SIGTERM},
       true,
       SIGTERM,
       "A",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string letters;
    int status = 0;
    RunCase(c, letters, status);
    EXPECT_EQ(letters, c.letters);
    if (c.killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.raised) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
}

// Once every registration is gone, the signal meets exactly the disposition
// it had before: here a handler, which runs alone.
TEST(SignalCleanupTest, UnregisteringRestoresThePreviousHandler) {
  std::string letters;
  int status = 0;
  InChild(
      [] {
        ::signal(SIGINT, PreviousHandler);
        {
          const int sigs[] = {SIGINT, SIGTERM};
          SignalCleanup a(sigs, StepA, nullptr);
          SignalCleanup b(sigs, StepB, nullptr);
        }
        ::raise(SIGINT);
      },
      letters, status);
  EXPECT_EQ(letters, "P");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace kelbar

// Clean-up on a signal: the registered steps run, the previous disposition
// comes back and the signal is raised again. Each case runs in a forked
// child (the dispositions are process-wide); the steps write one letter each
// into a pipe, so the parent sees which ran and in what order.
#include "util/signal_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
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

// A SignalHold keeps back the signals that would end the process until it
// ends; then they take their usual course, clean-ups first.
TEST(SignalHoldTest, HeldSignalsTakeEffectWhenTheLastHoldEnds) {
  struct HoldCase {
    const char* name;
    std::function<void()> body;  // in the child; Say('.') follows it
    std::string letters;
    int killedBy;  // 0: the child goes on to its end
  };
  const HoldCase cases[] = {
      {"raised during the hold: after it, the steps, then the end by the signal",
       [] {
         const int sigs[] = {SIGTERM};
         SignalCleanup a(sigs, StepA, nullptr);
         {
           SignalHold hold;
           ::raise(SIGTERM);
           Say('h');
         }
       },
       "hA", SIGTERM},
      {"sent by another thread to the process",
       [] {
         SignalHold hold;
         std::thread([] { ::kill(::getpid(), SIGINT); }).join();
         Say('h');
       },
       "h", SIGINT},
      {"nested holds: only the end of the last one lets it through",
       [] {
         SignalHold outer;
         {
           SignalHold inner;
           ::raise(SIGHUP);
         }
         Say('i');
       },
       "i", SIGHUP},
      {"every kind kept back, Ctrl-\\ too",
       [] {
         const rlimit noCore = {0, 0};
         ::setrlimit(RLIMIT_CORE, &noCore);
         SignalHold hold;
         ::raise(SIGQUIT);
         ::raise(SIGUSR1);
         Say('h');
       },
       "h", SIGQUIT},
      {"an ignored signal stays ignored",
       [] {
         ::signal(SIGUSR2, SIG_IGN);
         {
           SignalHold hold;
           ::raise(SIGUSR2);
           Say('h');
         }
       },
       "h.", 0},
      {"a signal the thread blocks stays pending for it, as without a hold",
       [] {
         sigset_t term;
         sigemptyset(&term);
         sigaddset(&term, SIGTERM);
         ::sigprocmask(SIG_BLOCK, &term, nullptr);
         {
           SignalHold hold;
           ::raise(SIGTERM);
           Say('h');
         }
         timespec zero{0, 0};
         if (::sigtimedwait(&term, nullptr, &zero) == SIGTERM) Say('t');
       },
       "ht.", 0},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string letters;
    int status = 0;
    InChild(
        [&] {
          for (int sig : kHeldSignals) ::signal(sig, SIG_DFL);
          c.body();
          Say('.');
        },
        letters, status);
    EXPECT_EQ(letters, c.letters);
    if (c.killedBy != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.killedBy) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
}

}  // namespace
}  // namespace kelbar

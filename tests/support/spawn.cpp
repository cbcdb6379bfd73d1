/*
 * Starts a program that a test will signal or stop while it runs, and waits for its end.
 * SpawnWithStderr prepares files and vectors before fork, then resets the child's signals, streams
 * and user before exec; the pid it returns goes to AwaitExit, which reaps the child.
 */
#include "support/spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "util/unique_fd.h"

namespace kelbar::testing {

pid_t SpawnWithStderr(const ProcessSpec& spec, const std::string& errPath, uid_t uid, gid_t gid) {
  ExecVectors vectors(spec);
  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  // Opened before any user switch, with the test's own rights: the child writes through the
  // descriptor even where its new user could not open the path.
  UniqueFd err(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!devnull || !err) return -1;
  const bool switchUser = uid != ::getuid() || gid != ::getgid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec. A process group of its own:
    // a stopped child in the test's group would get SIGHUP from the kernel
    // should that group be orphaned (its parent shell gone).
    ::setpgid(0, 0);
    // Exec resets caught signals but keeps ignored ones, so each is set back to default. SIGKILL
    // and SIGSTOP cannot be changed.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
    const rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (::dup2(devnull.get(), 0) < 0 || ::dup2(devnull.get(), 1) < 0 || ::dup2(err.get(), 2) < 0) {
      ::_exit(126);
    }
    // The order matters: setuid comes last because it gives up the privilege the two group calls
    // need.
    if (switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(125);
    }
    if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) ::_exit(126);
    ::execve(vectors.argv()[0], vectors.argv(), vectors.envp());
    ::_exit(127);
  }
  return pid;
}

pid_t SpawnWithStderr(const ProcessSpec& spec, const std::string& errPath) {
  return SpawnWithStderr(spec, errPath, ::getuid(), ::getgid());
}

// A pidfd becomes readable when the process ends, not when it is stopped, so a stopped child runs
// into the time-out.
bool AwaitExit(pid_t pid, int timeoutMs, int& status) {
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  pollfd p = {pidfd.get(), POLLIN, 0};
  bool ended = pidfd && ::poll(&p, 1, timeoutMs) == 1;
  if (!ended) ::kill(pid, SIGKILL);
  // Reaps in both cases, so status is filled even when the result is false.
  return ::waitpid(pid, &status, 0) == pid && ended;
}

}  // namespace kelbar::testing

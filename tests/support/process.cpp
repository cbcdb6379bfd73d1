/*
 * Starts programs as child processes and waits for them with a time limit. RunProcess does it all
 * in one call: it pumps the three standard streams in a poll loop, then reaps the child. The
 * detached path is split: SpawnDetached returns a pid, WaitForExit reaps it, and ExitStatus turns
 * the raw wait status into a number. SignalOnEvent joins a pid and an event that may come from
 * different threads, under one mutex. What a child needs for exec is allocated before fork, since
 * only async-signal-safe calls are allowed between fork and exec.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace kelbar::testing {

namespace {

// Owns both ends of a pipe. An end set to -1 is closed, so closing twice is harmless, and
// RunProcess reads the same -1 as "this stream is finished".
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    // Close-on-exec keeps the raw ends out of the started program. If it inherited the write end
    // of its own stdin, it would never see end of file there.
    if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (fd[0] >= 0) close(fd[0]);
    fd[0] = -1;
  }
  void CloseWrite() {
    if (fd[1] >= 0) close(fd[1]);
    fd[1] = -1;
  }
};

void IgnoreSigpipeOnce() {
  // A child that exits before reading all of its stdin must not kill the
  // test binary with SIGPIPE; write() reports EPIPE instead.
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Puts fd on target for the child; when the pipe already landed there (the
// parent ran with that descriptor closed) only its close-on-exec flag goes.
bool MoveTo(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  // The copy dup2 makes does not carry the close-on-exec flag, so it survives execve while the
  // original closes.
  return dup2(fd, target) == target;
}

// Runs in the child only. An ignored signal stays ignored across execve, so SIGPIPE has to go back
// to its default here. Status 126 means the setup failed, 127 that execve did; the parent sees
// either as an ordinary exit status.
[[noreturn]] void ExecChild(const ProcessSpec& spec, char* const* argv, char* const* envp, Pipe& in,
                            Pipe& out, Pipe& err) {
  // Only async-signal-safe calls between fork and exec.
  signal(SIGPIPE, SIG_DFL);
  if (!MoveTo(in.fd[0], 0) || !MoveTo(out.fd[1], 1) || !MoveTo(err.fd[1], 2)) _exit(126);
  if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
  execve(spec.program.c_str(), argv, envp);
  _exit(127);
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult RunProcess(const ProcessSpec& spec) {
  IgnoreSigpipeOnce();
  ExecVectors vectors(spec);

  Pipe in, out, err;
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) ExecChild(spec, vectors.argv(), vectors.envp(), in, out, err);
  // The parent drops the child's ends. While it held a write end of out or err itself, reading
  // them would never reach end of file and the loop below would run until the deadline.
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();
  // A blocking write of a large input could hang here while the child is itself blocked on a full
  // output pipe that nobody drains.
  SetNonBlocking(in.fd[1]);

  RunResult result;
  size_t written = 0;
  // With no input to send, closing at once gives the child end of file instead of a wait.
  if (spec.stdinText.empty()) in.CloseWrite();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(spec.timeoutMs);
  bool killed = false;
  char buf[65536];
  // Ends when both outputs reach end of file, not when the child exits: a grandchild that
  // inherited stdout keeps the loop going until the deadline.
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    std::vector<pollfd> fds;
    if (out.fd[0] >= 0) fds.push_back({out.fd[0], POLLIN, 0});
    if (err.fd[0] >= 0) fds.push_back({err.fd[0], POLLIN, 0});
    if (in.fd[1] >= 0) fds.push_back({in.fd[1], POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    int n = poll(fds.data(), fds.size(), static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (const auto& p : fds) {
      // Tests for any event, not just POLLIN: a closed pipe may report only POLLHUP, and read must
      // still run to return 0 and close that end.
      if (p.revents == 0) continue;
      if (p.fd == in.fd[1]) {
        ssize_t w = write(p.fd, spec.stdinText.data() + written, spec.stdinText.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // EPIPE lands here when the child has stopped reading. The rest of the input is dropped
        // and the run goes on collecting output.
        if (w < 0 && errno != EAGAIN && errno != EINTR) in.CloseWrite();
        if (written == spec.stdinText.size()) in.CloseWrite();
        continue;
      }
      ssize_t r = read(p.fd, buf, sizeof buf);
      if (r > 0) {
        (p.fd == out.fd[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        (p.fd == out.fd[0] ? out : err).CloseRead();
      }
    }
  }
  // A child may close its outputs and still be reading stdin; this end of file lets it finish.
  in.CloseWrite();
  int wstatus = 0;
  for (;;) {
    // After SIGKILL a blocking wait is enough. Otherwise the child may live on with its outputs
    // closed, so it is checked without blocking and the deadline still applies.
    pid_t w = waitpid(pid, &wstatus, killed ? 0 : WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) break;
    if (w == 0 && std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      killed = true;
    } else if (w == 0) {
      usleep(2000);  // pipes closed, process not yet gone
    }
  }
  result.status = ExitStatus(wstatus);
  if (killed) result.err += "\n[killed after " + std::to_string(spec.timeoutMs) + " ms]";
  return result;
}

// The pointers are taken only once both string vectors are complete, because a later push_back
// could move the strings and leave the pointers dangling. Each pointer list ends with the null
// that execve requires.
ExecVectors::ExecVectors(const ProcessSpec& spec) : args_{spec.program} {
  args_.insert(args_.end(), spec.args.begin(), spec.args.end());
  for (const auto& [k, v] : spec.env) env_.push_back(k + "=" + v);
  for (auto& s : args_) argv_.push_back(s.data());
  argv_.push_back(nullptr);
  for (auto& s : env_) envp_.push_back(s.data());
  envp_.push_back(nullptr);
}

pid_t SpawnDetached(const ProcessSpec& spec, const std::string& defaultCwd) {
  ExecVectors vectors(spec);
  // Built before fork because copying a string may allocate.
  const std::string cwd = spec.cwd.empty() ? defaultCwd : spec.cwd;
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The child takes SIGINT,
    // SIGTERM and SIGPIPE as a program started from a terminal would,
    // whatever this binary does with them.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull < 0 || dup2(devnull, 0) < 0 || dup2(devnull, 1) < 0 || dup2(devnull, 2) < 0) {
      _exit(126);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(vectors.argv()[0], vectors.argv(), vectors.envp());
    _exit(127);
  }
  return pid;
}

std::optional<int> WaitForExit(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // A pidfd turns readable when the child ends: a wait on an event. Where
  // the kernel has none, the child is looked at every few milliseconds.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int wstatus = 0;
  for (;;) {
    // The child is checked before the clock, so one that ended during the last wait is still
    // reported even if the time is now up.
    pid_t w = waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;  // not our child: nothing to wait for
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      if (pidfd >= 0) close(pidfd);
      return std::nullopt;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    } else {
      usleep(2000);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return wstatus;
}

// Arm and Fire may come in either order; whichever comes second finds both conditions met and
// sends the signal.
void SignalOnEvent::Arm(pid_t pid) {
  std::lock_guard lock(mu_);
  pid_ = pid;
  SendIfDue();
}

void SignalOnEvent::Fire() {
  std::lock_guard lock(mu_);
  fired_ = true;
  SendIfDue();
}

bool SignalOnEvent::Fired() const {
  std::lock_guard lock(mu_);
  return fired_;
}

void SignalOnEvent::SendIfDue() {
  // A pid of 0 or below must not reach kill: 0 would signal the test's own process group, and -1,
  // the result of a failed fork, every process it may signal.
  if (!fired_ || pid_ <= 0 || sent_) return;
  sent_ = true;
  kill(pid_, sig_);
}

// Exit code 3 gives 3, and death by SIGKILL (9) gives 128 + 9 = 137. A status that is neither,
// such as that of a stopped child, gives -1.
int ExitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

}  // namespace kelbar::testing

#include "sandbox/running_sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

namespace kelbar::testing {
namespace {

// Reads the first line of fd, waiting at most timeoutMs in all.
std::string ReadLine(int fd, int timeoutMs) {
  // The deadline is fixed once, so output arriving in small pieces cannot extend the wait. On a
  // timeout, an error or end of file, whatever was read so far is returned, possibly an empty
  // string.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

RunningSandbox::RunningSandbox(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {KELBAR_SANDBOX_BINARY, "--listen", "127.0.0.1:0", "--quiet"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of args, so args must not change from here until execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The copy made by dup2 does not inherit O_CLOEXEC, so standard output survives execv while
    // both original pipe ends close.
    dup2(out[1], STDOUT_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held the write end, a child that died early would not show as end of file,
  // and ReadLine would wait out its full limit.
  close(out[1]);
  // Generous bounds: a loaded machine may start and stop it slowly, and
  // only a sandbox that never answers should fail here.
  line_ = ReadLine(out[0], 60000);
  close(out[0]);  // the sandbox prints nothing more on standard output
  std::smatch m;
  if (!std::regex_search(line_, m, std::regex(R"(http://127\.0\.0\.1:[0-9]+)"))) {
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // stopped here.
    Stop();
    throw std::runtime_error("kelbar-sandbox did not start: \"" + line_ + "\"");
  }
  url_ = m.str(0);
}

RunningSandbox::~RunningSandbox() { Stop(); }

int RunningSandbox::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  // Polls for up to 1200 × 50 ms, about 60 seconds, before SIGKILL.
  for (int i = 0; i < 1200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Makes a second call, such as the destructor's, return -1 without signalling a process id
      // that may have been reused.
      pid_ = -1;
      // A death by signal is reported as a shell does: SIGTERM, 15, gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return 128 + SIGKILL;
}

}  // namespace kelbar::testing

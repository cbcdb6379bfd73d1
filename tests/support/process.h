// Runs one program as a child process with exactly the given environment,
// feeding stdin and collecting stdout and stderr concurrently, so that large
// outputs cannot deadlock. TempHome::Run is built on it.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/run_kelbar.h"

namespace kelbar::testing {

struct ProcessSpec {
  std::string program;                     // path of the executable
  std::vector<std::string> args;           // without argv[0]
  std::map<std::string, std::string> env;  // the whole environment
  std::string cwd;
  std::string stdinText;
  int timeoutMs = 30000;
};

// status: exit status, 128+N when killed by signal N (also on time-out).
RunResult RunProcess(const ProcessSpec& spec);

// Starts spec's program with its input and output on /dev/null and returns
// at once with the child's id (-1 when fork failed); the caller waits.
pid_t SpawnDetached(const ProcessSpec& spec, const std::string& defaultCwd);

// The argument and environment vectors of spec for execve, built before a
// fork (nothing is allocated between fork and exec).
class ExecVectors {
 public:
  explicit ExecVectors(const ProcessSpec& spec);
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

// Waits for the child pid to end, at most timeoutMs: its wait status, or
// nullopt when it was still running then (it is killed and reaped, so that
// no test leaves a process behind).
std::optional<int> WaitForExit(pid_t pid, int timeoutMs);

// Sends a signal to a child when an event comes, possibly on another thread
// and before the child's id is known (a request the child sent while fork
// was still returning in the test): once both the child and the event are
// there, the child gets the signal, once.
class SignalOnEvent {
 public:
  explicit SignalOnEvent(int sig) : sig_(sig) {}
  void Arm(pid_t pid);  // the child
  void Fire();          // the event
  bool Fired() const;

 private:
  void SendIfDue();  // with mu_ held

  const int sig_;
  mutable std::mutex mu_;
  pid_t pid_ = 0;
  bool fired_ = false;
  bool sent_ = false;
};

// The exit status of a wait status: 128+N when ended by signal N.
int ExitStatus(int waitStatus);

// What TempHome::Run starts: the kelbar binary in the home (or opts.cwd) with
// PATH, HOME, KEL_CONFIG_DIR, LANG=C.UTF-8, TERM=xterm, NO_COLOR=1 unless
// opts.color, then opts.env on top (an empty value removes the variable).
ProcessSpec KelbarProcess(const TempHome& home, const std::vector<std::string>& args,
                          const RunOptions& opts);

}  // namespace kelbar::testing

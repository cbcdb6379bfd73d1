// Clean-up that must happen even when a signal ends the run: a terminal
// whose echo was turned off, a temporary file half written. While a
// SignalCleanup is alive, its function runs when one of its signals arrives;
// the signal's previous disposition is then put back and the signal raised
// again, so the process ends (or carries on) exactly as it would have
// without us.
//
// One handler serves every registration, so two users of the same signal
// (a prompt during a download) both get their clean-up, and the disposition
// put back is the one from before the first of them.
//
// A SignalHold defers the signals that end a process from outside (Ctrl-C,
// kill, a hang-up) for a step that must not be cut in the middle, such as
// a file copied over another in place: they take effect, clean-ups and all,
// as soon as the last hold ends, whichever thread they arrived on.
#pragma once

#include <signal.h>

#include <array>
#include <span>

namespace kelbar {

// Runs inside the signal handler: async-signal-safe calls only (unlink,
// tcsetattr, write …), no allocation, no locks, no exceptions.
using SignalCleanupFn = void (*)(void* arg) noexcept;

// The signals that end an interactive run (Ctrl-C, kill, a hang-up, Ctrl-\).
inline constexpr std::array<int, 4> kTerminationSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The signals a SignalHold defers: every catchable one whose default ends
// the process and that comes from outside the step itself.
inline constexpr std::array<int, 9> kHeldSignals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,
                                                    SIGUSR2, SIGALRM, SIGXCPU, SIGPIPE};

class SignalCleanup {
 public:
  // Registers fn(arg) for the given signals; arg must stay valid and
  // unchanged while this object lives. A signal the process ignores stays
  // ignored. At most a fixed number of registrations exist at once; beyond
  // that the object guards nothing (Armed() is false).
  SignalCleanup(std::span<const int> signals, SignalCleanupFn fn, void* arg);
  ~SignalCleanup();
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;

  bool Armed() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
  unsigned long long mask_ = 0;
};

// While one lives, the held signals (kHeldSignals) that reach the process
// are kept back, on every thread; when the last one ends, each signal kept
// back is sent to the process again and takes its usual course. A signal
// the process ignores stays ignored; one blocked by a thread stays pending
// as before. SIGKILL and SIGSTOP cannot be held.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

}  // namespace kelbar

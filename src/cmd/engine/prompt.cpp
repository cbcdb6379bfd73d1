#include "cmd/engine/prompt.h"

#include <signal.h>
#include <termios.h>

#include <array>
#include <istream>
#include <optional>
#include <ostream>

#include "util/signal_cleanup.h"
#include "util/text.h"

namespace kelbar::cmd {
namespace {

std::string ReadRawLine(Context& ctx) {
  std::string line;
  if (!std::getline(ctx.io.in, line)) return std::string();  // end of input
  return line;
}

// The terminal state to put back, also from a signal handler.
struct SavedTerminal {
  int fd = -1;
  struct termios state;
};

void RestoreTerminal(void* arg) noexcept {
  auto* t = static_cast<const SavedTerminal*>(arg);
  ::tcsetattr(t->fd, TCSANOW, &t->state);
}

// Ctrl-\ too: a secret prompt must never leave the echo off.
constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Turns the echo off for its lifetime. Does nothing when fd is no terminal.
class EchoOff {
 public:
  explicit EchoOff(int fd) {
    if (::tcgetattr(fd, &saved_.state) != 0) return;
    saved_.fd = fd;
    restoreOnSignal_.emplace(kSignals, RestoreTerminal, &saved_);
    struct termios quiet = saved_.state;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    if (::tcsetattr(fd, TCSANOW, &quiet) != 0) {
      Restore();
      return;
    }
    active_ = true;
  }
  ~EchoOff() { Restore(); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  bool Active() const { return active_; }

 private:
  void Restore() {
    if (saved_.fd < 0) return;
    RestoreTerminal(&saved_);
    restoreOnSignal_.reset();
    saved_.fd = -1;
  }

  SavedTerminal saved_;  // read by the signal clean-up while it is registered
  std::optional<SignalCleanup> restoreOnSignal_;
  bool active_ = false;
};

}  // namespace

std::string PromptLine(Context& ctx, std::string_view prompt) {
  ctx.io.out << prompt << std::flush;
  return std::string(text::TrimUnicodeSpace(ReadRawLine(ctx)));
}

std::string PromptSecret(Context& ctx, std::string_view prompt) {
  ctx.io.out << prompt << std::flush;
  if (!ctx.io.inTerminal) return std::string(text::TrimUnicodeSpace(ReadRawLine(ctx)));
  std::string line;
  {
    EchoOff quiet(ctx.io.inFd);
    line = ReadRawLine(ctx);
    // The Enter the user typed was not echoed either.
    if (quiet.Active()) ctx.io.out << '\n' << std::flush;
  }
  return std::string(text::TrimUnicodeSpace(line));
}

}  // namespace kelbar::cmd

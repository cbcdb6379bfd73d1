#include "cmd/engine/prompt.h"

#include <signal.h>
#include <termios.h>

#include <array>
#include <istream>
#include <optional>
#include <ostream>

#include "util/signal_cleanup.h"

namespace kelbar::cmd {
namespace {

bool IsSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the UTF-8 sequence of a space at s[i], or 0.
size_t SpaceAt(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return IsSpace(c) ? 1 : 0;
  if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
    char32_t cp = ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    return IsSpace(cp) ? 2 : 0;
  }
  if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
    char32_t cp = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    return IsSpace(cp) ? 3 : 0;
  }
  return 0;
}

// Start of the UTF-8 sequence that ends just before end.
size_t SequenceStart(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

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

std::string TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t n = SpaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = SequenceStart(s, end);
    if (start < begin || SpaceAt(s, start) != end - start) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string PromptLine(Context& ctx, std::string_view prompt) {
  ctx.io.out << prompt << std::flush;
  return TrimSpace(ReadRawLine(ctx));
}

std::string PromptSecret(Context& ctx, std::string_view prompt) {
  ctx.io.out << prompt << std::flush;
  if (!ctx.io.inTerminal) return TrimSpace(ReadRawLine(ctx));
  std::string line;
  {
    EchoOff quiet(ctx.io.inFd);
    line = ReadRawLine(ctx);
    // The Enter the user typed was not echoed either.
    if (quiet.Active()) ctx.io.out << '\n' << std::flush;
  }
  return TrimSpace(line);
}

}  // namespace kelbar::cmd

#include "util/signal_cleanup.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace kelbar {
namespace {

// Signals 1..64 map to the bits of a 64-bit mask.
constexpr int kMaxSignal = 64;

unsigned long long Bit(int sig) { return 1ULL << (sig - 1); }

enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2 };

// Fixed storage and atomics only: the handler reads these.
struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<unsigned long long> mask{0};
  SignalCleanupFn fn = nullptr;
  void* arg = nullptr;
};
std::array<Slot, 64> g_slots;

// Per signal: the disposition to put back, written only while our handler
// is not installed for that signal.
struct sigaction g_previous[kMaxSignal + 1];
bool g_installed[kMaxSignal + 1];
int g_users[kMaxSignal + 1];
std::mutex g_mu;  // guards the three arrays above outside the handler

// Holds alive, and the held signals that arrived meanwhile.
std::atomic<int> g_holds{0};
std::atomic<unsigned long long> g_deferred{0};

constexpr unsigned long long HeldMask() {
  unsigned long long mask = 0;
  for (int sig : kHeldSignals) mask |= 1ULL << (sig - 1);
  return mask;
}

// Sends every signal kept back to the process again (async-signal-safe).
void SendDeferred() noexcept {
  const unsigned long long deferred = g_deferred.exchange(0);
  for (int sig = 1; sig <= kMaxSignal; ++sig) {
    if (deferred & Bit(sig)) ::kill(::getpid(), sig);
  }
}

extern "C" void RunCleanupsAndReraise(int sig) {
  const int savedErrno = errno;
  if ((HeldMask() & Bit(sig)) && g_holds.load() > 0) {
    g_deferred.fetch_or(Bit(sig));
    // The last hold may have ended between the look and the mark, sending
    // only what it found before this signal was marked.
    if (g_holds.load() == 0) SendDeferred();
    errno = savedErrno;
    return;
  }
  for (Slot& s : g_slots) {
    if (s.state.load(std::memory_order_acquire) != kArmed) continue;
    if ((s.mask.load(std::memory_order_relaxed) & Bit(sig)) == 0) continue;
    s.fn(s.arg);
  }
  ::sigaction(sig, &g_previous[sig], nullptr);
  // Blocked while this handler runs; delivered with the previous
  // disposition as soon as it returns.
  ::raise(sig);
  errno = savedErrno;
}

void Install(int sig, const sigset_t& block) {
  g_installed[sig] = false;
  if (::sigaction(sig, nullptr, &g_previous[sig]) != 0) return;
  if (!(g_previous[sig].sa_flags & SA_SIGINFO) && g_previous[sig].sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = RunCleanupsAndReraise;
  sa.sa_mask = block;
  sa.sa_flags = SA_RESTART;
  g_installed[sig] = ::sigaction(sig, &sa, nullptr) == 0;
}

void Uninstall(int sig) {
  if (g_installed[sig]) ::sigaction(sig, &g_previous[sig], nullptr);
  g_installed[sig] = false;
}

}  // namespace

SignalCleanup::SignalCleanup(std::span<const int> signals, SignalCleanupFn fn, void* arg) {
  unsigned long long mask = 0;
  sigset_t block;
  sigemptyset(&block);
  for (int sig : signals) {
    if (sig < 1 || sig > kMaxSignal) continue;
    mask |= Bit(sig);
    sigaddset(&block, sig);
  }
  if (mask == 0 || fn == nullptr) return;
  for (size_t i = 0; i < g_slots.size(); ++i) {
    Slot& s = g_slots[i];
    int expected = kFree;
    if (!s.state.compare_exchange_strong(expected, kFilling)) continue;
    s.fn = fn;
    s.arg = arg;
    s.mask.store(mask, std::memory_order_relaxed);
    s.state.store(kArmed, std::memory_order_release);
    std::lock_guard lock(g_mu);
    for (int sig = 1; sig <= kMaxSignal; ++sig) {
      if ((mask & Bit(sig)) && g_users[sig]++ == 0) Install(sig, block);
    }
    slot_ = static_cast<int>(i);
    mask_ = mask;
    return;
  }
}

SignalCleanup::~SignalCleanup() {
  if (slot_ < 0) return;
  g_slots[static_cast<size_t>(slot_)].state.store(kFree, std::memory_order_release);
  std::lock_guard lock(g_mu);
  for (int sig = 1; sig <= kMaxSignal; ++sig) {
    if ((mask_ & Bit(sig)) && --g_users[sig] == 0) Uninstall(sig);
  }
}

SignalHold::SignalHold() {
  g_holds.fetch_add(1);
  sigset_t block;
  sigemptyset(&block);
  for (int sig : kHeldSignals) sigaddset(&block, sig);
  std::lock_guard lock(g_mu);
  for (int sig : kHeldSignals) {
    if (g_users[sig]++ == 0) Install(sig, block);
  }
}

SignalHold::~SignalHold() {
  {
    std::lock_guard lock(g_mu);
    for (int sig : kHeldSignals) {
      if (--g_users[sig] == 0) Uninstall(sig);
    }
  }
  if (g_holds.fetch_sub(1) == 1) SendDeferred();
}

}  // namespace kelbar

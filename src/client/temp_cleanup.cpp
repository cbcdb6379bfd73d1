/*
 * Keeps a fixed table of file paths that a signal handler unlinks before the signal takes its
 * previous effect. A guard claims a slot, copies its path in and arms it; releasing frees the
 * slot. The handlers are installed with the first active guard and removed with the last, counted
 * under a mutex that the handler does not touch.
 */
#include "client/temp_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace kelbar::client {
namespace {

// A slot goes from free to filling to armed. The middle state reserves it while the path is
// copied, so the handler never reads a half-written path.
enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2 };

// Plain arrays and atomics only: the signal handler reads them.
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
std::array<Slot, 16> g_slots;

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[kSignals.size()];
bool g_installed[kSignals.size()];
std::mutex g_mu;  // guards g_users and the installation, never taken in the handler
int g_users = 0;

extern "C" void UnlinkTempFilesAndReraise(int sig) {
  for (Slot& s : g_slots) {
    // Only async-signal-safe calls are allowed in here: no locks, no allocation, no streams.
    if (s.state.load() == kArmed) ::unlink(s.path);
  }
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  ::raise(sig);  // delivered with the previous disposition once this returns
}

void Install() {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    g_installed[i] = false;
    if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0) continue;
    // For example, SIGHUP under nohup.
    if (g_previous[i].sa_handler == SIG_IGN) continue;  // stays ignored
    struct sigaction sa {};
    sa.sa_handler = UnlinkTempFilesAndReraise;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    g_installed[i] = ::sigaction(kSignals[i], &sa, nullptr) == 0;
  }
}

void Uninstall() {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (g_installed[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
}

}  // namespace

TempFileGuard::TempFileGuard(const std::string& path) {
  // The terminating null must fit too, so the longest path has PATH_MAX - 1 characters.
  if (path.size() >= PATH_MAX) return;
  for (size_t i = 0; i < g_slots.size(); ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    {
      std::lock_guard lock(g_mu);
      if (g_users++ == 0) Install();
    }
    g_slots[i].state.store(kArmed);
    slot_ = static_cast<int>(i);
    return;
  }
}

void TempFileGuard::Release() {
  // Makes a second call harmless, such as the destructor's after an explicit release.
  if (slot_ < 0) return;
  g_slots[static_cast<size_t>(slot_)].state.store(kFree);
  slot_ = -1;
  std::lock_guard lock(g_mu);
  if (--g_users == 0) Uninstall();
}

}  // namespace kelbar::client

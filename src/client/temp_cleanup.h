// Removal of temporary download files when the process is ended by a signal
// (Ctrl-C in the middle of a large download): without it a hidden partial
// file as large as the transfer so far would stay in the user's directory.
#pragma once

#include <string>

namespace kelbar::client {

// While alive, the path is unlinked if SIGINT, SIGTERM or SIGHUP ends the
// process; the signal is then re-raised with its previous disposition.
// Holds at most a fixed number of paths at once; beyond that it guards
// nothing (the file is still removed on every ordinary failure).
class TempFileGuard {
 public:
  explicit TempFileGuard(const std::string& path);
  ~TempFileGuard() { Release(); }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  // Stops guarding (the file was renamed into place or removed).
  void Release();

 private:
  int slot_ = -1;
};

}  // namespace kelbar::client

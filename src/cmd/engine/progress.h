// The live progress line of long transfers, drawn on standard error when it
// is a terminal and nowhere otherwise: files done of all, bytes, rate and
// time left for bulk transfers; bytes, rate and time left for one file.
// Redrawn at most a few times a second and cleared when the transfer ends,
// so the lines printed around it stay as they are.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "client/client.h"
#include "util/signal_cleanup.h"

namespace kelbar::cmd {

// "512 B", "3.4 KiB", "12.0 MiB", "1.5 GiB" (powers of 1024, named so).
std::string HumanBytes(std::int64_t n);
// "0:07", "12:34", "1:02:03".
std::string ClockText(std::chrono::seconds d);

class ProgressLine final : public client::TransferMeter {
 public:
  using SteadyClock = std::chrono::steady_clock;
  // Whatever width the terminal of standard error has at each draw.
  static constexpr int kTerminalWidth = -1;
  // Draws only when enabled, never wider than columns - 1 (no limit when
  // columns is 0). While enabled, Ctrl-C or SIGTERM erase a drawn line.
  ProgressLine(std::ostream& err, bool enabled, int columns = kTerminalWidth);
  ~ProgressLine() override { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // "文件 12/2000 · 3.4 MiB · 1.2 MiB/s · 剩余 0:12"
  void Files(size_t done, size_t total, std::int64_t bytes);
  // "12.0 MiB / 40.0 MiB · 1.2 MiB/s · 剩余 0:23"; without a total, no time left.
  bool Update(std::int64_t received, std::int64_t total) override;
  // Removes the line, if one was drawn, and starts the timing afresh.
  void Done() override { Clear(); }
  void Clear();

  // The texts, for a given elapsed time (tests).
  static std::string FilesText(size_t done, size_t total, std::int64_t bytes,
                               std::chrono::milliseconds elapsed);
  static std::string BytesText(std::int64_t received, std::int64_t total,
                               std::chrono::milliseconds elapsed);
  // The text cut to fit columns (all of it when columns is 0).
  static std::string Fit(const std::string& text, int columns);

 private:
  bool Due();
  void Draw(const std::string& text);

  std::ostream& err_;
  static void EraseOnSignal(void* self) noexcept;

  bool enabled_;
  int columns_;
  bool drawn_ = false;
  volatile std::sig_atomic_t drawnForSignal_ = 0;
  std::optional<SignalCleanup> eraseOnSignal_;
  SteadyClock::time_point start_;
  SteadyClock::time_point last_;
  bool started_ = false;
};

}  // namespace kelbar::cmd

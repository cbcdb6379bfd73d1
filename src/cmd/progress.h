// The live progress line of long transfers, drawn on standard error when it
// is a terminal and nowhere otherwise: files done of all, bytes, rate and
// time left for bulk transfers; bytes, rate and time left for one file.
// Redrawn at most a few times a second and cleared when the transfer ends,
// so the lines printed around it stay as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "client/client.h"

namespace kelbar::cmd {

// "512 B", "3.4 KB", "12.0 MB", "1.5 GB" (powers of 1024).
std::string HumanBytes(std::int64_t n);
// "0:07", "12:34", "1:02:03".
std::string ClockText(std::chrono::seconds d);

class ProgressLine final : public client::TransferMeter {
 public:
  using SteadyClock = std::chrono::steady_clock;
  // Draws only when enabled.
  ProgressLine(std::ostream& err, bool enabled);
  ~ProgressLine() override { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // "文件 12/2000 · 3.4 MB · 1.2 MB/s · 剩余 0:12"
  void Files(size_t done, size_t total, std::int64_t bytes);
  // "12.0 MB / 40.0 MB · 1.2 MB/s · 剩余 0:23"; without a total, no time left.
  bool Update(std::int64_t received, std::int64_t total) override;
  // Removes the line, if one was drawn, and starts the timing afresh.
  void Done() override { Clear(); }
  void Clear();

  // The texts, for a given elapsed time (tests).
  static std::string FilesText(size_t done, size_t total, std::int64_t bytes,
                               std::chrono::milliseconds elapsed);
  static std::string BytesText(std::int64_t received, std::int64_t total,
                               std::chrono::milliseconds elapsed);

 private:
  bool Due();
  void Draw(const std::string& text);

  std::ostream& err_;
  bool enabled_;
  bool drawn_ = false;
  SteadyClock::time_point start_;
  SteadyClock::time_point last_;
  bool started_ = false;
};

}  // namespace kelbar::cmd

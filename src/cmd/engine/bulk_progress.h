// Progress of a bulk run for batch logs (--progress log|json): one line to
// standard error every interval while files are fetched, and a last line
// with the totals and the elapsed time when the run ends, completes or is
// interrupted. Time comes from the run's clock, so tests never wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/result.h"

namespace kelbar::cmd {

enum class ProgressMode { kAuto, kTty, kLog, kJson, kNone };

// "auto", "tty", "log", "json", "none"; the error is the error line's text.
Result<ProgressMode> ParseProgressMode(std::string_view text);

struct ProgressCounts {
  size_t done = 0;   // files finished
  size_t total = 0;  // files known so far
  std::int64_t bytes = 0;
};

struct ProgressTotals {
  int ok = 0;
  int skipped = 0;
  int failed = 0;
  std::int64_t bytes = 0;
};

class ProgressLog {
 public:
  // shard: "I/N", or empty.
  ProgressLog(std::ostream& err, ProgressMode mode, std::chrono::seconds interval, Clock& clock,
              std::string shard);

  // A line when interval has passed since the last one (or the start).
  void Tick(const ProgressCounts& now);
  // The last line, once: "end" for a run that ended, "interrupted" otherwise.
  void End(const ProgressTotals& totals, bool interrupted);

  // The texts, for a given elapsed time (tests).
  std::string LineText(const ProgressCounts& now, std::chrono::milliseconds elapsed) const;
  std::string EndText(const ProgressTotals& totals, bool interrupted,
                      std::chrono::milliseconds elapsed) const;

 private:
  std::chrono::milliseconds Elapsed();

  std::ostream& err_;
  ProgressMode mode_;
  std::chrono::seconds interval_;
  Clock& clock_;
  std::string shard_;
  Clock::TimePoint start_;
  Clock::TimePoint last_;
  bool ended_ = false;
};

}  // namespace kelbar::cmd

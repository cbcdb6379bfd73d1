// The bulk-transfer flags of commands that fetch many files (--concurrency,
// --resume, --verify, --retries) and what they change around a bulk run:
// the per-file failure lines, the progress line, Ctrl-C, the summary.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/bulk.h"
#include "cmd/clock.h"
#include "cmd/context.h"
#include "cmd/progress.h"

namespace kelbar::cmd {

struct BulkFlags {
  bulk::Options options;
  const cli::Command* command = nullptr;
  // A command that is a bulk transfer by nature behaves as if a flag was
  // always given.
  bool always = false;
  // Whether any of the flags was given: only then does anything differ
  // from a plain sequential run.
  bool Given() const;
};

// Registers the four flags on c, with defaults that change nothing.
void AddBulkFlags(cli::Command& c, BulkFlags& flags);

// One command's bulk transfers. With the flags given, Ctrl-C and SIGTERM
// stop every transfer (no temporary file stays) and end the run with status
// 130; without them, signals act as in any other download.
class BulkRun {
 public:
  BulkRun(Context& ctx, const BulkFlags& flags);
  BulkRun(const BulkRun&) = delete;
  BulkRun& operator=(const BulkRun&) = delete;

  // Fetches items; failures named relative to base get a line of their own
  // when the flags were given.
  bulk::Totals Fetch(const std::vector<bulk::Item>& items, const std::string& base) const;
  // Removes the progress line before the summary.
  void Finish() const { progress_->Clear(); }

 private:
  Context& ctx_;
  const BulkFlags& flags_;
  std::optional<SystemClock> ownClock_;
  Clock* clock_ = nullptr;
  std::unique_ptr<ProgressLine> progress_;
};

// "成功 %d / 总计 %d / 失败 %d", then " / 跳过 %d" with --resume and
// " / 重试 %d" with --retries above 0.
std::string BulkTally(const BulkFlags& flags, int ok, int total, int failed, int skipped,
                      int retries);

}  // namespace kelbar::cmd

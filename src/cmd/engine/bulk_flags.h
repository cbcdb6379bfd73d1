// The bulk-transfer flags of commands that fetch many files (--concurrency,
// --resume, --verify, --retries) and what they change around a bulk run:
// the per-file failure lines, the progress line, Ctrl-C, the summary.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cli/command.h"
#include "cmd/engine/bulk_progress.h"
#include "cmd/engine/context.h"
#include "cmd/engine/progress.h"
#include "transfer/bulk.h"
#include "transfer/stop.h"
#include "util/clock.h"

namespace kelbar::cmd {

// The bulk download engine lives with the other transfer pieces.
namespace bulk = transfer::bulk;

struct BulkFlags {
  bulk::Options options;
  const cli::Command* command = nullptr;
  // A command that is a bulk transfer by nature behaves as if a flag was
  // always given.
  bool always = false;
  // --progress and --progress-interval (seconds).
  std::string progress = "auto";
  int progressInterval = 30;
  // The shard the run fetches ("I/N"), named in the progress lines.
  std::string shardText;
  // Whether any of the flags was given: only then does anything differ
  // from a plain sequential run.
  bool Given() const;
};

// Registers the flags on c, with defaults that change nothing.
void AddBulkFlags(cli::Command& c, BulkFlags& flags);
// --progress and --progress-interval alone.
void AddProgressFlags(cli::Command& c, BulkFlags& flags);

// One command's bulk transfers. With the flags given, Ctrl-C and SIGTERM
// stop every transfer (no temporary file stays) and end the run with status
// 130 after one line on standard error that says where the run stands:
// "已中断: 完成 <files kept> / <files listed so far>，用 --resume 继续"; without
// them, signals act as in any other download.
class BulkRun {
 public:
  BulkRun(Context& ctx, const BulkFlags& flags);
  BulkRun(const BulkRun&) = delete;
  BulkRun& operator=(const BulkRun&) = delete;

  // Fetches items; failures named relative to base get a line of their own
  // when the flags were given. An item whose file another item of this run
  // already writes is not fetched: it fails, with its reason.
  // each: every item's outcome, in item order, as it is reported.
  bulk::Totals Fetch(
      std::vector<bulk::Item>& items, const std::string& base,
      const std::function<void(const bulk::Item&, const bulk::ItemResult&)>& each = {});
  // Fetches the items that produce makes while it makes them (a listing
  // that goes on while the first files come in), with Fetch's lines and
  // refusals. produced runs on this thread once produce has ended; the
  // failure lines of files that come before it are held until it has run,
  // so that lines come in the order of a run that lists first.
  bulk::Totals FetchFed(const bulk::Produce& produce, const std::string& base,
                        const std::function<void(const bulk::Item&, const bulk::ItemResult&)>& each,
                        const std::function<void()>& produced);
  // The data text of one listing request of the run: a GET is repeated
  // after transient failures as the files are (--retries). With the flags
  // given, Ctrl-C and SIGTERM end the request at once and the run with
  // status 130.
  Result<std::string> List(std::string_view method, const std::string& path,
                           const client::Query& query = {});
  // List from a worker of a pool whose stop is given: nothing is looked at
  // for Ctrl-C here (the pool's calling thread does that); cancelled when
  // the stop ended the request.
  struct Listed {
    Result<std::string> data;
    bool cancelled = false;
  };
  Listed ListOnWorker(std::string_view method, const std::string& path, const client::Query& query,
                      transfer::StopSignal& stop);
  // Listings at once from workers (--concurrency, with the flags given).
  int ListingWorkers() const;
  // Whether Ctrl-C or SIGTERM arrived (with the flags given).
  bool Interrupted() const { return clock_ != nullptr && clock_->Interrupted(); }
  // Whether Ctrl-C and SIGTERM are watched (the flags given).
  bool WatchesSignals() const { return clock_ != nullptr; }
  // Ends an interrupted run: the progress's last line, status 130.
  [[noreturn]] void ExitInterrupted();
  // A line of its own for a failure outside the files (a listing, a name),
  // when the flags were given.
  void FailureLine(const std::string& text) const;
  // Removes the progress line before the summary; with --progress log or
  // json, the last line with the totals.
  void Finish();

 private:
  Context& ctx_;
  const BulkFlags& flags_;
  std::optional<SystemClock> ownClock_;
  Clock* clock_ = nullptr;
  std::unique_ptr<ProgressLine> progress_;
  std::unique_ptr<ProgressLog> log_;  // --progress log or json
  ProgressCounts counted_;            // files of earlier Fetch calls
  ProgressTotals totals_;             // their outcomes
  // The last line of an interrupted run, before it ends.
  void EndInterrupted();
  void SetUpProgress(bool given);
  void Count(const bulk::Totals& totals, size_t items);
  std::unordered_set<std::string> claimed_;  // the files this run writes
  transfer::StopSignal stop_;                // the listings' stop
};

// "成功 %d / 总计 %d / 失败 %d", then " / 跳过 %d" with --resume and
// " / 重试 %d" with --retries above 0.
std::string BulkTally(const BulkFlags& flags, int ok, int total, int failed, int skipped,
                      int retries);

}  // namespace kelbar::cmd

/*
 * Times a bulk run against one clock and writes its state as text or as JSON, one line per report.
 * The constructor fixes the start, from which rates and elapsed times are counted. Tick decides
 * whether a line is due and LineText words it. End writes EndText's line and sets ended_, after
 * which both Tick and End stay silent.
 */
#include "cmd/engine/bulk_progress.h"

#include <nlohmann/json.hpp>

#include "cmd/engine/progress.h"

namespace kelbar::cmd {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Multiplies before dividing so that short spans keep their precision: 3000 bytes in 1500 ms give
// 3000000 / 1500 = 2000 per second. A span of zero gives 0 instead of a division by zero.
std::int64_t Rate(std::int64_t bytes, milliseconds elapsed) {
  return elapsed.count() > 0 ? bytes * 1000 / elapsed.count() : 0;
}

seconds Whole(milliseconds d) { return std::chrono::duration_cast<seconds>(d); }

}  // namespace

Result<ProgressMode> ParseProgressMode(std::string_view text) {
  if (text == "auto") return ProgressMode::kAuto;
  if (text == "tty") return ProgressMode::kTty;
  if (text == "log") return ProgressMode::kLog;
  if (text == "json") return ProgressMode::kJson;
  if (text == "none") return ProgressMode::kNone;
  return Fail("--progress 需要 auto、tty、log、json 或 none");
}

ProgressLog::ProgressLog(std::ostream& err, ProgressMode mode, seconds interval, Clock& clock,
                         std::string shard)
    : err_(err), mode_(mode), interval_(interval), clock_(clock), shard_(std::move(shard)) {
  // last_ begins at the start, so the first line waits a full interval instead of coming with the
  // first Tick.
  start_ = clock_.Now();
  last_ = start_;
}

milliseconds ProgressLog::Elapsed() {
  return std::chrono::duration_cast<milliseconds>(clock_.Now() - start_);
}

std::string ProgressLog::LineText(const ProgressCounts& now, milliseconds elapsed) const {
  if (mode_ == ProgressMode::kJson) {
    nlohmann::json j = {{"event", "progress"},
                        {"files_done", now.done},
                        {"files_total", now.total},
                        {"bytes_done", now.bytes},
                        {"bytes_per_second", Rate(now.bytes, elapsed)},
                        {"seconds_elapsed", Whole(elapsed).count()}};
    // The time left assumes the remaining files take as long on average as the finished ones: 20
    // of 50 done after 60 s gives 60 * 30 / 20 = 90. Without a finished file the division has no
    // divisor, and a total below done would wrap the unsigned subtraction, so the member is then
    // left out.
    if (now.done > 0 && now.total >= now.done) {
      j["seconds_left"] = Whole(elapsed * static_cast<long long>(now.total - now.done) /
                                static_cast<long long>(now.done))
                              .count();
    }
    if (!shard_.empty()) j["shard"] = shard_;
    return j.dump();
  }
  std::string text = "进度";
  if (!shard_.empty()) text += " (分片 " + shard_ + ")";
  text += ": " + ProgressLine::FilesText(now.done, now.total, now.bytes, elapsed) + " · 已用 " +
          ClockText(Whole(elapsed));
  return text;
}

std::string ProgressLog::EndText(const ProgressTotals& t, bool interrupted,
                                 milliseconds elapsed) const {
  if (mode_ == ProgressMode::kJson) {
    nlohmann::json j = {{"event", interrupted ? "interrupted" : "end"},
                        {"files_ok", t.ok},
                        {"files_skipped", t.skipped},
                        {"files_failed", t.failed},
                        {"bytes_done", t.bytes},
                        {"bytes_per_second", Rate(t.bytes, elapsed)},
                        {"seconds_elapsed", Whole(elapsed).count()}};
    if (!shard_.empty()) j["shard"] = shard_;
    return j.dump();
  }
  std::string text = interrupted ? "已中断" : "结束";
  if (!shard_.empty()) text += " (分片 " + shard_ + ")";
  text += ": 成功 " + std::to_string(t.ok) + " / 跳过 " + std::to_string(t.skipped) + " / 失败 " +
          std::to_string(t.failed) + " · " + HumanBytes(t.bytes) + " · " +
          HumanBytes(Rate(t.bytes, elapsed)) + "/s · 用时 " + ClockText(Whole(elapsed));
  return text;
}

void ProgressLog::Tick(const ProgressCounts& now) {
  if (ended_) return;
  auto at = clock_.Now();
  if (at - last_ < interval_) return;
  // Counts the next interval from this line, not from when it was due, so a late call brings no
  // burst: with 30 s, calls at 31, 60 and 61 print at 31 and 61.
  last_ = at;
  err_ << LineText(now, std::chrono::duration_cast<milliseconds>(at - start_)) << "\n";
  err_.flush();
}

void ProgressLog::End(const ProgressTotals& totals, bool interrupted) {
  if (ended_) return;
  ended_ = true;
  err_ << EndText(totals, interrupted, Elapsed()) << "\n";
  err_.flush();
}

}  // namespace kelbar::cmd

/*
 * Formats sizes, rates and remaining time, and redraws one terminal line in place. When enabled,
 * Files and Update both ask Due first: its first call only starts the timing, and later calls
 * limit how often a line appears. Once Due agrees, they build a text from the time since start_
 * and pass it to Draw. Clear erases what was drawn and resets the flags, so the same object can
 * time another transfer.
 */
#include "cmd/progress.h"

#include <cstdio>

namespace kelbar::cmd {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kProgressRedraw{250};
// Nothing is drawn for a transfer shorter than this.
constexpr milliseconds kProgressFirstDraw{500};

std::string RateText(std::int64_t bytes, milliseconds elapsed) {
  // Zero elapsed time has no rate and would divide by zero. Otherwise 3000 bytes in 1500 ms give
  // 2000 a second, shown as "2.0 KB/s".
  if (elapsed.count() <= 0) return "-";
  return HumanBytes(bytes * 1000 / elapsed.count()) + "/s";
}

}  // namespace

std::string HumanBytes(std::int64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double v = static_cast<double>(n);
  int unit = -1;
  // n is at least 1024 here, so the loop runs at least once and unit leaves -1 before it indexes
  // kUnits. It stops at PB, however large v still is.
  while (v >= 1024 && unit < 4) {
    v /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
  return buf;
}

std::string ClockText(std::chrono::seconds d) {
  long long s = d.count() < 0 ? 0 : d.count();
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  }
  return buf;
}

std::string ProgressLine::FilesText(size_t done, size_t total, std::int64_t bytes,
                                    milliseconds elapsed) {
  std::string text = "文件 " + std::to_string(done) + "/" + std::to_string(total) + " · " +
                     HumanBytes(bytes) + " · " + RateText(bytes, elapsed);
  if (done > 0 && total >= done) {
    auto left = elapsed * static_cast<long long>(total - done) / static_cast<long long>(done);
    text += " · 剩余 " + ClockText(std::chrono::duration_cast<std::chrono::seconds>(left));
  }
  return text;
}

std::string ProgressLine::BytesText(std::int64_t received, std::int64_t total,
                                    milliseconds elapsed) {
  std::string text = HumanBytes(received);
  if (total > 0) text += " / " + HumanBytes(total);
  text += " · " + RateText(received, elapsed);
  if (total > 0 && received > 0 && total >= received) {
    // Whole and remainder parts are scaled separately, which keeps the products smaller than
    // elapsed times all remaining bytes: 1000 ms for 3 of 10 bytes gives 2000 + 333 ms.
    auto left = elapsed * ((total - received) / received) +
                elapsed * ((total - received) % received) / received;
    text += " · 剩余 " + ClockText(std::chrono::duration_cast<std::chrono::seconds>(left));
  }
  return text;
}

ProgressLine::ProgressLine(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}

bool ProgressLine::Due() {
  auto now = SteadyClock::now();
  if (!started_) {
    started_ = true;
    start_ = now;
    last_ = now;
    return false;
  }
  // The first line waits for kProgressFirstDraw only; the redraw interval counts from last_ once
  // something has been drawn.
  if (now - start_ < kProgressFirstDraw || (drawn_ && now - last_ < kProgressRedraw)) return false;
  last_ = now;
  return true;
}

void ProgressLine::Draw(const std::string& text) {
  err_ << "\r\033[K" << text << std::flush;
  drawn_ = true;
}

void ProgressLine::Files(size_t done, size_t total, std::int64_t bytes) {
  if (!enabled_ || !Due()) return;
  Draw(FilesText(done, total, bytes,
                 std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start_)));
}

bool ProgressLine::Update(std::int64_t received, std::int64_t total) {
  if (!enabled_ || !Due()) return true;
  Draw(BytesText(received, total,
                 std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start_)));
  return true;
}

void ProgressLine::Clear() {
  if (drawn_) err_ << "\r\033[K" << std::flush;
  drawn_ = false;
  started_ = false;
}

}  // namespace kelbar::cmd

/*
 * Turns transfer counts into one line of text and redraws that line in place. Files and Update
 * first ask Due, which limits drawing by time, then build the text and pass it to Draw, which fits
 * it to the width. Clear wipes the line and resets the timing, so one object can serve several
 * transfers in turn. drawnForSignal_ repeats drawn_ in a form that a signal handler may read.
 */
#include "cmd/engine/progress.h"

#include <unistd.h>

#include <cstdio>

#include "cmd/engine/text_sink.h"
#include "ui/ui.h"
#include "util/terminal.h"

namespace kelbar::cmd {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kProgressRedraw{250};
// Nothing is drawn for a transfer shorter than this.
constexpr milliseconds kProgressFirstDraw{500};

std::string RateText(std::int64_t bytes, milliseconds elapsed) {
  // Also keeps the division below from a zero divisor.
  if (elapsed.count() <= 0) return "-";
  return HumanBytes(bytes * 1000 / elapsed.count()) + "/s";
}

}  // namespace

std::string HumanBytes(std::int64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  double v = static_cast<double>(n);
  // The early return leaves n >= 1024, so the loop runs at least once and unit ends between 0 and
  // 4: 1536 becomes 1.5 with unit 0, "1.5 KiB".
  int unit = -1;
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
    // 3723 s gives 1, 62 % 60 = 2 and 3: "1:02:03".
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
  // Supposes that the remaining files take as long as those done: 30 of 120 after 10 s leaves 10 *
  // 90 / 30 = 30 s. The test avoids a zero divisor and a wrapped unsigned difference.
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
    // Quotient and remainder are scaled apart to keep the products small, since elapsed times a
    // large byte count could overflow. For 40 of 100 bytes in 10 s: 10 * 1 + 10 * 20 / 40 = 15 s.
    auto left = elapsed * ((total - received) / received) +
                elapsed * ((total - received) % received) / received;
    text += " · 剩余 " + ClockText(std::chrono::duration_cast<std::chrono::seconds>(left));
  }
  return text;
}

std::string ProgressLine::Fit(const std::string& text, int columns) {
  if (columns <= 0) return text;
  // The last column is left free: a line that fills it wraps on some
  // terminals. Ambiguous characters (the "·") are counted wide, so the line
  // fits whatever the terminal makes of them.
  const int room = columns - 1;
  // With so little room a text that does not fit is dropped whole, not shortened.
  if (room < 4) return ui::StringWidth(text, true) <= room ? text : std::string();
  return ui::Truncate(text, room, true);
}

ProgressLine::ProgressLine(std::ostream& err, bool enabled, int columns)
    : err_(err), enabled_(enabled), columns_(columns) {
  if (enabled_) eraseOnSignal_.emplace(kTerminationSignals, &ProgressLine::EraseOnSignal, this);
}

void ProgressLine::EraseOnSignal(void* self) noexcept {
  auto* line = static_cast<ProgressLine*>(self);
  if (line->drawnForSignal_ == 0) return;
  static constexpr char kEraseLine[] = "\r\x1b[K";
  // write may be called in a signal handler, the stream may not. The size leaves out the closing
  // NUL.
  ssize_t ignored = write(STDERR_FILENO, kEraseLine, sizeof kEraseLine - 1);
  (void)ignored;
}

bool ProgressLine::Due() {
  auto now = SteadyClock::now();
  // The first call of a transfer starts the timing and draws nothing.
  if (!started_) {
    started_ = true;
    start_ = now;
    last_ = now;
    return false;
  }
  if (now - start_ < kProgressFirstDraw || (drawn_ && now - last_ < kProgressRedraw)) return false;
  last_ = now;
  return true;
}

void ProgressLine::Draw(const std::string& text) {
  const int columns = columns_ == kTerminalWidth ? TerminalColumns(STDERR_FILENO) : columns_;
  const std::string fit = Fit(text, columns);
  if (TextSink* sink = TextSink::Of(err_)) {
    sink->DrawLive(fit);
  } else {
    err_ << "\r\033[K" << fit << std::flush;
  }
  drawn_ = true;
  drawnForSignal_ = 1;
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
  if (drawn_) {
    // Lowered before the line is erased, so that a later signal does not wipe what has been
    // printed there since.
    drawnForSignal_ = 0;
    if (TextSink* sink = TextSink::Of(err_)) {
      sink->ClearLive();
    } else {
      err_ << "\r\033[K" << std::flush;
    }
  }
  drawn_ = false;
  started_ = false;
}

}  // namespace kelbar::cmd

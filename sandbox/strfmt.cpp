/*
 * Fills placeholders in a text: each FmtArg holds its value as text from the start, and Render
 * formats integers anew when a width is given.
 */
#include "strfmt.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kelbar::sandbox {

FmtArg::FmtArg(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  text_ = buf;
}

std::string FmtArg::Render(std::string_view spec) const {
  if (spec.empty() || !isInt_) return text_;
  // ":0N" or ":0Nx"
  bool hex = spec.back() == 'x';
  // ":06x" gives the width "06" and the format "%06llx", so 255 becomes 0000ff.
  std::string width(spec.substr(1, spec.size() - 1 - (hex ? 1 : 0)));
  std::string f = "%0" + width.substr(width.starts_with("0") ? 1 : 0) + (hex ? "llx" : "lld");
  char buf[64];
  std::snprintf(buf, sizeof buf, f.c_str(), int_);
  return buf;
}

std::string FormatArgs(std::string_view fmt, const std::vector<FmtArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '{') {
      size_t close = fmt.find('}', i);
      // Once the arguments run out, or without a closing brace, the brace is copied as it stands;
      // surplus arguments are dropped.
      if (close != std::string_view::npos && next < args.size()) {
        out += args[next++].Render(fmt.substr(i + 1, close - i - 1));
        i = close;
        continue;
      }
    }
    out += fmt[i];
  }
  return out;
}

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string LocalNow() {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // localtime_r fills the caller's tm, so threads do not share a buffer.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace kelbar::sandbox

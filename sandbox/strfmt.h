// A small text formatter for the sandbox (the toolchain's library has no
// std::format yet). Placeholders: "{}" for any argument, "{:0N}" for an
// integer zero-padded to N digits and "{:0Nx}" for the same in hexadecimal.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace kelbar::sandbox {

class FmtArg {
 public:
  FmtArg(const std::string& s) : text_(s) {}
  FmtArg(std::string_view s) : text_(s) {}
  FmtArg(const char* s) : text_(s) {}
  template <std::integral T>
  FmtArg(T v) : isInt_(true), int_(static_cast<long long>(v)), text_(std::to_string(v)) {}
  FmtArg(double v);

  std::string Render(std::string_view spec) const;

 private:
  bool isInt_ = false;
  long long int_ = 0;
  std::string text_;
};

std::string FormatArgs(std::string_view fmt, const std::vector<FmtArg>& args);

template <class... A>
std::string Fmt(std::string_view fmt, const A&... args) {
  return FormatArgs(fmt, std::vector<FmtArg>{FmtArg(args)...});
}

// v with exactly `decimals` digits after the point.
std::string Fixed(double v, int decimals);

// The local time as "YYYY-MM-DD HH:MM:SS", the platform's timestamp form.
std::string LocalNow();

}  // namespace kelbar::sandbox

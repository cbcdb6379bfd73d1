// The palette and the width mode, decided from the environment.
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "ui/ui.h"
#include "util/text.h"

namespace kelbar::ui {

namespace {

// Character-set names compared without case, "-" or "_" (EUC-JP == eucjp).
std::string NormalizeCharset(std::string_view s) {
  std::string out;
  for (char c : s) {
    // tolower is undefined for negative values, which a plain char above 0x7f may be.
    if (c != '-' && c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Legacy multi-byte character sets of Chinese, Japanese and Korean systems;
// terminals using them draw ambiguous characters two columns wide.
bool IsLegacyCjkCharset(const std::string& cs) {
  // Entries must be in NormalizeCharset's form, lower case without "-" or "_", or they never
  // match: "Shift_JIS" arrives as "shiftjis".
  static constexpr std::array<std::string_view, 17> kSets = {
      "gbk",  "gb2312", "gb18030",  "big5",  "big5hkscs", "euccn", "eucjp", "euckr",     "euctw",
      "ujis", "sjis",   "shiftjis", "cp936", "cp949",     "cp950", "cp932", "windows31j"};
  return std::find(kSets.begin(), kSets.end(), cs) != kSets.end();
}

}  // namespace

Palette ColorPalette(bool on) {
  // With every string empty, code + text + Reset leaves the bare text and On() is false.
  if (!on) return {};
  return Palette{.Reset = std::string(kResetCode),
                 .Red = std::string(kRedCode),
                 .Green = std::string(kGreenCode),
                 .Yellow = std::string(kYellowCode),
                 .Blue = std::string(kBlueCode),
                 .Magenta = std::string(kMagentaCode),
                 .Cyan = std::string(kCyanCode),
                 .White = std::string(kWhiteCode),
                 .Gray = std::string(kGrayCode),
                 .Bold = std::string(kBoldCode)};
}

Palette MarkedPalette(bool on) {
  if (!on) return {};
  // A function-local static is initialised once even when threads race here, so all callers share
  // one tag; a second draw would give marks that don't match the first.
  static const Palette marked = [] {
    // 128 random bits as 40 digits: a mark holds no letter before its "m".
    std::uint64_t bits[2] = {0, 0};
    // An error or a short read both miss the full size, and then all 128 bits are drawn again,
    // each half from two 32-bit values.
    if (getrandom(bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
      std::random_device device;
      for (auto& b : bits) b = (std::uint64_t{device()} << 32) ^ device();
    }
    char tag[48];
    // Zero padding fixes each half at 20 digits, the length of the largest 64-bit value, so the
    // tag takes 41 bytes with its terminator.
    std::snprintf(tag, sizeof tag, "%020llu%020llu", static_cast<unsigned long long>(bits[0]),
                  static_cast<unsigned long long>(bits[1]));
    // "ESC [ 31 m" becomes "ESC [ <tag> ; 31 m".
    auto mark = [&tag](std::string_view code) {
      // substr(2) drops the code's own ESC and "[", leaving "31m" for red.
      return "\x1b[" + std::string(tag) + ";" + std::string(code.substr(2));
    };
    return Palette{.Reset = mark(kResetCode),
                   .Red = mark(kRedCode),
                   .Green = mark(kGreenCode),
                   .Yellow = mark(kYellowCode),
                   .Blue = mark(kBlueCode),
                   .Magenta = mark(kMagentaCode),
                   .Cyan = mark(kCyanCode),
                   .White = mark(kWhiteCode),
                   .Gray = mark(kGrayCode),
                   .Bold = mark(kBoldCode)};
  }();
  return marked;
}

Style StyleFromEnv(const Env& env) {
  return Style{.colors = ColorPalette(env.Get("NO_COLOR").empty() && env.Get("TERM") != "dumb"),
               .eastAsian = IsEastAsianLocale(env)};
}

// A locale name reads language[_territory][.charset][@modifier].
bool IsEastAsianLocale(const Env& env) {
  // The first non-empty variable decides alone: LC_ALL=C gives narrow even when LANG is
  // zh_CN.UTF-8.
  std::string locale = env.Get("LC_ALL");
  if (locale.empty()) locale = env.Get("LC_CTYPE");
  if (locale.empty()) locale = env.Get("LANG");
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) {
    return false;
  }
  std::string_view rest(locale);
  std::string_view modifier;
  // The modifier comes last in the name, so it is cut first; otherwise "zh_CN.UTF-8@x" would yield
  // the charset "UTF-8@x".
  if (auto at = rest.find('@'); at != std::string_view::npos) {
    modifier = rest.substr(at + 1);
    rest = rest.substr(0, at);
  }
  // The modifier glibc defines for CJK locales whose ambiguous characters
  // are narrow.
  if (text::AsciiLower(modifier) == "cjk_narrow") return false;
  std::string_view charset;
  if (auto dot = rest.find('.'); dot != std::string_view::npos) {
    charset = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
  }
  const std::string cs = NormalizeCharset(charset);
  // A legacy set decides whatever the language, so en_US.GBK counts as East Asian.
  if (IsLegacyCjkCharset(cs)) return true;
  // UTF-8 says nothing about the language, so that is checked next. A name without a charset, such
  // as plain "zh_CN", ends here as narrow.
  if (cs != "utf8") return false;
  // Without a territory find returns npos and substr keeps the whole name, so "ja.UTF-8" still
  // gives "ja".
  const std::string language = text::AsciiLower(rest.substr(0, rest.find('_')));
  return language == "zh" || language == "ja" || language == "ko";
}

}  // namespace kelbar::ui

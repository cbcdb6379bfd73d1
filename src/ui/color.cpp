// Colour codes and the start-up decisions taken from the environment.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "ui/ui.h"

namespace kelbar::ui {

std::string Reset = "\x1b[0m";
std::string Red = "\x1b[31m";
std::string Green = "\x1b[32m";
std::string Yellow = "\x1b[33m";
std::string Blue = "\x1b[34m";
std::string Magenta = "\x1b[35m";
std::string Cyan = "\x1b[36m";
std::string White = "\x1b[37m";
std::string Gray = "\x1b[90m";
std::string Bold = "\x1b[1m";

namespace {

bool colors_on = true;

void SetColors(bool on) {
  colors_on = on;
  Reset = on ? "\x1b[0m" : "";
  Red = on ? "\x1b[31m" : "";
  Green = on ? "\x1b[32m" : "";
  Yellow = on ? "\x1b[33m" : "";
  Blue = on ? "\x1b[34m" : "";
  Magenta = on ? "\x1b[35m" : "";
  Cyan = on ? "\x1b[36m" : "";
  White = on ? "\x1b[37m" : "";
  Gray = on ? "\x1b[90m" : "";
  Bold = on ? "\x1b[1m" : "";
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Character-set names compared without case, "-" or "_" (EUC-JP == eucjp).
std::string NormalizeCharset(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '-' && c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Legacy multi-byte character sets of Chinese, Japanese and Korean systems;
// terminals using them draw ambiguous characters two columns wide.
bool IsLegacyCjkCharset(const std::string& cs) {
  static constexpr std::array<std::string_view, 17> kSets = {
      "gbk",  "gb2312", "gb18030",  "big5",  "big5hkscs", "euccn", "eucjp", "euckr",     "euctw",
      "ujis", "sjis",   "shiftjis", "cp936", "cp949",     "cp950", "cp932", "windows31j"};
  return std::find(kSets.begin(), kSets.end(), cs) != kSets.end();
}

}  // namespace

void InitColors(const Env& env) {
  SetColors(env.Get("NO_COLOR").empty() && env.Get("TERM") != "dumb");
  SetEastAsian(IsEastAsianLocale(env));
}

bool ColorsOn() { return colors_on; }

// A locale name reads language[_territory][.charset][@modifier].
bool IsEastAsianLocale(const Env& env) {
  std::string locale = env.Get("LC_ALL");
  if (locale.empty()) locale = env.Get("LC_CTYPE");
  if (locale.empty()) locale = env.Get("LANG");
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) {
    return false;
  }
  std::string_view rest(locale);
  std::string_view modifier;
  if (auto at = rest.find('@'); at != std::string_view::npos) {
    modifier = rest.substr(at + 1);
    rest = rest.substr(0, at);
  }
  // The modifier glibc defines for CJK locales whose ambiguous characters
  // are narrow.
  if (Lower(modifier) == "cjk_narrow") return false;
  std::string_view charset;
  if (auto dot = rest.find('.'); dot != std::string_view::npos) {
    charset = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
  }
  const std::string cs = NormalizeCharset(charset);
  if (IsLegacyCjkCharset(cs)) return true;
  if (cs != "utf8") return false;
  const std::string language = Lower(rest.substr(0, rest.find('_')));
  return language == "zh" || language == "ja" || language == "ko";
}

}  // namespace kelbar::ui

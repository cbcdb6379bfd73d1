// Display width of terminal text: escape codes, grapheme clusters, wide and
// ambiguous East Asian characters.
#include <utf8proc.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "ui/east_asian_width.h"
#include "ui/ui.h"
#include "util/utf8.h"

namespace kelbar::ui {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

namespace detail {

bool IsAmbiguous(char32_t cp) {
  const CodeRange* begin = kAmbiguousRanges;
  const CodeRange* end = kAmbiguousRanges + kAmbiguousRangeCount;
  // The first range whose end is not below cp.
  const CodeRange* it =
      std::lower_bound(begin, end, cp, [](const CodeRange& r, char32_t c) { return r.last < c; });
  return it != end && it->first <= cp;
}

int RuneWidth(char32_t cp, bool eastAsian) {
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  // Combining and zero-width characters stay 0 even where the Unicode data
  // calls them ambiguous (combining accents, variation selectors).
  if (w == 1 && eastAsian && IsAmbiguous(cp)) return 2;
  return w;
}

}  // namespace detail

std::string StripAnsi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\x1b') {
      out += s[i++];
      continue;
    }
    ++i;
    while (i < s.size() && !IsAsciiLetter(s[i])) ++i;
    if (i < s.size()) ++i;  // the final letter
  }
  return out;
}

// Each user-perceived character counts as wide as its first code point of
// non-zero width (an emoji with a modifier, a letter with combining marks).
int StringWidth(std::string_view text, bool eastAsian) {
  // Most texts hold no escape: they are measured where they lie.
  std::string stripped;
  std::string_view s = text;
  if (text.find('\x1b') != std::string_view::npos) s = stripped = StripAnsi(text);
  // Printable ASCII: one column per character, each its own cluster.
  if (std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    return static_cast<int>(s.size());
  }
  int total = 0;
  int cluster = 0;
  utf8proc_int32_t state = 0;
  utf8proc_int32_t prev = -1;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::DecodeAt(s, i);
    i += d.len;
    const auto cp = static_cast<utf8proc_int32_t>(d.cp);
    if (prev >= 0 && utf8proc_grapheme_break_stateful(prev, cp, &state)) {
      total += cluster;
      cluster = 0;
    }
    if (cluster == 0) cluster = detail::RuneWidth(d.cp, eastAsian);
    prev = cp;
  }
  return total + cluster;
}

std::string Truncate(std::string_view s, int max, bool eastAsian) {
  if (max < 4 || StringWidth(s, eastAsian) <= max) return std::string(s);
  // Measured code point by code point; room is left for the ellipsis.
  const int limit = max - 3;
  int used = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const utf8::Decoded d = utf8::DecodeAt(s, i);
    const int w = detail::RuneWidth(d.cp, eastAsian);
    if (used + w > limit) break;
    used += w;
    i += d.len;
  }
  std::string out(s.substr(0, i));
  out += "...";
  return out;
}

std::string CutToWidth(std::string_view s, int max, bool eastAsian, std::string_view reset) {
  if (StringWidth(s, eastAsian) <= max) return std::string(s);
  constexpr std::string_view kEllipsis = "…";
  const int limit = max - detail::RuneWidth(U'…', eastAsian);
  std::string out;
  bool escapes = false;
  int used = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\x1b') {  // an escape code: kept, zero columns
      std::size_t end = i + 1;
      while (end < s.size() && !IsAsciiLetter(s[end])) ++end;
      if (end < s.size()) ++end;
      out.append(s.substr(i, end - i));
      escapes = true;
      i = end;
      continue;
    }
    // One user-perceived character, as wide as its first code point of
    // non-zero width (as StringWidth counts it).
    const std::size_t start = i;
    int width = 0;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t prev = -1;
    while (i < s.size() && s[i] != '\x1b') {
      const utf8::Decoded d = utf8::DecodeAt(s, i);
      const auto cp = static_cast<utf8proc_int32_t>(d.cp);
      if (prev >= 0 && utf8proc_grapheme_break_stateful(prev, cp, &state)) break;
      if (width == 0) width = detail::RuneWidth(d.cp, eastAsian);
      prev = cp;
      i += d.len;
    }
    if (used + width > limit) break;
    used += width;
    out.append(s.substr(start, i - start));
  }
  out.append(kEllipsis);
  if (escapes) out.append(reset);
  return out;
}

}  // namespace kelbar::ui

// Strict UTF-8 decoding shared by the JSON writer and the width functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelbar::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp;      // kReplacement when the bytes are not valid UTF-8
  std::size_t len;  // bytes consumed, at least 1
  bool valid;
};

// Decodes the code point starting at s[i] (i < s.size()). An invalid or
// truncated sequence, an overlong form, a surrogate or a value above U+10FFFF
// consumes exactly one byte and yields U+FFFD, so a bad byte never swallows
// the valid text after it.
inline Decoded DecodeAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  if (s.size() - i <= need) return {kReplacement, 1, false};
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return {kReplacement, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

// Appends the UTF-8 encoding of a code point.
inline void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether the whole text is valid UTF-8.
inline bool IsValid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = DecodeAt(s, i);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

// The text with every invalid byte replaced by U+FFFD.
inline std::string Sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = DecodeAt(s, i);
    if (d.valid) {
      out.append(s.substr(i, d.len));
    } else {
      Append(out, kReplacement);
    }
    i += d.len;
  }
  return out;
}

// The bidirectional embeddings, overrides and isolates (U+202A to U+202E,
// U+2066 to U+2069): shown raw, they reorder the text around them, so a
// name or a table row reads other than it is.
inline bool IsBidiControl(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Whether the code point at s[i] (decoded as d) would drive a terminal
// rather than show: C0 controls other than tab and line feed, a carriage
// return not ending a line, DEL, C1 controls, and invalid bytes.
inline bool IsTerminalControl(std::string_view s, std::size_t i, const Decoded& d) {
  if (!d.valid) return true;
  const char32_t cp = d.cp;
  if (cp == '\t' || cp == '\n') return false;
  if (cp == '\r') return i + 1 >= s.size() || s[i + 1] != '\n';
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Text from the server made safe to show on a terminal: every control that
// could move the cursor, clear the screen, set the title or start an escape
// sequence (see IsTerminalControl) becomes U+FFFD; appended to out. Text
// without any is appended unchanged.
inline void AppendTerminalSafe(std::string& out, std::string_view s) {
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b >= 0x7F) break;
  }
  std::size_t run = 0;  // start of the characters not yet appended
  while (i < s.size()) {
    const Decoded d = DecodeAt(s, i);
    if (IsTerminalControl(s, i, d)) {
      out.append(s.substr(run, i - run));
      Append(out, kReplacement);
      run = i + d.len;
    }
    i += d.len;
  }
  out.append(s.substr(run));
}

// The same as a text of its own.
inline std::string TerminalSafe(std::string_view s) {
  std::string out;
  AppendTerminalSafe(out, s);
  return out;
}

}  // namespace kelbar::utf8

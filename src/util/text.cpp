/*
 * Compares, lower-cases, trims and splits text. ASCII case goes byte by byte through
 * AsciiLowerChar, and UnicodeLower hands only bytes from 0x80 up to utf8proc. The trimmers return
 * views into the caller's text, which must outlive them, while the splitters return copies.
 * SplitCommaList builds on SplitComma and Trim; TrimUnicodeSpace works inwards from both ends with
 * SpaceAt and SequenceStart.
 */
#include "util/text.h"

#include <utf8proc.h>

namespace kelbar::text {
namespace {

char AsciiLowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the UTF-8 sequence of a space at s[i], or 0.
size_t SpaceAt(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return IsUnicodeSpace(c) ? 1 : 0;
  if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
    // The bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, the no-break space, so the answer is 2.
    char32_t cp = ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    return IsUnicodeSpace(cp) ? 2 : 0;
  }
  if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
    char32_t cp = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    return IsUnicodeSpace(cp) ? 3 : 0;
  }
  return 0;
}

// Start of the UTF-8 sequence that ends just before end.
size_t SequenceStart(std::string_view s, size_t end) {
  // Needs end > 0. Steps back over continuation bytes (10xxxxxx), covering at most four bytes, the
  // longest UTF-8 sequence.
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLowerChar(a[i]) != AsciiLowerChar(b[i])) return false;
  }
  return true;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLowerChar(c);
  return out;
}

std::string UnicodeLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    if (*p < 0x80) {
      out += AsciiLowerChar(static_cast<char>(*p));
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // an invalid byte stays as it is
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(w));
    // n and w can differ: the Kelvin sign U+212A takes three bytes but its lower case k one, so
    // the input advances by n.
    p += n;
    left -= n;
  }
  return out;
}

std::string_view Trim(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

std::string_view TrimLeft(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t n = SpaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = SequenceStart(s, end);
    // The space must reach exactly to end: a blank followed by a stray 0x80 has length 1 against
    // 2, so trimming stops. With that blank already trimmed from the front, start falls before
    // begin.
    if (start < begin || SpaceAt(s, start) != end - start) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string> SplitComma(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    // With no comma left, npos is the count and substr takes the rest, so empty input yields one
    // empty piece.
    out.emplace_back(s.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> SplitCommaList(std::string_view s, std::string_view chars) {
  std::vector<std::string> out;
  for (const std::string& piece : SplitComma(s)) {
    std::string_view kept = Trim(piece, chars);
    if (!kept.empty()) out.emplace_back(kept);
  }
  return out;
}

}  // namespace kelbar::text

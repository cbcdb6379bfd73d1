// The one-pass JSON scanner behind TextIndex. It accepts exactly what the
// library's parser accepts (after our depth bound): a byte order mark at the
// start, the four blanks, strict numbers whose value is finite, escapes with
// paired surrogates, and a NUL byte after the value ending the text.
#include "json/json_index.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "json/json_text.h"
#include "util/utf8.h"

namespace kelbar::jsonfmt {

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool Run(TextIndex& index) {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    i_ = SkipJsonBlanks(s_, i_);
    index.root_ = i_;
    if (!Values(index)) return false;
    i_ = SkipJsonBlanks(s_, i_);
    // The library reads a NUL byte as the end of its input.
    return i_ == s_.size() || s_[i_] == '\0';
  }

 private:
  // One whole value at i_, nested ones walked with an explicit stack.
  bool Values(TextIndex& index) {
    std::vector<size_t> open;  // indices into spans_
    for (;;) {
      i_ = SkipJsonBlanks(s_, i_);
      if (i_ >= s_.size()) return false;
      if (open.size() == 1) ++index.rootCount_;
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        if (open.size() >= static_cast<size_t>(kMaxDepth)) return false;
        open.push_back(index.spans_.size());
        index.spans_.emplace_back(i_, 0);
        i_ = SkipJsonBlanks(s_, i_ + 1);
        const char close = c == '{' ? '}' : ']';
        if (i_ < s_.size() && s_[i_] == close) {
          index.spans_[open.back()].second = ++i_;
          open.pop_back();
        } else {
          if (c == '{' && !Key()) return false;
          continue;
        }
      } else if (!Scalar()) {
        return false;
      }
      // After a value: the next element or member, or closing brackets.
      for (;;) {
        if (open.empty()) return true;
        i_ = SkipJsonBlanks(s_, i_);
        if (i_ >= s_.size()) return false;
        const bool object = s_[index.spans_[open.back()].first] == '{';
        if (s_[i_] == ',') {
          ++i_;
          if (object && !Key()) return false;
          break;
        }
        if (s_[i_] != (object ? '}' : ']')) return false;
        index.spans_[open.back()].second = ++i_;
        open.pop_back();
      }
    }
  }

  // A member's name and its colon.
  bool Key() {
    i_ = SkipJsonBlanks(s_, i_);
    if (i_ >= s_.size() || s_[i_] != '"' || !String()) return false;
    i_ = SkipJsonBlanks(s_, i_);
    if (i_ >= s_.size() || s_[i_] != ':') return false;
    ++i_;
    return true;
  }

  bool Scalar() {
    switch (s_[i_]) {
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  bool Literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  int Hex4(size_t at) const {
    if (at + 4 > s_.size()) return -1;
    int v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const char c = s_[k];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        v |= c - 'A' + 10;
      } else {
        return -1;
      }
    }
    return v;
  }

  // \u escape at i_ (at the "u"); a high surrogate must be followed by a
  // low one, a low one alone is refused.
  bool UnicodeEscape() {
    const int cp = Hex4(i_ + 1);
    if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
    i_ += 5;
    if (cp < 0xD800 || cp > 0xDBFF) return true;
    if (s_.substr(i_, 2) != "\\u") return false;
    const int low = Hex4(i_ + 2);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    i_ += 6;
    return true;
  }

  bool String() {
    for (++i_; i_ < s_.size();) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        switch (s_[i_]) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            ++i_;
            break;
          case 'u':
            if (!UnicodeEscape()) return false;
            break;
          default:
            return false;
        }
      } else {
        ++i_;  // the text is valid UTF-8: a byte above 0x7F is part of a character
      }
    }
    return false;
  }

  size_t Digits() {
    size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ - from;
  }

  bool Number() {
    const size_t start = i_;
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else if (Digits() == 0) {
      return false;
    }
    bool whole = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      whole = false;
      if (Digits() == 0) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      whole = false;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (Digits() == 0) return false;
    }
    // Up to 18 digits always fit a 64-bit integer; anything else is read
    // as the library reads it, and must be finite.
    if (whole && i_ - start <= 18) return true;
    return Finite(s_.substr(start, i_ - start), whole);
  }

  static bool Finite(std::string_view token, bool whole) {
    const std::string text(token);
    errno = 0;
    if (whole && text[0] == '-') {
      (void)std::strtoll(text.c_str(), nullptr, 10);
      if (errno == 0) return true;
    } else if (whole) {
      (void)std::strtoull(text.c_str(), nullptr, 10);
      if (errno == 0) return true;
    }
    return std::isfinite(std::strtod(text.c_str(), nullptr));
  }

  std::string_view s_;
  size_t i_ = 0;
};

std::optional<TextIndex> TextIndex::Of(std::string_view text) {
  TextIndex index;
  index.text_ = text;
  if (!Scanner(text).Run(index)) return std::nullopt;
  return index;
}

size_t TextIndex::EndOf(size_t open) const {
  auto it = std::lower_bound(spans_.begin(), spans_.end(), open,
                             [](const auto& span, size_t at) { return span.first < at; });
  return it != spans_.end() && it->first == open ? it->second : text_.size();
}

size_t TextIndex::ValueEnd(size_t at) const {
  const std::string_view s = text_;
  switch (s[at]) {
    case '{':
    case '[':
      return EndOf(at);
    case '"':
      return StringLiteralEnd(s, at);
    default:
      while (at < s.size() && s[at] != ',' && s[at] != '}' && s[at] != ']' && !IsJsonBlank(s[at]) &&
             s[at] != '\0') {
        ++at;
      }
      return at;
  }
}

size_t StringLiteralEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

namespace {

unsigned Hex4At(std::string_view s, size_t at) {
  unsigned v = 0;
  for (size_t k = at; k < at + 4 && k < s.size(); ++k) {
    const char c = s[k];
    v = (v << 4) | static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

}  // namespace

void AppendUnescaped(std::string& out, std::string_view in) {
  for (size_t i = 0; i < in.size();) {
    const size_t slash = in.find('\\', i);
    out.append(in.substr(i, slash == std::string_view::npos ? slash : slash - i));
    if (slash == std::string_view::npos || slash + 1 >= in.size()) return;
    i = slash + 2;
    switch (in[slash + 1]) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        char32_t cp = Hex4At(in, i);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= in.size()) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (Hex4At(in, i + 2) - 0xDC00);
          i += 6;
        }
        utf8::Append(out, cp);
        break;
      }
      default:  // '"', '\\', '/'
        out += in[slash + 1];
    }
  }
}

namespace {

std::string Unescaped(std::string_view inside) {
  if (inside.find('\\') == std::string_view::npos) return std::string(inside);
  std::string out;
  AppendUnescaped(out, inside);
  return out;
}

// Builds the value directly from the text: each string is made once at its
// size (the library's parser grows a buffer for it and then copies it).
Json Decode(const TextIndex& index, size_t i) {
  const std::string_view s = index.Text();
  switch (s[i]) {
    case '{': {
      Json object = Json::object();
      for (size_t k = SkipJsonBlanks(s, i + 1); s[k] != '}';) {
        const size_t nameEnd = StringLiteralEnd(s, k);
        std::string name = Unescaped(s.substr(k + 1, nameEnd - k - 2));
        const size_t value = SkipJsonBlanks(s, SkipJsonBlanks(s, nameEnd) + 1);
        object[std::move(name)] = Decode(index, value);  // of equal names the last wins
        k = SkipJsonBlanks(s, index.ValueEnd(value));
        if (s[k] == ',') k = SkipJsonBlanks(s, k + 1);
      }
      return object;
    }
    case '[': {
      Json list = Json::array();
      index.ForEachElement(i, [&](size_t begin, size_t) { list.push_back(Decode(index, begin)); });
      return list;
    }
    case '"':
      return Json(Unescaped(s.substr(i + 1, StringLiteralEnd(s, i) - i - 2)));
    case 't':
      return Json(true);
    case 'f':
      return Json(false);
    case 'n':
      return Json();
    default: {
      const ReadNumber n = ReadNumberToken(s.substr(i, index.ValueEnd(i) - i));
      switch (n.kind) {
        case ReadNumber::Kind::kInteger:
          return Json(n.i);
        case ReadNumber::Kind::kUnsigned:
          return Json(n.u);
        case ReadNumber::Kind::kDouble:
          break;
      }
      return Json(n.d);
    }
  }
}

}  // namespace

Json DecodeIndexed(const TextIndex& index, size_t at) { return Decode(index, at); }

}  // namespace kelbar::jsonfmt

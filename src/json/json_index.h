// A JSON text read once for its shape, without decoding it: whether Parse
// accepts it, and where each of its objects and lists ends. Big replies are
// printed and walked from their text with it, so their data is never held
// twice (once as text, once as a decoded tree many times its size).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelbar::jsonfmt {

// Blanks JSON allows between tokens.
inline bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline size_t SkipJsonBlanks(std::string_view s, size_t i) {
  while (i < s.size() && IsJsonBlank(s[i])) ++i;
  return i;
}

// One past the closing quote of the string literal opening at i (the text
// is known to be valid).
size_t StringLiteralEnd(std::string_view s, size_t i);

class TextIndex {
 public:
  // The index of text, or nothing when Parse would refuse it: a syntax
  // fault, a number beyond the range of a double, or nesting deeper than
  // kMaxDepth. The text must be valid UTF-8 (Parse reads an invalid byte as
  // U+FFFD: replace them first, as utf8::Sanitize does) and outlive the
  // index.
  static std::optional<TextIndex> Of(std::string_view text);

  std::string_view Text() const { return text_; }
  // Where the value begins (past a byte order mark and blanks).
  size_t Root() const { return root_; }
  // One past the closing bracket of the object or list opening at `open`.
  size_t EndOf(size_t open) const;
  // One past the value (of any kind) starting at `at`.
  size_t ValueEnd(size_t at) const;
  // Calls f(begin, end) for each element of the list (or each member value
  // of the object) opening at `open`, in order.
  template <class F>
  void ForEachElement(size_t open, F&& f) const;
  // Elements (or members) of the value at Root() when it is a list (or an
  // object); 0 otherwise.
  size_t RootCount() const { return rootCount_; }

 private:
  TextIndex() = default;
  friend class Scanner;

  std::string_view text_;
  size_t root_ = 0;
  size_t rootCount_ = 0;
  // (open, end) of every object and list, in the order they open.
  std::vector<std::pair<size_t, size_t>> spans_;
};

template <class F>
void TextIndex::ForEachElement(size_t open, F&& f) const {
  const bool object = text_[open] == '{';
  const char close = object ? '}' : ']';
  for (size_t i = SkipJsonBlanks(text_, open + 1); text_[i] != close;) {
    if (object) i = SkipJsonBlanks(text_, SkipJsonBlanks(text_, StringLiteralEnd(text_, i)) + 1);
    const size_t end = ValueEnd(i);
    f(i, end);
    i = SkipJsonBlanks(text_, end);
    if (text_[i] == ',') i = SkipJsonBlanks(text_, i + 1);
  }
}

// The characters of a valid string literal's inside (between its quotes)
// with its escapes resolved, appended to out.
void AppendUnescaped(std::string& out, std::string_view inside);

}  // namespace kelbar::jsonfmt

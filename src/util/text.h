// Small text helpers: case, blanks and comma lists. ASCII unless the name
// says otherwise; bytes outside ASCII are left as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelbar::text {

// The ASCII white space: space, tab, line feed, vertical tab, form feed,
// carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// Space and tab.
inline constexpr std::string_view kBlanks = " \t";

// Equal when compared without ASCII case (header names, keys, schemes).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// A-Z to a-z; every other byte as it is.
std::string AsciiLower(std::string_view s);

// Lower case by code point (simple mappings), so that letters of every script
// compare without case; bytes that are not valid UTF-8 stay as they are.
std::string UnicodeLower(std::string_view s);

// s without the leading and trailing characters of chars.
std::string_view Trim(std::string_view s, std::string_view chars = kAsciiSpace);
// s without the leading characters of chars.
std::string_view TrimLeft(std::string_view s, std::string_view chars = kAsciiSpace);
// s without the leading and trailing white space, ASCII and Unicode (no-break
// space, ideographic space, line and paragraph separators, ...).
std::string_view TrimUnicodeSpace(std::string_view s);

// Every piece between commas, empty ones included ("a,,b" gives three).
std::vector<std::string> SplitComma(std::string_view s);
// The pieces between commas with the characters of chars trimmed off both
// ends; pieces left empty are dropped (" a, ,b " gives "a", "b").
std::vector<std::string> SplitCommaList(std::string_view s, std::string_view chars);

}  // namespace kelbar::text

// Quoting of user-supplied text inside messages, so that blanks, quotes and
// control characters stay visible.
#pragma once

#include <string>
#include <string_view>

namespace kelbar {

// A double-quoted string with backslash escapes for quotes, backslashes and
// control characters (\n \r \t, others \xNN); printable characters, also
// non-ASCII ones, stay as they are.
std::string Quote(std::string_view s);

}  // namespace kelbar

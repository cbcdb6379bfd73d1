// Small text helpers of the command framework.
#pragma once

#include <string>
#include <string_view>

namespace kelbar::cli {

// Byte length of the UTF-8 sequence that starts with this byte.
size_t Utf8Len(unsigned char lead);
int Levenshtein(std::string_view a, std::string_view b);

}  // namespace kelbar::cli

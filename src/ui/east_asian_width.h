// The East Asian ambiguous-width ranges, generated at build time from the
// Unicode character database (cmake/eaw.cmake). Internal to the ui module.
#pragma once

#include <cstddef>

namespace kelbar::ui::detail {

struct CodeRange {
  char32_t first, last;
};

// Sorted ascending and not overlapping.
extern const CodeRange kAmbiguousRanges[];
extern const std::size_t kAmbiguousRangeCount;

// Whether the code point is East Asian ambiguous (binary search).
bool IsAmbiguous(char32_t cp);

// Display width of one code point: 0, 1 or 2; ambiguous characters count 2
// when eastAsian.
int RuneWidth(char32_t cp, bool eastAsian);

}  // namespace kelbar::ui::detail

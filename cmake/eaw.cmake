# Generates the table of East Asian ambiguous-width code point ranges from the
# Unicode data file, so the width functions can decide by a binary search
# without reading anything at run time.
set(KELBAR_EAW_FILE "/usr/share/unicode/EastAsianWidth.txt"
    CACHE FILEPATH "EastAsianWidth.txt of the Unicode character database")
if(NOT EXISTS "${KELBAR_EAW_FILE}")
  message(FATAL_ERROR "${KELBAR_EAW_FILE} is missing: run scripts/setup.sh "
                      "(package unicode-data) or set KELBAR_EAW_FILE")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KELBAR_EAW_FILE}")

# Lines look like "00A1;A  # ..." or "2460..24E9;A  # ..." (newer files put
# blanks around the semicolon).
file(STRINGS "${KELBAR_EAW_FILE}" _eaw_lines
     REGEX "^[0-9A-Fa-f]+(\\.\\.[0-9A-Fa-f]+)? *; *A[ #]")
set(_eaw_rows "")
set(_eaw_count 0)
foreach(_line IN LISTS _eaw_lines)
  if(_line MATCHES "^([0-9A-Fa-f]+)(\\.\\.([0-9A-Fa-f]+))? *; *A")
    set(_first "${CMAKE_MATCH_1}")
    set(_last "${CMAKE_MATCH_3}")
    if(_last STREQUAL "")
      set(_last "${_first}")
    endif()
    string(APPEND _eaw_rows "    {0x${_first}, 0x${_last}},\n")
    math(EXPR _eaw_count "${_eaw_count} + 1")
  endif()
endforeach()
if(_eaw_count EQUAL 0)
  message(FATAL_ERROR "no ambiguous-width ranges found in ${KELBAR_EAW_FILE}")
endif()

set(_eaw_out "${CMAKE_BINARY_DIR}/generated/east_asian_ambiguous.cpp")
# Rewritten only when the content changes, so a reconfigure rebuilds nothing.
file(CONFIGURE OUTPUT "${_eaw_out}" @ONLY CONTENT
"// Generated from ${KELBAR_EAW_FILE} by cmake/eaw.cmake. Do not edit.
#include \"ui/east_asian_width.h\"

namespace kelbar::ui::detail {

const CodeRange kAmbiguousRanges[] = {
${_eaw_rows}};

const std::size_t kAmbiguousRangeCount = sizeof(kAmbiguousRanges) / sizeof(kAmbiguousRanges[0]);

}  // namespace kelbar::ui::detail
")
list(APPEND KELBAR_GENERATED_SOURCES "${_eaw_out}")

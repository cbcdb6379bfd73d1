// Path and clock helpers shared by the ledger, the scan and the manifest
// writer.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace kelbar::importer {

// Lexical clean of a slash-separated path: repeated slashes collapse, "."
// elements go, ".." removes the element before it (never above "/").
// An empty path cleans to ".".
std::string CleanPath(std::string_view path);

// The path made absolute against the current directory, then cleaned. An
// empty path means the current directory.
Result<std::string> AbsPath(std::string_view path);

// Current local time, RFC 3339 to the second with the numeric offset from
// UTC, "Z" when the offset is zero: 2026-03-05T14:07:09+08:00.
std::string NowRfc3339();

}  // namespace kelbar::importer

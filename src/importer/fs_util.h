// Small file-system and clock helpers shared by the ledger, the scan and the
// manifest writer.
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

// Creates dir and its missing parents with mode 0755.
Status MakeDirs(const std::string& dir);

// Replaces path with content: a temporary file beside it (mode 0644 before
// the umask) is written, flushed to disk and renamed over path, so readers
// see the old file or the new one, never a torn one. The temporary file is
// removed on failure.
Status WriteFileAtomic(const std::string& path, std::string_view content);

// Current local time, RFC 3339 to the second with the numeric offset from
// UTC, "Z" when the offset is zero: 2026-03-05T14:07:09+08:00.
std::string NowRfc3339();

// "text (strerror(errno))"-style text for the last system error.
std::string ErrnoText(int err);

}  // namespace kelbar::importer

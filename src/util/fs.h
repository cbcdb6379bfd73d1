// File-system helpers shared by the stores and writers: error texts in the
// platform's usual "op path: reason" form, directory creation with parents,
// paths made absolute, whole-file reads, and whole-file replacement through
// a temporary file and a rename (util/atomic_file.h for the streaming form).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kelbar::fs {

// How the reason of a system error is worded. Lower case is the program's
// own wording; the configuration store keeps the C library's capitalised
// text, which its error messages have always carried.
enum class Wording { kLower, kAsIs };

// "open /x/y: no such file or directory" (the reason in lower case).
std::string SysError(std::string_view op, std::string_view path, int err,
                     Wording wording = Wording::kLower);
// The reason alone, lower-cased: "permission denied". Safe to call from
// several threads.
std::string ErrnoText(int err, Wording wording = Wording::kLower);

// Creates dir and every missing ancestor with the given mode. An existing
// directory is no error; an existing non-directory is.
Status MkdirAll(const std::string& dir, mode_t mode = 0755, Wording wording = Wording::kLower);

// The directory part of a path ("." when it has none).
std::string DirName(const std::string& path);

// Lexical clean of a slash-separated path: repeated slashes collapse, "."
// elements go, ".." removes the element before it (never above "/"), no
// trailing slash. An empty path cleans to ".".
std::string CleanPath(std::string_view path);

// The path made absolute against the current directory, then cleaned. An
// empty path means the current directory. Fails ("getwd: <reason>") only
// when the current directory cannot be named.
Result<std::string> AbsPath(std::string_view path);

// Reads a whole file. The error is the SysError of the failing step.
Result<std::string> ReadFile(const std::string& path, Wording wording = Wording::kLower);
// Same, with a missing file (ENOENT when opening it) as no content rather
// than an error.
Result<std::optional<std::string>> ReadFileIfExists(const std::string& path,
                                                    Wording wording = Wording::kLower);

// The most a file given as a command's input is read to: past it the read
// fails rather than fill memory (a FIFO or /dev/zero among them).
inline constexpr std::size_t kInputFileLimit = std::size_t{64} << 20;

// Reads a whole file of at most limit bytes, a pipe or FIFO included (read
// until its end). A longer one fails: "read PATH: larger than 64 MiB".
Result<std::string> ReadFileUpTo(const std::string& path, std::size_t limit = kInputFileLimit);

// Writes content to a new temporary file in the same directory (created with
// `mode` from the start), flushes it to disk and renames it over path, so
// readers see either the old or the new file, never a torn one.
Status WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode);

}  // namespace kelbar::fs

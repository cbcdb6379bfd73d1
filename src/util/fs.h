// File-system helpers shared by the stores and writers: error texts in the
// platform's usual "op path: reason" form, directory creation with parents,
// and whole-file replacement through a temporary file and a rename.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/result.h"

namespace kelbar::fs {

// "open /x/y: no such file or directory" (the reason in lower case).
std::string SysError(std::string_view op, std::string_view path, int err);
// The reason alone, lower-cased: "permission denied".
std::string ErrnoText(int err);

// Creates dir and every missing ancestor with the given mode. An existing
// directory is no error; an existing non-directory is.
Status MkdirAll(const std::string& dir, mode_t mode = 0755);

// The directory part of a path ("." when it has none).
std::string DirName(const std::string& path);

// Reads a whole file. The error is the SysError of the failing step.
Result<std::string> ReadFile(const std::string& path);

// Writes content to a new temporary file in the same directory (created with
// `mode` from the start), flushes it to disk and renames it over path, so
// readers see either the old or the new file, never a torn one.
Status WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode);

}  // namespace kelbar::fs

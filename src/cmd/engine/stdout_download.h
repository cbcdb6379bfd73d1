// `-o -` on single-file downloads: the bytes go to standard output, so that
// a download can feed a pipe; the saved line then goes to standard error.
// Bulk downloads write trees and refuse it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/engine/context.h"
#include "util/result.h"

namespace kelbar::cmd {

inline bool ToStdout(const std::string& dest) { return dest == "-"; }

// Streams pathOrUrl (a platform path or a full address) to standard output,
// then moves the command's further lines to standard error. Errors as
// DownloadToFile's ("HTTP %d"), or with httpBody "下载失败 (HTTP %d): %s" with
// the reply's text, as DownloadBinary's.
Result<std::int64_t> FetchToStdout(Context& ctx, const std::string& pathOrUrl,
                                   bool httpBody = false,
                                   client::NamedBy namedBy = client::NamedBy::kUser);

// Writes bytes to standard output exactly as they are, past the text sink.
void WriteRawToStdout(Context& ctx, std::string_view bytes);

// DownloadToFile(source, dest), or FetchToStdout of the source for "-";
// namedBy says who named a full address (the credentials follow it).
Result<std::int64_t> DownloadTo(Context& ctx, const std::string& source, const std::string& dest,
                                client::NamedBy namedBy = client::NamedBy::kUser);

// The path a saved line shows: "-" as it is, any other path made absolute.
std::string ShownPath(const std::string& dest);

// The green "✓ line" followed by the destination as ShownPath gives it.
void SavedLine(Context& ctx, const std::string& line, const std::string& dest);

// The error line of a bulk download given "-o -".
void RefuseStdoutTree(Context& ctx, const std::string& dest);

}  // namespace kelbar::cmd

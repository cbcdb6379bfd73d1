// `-o -` on single-file downloads: the bytes go to standard output, so that
// a download can feed a pipe; the saved line then goes to standard error.
// Bulk downloads write trees and refuse it. On a terminal only text is
// shown, and through the text sink: a body whose first block is not text
// (LooksLikeText) is refused before any byte of it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/engine/context.h"
#include "util/result.h"

namespace kelbar::cmd {

inline bool ToStdout(const std::string& dest) { return dest == "-"; }

// How much of a body decides whether a terminal is shown it.
inline constexpr std::size_t kTextProbe = 64 << 10;

// The error line of a body that is not shown on a terminal.
inline constexpr std::string_view kNotText = "二进制内容不输出到终端，请重定向或用 -o FILE";

// Whether the head of a body (its first kTextProbe bytes, or all of it;
// whole says which) reads as text: valid UTF-8, a sequence cut by the end
// of a head that is not the whole body included, and no control character
// but tab, line feed and carriage return (no NUL, ESC or DEL, no C1
// control U+0080-U+009F).
bool LooksLikeText(std::string_view head, bool whole);

// Streams pathOrUrl (a platform path or a full address) to standard output,
// then moves the command's further lines to standard error. Errors as
// DownloadToFile's ("HTTP %d"), or with httpBody "下载失败 (HTTP %d): %s" with
// the reply's text, as DownloadBinary's.
Result<std::int64_t> FetchToStdout(Context& ctx, const std::string& pathOrUrl,
                                   bool httpBody = false,
                                   client::NamedBy namedBy = client::NamedBy::kUser);

// Writes bytes to standard output exactly as they are, past the text sink;
// on a terminal, through the sink when they read as text, else the error
// line kNotText ends the run before anything is written.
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

/*
 * Sends a download's bytes either to a file or, for the destination "-", to the buffer beneath the
 * text sink, where binary content is not rewritten as U+FFFD. DownloadTo makes that choice and
 * hands the "-" case to FetchToStdout, while SavedLine words the closing message. The saved line
 * has to come after the fetch, because FetchToStdout is what moves further lines to standard
 * error.
 */
#include "cmd/engine/stdout_download.h"

#include <ostream>

#include "client/download.h"
#include "client/download_stream.h"
#include "cmd/engine/output.h"
#include "cmd/engine/text_sink.h"
#include "util/fs.h"

namespace kelbar::cmd {

Result<std::int64_t> FetchToStdout(Context& ctx, const std::string& pathOrUrl, bool httpBody,
                                   client::NamedBy namedBy) {
  // The body is a file's bytes, not text: it goes past the text sink.
  std::streambuf* buf = ctx.io.out.rdbuf();
  // RawTarget flushes earlier text and erases a live line first, so the body cannot overtake them.
  if (TextSink* sink = TextSink::Of(ctx.io.out)) buf = sink->RawTarget();
  std::ostream raw(buf);
  client::StreamFetch got = client::StreamTo(ctx.client(), pathOrUrl, raw, namedBy);
  // Runs before the error checks, so a failed fetch also reports on standard error.
  ctx.LinesToErr();
  if (got.error && httpBody && got.status >= 400) {
    return Fail("下载失败 (HTTP " + std::to_string(got.status) + "): " + got.errorBody);
  }
  if (got.error) return std::unexpected(*got.error);
  return got.bytes;
}

Result<std::int64_t> DownloadTo(Context& ctx, const std::string& source, const std::string& dest,
                                client::NamedBy namedBy) {
  if (!ToStdout(dest)) return client::DownloadToFile(ctx.client(), source, dest, namedBy);
  // A refused source returns here, before LinesToErr has moved anything.
  auto target = client::DownloadTarget(source);
  if (!target) return std::unexpected(target.error());
  return FetchToStdout(ctx, *target, false, namedBy);
}

void WriteRawToStdout(Context& ctx, std::string_view bytes) {
  std::streambuf* buf = ctx.io.out.rdbuf();
  if (TextSink* sink = TextSink::Of(ctx.io.out)) buf = sink->RawTarget();
  buf->sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  buf->pubsync();
}

std::string ShownPath(const std::string& dest) {
  return ToStdout(dest) ? dest : fs::AbsPath(dest).value_or(dest);
}

void SavedLine(Context& ctx, const std::string& line, const std::string& dest) {
  SuccessLine(ctx, line + ShownPath(dest));
}

void RefuseStdoutTree(Context& ctx, const std::string& dest) {
  if (ToStdout(dest))
    ErrorLine(ctx, "-o - 只用于单个文件的下载；批量下载写出目录树，请指定输出目录");
}

}  // namespace kelbar::cmd

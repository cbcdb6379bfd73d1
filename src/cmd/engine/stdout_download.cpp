#include "cmd/engine/stdout_download.h"

#include <ostream>
#include <streambuf>

#include "client/download.h"
#include "client/download_stream.h"
#include "cmd/engine/output.h"
#include "cmd/engine/text_sink.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace kelbar::cmd {
namespace {

// Standard output on a terminal: holds the head of the body back until it
// is a whole probe or the body ends, then passes it and the rest to the
// text stream when it reads as text; otherwise nothing is passed and every
// write fails, which ends the transfer.
class TerminalGate final : public std::streambuf {
 public:
  explicit TerminalGate(std::ostream& text) : text_(text) {}
  bool Refused() const { return refused_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (refused_) return 0;
    if (passing_) return text_.write(s, n) ? n : 0;
    head_.append(s, static_cast<size_t>(n));
    if (head_.size() >= kTextProbe) Decide(false);
    return refused_ || !text_ ? 0 : n;
  }
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  int sync() override {
    if (!passing_ && !refused_) Decide(true);
    if (refused_) return -1;
    return text_.flush() ? 0 : -1;
  }

 private:
  void Decide(bool whole) {
    if (!LooksLikeText(head_, whole)) {
      refused_ = true;
    } else {
      passing_ = true;
      text_.write(head_.data(), static_cast<std::streamsize>(head_.size()));
    }
    head_ = std::string();
  }

  std::ostream& text_;
  std::string head_;
  bool passing_ = false;
  bool refused_ = false;
};

// The length of a UTF-8 sequence that its lead byte announces; 0 for a
// byte that leads none.
size_t SequenceLength(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

bool LooksLikeText(std::string_view head, bool whole) {
  if (!whole) {
    // A sequence that the end of the probe cut is judged by what came.
    for (size_t back = 1; back <= 3 && back <= head.size(); ++back) {
      const auto b = static_cast<unsigned char>(head[head.size() - back]);
      if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      if (SequenceLength(b) > back) head.remove_suffix(back);
      break;
    }
  }
  for (size_t i = 0; i < head.size();) {
    const utf8::Decoded d = utf8::DecodeAt(head, i);
    if (!d.valid) return false;
    const char32_t c = d.cp;
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
    if (control && c != '\t' && c != '\n' && c != '\r') return false;
    i += d.len;
  }
  return true;
}

Result<std::int64_t> FetchToStdout(Context& ctx, const std::string& pathOrUrl, bool httpBody,
                                   client::NamedBy namedBy) {
  client::StreamFetch got;
  if (ctx.io.outTerminal) {
    TerminalGate gate(ctx.io.out);
    std::ostream shown(&gate);
    got = client::StreamTo(ctx.client(), pathOrUrl, shown, namedBy);
    if (gate.Refused()) ErrorLine(ctx, kNotText);
  } else {
    // The body is a file's bytes, not text: it goes past the text sink.
    std::streambuf* buf = ctx.io.out.rdbuf();
    if (TextSink* sink = TextSink::Of(ctx.io.out)) buf = sink->RawTarget();
    std::ostream raw(buf);
    got = client::StreamTo(ctx.client(), pathOrUrl, raw, namedBy);
  }
  ctx.LinesToErr();
  if (got.error && httpBody && got.status >= 400) {
    return Fail("下载失败 (HTTP " + std::to_string(got.status) + "): " + got.errorBody +
                (got.errorBodyCut ? client::ErrorBodyCutNote(ctx.client().replyLimits().errorBody)
                                  : ""));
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
  if (ctx.io.outTerminal) {
    const bool whole = bytes.size() <= kTextProbe;
    if (!LooksLikeText(bytes.substr(0, kTextProbe), whole)) ErrorLine(ctx, kNotText);
    ctx.io.out << bytes;
    ctx.io.out.flush();
    return;
  }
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

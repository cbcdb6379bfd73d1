#include "cmd/engine/text_sink.h"

#include "util/utf8.h"

namespace kelbar::cmd {
namespace {

// Our erase: back to the line's start, then clear it. An erase without the
// carriage return is not ours.
constexpr std::string_view kErase = "\r\x1b[K";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// Judged bytes are handed on in blocks of about this size.
constexpr size_t kBlock = 16 * 1024;

bool Printable(unsigned char b) { return b >= 0x20 && b < 0x7F; }

}  // namespace

TextSink::TextSink(std::streambuf* target, const ui::Palette& palette) : target_(target) {
  for (const std::string* code :
       {&palette.Reset, &palette.Red, &palette.Green, &palette.Yellow, &palette.Blue,
        &palette.Magenta, &palette.Cyan, &palette.White, &palette.Gray, &palette.Bold}) {
    if (!code->empty()) own_.push_back(*code);
  }
  own_.emplace_back(kErase);
}

TextSink::~TextSink() { sync(); }

TextSink* TextSink::Of(std::ostream& stream) { return dynamic_cast<TextSink*>(stream.rdbuf()); }

// Length of our own escape sequence at s[i], or 0. partial: s ends inside
// what may still become one (only when more text can follow).
size_t TextSink::OwnEscapeAt(std::string_view s, size_t i, bool final, bool& partial) const {
  partial = false;
  std::string_view rest = s.substr(i);
  for (const auto& code : own_) {
    if (rest.starts_with(code)) return code.size();
    if (!final && rest.size() < code.size() && std::string_view(code).starts_with(rest)) {
      partial = true;
    }
  }
  return 0;
}

void TextSink::Emit(std::string_view s) {
  if (s.size() >= kBlock) {  // a long run goes on as it is
    if (!outBuf_.empty()) {
      Put(outBuf_.data(), outBuf_.size());
      outBuf_.clear();
    }
    Put(s.data(), s.size());
    return;
  }
  outBuf_.append(s);
  if (outBuf_.size() >= kBlock) {
    Put(outBuf_.data(), outBuf_.size());
    outBuf_.clear();
  }
}

void TextSink::Process(bool final) { pending_.erase(0, Judge(pending_, final)); }

// Judges s from the start and returns how much of it was judged; what may
// still change meaning with the next bytes (a cut sequence, a carriage
// return at the end) is left unless final.
size_t TextSink::Judge(std::string_view s, bool final) {
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && Printable(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      Emit(s.substr(i, run - i));
      i = run;
      continue;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '\t' || b == '\n') {
      Emit(s.substr(i, 1));
      ++i;
    } else if (b == '\r') {
      bool partial = false;
      if (size_t own = OwnEscapeAt(s, i, final, partial); own > 0) {
        Emit(s.substr(i, own));
        i += own;
        continue;
      }
      if (partial || (i + 1 >= s.size() && !final)) break;  // wait for what follows
      // A carriage return that ends a line (before a line feed or another
      // carriage return, or at the end of a flushed write) is kept.
      const bool ends = i + 1 >= s.size() || s[i + 1] == '\n' || s[i + 1] == '\r';
      Emit(ends ? std::string_view("\r") : kReplacement);
      ++i;
    } else if (b == 0x1b) {
      bool partial = false;
      size_t own = OwnEscapeAt(s, i, final, partial);
      if (own == 0 && partial) break;
      Emit(own > 0 ? s.substr(i, own) : kReplacement);
      i += own > 0 ? own : 1;
    } else if (b < 0x80) {
      Emit(kReplacement);  // other C0 controls and DEL
      ++i;
    } else {
      const utf8::Decoded d = utf8::DecodeAt(s, i);
      if (!d.valid && !final && s.size() - i < 4) break;  // maybe cut: wait for the rest
      const bool control = !d.valid || (d.cp >= 0x80 && d.cp <= 0x9F);
      Emit(control ? kReplacement : s.substr(i, d.len));
      i += d.len;
    }
  }
  return i;
}

// Text written in one piece is judged where it lies; only a cut sequence at
// its end is kept, so a long text is never copied whole.
void TextSink::Take(std::string_view s) {
  if (liveOwner_ != nullptr && liveOwner_->live_) liveOwner_->ClearLive();
  if (pending_.empty()) {
    pending_.append(s.substr(Judge(s, false)));
    return;
  }
  pending_.append(s);
  Process(false);
}

TextSink::int_type TextSink::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  Take(std::string_view(&c, 1));
  return ch;
}

std::streamsize TextSink::xsputn(const char* s, std::streamsize n) {
  Take(std::string_view(s, static_cast<size_t>(n)));
  return n;
}

int TextSink::sync() {
  Process(true);
  if (!outBuf_.empty()) {
    Put(outBuf_.data(), outBuf_.size());
    outBuf_.clear();
  }
  Sync();
  return failed_ ? -1 : 0;
}

void TextSink::Put(const char* s, size_t n) {
  if (target_->sputn(s, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n)) {
    failed_ = true;
  }
}

void TextSink::DrawLive(std::string_view text) {
  if (peer_ != nullptr) peer_->pubsync();
  sync();
  std::string line(kErase);
  line += utf8::TerminalSafe(text);
  Put(line.data(), line.size());
  Sync();
  live_ = true;
}

void TextSink::DrawNote(std::string_view text) {
  if (peer_ != nullptr) peer_->pubsync();
  ClearLive();
  sync();
  std::string line = utf8::TerminalSafe(text);
  line += '\r';
  Put(line.data(), line.size());
  Sync();
  live_ = true;
}

std::streambuf* TextSink::RawTarget() {
  if (liveOwner_ != nullptr) liveOwner_->ClearLive();
  ClearLive();
  sync();
  return target_;
}

void TextSink::ClearLive() {
  if (!live_) return;
  live_ = false;
  sync();
  Put(kErase.data(), kErase.size());
  Sync();
}

SinkGuard::SinkGuard(std::ostream& out, std::ostream& err, const ui::Palette& palette)
    : out_(out),
      err_(err),
      outBefore_(out.rdbuf()),
      errBefore_(err.rdbuf()),
      outSink_(outBefore_, palette),
      errSink_(errBefore_, palette) {
  outSink_.SetLiveOwner(&errSink_);
  errSink_.SetLiveOwner(&errSink_);
  errSink_.SetPeer(&outSink_);
  out_.rdbuf(&outSink_);
  err_.rdbuf(&errSink_);
}

SinkGuard::~SinkGuard() {
  errSink_.ClearLive();
  outSink_.pubsync();
  errSink_.pubsync();
  out_.rdbuf(outBefore_);
  err_.rdbuf(errBefore_);
  // What the sink could not hand on leaves its mark on the stream.
  if (outSink_.Failed()) out_.setstate(std::ios::badbit);
  if (errSink_.Failed()) err_.setstate(std::ios::badbit);
}

}  // namespace kelbar::cmd

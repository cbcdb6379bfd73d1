#include "cmd/engine/text_sink.h"

#include "util/utf8.h"

namespace kelbar::cmd {
namespace {

// Our erase: back to the line's start, then clear it.
constexpr std::string_view kErase = "\r\x1b[K";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// Judged bytes are handed on in blocks of about this size.
constexpr size_t kBlock = 16 * 1024;

bool Printable(unsigned char b) { return b >= 0x20 && b < 0x7F; }

}  // namespace

TextSink::TextSink(std::streambuf* target, const ui::Palette& palette) : target_(target) {
  // Only the process's own marks count: a palette of plain codes marks
  // nothing, so those codes are replaced wherever they stand.
  const ui::Palette marks = ui::MarkedPalette(true);
  const ui::Palette codes = ui::ColorPalette(true);
  using Field = std::string ui::Palette::*;
  for (Field f : {&ui::Palette::Reset, &ui::Palette::Red, &ui::Palette::Green, &ui::Palette::Yellow,
                  &ui::Palette::Blue, &ui::Palette::Magenta, &ui::Palette::Cyan,
                  &ui::Palette::White, &ui::Palette::Gray, &ui::Palette::Bold}) {
    if (palette.*f == marks.*f) own_.push_back({marks.*f, codes.*f});
  }
}

TextSink::~TextSink() { End(); }

void TextSink::End() {
  Settle();
  Sync();
}

TextSink* TextSink::Of(std::ostream& stream) { return dynamic_cast<TextSink*>(stream.rdbuf()); }

int TextSink::MarkAt(std::string_view s, size_t i, Until until, bool& partial) const {
  partial = false;
  std::string_view rest = s.substr(i);
  for (size_t k = 0; k < own_.size(); ++k) {
    const std::string& mark = own_[k].mark;
    if (rest.starts_with(mark)) return static_cast<int>(k);
    if (until == Until::kMore && rest.size() < mark.size() &&
        std::string_view(mark).starts_with(rest)) {
      partial = true;
    }
  }
  return -1;
}

void TextSink::Emit(std::string_view s) {
  if (s.size() >= kBlock) {  // a long run goes on as it is
    HandOn();
    Put(s);
    return;
  }
  outBuf_.append(s);
  if (outBuf_.size() >= kBlock) HandOn();
}

void TextSink::HandOn() {
  if (outBuf_.empty()) return;
  Put(outBuf_);
  outBuf_.clear();
}

void TextSink::Process(Until until) { pending_.erase(0, Judge(pending_, until)); }

// Judges s from the start and returns how much of it was judged; what may
// still change meaning with the next bytes is left as Until says.
size_t TextSink::Judge(std::string_view s, Until until) {
  const bool more = until == Until::kMore;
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
      // Only a line end "CR LF" keeps its carriage return: any other would
      // take the cursor back over what the line showed.
      if (i + 1 >= s.size() && until != Until::kEnd) break;  // wait for what follows
      Emit(i + 1 < s.size() && s[i + 1] == '\n' ? std::string_view("\r") : kReplacement);
      ++i;
    } else if (b == 0x1b) {
      bool partial = false;
      const int mark = MarkAt(s, i, until, partial);
      if (mark < 0 && partial) break;
      if (mark >= 0) {
        Emit(own_[mark].code);
        i += own_[mark].mark.size();
      } else {
        Emit(kReplacement);
        ++i;
      }
    } else if (b < 0x80) {
      Emit(kReplacement);  // other C0 controls and DEL
      ++i;
    } else {
      const utf8::Decoded d = utf8::DecodeAt(s, i);
      if (!d.valid && more && s.size() - i < 4) break;  // maybe cut: wait for the rest
      const bool control = !d.valid || (d.cp >= 0x80 && d.cp <= 0x9F) || utf8::IsBidiControl(d.cp);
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
    pending_.append(s.substr(Judge(s, Until::kMore)));
    return;
  }
  pending_.append(s);
  Process(Until::kMore);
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

// A flush hands on all text but a carriage return at its very end, whose
// meaning the next byte decides.
int TextSink::sync() {
  Process(Until::kFlush);
  HandOn();
  Sync();
  return failed_ ? -1 : 0;
}

void TextSink::Settle() {
  Process(Until::kEnd);
  HandOn();
}

void TextSink::Put(std::string_view s) {
  if (target_->sputn(s.data(), static_cast<std::streamsize>(s.size())) !=
      static_cast<std::streamsize>(s.size())) {
    failed_ = true;
  }
}

void TextSink::WriteOwn(std::string_view bytes) {
  Settle();
  Put(bytes);
}

void TextSink::WriteOwn(std::ostream& stream, std::string_view bytes) {
  if (TextSink* sink = Of(stream)) return sink->WriteOwn(bytes);
  stream << bytes;
}

void TextSink::DrawLive(std::string_view text) {
  if (peer_ != nullptr) peer_->pubsync();
  Settle();
  Put(kErase);
  Judge(text, Until::kEnd);
  HandOn();
  Sync();
  live_ = true;
}

void TextSink::DrawNote(std::string_view text) {
  if (peer_ != nullptr) peer_->pubsync();
  ClearLive();
  Settle();
  Judge(text, Until::kEnd);
  Emit("\r");
  HandOn();
  Sync();
  live_ = true;
}

std::streambuf* TextSink::RawTarget() {
  if (liveOwner_ != nullptr) liveOwner_->ClearLive();
  ClearLive();
  Settle();
  Sync();
  return target_;
}

void TextSink::ClearLive() {
  if (!live_) return;
  live_ = false;
  Settle();
  Put(kErase);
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
  outSink_.End();
  errSink_.End();
  out_.rdbuf(outBefore_);
  err_.rdbuf(errBefore_);
  // What the sink could not hand on leaves its mark on the stream.
  if (outSink_.Failed()) out_.setstate(std::ios::badbit);
  if (errSink_.Failed()) err_.setstate(std::ios::badbit);
}

}  // namespace kelbar::cmd

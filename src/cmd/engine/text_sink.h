// The one text sink: standard output and standard error of a run pass
// through it, so no text from a server, a file or an argument reaches the
// terminal as control sequences, whichever code path printed it.
//
// Every control character is written as U+FFFD, except tab, line feed and a
// carriage return directly before a line feed; invalid UTF-8 bytes and the
// bidirectional controls (U+202A to U+202E, U+2066 to U+2069) read as
// U+FFFD too. kelbar's own escapes are told apart out of band, never by
// their bytes: a colour is a mark of the run's palette (ui::MarkedPalette),
// which the sink writes as the colour's code, and the carriage returns and
// erases of progress notes and live lines are written through the calls
// below. The same bytes anywhere in text are replaced like any control.
//
// The sink of standard error also keeps the live line (the progress line of
// a transfer, or a progress note): while one is drawn, any other text on
// either stream first erases it, and a live line is drawn only after
// standard output has been flushed.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.h"

namespace kelbar::cmd {

class TextSink final : public std::streambuf {
 public:
  // Writes to target; the marks of palette (one of ui::MarkedPalette) are
  // written as their colours' codes. Any other palette marks nothing.
  TextSink(std::streambuf* target, const ui::Palette& palette);
  ~TextSink() override;
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  // The sink of standard error, whose live line this sink erases before
  // writing (standard output's sink names standard error's).
  void SetLiveOwner(TextSink* err) { liveOwner_ = err; }
  // The sink this one flushes before drawing a live line.
  void SetPeer(TextSink* out) { peer_ = out; }

  // Draws text as the live line (erasing the one before), flushed.
  void DrawLive(std::string_view text);
  // A progress note "text CR" as the live line, after erasing a live line.
  void DrawNote(std::string_view text);
  // Erases the live line, if one is drawn.
  void ClearLive();
  bool LiveDrawn() const { return live_; }

  // kelbar's own control bytes (the carriage return of a note, an erase),
  // handed on as they are after the text written before.
  void WriteOwn(std::string_view bytes);
  // The same on stream: through its sink, or as they are when it has none.
  static void WriteOwn(std::ostream& stream, std::string_view bytes);

  // The stream under this sink, for bytes that must reach it exactly (a
  // download written to standard output): the text written before is
  // handed on first and a live line is erased.
  std::streambuf* RawTarget();

  // Text ends here: what is left is judged (a carriage return at the end
  // is replaced) and handed on.
  void End();

  // The sink installed under stream, or nullptr.
  static TextSink* Of(std::ostream& stream);
  // Whether some text could not be handed on (a full disk, a closed
  // descriptor); sync reports it too.
  bool Failed() const { return failed_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // How far text is judged: kMore leaves what the next bytes may change (a
  // cut sequence, a carriage return at the end); kFlush judges a cut
  // sequence as it stands but still waits to see whether a carriage return
  // ends a line; kEnd judges everything (text ends here, or kelbar's own
  // bytes follow).
  enum class Until { kMore, kFlush, kEnd };

  void Take(std::string_view s);
  void Process(Until until);
  size_t Judge(std::string_view s, Until until);
  // Judges and hands on all text written so far, before bytes of our own.
  void Settle();
  void Emit(std::string_view s);
  void HandOn();
  void Put(std::string_view s);  // hands s on; a shortfall is a failure
  void Sync() {
    if (target_->pubsync() != 0) failed_ = true;
  }
  // The mark at s[i]: its index in own_, or -1. partial: s ends inside what
  // may still become one.
  int MarkAt(std::string_view s, size_t i, Until until, bool& partial) const;

  struct Mark {
    std::string mark, code;
  };
  std::streambuf* target_;
  std::vector<Mark> own_;  // the palette's marks and the codes written for them
  std::string pending_;    // bytes not yet judged (a cut sequence)
  std::string outBuf_;     // judged bytes not yet handed on
  TextSink* liveOwner_ = nullptr;
  TextSink* peer_ = nullptr;
  bool live_ = false;
  bool failed_ = false;
};

// Installs sinks under a run's two streams and puts the previous buffers
// back when it ends.
class SinkGuard {
 public:
  SinkGuard(std::ostream& out, std::ostream& err, const ui::Palette& palette);
  ~SinkGuard();
  SinkGuard(const SinkGuard&) = delete;
  SinkGuard& operator=(const SinkGuard&) = delete;

 private:
  std::ostream& out_;
  std::ostream& err_;
  std::streambuf* outBefore_;
  std::streambuf* errBefore_;
  TextSink outSink_;
  TextSink errSink_;
};

}  // namespace kelbar::cmd

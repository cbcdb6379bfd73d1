// The one text sink: standard output and standard error of a run pass
// through it, so no text from a server, a file or an argument reaches the
// terminal as control sequences, whichever code path printed it.
//
// Every control character is written as U+FFFD, except tab, line feed and a
// carriage return that ends a line (before a line feed, before our own erase,
// or as the last byte of a flushed write), and invalid UTF-8 bytes read as
// U+FFFD. The only escape sequences let through are our own: the colour
// codes of the run's palette (none when colours are off) and the erase
// "CR ESC [K".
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
  // Writes to target; own escapes are those of palette plus the erase.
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

  // The stream under this sink, for bytes that must reach it exactly (a
  // download written to standard output): the text written before is
  // handed on first and a live line is erased.
  std::streambuf* RawTarget();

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
  void Take(std::string_view s);
  void Process(bool final);
  size_t Judge(std::string_view s, bool final);
  void Emit(std::string_view s);
  void Put(const char* s, size_t n);  // hands s on; a shortfall is a failure
  void Sync() {
    if (target_->pubsync() != 0) failed_ = true;
  }
  size_t OwnEscapeAt(std::string_view s, size_t i, bool final, bool& partial) const;

  std::streambuf* target_;
  std::vector<std::string> own_;  // escape sequences let through as they are
  std::string pending_;           // bytes not yet judged (a cut sequence)
  std::string outBuf_;            // judged bytes not yet handed on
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

// The text sink under the two streams of a run: what it lets through, what
// it replaces, texts cut between writes, and the live progress line.
#include "cmd/engine/text_sink.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/engine/progress.h"
#include "cmd/engine/root.h"
#include "util/env.h"

namespace kelbar::cmd {
namespace {

const std::string kR = "\uFFFD";  // what a foreign control becomes
// The marks a run's colours are written as, and the codes they become.
const ui::Palette kMarks = ui::MarkedPalette(true);

// The writes go to a stream under a sink (colours on or off); the text that
// reaches the stream below once the sink has ended. A write beginning with
// kOwn is kelbar's own bytes (WriteOwn), the rest of it.
const std::string kOwn = "<own>";
std::string Through(const std::vector<std::string>& writes, bool colors) {
  std::ostringstream below;
  {
    TextSink sink(below.rdbuf(), ui::MarkedPalette(colors));
    std::ostream out(&sink);
    for (const auto& w : writes) {
      if (w.starts_with(kOwn)) {
        TextSink::WriteOwn(out, w.substr(kOwn.size()));
      } else {
        out << w;
      }
    }
  }
  return below.str();
}

TEST(TextSinkTest, ForeignControlsAreReplaced) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    bool colors;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain text passes", {"abc 中文\tx\n"}, false, "abc 中文\tx\n"},
      {"clear screen", {"a\x1b[2Jb"}, false, "a" + kR + "[2Jb"},
      {"window title", {"\x1b]0;t\x07"}, false, kR + "]0;t" + kR},
      {"clipboard write", {"\x1b]52;c;QQ==\x1b\\"}, true, kR + "]52;c;QQ==" + kR + "\\"},
      {"C1 CSI", {"a\u009b2Jb\u0085"}, false, "a" + kR + "2Jb" + kR},
      {"invalid bytes", {"a\xff\xc3"}, false, "a" + kR + kR},
      {"backspace, bell, DEL", {"\b\a\x7f"}, false, kR + kR + kR},
      {"a colour while colours are off", {"\x1b[31mred"}, false, kR + "[31mred"},
      {"our colours while on", {kMarks.Red, "red", kMarks.Reset}, true, "\x1b[31mred\x1b[0m"},
      {"every mark its code",
       {kMarks.Reset + kMarks.Red + kMarks.Green + kMarks.Yellow + kMarks.Blue + kMarks.Magenta +
        kMarks.Cyan + kMarks.White + kMarks.Gray + kMarks.Bold},
       true,
       "\x1b[0m\x1b[31m\x1b[32m\x1b[33m\x1b[34m\x1b[35m\x1b[36m\x1b[37m\x1b[90m\x1b[1m"},
      {"a palette code in text while on",
       {"a\x1b[31mred\x1b[0m"},
       true,
       "a" + kR + "[31mred" + kR + "[0m"},
      {"marks while colours are off", {kMarks.Red + "x"}, false, kR + kMarks.Red.substr(1) + "x"},
      {"a mark cut between writes",
       {kMarks.Red.substr(0, 9), kMarks.Red.substr(9) + "x"},
       true,
       "\x1b[31mx"},
      {"a mark's beginning only",
       {kMarks.Red.substr(0, 9) + "x"},
       true,
       kR + kMarks.Red.substr(1, 8) + "x"},
      {"our erase",
       {"note", kOwn + "\r", kOwn + "\r\x1b[K", "next\n"},
       false,
       "note\r\r\x1b[Knext\n"},
      {"an erase in text", {"T\r\x1b[KFAKE\n"}, false, "T" + kR + kR + "[KFAKE\n"},
      {"an erase in text while on", {"T\r\x1b[KFAKE\n"}, true, "T" + kR + kR + "[KFAKE\n"},
      {"an erase split between writes", {"a\r", "\x1b[K"}, false, "a" + kR + kR + "[K"},
      {"an erase without its CR", {"a\x1b[Kb"}, false, "a" + kR + "[Kb"},
      {"CR inside a line", {"a\rb"}, false, "a" + kR + "b"},
      {"CR before LF", {"a\r\nb"}, false, "a\r\nb"},
      {"CR before CR", {"a\r\r\nb"}, false, "a" + kR + "\r\nb"},
      {"CR ending a write, then text", {"a\r", "b"}, false, "a" + kR + "b"},
      {"CR ending a write, then LF", {"a\r", "\nb"}, false, "a\r\nb"},
      {"CR ending the text", {"a\r"}, false, "a" + kR},
      {"CR in text, then our bytes", {"a\r", kOwn + "\r"}, false, "a" + kR + "\r"},
      {"UTF-8 cut between writes", {"\xe4\xb8", "\xad!"}, false, "中!"},
      {"bidirectional controls",
       {"a\u202ab\u202bc\u202cd\u202de\u202ef\u2066g\u2067h\u2068i\u2069j"},
       false,
       "a" + kR + "b" + kR + "c" + kR + "d" + kR + "e" + kR + "f" + kR + "g" + kR + "h" + kR + "i" +
           kR + "j"},
      {"their neighbours pass",
       {"\u2029\u202f\u2065\u206a\u200f"},
       false,
       "\u2029\u202f\u2065\u206a\u200f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Through(c.writes, c.colors), c.want) << c.name;
  }
}

// Only the process's own marks become codes: a sink given the codes
// themselves lets none of them through.
TEST(TextSinkTest, APaletteOfCodesMarksNothing) {
  std::ostringstream below;
  {
    TextSink sink(below.rdbuf(), ui::ColorPalette(true));
    std::ostream out(&sink);
    out << "\x1b[31mred\x1b[0m" << kMarks.Red;
  }
  EXPECT_EQ(below.str(), kR + "[31mred" + kR + "[0m" + kR + kMarks.Red.substr(1));
}

// The marks: a tag of digits, the colour's code after it, and nothing a
// stripped text or a width would show.
TEST(TextSinkTest, MarksAreEscapesOfTheirOwn) {
  const ui::Palette codes = ui::ColorPalette(true);
  EXPECT_TRUE(ui::MarkedPalette(false).Red.empty());
  EXPECT_TRUE(kMarks.On());
  EXPECT_NE(kMarks.Red, codes.Red);
  EXPECT_TRUE(kMarks.Red.starts_with("\x1b[")) << kMarks.Red;
  EXPECT_TRUE(kMarks.Red.ends_with(";31m")) << kMarks.Red;
  EXPECT_GE(kMarks.Red.size(), 30u);
  EXPECT_EQ(ui::StripAnsi(kMarks.Cyan + "标题" + kMarks.Reset), "标题");
  EXPECT_EQ(ui::StringWidth(kMarks.Bold + "名称" + kMarks.Reset, false), 4);
}

// A stream below that takes nothing, as a full disk: nothing waits in it,
// so only the shortfall of each write tells.
struct TakesNothing : std::streambuf {
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(TextSinkTest, TextThatCannotBeHandedOnIsAFailure) {
  TakesNothing full;
  TextSink sink(&full, ui::MarkedPalette(false));
  std::ostream out(&sink);
  EXPECT_FALSE(sink.Failed());
  out << "short" << std::flush;
  EXPECT_TRUE(sink.Failed());
  EXPECT_TRUE(out.bad());

  // A run whose output goes nowhere ends with its line and status 1, for
  // short and long output alike.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--help"}}) {
    TakesNothing nowhere;
    std::ostream runOut(&nowhere);
    std::ostringstream runErr;
    std::istringstream in;
    IO io{runOut, runErr, in};
    MapEnv env;
    env.Set("NO_COLOR", "1");
    EXPECT_EQ(Execute(args, io, env), 1) << args[0];
    EXPECT_EQ(runErr.str(), "错误: 写入标准输出失败\n") << args[0];
  }
}

// A flush hands on all text but a carriage return at its very end: the
// byte after it decides whether it ends a line.
TEST(TextSinkTest, AFlushHandsOnAllButAFinalCarriageReturn) {
  std::ostringstream below;
  TextSink sink(below.rdbuf(), ui::MarkedPalette(false));
  std::ostream err(&sink);
  err << "正在查询...\r" << std::flush;
  EXPECT_EQ(below.str(), "正在查询...");
  err << "\xe4\xb8" << std::flush;  // a cut sequence at a flush is not waited for
  EXPECT_EQ(below.str(), "正在查询..." + kR + kR + kR);
  err << "x\r" << std::flush;
  sink.End();
  EXPECT_EQ(below.str(), "正在查询..." + kR + kR + kR + "x" + kR);
}

// Every other line, on either stream, first takes the live line away; the
// line comes back only after standard output is flushed.
TEST(TextSinkTest, TheLiveLineIsClearedBeforeOtherText) {
  std::ostringstream outBelow, errBelow;
  std::ostream out(outBelow.rdbuf()), err(errBelow.rdbuf());
  {
    SinkGuard guard(out, err, ui::MarkedPalette(false));
    ProgressLine line(err, true, 0);
    TextSink::Of(err)->DrawLive("文件 1/2");
    out << "pending";
    EXPECT_EQ(errBelow.str(), "\r\x1b[K文件 1/2\r\x1b[K");
    TextSink::Of(err)->DrawLive("文件 2/2");
    EXPECT_EQ(outBelow.str(), "pending");  // flushed before the redraw
    err << "正在查询WSI病理影像列表...";
    TextSink::WriteOwn(err, "\r");
    EXPECT_EQ(errBelow.str(),
              "\r\x1b[K文件 1/2\r\x1b[K\r\x1b[K文件 2/2\r\x1b[K正在查询WSI病理影像列表...\r");
    TextSink::Of(err)->DrawLive("x");
  }
  // The run's end takes a live line away.
  EXPECT_TRUE(errBelow.str().ends_with("\r\x1b[Kx\r\x1b[K")) << errBelow.str();
}

// A note and a live line are judged like any text; only their carriage
// return and erase are ours.
TEST(TextSinkTest, NotesAndLiveLinesAreJudgedToo) {
  std::ostringstream outBelow, errBelow;
  std::ostream out(outBelow.rdbuf()), err(errBelow.rdbuf());
  {
    SinkGuard guard(out, err, ui::MarkedPalette(true));
    TextSink::Of(err)->DrawNote("正在下载 a\r\x1b[Kb\u202ec...");
    TextSink::Of(err)->DrawLive("1\x1b[2J2");
  }
  EXPECT_EQ(errBelow.str(),
            "正在下载 a" + kR + kR + "[Kb" + kR + "c...\r\r\x1b[K1" + kR + "[2J2\r\x1b[K");
}

TEST(TextSinkTest, AProgressLineDrawsThroughTheSink) {
  std::ostringstream outBelow, errBelow;
  std::ostream out(outBelow.rdbuf()), err(errBelow.rdbuf());
  SinkGuard guard(out, err, ui::MarkedPalette(false));
  {
    ProgressLine line(err, true, 0);
    line.Done();  // nothing drawn: nothing to erase
  }
  EXPECT_EQ(errBelow.str(), "");
  EXPECT_EQ(TextSink::Of(out) != nullptr, true);
  EXPECT_FALSE(TextSink::Of(err)->LiveDrawn());
}

TEST(ProgressLineTest, TheLineFitsTheTerminal) {
  const std::string text = "文件 1949/2000 · 12.0 MiB · 1.2 MiB/s · 剩余 0:12";
  struct Case {
    int columns;
    std::string want;
  };
  // Ambiguous "·" counted two columns: the whole line takes 52; the last
  // column stays free.
  const std::vector<Case> cases = {
      {0, text},
      {53, text},
      {52, "文件 1949/2000 · 12.0 MiB · 1.2 MiB/s · 剩余 ..."},
      {20, "文件 1949/2000 ..."},
      {5, "..."},
      {3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressLine::Fit(text, c.columns), c.want) << c.columns;
  }
}

}  // namespace
}  // namespace kelbar::cmd

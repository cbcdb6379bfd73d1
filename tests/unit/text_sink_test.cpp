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

// The writes go to a stream under a sink (colours on or off); the text that
// reaches the stream below once the sink is flushed.
std::string Through(const std::vector<std::string>& writes, bool colors) {
  std::ostringstream below;
  {
    TextSink sink(below.rdbuf(), ui::ColorPalette(colors));
    std::ostream out(&sink);
    for (const auto& w : writes) out << w;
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
      {"our colours while on", {"\x1b[31m", "red", "\x1b[0m"}, true, "\x1b[31mred\x1b[0m"},
      {"our erase", {"note\r", "\r\x1b[K", "next\n"}, false, "note\r\r\x1b[Knext\n"},
      {"CR inside a line", {"a\rb"}, false, "a" + kR + "b"},
      {"CR before LF", {"a\r\nb"}, false, "a\r\nb"},
      {"CR ending a write, then text", {"a\r", "b"}, false, "a" + kR + "b"},
      {"UTF-8 cut between writes", {"\xe4\xb8", "\xad!"}, false, "中!"},
      {"escape cut between writes", {"\x1b[3", "1mx"}, true, "\x1b[31mx"},
      {"erase split between writes", {"a\r", "\x1b[K"}, false, "a\r\x1b[K"},
      {"an erase without its CR", {"a\x1b[Kb"}, false, "a" + kR + "[Kb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Through(c.writes, c.colors), c.want) << c.name;
  }
}

// A stream below that takes nothing, as a full disk: nothing waits in it,
// so only the shortfall of each write tells.
struct TakesNothing : std::streambuf {
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(TextSinkTest, TextThatCannotBeHandedOnIsAFailure) {
  TakesNothing full;
  TextSink sink(&full, ui::ColorPalette(false));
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

// A carriage return at the end of flushed text ends the progress note it
// belongs to; the terminal sees it when it is flushed.
TEST(TextSinkTest, AFlushEndsPendingText) {
  std::ostringstream below;
  TextSink sink(below.rdbuf(), ui::ColorPalette(false));
  std::ostream err(&sink);
  err << "正在查询...\r" << std::flush;
  EXPECT_EQ(below.str(), "正在查询...\r");
  err << "\xe4\xb8" << std::flush;  // a cut sequence at a flush is not waited for
  EXPECT_EQ(below.str(), "正在查询...\r" + kR + kR);
}

// Every other line, on either stream, first takes the live line away; the
// line comes back only after standard output is flushed.
TEST(TextSinkTest, TheLiveLineIsClearedBeforeOtherText) {
  std::ostringstream outBelow, errBelow;
  std::ostream out(outBelow.rdbuf()), err(errBelow.rdbuf());
  {
    SinkGuard guard(out, err, ui::ColorPalette(false));
    ProgressLine line(err, true, 0);
    TextSink::Of(err)->DrawLive("文件 1/2");
    out << "pending";
    EXPECT_EQ(errBelow.str(), "\r\x1b[K文件 1/2\r\x1b[K");
    TextSink::Of(err)->DrawLive("文件 2/2");
    EXPECT_EQ(outBelow.str(), "pending");  // flushed before the redraw
    err << "正在查询WSI病理影像列表...\r" << std::flush;
    EXPECT_EQ(errBelow.str(),
              "\r\x1b[K文件 1/2\r\x1b[K\r\x1b[K文件 2/2\r\x1b[K正在查询WSI病理影像列表...\r");
    TextSink::Of(err)->DrawLive("x");
  }
  // The run's end takes a live line away.
  EXPECT_TRUE(errBelow.str().ends_with("\r\x1b[Kx\r\x1b[K")) << errBelow.str();
}

TEST(TextSinkTest, AProgressLineDrawsThroughTheSink) {
  std::ostringstream outBelow, errBelow;
  std::ostream out(outBelow.rdbuf()), err(errBelow.rdbuf());
  SinkGuard guard(out, err, ui::ColorPalette(false));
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

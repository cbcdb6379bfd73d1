// -o - on single-file downloads: the bytes exactly on standard output (also
// through a real pipe), the saved line on standard error; failures leave
// standard output empty; bulk downloads refuse it before any request. On a
// terminal only text is shown, through the text sink; anything else is
// refused before a byte of it is written.
#include "cmd/engine/stdout_download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd {
namespace stdout_download_test {

using testing::LoggedIn;
using testing::RunResult;
using testing::StubReply;

const std::string kDs = "/api/v1/webconsole/dataset/imaging/D1";
// Every byte value, a DICOM preamble look-alike and line ends of all kinds.
std::string Bytes() {
  std::string b = "DICM\r\n\x1b[2J";
  for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
  // NULs just before the end show up any step that treats the body as a C string. The whole is 10
  // + 256 + 4 = 270 bytes.
  b += std::string(3, '\0') + "\n";
  return b;
}

// Standard error after the last progress note was taken back.
std::string AfterProgress(const std::string& err) {
  // The last erase sequence counts, since a run may write several notes; with none, the text is
  // returned unchanged, so commands without progress notes can use this too.
  auto at = err.rfind(testing::kErase);
  return at == std::string::npos ? err : err.substr(at + testing::kErase.size());
}

TEST(StdoutDownloadTest, SingleFileDownloadsWriteTheBytesToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"imaging", "dicom", "D1", "I1", "-o", "-"}, kDs + "/instances/I1/dicom", "✓ 已保存到: -\n"},
      {{"imaging", "wsi-dzi", "D1", "S1", "--out", "-"},
       kDs + "/series/S1/wsi/dzi",
       "✓ 已保存到: -\n"},
      {{"download", "doc", "report 1.pdf", "-o", "-"},
       "/api/v1/webconsole/downloadcenter/download/report 1.pdf",
       "✓ 文档已保存到: -\n"},
      {{"task", "download-xml", "M1", "T1", "-o", "-"},
       "/api/v1/webconsole/project/pybridge/download/M1/T1",
       "✓ XML 已保存到: -\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    LoggedIn env;
    // The same bytes serve all four commands, even those for XML or PDF: the content must pass
    // through unaltered whatever it is.
    env.server.On("GET", c.path, StubReply{200, Bytes(), "application/octet-stream"});
    RunResult r = testing::RunInProcess(env.home, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Bytes());
    EXPECT_EQ(AfterProgress(r.err), c.err);
    // "-" must mean the stream, so no file of that name may appear in the home.
    EXPECT_FALSE(env.home.Exists("-"));
  }
}

TEST(StdoutDownloadTest, ThroughARealPipeByteForByte) {
  LoggedIn env;
  std::string big = Bytes();
  while (big.size() < (3u << 20)) big += big;  // several blocks of the transfer
  // Doubling 270 bytes until 3 MiB is reached takes 14 rounds and gives 4,423,680 bytes.
  env.server.On("GET", kDs + "/instances/I1/dicom", StubReply{200, big, "application/dicom"});
  RunResult r = env.Run({"imaging", "dicom", "D1", "I1", "-o", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), big.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary; the size
  // check above gives the readable hint.
  EXPECT_TRUE(r.out == big);
  EXPECT_EQ(AfterProgress(r.err), "✓ 已保存到: -\n");
}

TEST(StdoutDownloadTest, AFailedDownloadLeavesStandardOutputEmpty) {
  LoggedIn env;
  env.server.On("GET", kDs + "/instances/I1/dicom",
                StubReply{404, "no such instance", "text/plain"});
  RunResult r = testing::RunInProcess(env.home, {"imaging", "dicom", "D1", "I1", "-o", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The server's error body ends up in the message on standard error, never among the downloaded
  // bytes.
  EXPECT_EQ(AfterProgress(r.err), "错误: 下载失败: 下载失败 (HTTP 404): no such instance\n");
}

// The single-file downloads that take -o -, with the path each fetches.
struct Download {
  std::vector<std::string> args;
  std::string path;
};
const std::vector<Download>& Downloads() {
  static const std::vector<Download> all = {
      {{"imaging", "dicom", "D1", "I1", "-o", "-"}, kDs + "/instances/I1/dicom"},
      {{"imaging", "wsi-dzi", "D1", "S1", "--out", "-"}, kDs + "/series/S1/wsi/dzi"},
      {{"download", "doc", "report 1.pdf", "-o", "-"},
       "/api/v1/webconsole/downloadcenter/download/report 1.pdf"},
      {{"task", "download-xml", "M1", "T1", "-o", "-"},
       "/api/v1/webconsole/project/pybridge/download/M1/T1"},
  };
  return all;
}

TEST(StdoutDownloadTest, OnATerminalOnlyTextIsShownAndThroughTheSink) {
  const std::string kRefused = "错误: 二进制内容不输出到终端，请重定向或用 -o FILE\n";
  // Exactly as long as the first block that is judged, 64 KiB, so the cases below can place bytes
  // on either side of its end.
  const std::string probe(64 << 10, 'a');
  struct Case {
    const char* name;
    std::string body;
    // Differs from body where the sink replaces control characters with U+FFFD.
    std::string out;  // empty with refused
    bool refused;
  };
  // In the cut-character case the 65,535 letters leave room for one byte of the three-byte 中, so
  // the first block ends inside it and must still pass as text. In the next case the block is all
  // letters and the ESC and BEL come after it: the download is accepted and the sink replaces
  // them. The NUL case gives its length, as a plain literal would end at the NUL, and the C1
  // literal is split because \x9b would otherwise take in the 2 as a hex digit.
  const std::vector<Case> cases = {
      {"text with tabs and line ends", "第一行\tx\r\nzweite Zeile\n", "第一行\tx\r\nzweite Zeile\n",
       false},
      {"an empty body", "", "", false},
      {"a character cut by the end of the first block", probe.substr(1) + "中\n",
       probe.substr(1) + "中\n", false},
      {"controls after the first block pass the sink", probe + "\x1b]0;title\x07\n",
       probe + "\uFFFD]0;title\uFFFD\n", false},
      {"every byte value", Bytes(), "", true},
      {"an escape sequence", "\x1b[2J\x1b]0;owned\x07", "", true},
      {"a NUL", std::string("text\0", 5), "", true},
      {"invalid UTF-8", "caf\xe9\n", "", true},
      {"a C1 control",
       "a\xc2\x9b"
       "2J",
       "", true},
      {"DEL", "a\x7f", "", true},
      {"a large binary body", std::string(8 << 20, '\0'), "", true},
  };
  for (const auto& d : Downloads()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(d.args[1] + ": " + c.name);
      LoggedIn env;
      // Declared as octet-stream in every case, so it is the bytes that decide what is shown, not
      // the content type.
      env.server.On("GET", d.path, StubReply{200, c.body, "application/octet-stream"});
      testing::RunOptions o;
      o.outTerminal = true;
      RunResult r = testing::RunInProcess(env.home, d.args, o);
      if (c.refused) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(AfterProgress(r.err), kRefused);
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == c.out) << r.out.size();
        // Only the common tail is looked for, because the words before it differ by command, such
        // as 文档 or XML.
        EXPECT_NE(AfterProgress(r.err).find("已保存到: -\n"), std::string::npos) << r.err;
      }
    }
  }
}

TEST(StdoutDownloadTest, WhatReadsAsText) {
  struct Case {
    std::string head;
    // True when head is the entire body, false when more bytes may follow it.
    bool whole;
    bool text;
  };
  // The two bytes e4 b8 begin a three-byte character: acceptable while more may come, invalid once
  // the body ends there. e4 followed by "a" fails even with more to come, as no later byte can
  // mend it. Tab, CR and LF pass but form feed does not, and U+00A0 passes because the C1 controls
  // end at U+009F.
  const std::vector<Case> cases = {
      {"", true, true},
      {"plain\tline\r\n", true, true},
      {"中文 ✓", true, true},
      {"\xe4\xb8", false, true},  // cut by the end of the probe
      {"\xe4\xb8", true, false},  // the body ends there
      {"\xe4"
       "a",
       false, false},  // broken before the end
      {"ok\xf0\x9f\x98", false, true},
      {"\x80", false, false},
      {"\xff", true, false},
      {"\xc0\xaf", true, false},  // overlong
      {std::string(1, '\0'), true, false},
      {"\x1b", true, false},
      {"\f", true, false},
      {"\x7f", true, false},
      {"\xc2\x85", true, false},  // U+0085
      {"\xc2\xa0", true, true},   // U+00A0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LooksLikeText(c.head, c.whole), c.text)
        << ::testing::PrintToString(c.head) << c.whole;
  }
}

TEST(StdoutDownloadTest, BulkDownloadsRefuseIt) {
  // Both commands must give this same line: a bulk download writes a directory tree, which one
  // stream cannot hold, so it asks for an output directory.
  const std::string line = "错误: -o - 只用于单个文件的下载；批量下载写出目录树，请指定输出目录\n";
  testing::ExpectRefusals({
      {{"patient", "download-all", "P1", "M1", "-o", "-"}, line},
      {{"imaging", "dataset-download", "D1", "-o", "-"}, line},
  });
}

}  // namespace stdout_download_test
}  // namespace kelbar::cmd

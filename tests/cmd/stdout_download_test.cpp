// -o - on single-file downloads: the bytes exactly on standard output (also
// through a real pipe), the saved line on standard error; failures leave
// standard output empty; bulk downloads refuse it before any request.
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
  b += std::string(3, '\0') + "\n";
  return b;
}

// Standard error after the last progress note was taken back.
std::string AfterProgress(const std::string& err) {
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
    env.server.On("GET", c.path, StubReply{200, Bytes(), "application/octet-stream"});
    RunResult r = testing::RunInProcess(env.home, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Bytes());
    EXPECT_EQ(AfterProgress(r.err), c.err);
    EXPECT_FALSE(env.home.Exists("-"));
  }
}

TEST(StdoutDownloadTest, ThroughARealPipeByteForByte) {
  LoggedIn env;
  std::string big = Bytes();
  while (big.size() < (3u << 20)) big += big;  // several blocks of the transfer
  env.server.On("GET", kDs + "/instances/I1/dicom", StubReply{200, big, "application/dicom"});
  RunResult r = env.Run({"imaging", "dicom", "D1", "I1", "-o", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), big.size());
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
  EXPECT_EQ(AfterProgress(r.err), "错误: 下载失败: 下载失败 (HTTP 404): no such instance\n");
}

TEST(StdoutDownloadTest, BulkDownloadsRefuseIt) {
  const std::string line = "错误: -o - 只用于单个文件的下载；批量下载写出目录树，请指定输出目录\n";
  testing::ExpectRefusals({
      {{"patient", "download-all", "P1", "M1", "-o", "-"}, line},
      {{"imaging", "dataset-download", "D1", "-o", "-"}, line},
  });
}

}  // namespace stdout_download_test
}  // namespace kelbar::cmd

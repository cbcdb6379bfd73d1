// The pure parts of bulk transfers: the DICOM head check, the back-off
// before a retry, and the texts of the progress line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmd/engine/progress.h"
#include "dicom/head.h"
#include "support/dicom_bytes.h"
#include "transfer/retry.h"

namespace kelbar::testing {
namespace {

using std::chrono::milliseconds;

TEST(DicomHeadTest, ChecksPreambleMetaGroupAndInstance) {
  const std::string good = DicomFile("1.2.3.4");
  std::string noMagic = good;
  // The magic follows the 128-byte preamble, so index 128 is the D of DICM.
  noMagic[128] = 'X';
  std::string badVr = good;
  // Past the preamble and magic, the first element opens with a 4-byte tag; its VR starts right
  // after.
  badVr[128 + 4 + 4] = 'u';  // the group length's VR
  // Only element (0002,0002) is there, so the magic passes and the missing instance UID is what
  // gets reported.
  std::string withoutInstance =
      std::string(128, '\0') + "DICM" + DicomElement(2, 2, "UI", "1.2.840.10008.5.1.4.1.1.2");
  struct Case {
    const char* name;
    std::string file;
    // The UID asked for; empty accepts any instance.
    std::string expected;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"the instance asked for", good, "1.2.3.4", ""},
      {"any instance", good, "", ""},
      {"odd UID padded with NUL", DicomFile("1.2.3"), "1.2.3", ""},
      {"another instance", good, "1.2.3.5", "SOP Instance UID 不符: 期望 1.2.3.5, 实际 1.2.3.4"},
      {"no DICM", noMagic, "1.2.3.4", "不是 DICOM 文件 (缺少 DICM 标记)"},
      {"HTML error page", "<html>502 Bad Gateway</html>", "", "不是 DICOM 文件 (缺少 DICM 标记)"},
      {"empty", "", "", "不是 DICOM 文件 (缺少 DICM 标记)"},
      {"cut inside the meta group", good.substr(0, 128 + 4 + 20), "1.2.3.4",
       "DICOM 文件元信息 (0002 组) 不完整"},
      {"a length beyond the end", good.substr(0, good.size() - 40), "1.2.3.4",
       "DICOM 文件元信息 (0002 组) 不完整"},
      {"not a VR", badVr, "1.2.3.4", "DICOM 文件元信息 (0002 组) 不完整"},
      {"no instance UID", withoutInstance, "",
       "DICOM 文件缺少 MediaStorageSOPInstanceUID (0002,0003)"},
  };
  for (const auto& c : cases) {
    auto st = dicom::CheckHead(c.file, c.expected);
    // Success counts as an empty message, so one comparison covers both the accepted files and the
    // exact text of each refusal.
    EXPECT_EQ(st ? std::string() : st.error().message, c.error) << c.name;
  }
}

TEST(BackoffTest, ExponentialWithJitterOrWhatTheServerAsks) {
  // A fixed now makes the waits for HTTP dates exact: 08:49:47 is 10 s ahead, 08:00:00 is past and
  // gives 0.
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37
  struct Case {
    int retry;
    std::string retryAfter;
    double random;
    long long ms;
  };
  // Without a usable Retry-After the ceiling is 500 ms doubled per retry, at most 30000, and the
  // wait is half of it plus random times the other half: retry 3 has 2000, so 1000 + 0.5 * 1000 =
  // 1500. Retry 7 would reach 32000 and is held at 30000. A Retry-After in seconds or as a date
  // replaces this, up to 300000 ms; "soon" and "-4" fall back to the computed wait.
  const std::vector<Case> cases = {
      {1, "", 0.0, 250},
      {1, "", 0.999999, 499},
      {2, "", 1.0, 1000},
      {3, "", 0.5, 1500},
      {7, "", 1.0, 30000},
      {40, "", 0.0, 15000},
      {1, "3", 0.0, 3000},
      {5, " 0 ", 0.7, 0},
      {1, "999999", 0.0, 300000},
      {1, "Sun, 06 Nov 1994 08:49:47 GMT", 0.0, 10000},
      {1, "Sun, 06 Nov 1994 08:00:00 GMT", 0.0, 0},
      {2, "soon", 1.0, 1000},
      {2, "-4", 1.0, 1000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transfer::Backoff(c.retry, c.retryAfter, c.random, now).count(), c.ms)
        << c.retry << " \"" << c.retryAfter << "\"";
  }
}

TEST(ProgressLineTest, Texts) {
  using cmd::ProgressLine;
  EXPECT_EQ(cmd::HumanBytes(0), "0 B");
  EXPECT_EQ(cmd::HumanBytes(1023), "1023 B");
  EXPECT_EQ(cmd::HumanBytes(1536), "1.5 KiB");
  // The LL matters: 5 << 30 does not fit a 32-bit int.
  EXPECT_EQ(cmd::HumanBytes(5LL << 30), "5.0 GiB");
  EXPECT_EQ(cmd::ClockText(std::chrono::seconds(7)), "0:07");
  EXPECT_EQ(cmd::ClockText(std::chrono::seconds(3723)), "1:02:03");
  // 500 files in 10 s leave 1500, so 30 s.
  EXPECT_EQ(ProgressLine::FilesText(500, 2000, 10 << 20, milliseconds(10000)),
            "文件 500/2000 · 10.0 MiB · 1.0 MiB/s · 剩余 0:30");
  // With no time elapsed there is no rate to divide by: a dash stands in and the time left is
  // dropped.
  EXPECT_EQ(ProgressLine::FilesText(0, 2000, 0, milliseconds(0)), "文件 0/2000 · 0 B · -");
  // 1 GiB in 8 s leaves 3 GiB, so 24 s.
  EXPECT_EQ(ProgressLine::BytesText(1 << 30, 4LL << 30, milliseconds(8000)),
            "1.0 GiB / 4.0 GiB · 128.0 MiB/s · 剩余 0:24");
  // A total of 0 means unknown: neither the total nor the time left is shown.
  EXPECT_EQ(ProgressLine::BytesText(3 << 20, 0, milliseconds(1000)), "3.0 MiB · 3.0 MiB/s");
}

}  // namespace
}  // namespace kelbar::testing

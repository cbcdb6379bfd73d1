// --progress log and json: lines for batch logs from the run's clock, the
// last line with the totals whether the run ended or was interrupted, and
// nothing of it without the option.
#include "cmd/engine/bulk_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/dicom_bytes.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "support/stalls.h"

namespace kelbar::testing {
namespace bulk_progress_test {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Ten seconds pass at every look at the clock.
class SteppingClock final : public Clock {
 public:
  // The step comes before the return, so the first look already reads 10 s past the zero time
  // point and no two looks give the same time. One more look anywhere in the code under test
  // shifts the elapsed times expected below.
  TimePoint Now() override {
    // Threads of one run may look at the clock at once; the lock keeps each step and the value it
    // returns together.
    std::lock_guard lock(mu_);
    now_ += std::chrono::seconds(10);
    return now_;
  }
  // Returns at once and leaves now_ alone, so only Now() moves the time.
  bool Sleep(milliseconds) override { return true; }
  bool Interrupted() override { return false; }
  std::string LocalTimeOfDay(TimePoint) override { return "00:00:00"; }

 private:
  std::mutex mu_;
  TimePoint now_{};
};

// A newline at the end adds no empty entry, so back() is the last line written; empty text gives
// an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(ProgressLogTest, LineTexts) {
  SteppingClock clock;
  std::ostringstream err;
  cmd::ProgressLog log(err, cmd::ProgressMode::kLog, std::chrono::seconds(30), clock, "1/4");
  // 3565158 bytes in 30 s make 118838 B/s, or 116.1 KiB/s. 12 files took 30 s, so the 1988 left
  // need 1988 * 30 / 12 = 4970 s, shown as 1:22:50.
  EXPECT_EQ(log.LineText({12, 2000, 3565158}, milliseconds(30000)),
            "进度 (分片 1/4): 文件 12/2000 · 3.4 MiB · 116.1 KiB/s · 剩余 1:22:50 · 已用 0:30");
  EXPECT_EQ(log.EndText({1990, 5, 5, 19083264}, false, milliseconds(16000)),
            "结束 (分片 1/4): 成功 1990 / 跳过 5 / 失败 5 · 18.2 MiB · 1.1 MiB/s · 用时 0:16");
  // The flag changes the opening word of the line; only that start is compared here.
  EXPECT_TRUE(
      log.EndText({1, 0, 0, 10}, true, milliseconds(1000)).starts_with("已中断 (分片 1/4)"));
  cmd::ProgressLog asJson(err, cmd::ProgressMode::kJson, std::chrono::seconds(30), clock, "1/4");
  // JSON carries plain numbers with the keys in alphabetical order: 19083264 bytes / 16 s =
  // 1192704.
  EXPECT_EQ(asJson.EndText({1990, 5, 5, 19083264}, false, milliseconds(16000)),
            R"({"bytes_done":19083264,"bytes_per_second":1192704,"event":"end","files_failed":5,)"
            R"("files_ok":1990,"files_skipped":5,"seconds_elapsed":16,"shard":"1/4"})");
  // The rate is cut to a whole number, 118838.6 to 118838, and the time left stays in seconds.
  EXPECT_EQ(asJson.LineText({12, 2000, 3565158}, milliseconds(30000)),
            R"({"bytes_done":3565158,"bytes_per_second":118838,"event":"progress",)"
            R"("files_done":12,"files_total":2000,"seconds_elapsed":30,"seconds_left":4970,)"
            R"("shard":"1/4"})");
  // Ticks closer than the interval write nothing; the last line comes once.
  cmd::ProgressLog every(err, cmd::ProgressMode::kLog, std::chrono::seconds(25), clock, "");
  // Empties the stream shared with the two logs above, so that only what this one writes is
  // compared.
  err.str("");
  every.Tick({1, 4, 10});  // 10 s after the start
  every.Tick({2, 4, 20});  // 20 s
  every.Tick({3, 4, 30});  // 30 s: a line
  every.Tick({4, 4, 40});  // 40 s
  every.End({4, 0, 0, 40}, false);
  every.End({4, 0, 0, 40}, false);
  // At 30 s, 3 files are done, so the one left needs 10 s. End is the fifth look after the start,
  // hence 0:50, and 40 B / 50 s is cut to 0 B/s.
  EXPECT_EQ(Lines(err.str()), (std::vector<std::string>{
                                  "进度: 文件 3/4 · 30 B · 1 B/s · 剩余 0:10 · 已用 0:30",
                                  "结束: 成功 4 / 跳过 0 / 失败 0 · 40 B · 0 B/s · 用时 0:50"}));
}

// Six instances; with hold, every file stalls after its first bytes until
// *hold is set, so a run cannot end before it is interrupted.
void ServeDataset(LoggedIn& env, const std::shared_ptr<std::atomic<bool>>& hold = nullptr) {
  const std::string base = "/api/v1/webconsole/dataset/imaging/DS1/";
  // The total equals the records given, so each listing is complete after one page.
  auto page = [](json records) {
    return Envelope({{"records", records}, {"total", records.size()}, {"current", 1}});
  };
  // One case, one study and one series lead down to the instances, so the six files all come from
  // a single series.
  env.server.On("GET", base + "cases", page({{{"caseCode", "C1"}}}));
  env.server.On("GET", base + "studies", page({{{"studyCode", "ST1"}}}));
  env.server.On("GET", base + "series", page({{{"seriesCode", "SE1"}}}));
  json instances = json::array();
  for (int i = 1; i <= 6; ++i) {
    std::string code = "I" + std::to_string(i);
    // The listed UID is the one DicomFile writes into the file below; the two must agree for a
    // check of the file against its listing to pass.
    instances.push_back({{"instanceCode", code}, {"sopInstanceUid", "1.2." + std::to_string(i)}});
    StubReply file{200, DicomFile("1.2." + std::to_string(i)), "application/dicom"};
    // The announced length of 1 MiB is far more than the file has. The flag is shared between the
    // test and the stubbed replies, so the test can release them later.
    if (hold) {
      file.announcedLength = 1 << 20;
      file.hold = hold;
    }
    env.server.On("GET", base + "instances/" + code + "/dicom", Optional(file));
  }
  env.server.On("GET", base + "instances", page(instances));
}

TEST(ProgressLogTest, BulkRunWritesLinesAndTotals) {
  for (const char* mode : {"log", "json"}) {
    LoggedIn env;
    ServeDataset(env);
    SteppingClock clock;
    // With 10 s a look, a 30 s interval is over after three looks, so progress lines appear
    // without any real waiting.
    RunResult r = RunInProcess(env.home,
                               {"imaging", "dataset-download", "DS1", "-o", env.home.Dir() + "/ds",
                                "--progress", mode, "--progress-interval", "30"},
                               {}, &clock);
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = Lines(r.err);
    // One progress line and the end line at least. It is an ASSERT because back() below needs a
    // line to read.
    ASSERT_GE(lines.size(), 2u) << r.err;
    // Stops before the last line, which has its own form and is checked after the loop.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (std::string(mode) == "log") {
        EXPECT_TRUE(std::regex_match(
            lines[i], std::regex("进度: 文件 [1-6]/6 · .* · 剩余 .* · 已用 [0-9:]+")))
            << lines[i];
      } else {
        json j = json::parse(lines[i]);
        EXPECT_EQ(j["event"], "progress");
        EXPECT_EQ(j["files_total"], 6);
      }
    }
    if (std::string(mode) == "log") {
      EXPECT_TRUE(std::regex_match(
          lines.back(),
          std::regex("结束: 成功 6 / 跳过 0 / 失败 0 · [0-9.]+ KiB · .* · 用时 [0-9:]+")))
          << lines.back();
    } else {
      json end = json::parse(lines.back());
      EXPECT_EQ(end["event"], "end");
      EXPECT_EQ(end["files_ok"], 6);
      // The UIDs 1.2.1 to 1.2.6 are equally long, so the six files have the same size and the sum
      // divides by 6. A seventh-to-tenth file with a two-digit number would break this.
      EXPECT_EQ(end["bytes_done"].get<long long>() % 6, 0) << end.dump();
    }
  }
}

TEST(ProgressLogTest, NothingWithoutTheOptionAndALastLineWhenInterrupted) {
  LoggedIn env;
  ServeDataset(env);
  SteppingClock clock;
  RunResult plain = RunInProcess(
      env.home, {"imaging", "dataset-download", "DS1", "-o", env.home.Dir() + "/a"}, {}, &clock);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  // The files stall until the run is interrupted: a run whose files all
  // ended before its first look at Ctrl-C would have ended well.
  LoggedIn held;
  auto hold = std::make_shared<std::atomic<bool>>(false);
  ServeDataset(held, hold);
  // The condition holds from the start, so the run is told of the interrupt at its first look,
  // while the files are still stalled.
  InterruptWhen stop([] { return true; });
  RunResult r = RunInProcess(held.home,
                             {"imaging", "dataset-download", "DS1", "-o", held.home.Dir() + "/b",
                              "--progress", "log", "--concurrency", "2"},
                             {}, &stop);
  // Set only after the run has returned; set earlier, the files could finish and the run might end
  // normally. It also lets the stalled replies go before the server is torn down.
  hold->store(true);
  // 130 is the shell's convention for a run ended by Ctrl-C: 128 + SIGINT (2).
  EXPECT_EQ(r.status, 130);
  auto lines = Lines(r.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("已中断: 成功 ")) << r.err;
  RunResult bad = RunInProcess(env.home, {"imaging", "dataset-download", "DS1", "-o",
                                          env.home.Dir() + "/c", "--progress", "loud"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("--progress 需要 auto、tty、log、json 或 none"), std::string::npos);
}

}  // namespace
}  // namespace bulk_progress_test
}  // namespace kelbar::testing

// Bulk transfers of patient download-all and imaging dataset-download:
// parallel runs equal sequential ones, resume, verify, retries of GETs only,
// and Ctrl-C stopping every transfer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/dicom_bytes.h"
#include "support/file_tree.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "support/stalls.h"

namespace kelbar::testing {
namespace bulk_test {
namespace {

using nlohmann::json;
namespace fsys = std::filesystem;

// The steps of a patient download in the order the command needs them: the studies of P1, then the
// series of ST1 with their instances. The slides are listed separately through kSlides.
const std::string kStudies = "/api/v1/webconsole/pacs/patient_index/studies/P1";
const std::string kSeries = "/api/v1/webconsole/pacs/patient_index/series/P1/ST1";
// A prefix only: the series and the instance are appended, and the reply's data is the address
// from which the file itself is then fetched.
const std::string kLookup = "/api/v1/webconsole/pacs/series/download/ST1/";
const std::string kSlides = "/api/v1/webconsole/pathology/patient_index/P1";

// A patient with one study: series SE1 and SE2 with the given instances,
// each looked up by POST and fetched by GET from /store/<sop>, and one
// slide. replies: GET replies by instance; the rest get their DICOM file.
void ServePatient(LoggedIn& env, const std::map<std::string, std::vector<std::string>>& series,
                  const std::map<std::string, StubReply>& replies = {}) {
  // The map is walked in key order, so SE1 is listed before SE2 however a test writes them.
  // Expected failure lines depend on that order.
  json list = json::array();
  for (const auto& [uid, sops] : series) {
    list.push_back({{"seriesInstanceUid", uid}, {"sopInstanceUids", sops}});
    for (const auto& sop : sops) {
      // Two stubs for each instance, because the lookup and the fetch are separate requests and
      // can fail separately. A test changes one of them by registering the same route again after
      // this call.
      env.server.On("POST", kLookup + uid + "/" + sop, Envelope(env.Url("/store/" + sop)));
      // A given reply replaces only the fetch; the lookup still succeeds.
      auto it = replies.find(sop);
      env.server.On(
          "GET", "/store/" + sop,
          it != replies.end() ? it->second : StubReply{200, DicomFile(sop), "application/dicom"});
    }
  }
  env.server.On("POST", kStudies, Envelope(json::array({{{"studyInstanceUid", "ST1"}}})));
  env.server.On("POST", kSeries, Envelope(list));
  // Optional: runs with --wsi=false leave them.
  env.server.On("POST", kSlides,
                Optional(Envelope(json::array({{{"id", "W1"},
                                                {"body", "肺"},
                                                {"examineName", "穿刺"},
                                                {"svsUrl", env.Url("/wsi/1")}}}))));
  env.server.On("GET", "/wsi/1", Optional(StubReply{200, "slide", "image/tiff"}));
}

TEST(BulkDownloadTest, ParallelRunGivesTheSequentialTreeAndLines) {
  LoggedIn env;
  ServePatient(
      env, {{"SE1", {"S1", "S2", "S3", "S4", "S5"}}, {"SE2", {"T1", "T2", "T3"}}},
      {{"S3", StubReply{404, "", "text/plain"}}, {"T2", StubReply{404, "", "text/plain"}}});
  std::map<std::string, RunResult> runs;
  // One transfer at a time against six, each into its own directory on the same server. The
  // directory is part of the printed summary, so it is replaced by DIR before the outputs are
  // compared.
  for (const char* n : {"1", "6"}) {
    std::string dir = env.home.Dir() + "/c" + n;
    runs[n] = RunInProcess(env.home,
                           {"patient", "download-all", "P1", "M1", "-o", dir, "--concurrency", n});
    runs[n].out = ReplaceAll(runs[n].out, dir, "DIR");
  }
  EXPECT_EQ(runs["1"].status, 1);  // files failed, and a bulk flag was given
  EXPECT_EQ(runs["1"].out, R"(正在查询PACS影像列表...
PACS: 发现 1 个PACS Study
正在查询WSI病理影像列表...
WSI: 发现 1 个WSI病理影像

✓ 批量下载完成
  PACS: 成功 6 / 总计 8 / 失败 2
  WSI:  成功 1 / 总计 1 / 失败 0
  输出目录: DIR
)");
  // The failures are printed in the order of the listing, not in the order in which transfers
  // finish. That is what lets the run with six be compared to this text exactly.
  EXPECT_EQ(runs["1"].err, "✗ pacs/ST1/SE1/S3.dcm: HTTP 404\n✗ pacs/ST1/SE2/T2.dcm: HTTP 404\n");
  EXPECT_EQ(runs["6"].status, runs["1"].status);
  EXPECT_EQ(runs["6"].out, runs["1"].out);
  EXPECT_EQ(runs["6"].err, runs["1"].err);
  auto tree = FileTree(env.home.Dir() + "/c1");
  // Eight instances less the two 404s, plus the slide, make seven files. A failed file leaves no
  // entry.
  EXPECT_EQ(tree.size(), 7u);
  EXPECT_EQ(tree["pacs/ST1/SE2/T3.dcm"], DicomFile("T3"));
  EXPECT_EQ(tree["wsi/W1_肺_穿刺.svs"], "slide");
  EXPECT_EQ(FileTree(env.home.Dir() + "/c6"), tree);
  // One fetch for each of the two runs: neither asks twice.
  EXPECT_EQ(CountRequests(env, "GET", "/store/S1"), 2);
}

TEST(BulkDownloadTest, ResumeFetchesOnlyWhatIsMissing) {
  LoggedIn env;
  ServePatient(env, {{"SE1", {"S1", "S2", "S3"}}});
  // Takes the place of the plain reply that ServePatient registered for S2: the first run gets the
  // 503, the second the file. No --retries is given, so the 503 is final for the first run instead
  // of being repeated within it.
  env.server.OnSequence(
      "GET", "/store/S2",
      {StubReply{503, "", "text/plain"}, StubReply{200, DicomFile("S2"), "application/dicom"}});
  const std::string dir = env.home.Dir() + "/out";
  const std::vector<std::string> args = {"patient", "download-all", "P1",         "M1", "-o",
                                         dir,       "--resume",     "--wsi=false"};
  RunResult first = RunInProcess(env.home, args);
  EXPECT_EQ(first.status, 1);
  EXPECT_NE(first.out.find("PACS: 成功 2 / 总计 3 / 失败 1 / 跳过 0\n"), std::string::npos)
      << first.out;
  EXPECT_EQ(first.err, "✗ pacs/ST1/SE1/S2.dcm: HTTP 503\n");
  // Resume goes by what lies under the final name, so a failed transfer must leave nothing there,
  // or the next run would skip it.
  EXPECT_FALSE(fsys::exists(dir + "/pacs/ST1/SE1/S2.dcm"));

  // From here on only the second run's requests are counted.
  env.server.ClearRequests();
  RunResult again = RunInProcess(env.home, args);
  EXPECT_EQ(again.status, 0);
  // The total stays 3: the two files already present are counted as skipped, not as successes.
  EXPECT_NE(again.out.find("PACS: 成功 1 / 总计 3 / 失败 0 / 跳过 2\n"), std::string::npos)
      << again.out;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(CountRequests(env, "GET", "/store/S2"), 1);
  EXPECT_EQ(CountRequests(env, "GET", "/store/S1") + CountRequests(env, "GET", "/store/S3"), 0);
  // A file that is present is skipped before its address is looked up, which saves the POST as
  // well as the GET.
  EXPECT_EQ(CountRequests(env, "POST", kLookup + "SE1/S1"), 0);
  EXPECT_EQ(FileTree(dir).size(), 3u);
}

TEST(BulkDownloadTest, VerifyKeepsOnlyTheInstanceAskedFor) {
  LoggedIn env;
  // Both bad replies have status 200, so only the content can give them away: S2 is a web page
  // without the DICM mark, and S3 is a proper DICOM file that carries the UID of another instance,
  // S9.
  ServePatient(env, {{"SE1", {"S1", "S2", "S3"}}},
               {{"S2", StubReply{200, "<html>gateway</html>", "text/html"}},
                {"S3", StubReply{200, DicomFile("S9"), "application/dicom"}}});
  const std::string dir = env.home.Dir() + "/out";
  // A damaged file under S1's final name is fetched again.
  fsys::create_directories(dir + "/pacs/ST1/SE1");
  std::ofstream(dir + "/pacs/ST1/SE1/S1.dcm") << "truncated";
  RunResult r = RunInProcess(env.home, {"patient", "download-all", "P1", "M1", "-o", dir,
                                        "--resume", "--verify", "--wsi=false"});
  EXPECT_EQ(r.status, 1);
  // S1 counts as fetched, not as skipped: with --verify a file that exists but does not pass the
  // check is no reason to skip it.
  EXPECT_NE(r.out.find("PACS: 成功 1 / 总计 3 / 失败 2 / 跳过 0\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "✗ pacs/ST1/SE1/S2.dcm: 不是 DICOM 文件 (缺少 DICM 标记)\n"
            "✗ pacs/ST1/SE1/S3.dcm: SOP Instance UID 不符: 期望 S3, 实际 S9\n");
  // The whole tree is compared, so this also shows that the rejected replies for S2 and S3 left no
  // file and that the damaged S1 was overwritten.
  EXPECT_EQ(FileTree(dir),
            (std::map<std::string, std::string>{{"pacs/ST1/SE1/S1.dcm", DicomFile("S1")}}));
}

TEST(BulkDownloadTest, RetriesRepeatOnlyGetsAndHonourRetryAfter) {
  LoggedIn env;
  ServePatient(env, {{"SE1", {"S1", "S2", "S3", "S4"}}},
               {{"S2", StubReply{404, "", "text/plain"}}});
  // Two transient failures and then the file. A Retry-After of 0 keeps the test from waiting
  // between attempts.
  env.server.OnSequence("GET", "/store/S1",
                        {StubReply{503, "", "text/plain", {{"Retry-After", "0"}}},
                         StubReply{429, "", "text/plain", {{"Retry-After", "0"}}},
                         StubReply{200, DicomFile("S1"), "application/dicom"}});
  // The address lookup is a POST and is not repeated, even for a 503 that would be retried on a
  // GET. S3 fails there, so its GET is never reached and its stub has to be optional.
  env.server.On("POST", kLookup + "SE1/S3", StubReply{503, "", "text/plain"});
  env.server.On("GET", "/store/S3", Optional(StubReply{}));
  // Dropped mid-body once: a transient failure too.
  env.server.OnSequence("GET", "/store/S4",
                        {StubReply{200, "DI", "application/dicom", {}, 0, 100},
                         StubReply{200, DicomFile("S4"), "application/dicom"}});
  const std::string dir = env.home.Dir() + "/out";
  RunResult r = RunInProcess(env.home, {"patient", "download-all", "P1", "M1", "-o", dir,
                                        "--retries", "3", "--wsi=false", "--concurrency", "2"});
  EXPECT_EQ(r.status, 1);  // with the bulk flags, failures make the status
  // The three retries are two for S1 and one for S4. The two failures are S2, whose 404 is not
  // repeated, and S3, whose lookup failed.
  EXPECT_NE(r.out.find("PACS: 成功 2 / 总计 4 / 失败 2 / 重试 3\n"), std::string::npos) << r.out;
  EXPECT_EQ(CountRequests(env, "GET", "/store/S1"), 3);
  EXPECT_EQ(CountRequests(env, "GET", "/store/S2"), 1);  // 404 is final
  EXPECT_EQ(CountRequests(env, "GET", "/store/S4"), 2);
  // Every address is looked up once, however often its GET is repeated.
  for (const char* sop : {"S1", "S2", "S3", "S4"}) {
    EXPECT_EQ(CountRequests(env, "POST", kLookup + "SE1/" + sop), 1) << sop;
  }
  EXPECT_EQ(FileTree(dir).size(), 2u);
}

TEST(BulkDownloadTest, CtrlCStopsEveryTransferAndLeavesNoTemporaryFile) {
  LoggedIn env;
  // While this flag is false the stalled replies do not finish. It is shared with the server
  // through the pointer, so the test can release them later.
  auto hold = std::make_shared<std::atomic<bool>>(false);
  StubReply stalled{200, std::string(4096, 'x'), "application/dicom"};
  // The reply announces 1 MiB but has only 4096 bytes to give, so a transfer opens its file,
  // writes a little and then waits for the rest. That is the state in which it must be
  // interrupted.
  stalled.announcedLength = 1 << 20;
  stalled.hold = hold;
  // With two transfers at a time and both stalled, S3 may never be started. Its fetch, and its
  // lookup below, are therefore optional.
  ServePatient(env, {{"SE1", {"S1", "S2", "S3"}}},
               {{"S1", stalled}, {"S2", stalled}, {"S3", Optional(stalled)}});
  env.server.On("POST", kLookup + "SE1/S3", Optional(Envelope(env.Url("/store/S3"))));
  // The interrupt arrives while the instances are in progress, so the slides may never be listed.
  env.server.On("POST", kSlides, Optional(Envelope(json::array())));
  env.server.On("GET", "/wsi/1", Optional(StubReply{}));
  const std::string dir = env.home.Dir() + "/out";
  // Ctrl-C once two transfers have begun writing their files.
  InterruptWhen clock([&] { return FilesBeingWritten(dir + "/pacs/ST1/SE1") >= 2; });
  RunResult r = RunInProcess(
      env.home, {"patient", "download-all", "P1", "M1", "-o", dir, "--concurrency", "2"}, {},
      &clock);
  // Released only after the run has returned: the command had to end by itself while its replies
  // were still stalled, not because the server let them go.
  hold->store(true);
  // 130 is the shell convention for an end by Ctrl-C: 128 plus signal number 2.
  EXPECT_EQ(r.status, 130);
  // An empty tree means that the two half-written files counted by the clock are gone as well.
  EXPECT_EQ(FileTree(dir), (std::map<std::string, std::string>{}));
  EXPECT_EQ(r.out.find("批量下载完成"), std::string::npos);
}

TEST(DatasetDownloadTest, WalksTheDatasetIntoItsTree) {
  LoggedIn env;
  const std::string base = "/api/v1/webconsole/dataset/imaging/DS1/";
  // The total equals the number of records, so each of these listings is complete after its first
  // page.
  auto page = [](json records) {
    return Envelope({{"records", records}, {"total", records.size()}, {"current", 1}});
  };
  // The second case code would lead out of the output directory if it were used as a folder name.
  // It is refused on its own, and the walk goes on with C1.
  env.server.On("GET", base + "cases", page({{{"caseCode", "C1"}}, {{"caseCode", "../up"}}}));
  env.server.On("GET", base + "studies", page({{{"studyCode", "ST1"}, {"caseCode", "C1"}}}));
  env.server.On("GET", base + "series", page({{{"seriesCode", "SE1"}}}));
  // I2 has no format and is still treated as a DICOM instance. Only W1, which says wsi, is left
  // out of the download and counted in the brackets of the summary line.
  env.server.On("GET", base + "instances",
                page({{{"instanceCode", "I1"}, {"sopInstanceUid", "1.2.1"}, {"format", "dicom"}},
                      {{"instanceCode", "I2"}, {"sopInstanceUid", "1.2.2"}},
                      {{"instanceCode", "W1"}, {"format", "wsi"}}}));
  env.server.On("GET", base + "instances/I1/dicom",
                StubReply{200, DicomFile("1.2.1"), "application/dicom"});
  env.server.On("GET", base + "instances/I2/dicom", StubReply{500, "boom", "text/plain"});
  const std::string dir = env.home.Dir() + "/ds";
  RunResult r = RunInProcess(env.home, {"imaging", "dataset-download", "DS1", "-o", dir, "--verify",
                                        "--concurrency", "4"});
  EXPECT_EQ(r.status, 1);
  // Two instances are found, yet the results add up to three: the failures are I2's HTTP 500 and
  // the refused case, which never reached the instance count.
  EXPECT_EQ(
      r.out,
      "正在读取数据集 DS1 的实例列表...\n发现 2 个 DICOM 实例 (另有 1 个非 DICOM 实例不下载)\n"
      "\n✓ 数据集下载完成\n  实例: 成功 1 / 跳过 0 / 失败 2\n  输出目录: " +
          dir + "\n");
  EXPECT_EQ(r.err, "✗ 病例编号不能用作文件名: \"../up\"\n✗ C1/ST1/SE1/I2.dcm: HTTP 500\n");
  EXPECT_EQ(FileTree(dir),
            (std::map<std::string, std::string>{{"C1/ST1/SE1/I1.dcm", DicomFile("1.2.1")}}));
  // From the output directory ds, the path "../up" would have landed here, next to it.
  EXPECT_FALSE(fsys::exists(env.home.Dir() + "/up"));
  // Each series request must name case C1 and study ST1, so the refused case led to no listing
  // below it.
  for (const auto& req : env.server.Requests()) {
    if (req.path == base + "series") {
      EXPECT_EQ(req.rawQuery, "caseCode=C1&current=1&size=100&studyCode=ST1");
    }
  }
}

// A dataset of one case and study whose series SE1 and SE2 list the given
// instance pages (by page number); SE2's first page is held until the first
// instance of SE1 has been asked for, so a run that lists everything before
// it downloads gets it answered 598 after 10 s.
void ServeTwoSeries(LoggedIn& env, const json& se1, const std::vector<StubReply>& se2Pages) {
  const std::string base = "/api/v1/webconsole/dataset/imaging/DS1/";
  auto page = [](json records) {
    return Envelope({{"records", records}, {"total", records.size()}, {"current", 1}});
  };
  env.server.On("GET", base + "cases", page({{{"caseCode", "C1"}}}));
  env.server.On("GET", base + "studies", page({{{"studyCode", "ST1"}, {"caseCode", "C1"}}}));
  env.server.On("GET", base + "series", page({{{"seriesCode", "SE1"}}, {{"seriesCode", "SE2"}}}));
  // The query is part of the route here, so that each series and each page can have a reply of its
  // own.
  env.server.On("GET", base + "instances?current=1&seriesCode=SE1&size=100", page(se1));
  for (size_t i = 0; i < se2Pages.size(); ++i) {
    // Copied because only the first page gets the wait; later pages are answered at once.
    StubReply reply = se2Pages[i];
    if (i == 0)
      reply.after =
          "GET " + base + "instances/" + se1[0]["instanceCode"].get<std::string>() + "/dicom";
    env.server.On("GET",
                  base + "instances?current=" + std::to_string(i + 1) + "&seriesCode=SE2&size=100",
                  reply);
  }
}

TEST(DatasetDownloadTest, FetchesTheFirstSeriesWhileLaterOnesAreListed) {
  // The same lines as a run that lists first: the listing's problems, then
  // the files' failures (I2's came in while SE2 was still being listed).
  for (const char* concurrency : {"1", "4"}) {
    SCOPED_TRACE(concurrency);
    LoggedIn env;
    const std::string base = "/api/v1/webconsole/dataset/imaging/DS1/";
    // I1 comes first in SE1, so it is the request for I1 that releases the listing of SE2. The
    // total of 3 for SE2 counts the bad code and the slide too, so that listing is complete in one
    // page.
    ServeTwoSeries(env,
                   {{{"instanceCode", "I1"}, {"sopInstanceUid", "1.1"}},
                    {{"instanceCode", "I2"}, {"sopInstanceUid", "1.2"}}},
                   {Envelope({{"records",
                               {{{"instanceCode", "I3"}, {"sopInstanceUid", "1.3"}},
                                {{"instanceCode", "bad/x"}},
                                {{"instanceCode", "W1"}, {"format", "wsi"}}}},
                              {"total", 3}})});
    env.server.On("GET", base + "instances/I1/dicom",
                  StubReply{200, DicomFile("1.1"), "application/dicom"});
    env.server.On("GET", base + "instances/I2/dicom", StubReply{500, "boom", "text/plain"});
    env.server.On("GET", base + "instances/I3/dicom",
                  StubReply{200, DicomFile("1.3"), "application/dicom"});
    const std::string dir = env.home.Dir() + "/ds";
    RunResult r = RunInProcess(
        env.home, {"imaging", "dataset-download", "DS1", "-o", dir, "--concurrency", concurrency});
    EXPECT_EQ(r.status, 1);
    // The DICOM instances are I1, I2 and I3. The two failures are I2 and the code bad/x, which is
    // counted as a failure but not as an instance found.
    EXPECT_EQ(r.out,
              "正在读取数据集 DS1 的实例列表...\n"
              "发现 3 个 DICOM 实例 (另有 1 个非 DICOM 实例不下载)\n"
              "\n✓ 数据集下载完成\n  实例: 成功 2 / 跳过 0 / 失败 2\n  输出目录: " +
                  dir + "\n");
    EXPECT_EQ(r.err,
              "✗ 实例编号不能用作文件名: \"bad/x\"\n"
              "✗ C1/ST1/SE1/I2.dcm: HTTP 500\n");
    EXPECT_EQ(FileTree(dir),
              (std::map<std::string, std::string>{{"C1/ST1/SE1/I1.dcm", DicomFile("1.1")},
                                                  {"C1/ST1/SE2/I3.dcm", DicomFile("1.3")}}));
  }
}

TEST(DatasetDownloadTest, FetchesTheFirstStudysFilesWhileLaterStudiesAreListed) {
  // The series listing of ST2 is held until ST1's first instance has been
  // asked for: a run that finds every series before it lists instances
  // gets it answered 598 after 10 s. The lines are those of a run that
  // lists first: ST2's problem before the failure of SE1's file.
  for (const char* concurrency : {"1", "4"}) {
    SCOPED_TRACE(concurrency);
    LoggedIn env;
    const std::string base = "/api/v1/webconsole/dataset/imaging/DS1/";
    auto page = [](json records) {
      return Envelope({{"records", records}, {"total", records.size()}, {"current", 1}});
    };
    env.server.On("GET", base + "cases", page({{{"caseCode", "C1"}}}));
    env.server.On("GET", base + "studies",
                  page({{{"studyCode", "ST1"}, {"caseCode", "C1"}},
                        {{"studyCode", "ST2"}, {"caseCode", "C1"}}}));
    // The two studies are told apart by studyCode in the query, which allows the series of ST2 to
    // be held back while those of ST1 are answered at once.
    env.server.On("GET", base + "series?caseCode=C1&current=1&size=100&studyCode=ST1",
                  page({{{"seriesCode", "SE1"}}}));
    // The slash makes the first code unusable as a folder name. SE2 follows it to show that the
    // rest of the same listing is still used.
    StubReply later = page({{{"seriesCode", "bad/s"}}, {{"seriesCode", "SE2"}}});
    later.after = "GET " + base + "instances/I1/dicom";
    env.server.On("GET", base + "series?caseCode=C1&current=1&size=100&studyCode=ST2", later);
    env.server.On("GET", base + "instances?current=1&seriesCode=SE1&size=100",
                  page({{{"instanceCode", "I1"}, {"sopInstanceUid", "1.1"}},
                        {{"instanceCode", "I2"}, {"sopInstanceUid", "1.2"}}}));
    env.server.On("GET", base + "instances?current=1&seriesCode=SE2&size=100",
                  page({{{"instanceCode", "I3"}, {"sopInstanceUid", "1.3"}}}));
    // I1 and I3 get files whose UIDs match the listing, 1.1 and 1.3. I2 is left out of the loop
    // because it is given a failure below.
    for (const char* code : {"1", "3"}) {
      env.server.On("GET", base + "instances/I" + code + "/dicom",
                    StubReply{200, DicomFile(std::string("1.") + code), "application/dicom"});
    }
    env.server.On("GET", base + "instances/I2/dicom", StubReply{500, "boom", "text/plain"});
    const std::string dir = env.home.Dir() + "/ds";
    RunResult r = RunInProcess(
        env.home, {"imaging", "dataset-download", "DS1", "-o", dir, "--concurrency", concurrency});
    EXPECT_EQ(r.status, 1);
    // Without any instance of another format the bracketed remark is left out of the second line.
    // The failures are the series bad/s and the file I2.
    EXPECT_EQ(r.out,
              "正在读取数据集 DS1 的实例列表...\n发现 3 个 DICOM 实例\n"
              "\n✓ 数据集下载完成\n  实例: 成功 2 / 跳过 0 / 失败 2\n  输出目录: " +
                  dir + "\n");
    EXPECT_EQ(r.err,
              "✗ 序列编号不能用作文件名: \"bad/s\"\n"
              "✗ C1/ST1/SE1/I2.dcm: HTTP 500\n");
    // I3 lies under ST2: its path comes from the study being listed, although its series was
    // listed while files of ST1 were already being fetched.
    EXPECT_EQ(FileTree(dir),
              (std::map<std::string, std::string>{{"C1/ST1/SE1/I1.dcm", DicomFile("1.1")},
                                                  {"C1/ST2/SE2/I3.dcm", DicomFile("1.3")}}));
  }
}

TEST(DatasetDownloadTest, FetchesASeriesWhileItsLaterPagesAreListed) {
  // The second page of SE1 is held until the instance of its first page
  // has been asked for.
  LoggedIn env;
  const std::string base = "/api/v1/webconsole/dataset/imaging/DS1/";
  auto page = [](json records) {
    return Envelope({{"records", records}, {"total", records.size()}, {"current", 1}});
  };
  env.server.On("GET", base + "cases", page({{{"caseCode", "C1"}}}));
  env.server.On("GET", base + "studies", page({{{"studyCode", "ST1"}, {"caseCode", "C1"}}}));
  env.server.On("GET", base + "series", page({{{"seriesCode", "SE1"}}}));
  // One record of a total of 2: the listing has to go on to a second page although the first is
  // far below the page size of 100. The total decides, not how full the page is.
  env.server.On(
      "GET", base + "instances?current=1&seriesCode=SE1&size=100",
      Envelope({{"records", {{{"instanceCode", "I1"}, {"sopInstanceUid", "1.1"}}}}, {"total", 2}}));
  StubReply second =
      Envelope({{"records", {{{"instanceCode", "I2"}, {"sopInstanceUid", "1.2"}}}}, {"total", 2}});
  // Makes the overlap testable: a run that collected both pages before fetching anything would
  // never send the request this reply waits for.
  second.after = "GET " + base + "instances/I1/dicom";
  env.server.On("GET", base + "instances?current=2&seriesCode=SE1&size=100", second);
  for (const char* code : {"1", "2"}) {
    env.server.On("GET", base + "instances/I" + code + "/dicom",
                  StubReply{200, DicomFile(std::string("1.") + code), "application/dicom"});
  }
  const std::string dir = env.home.Dir() + "/ds";
  // No --concurrency here, so the overlap has to hold with the default setting too.
  RunResult r = RunInProcess(env.home, {"imaging", "dataset-download", "DS1", "-o", dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(FileTree(dir),
            (std::map<std::string, std::string>{{"C1/ST1/SE1/I1.dcm", DicomFile("1.1")},
                                                {"C1/ST1/SE1/I2.dcm", DicomFile("1.2")}}));
}

TEST(DatasetDownloadTest, AListingThatFailsMidwayFailsTheRun) {
  // SE2's second page fails after SE1's files have begun: the run still
  // fails, with the listing's own failure (how far it got, when it ended
  // short).
  const struct {
    const char* name;
    StubReply second;
    std::string line;
  } cases[] = {
      {"error", StubReply{500, "boom", "text/plain"}, "HTTP 500: boom"},
      {"short", Envelope({{"records", json::array()}, {"total", 150}}),
       "序列 SE2 的实例列表在第 2 页提前结束 (已读 1 页 1 条，共 150 条)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    const std::string base = "/api/v1/webconsole/dataset/imaging/DS1/";
    // SE2's first page has one record but announces 150, which forces the request for page 2 where
    // the case's failure is waiting. An empty page there is not accepted as the end, because 1 of
    // 150 records is still short.
    ServeTwoSeries(env, {{{"instanceCode", "I1"}, {"sopInstanceUid", "1.1"}}},
                   {Envelope({{"records", {{{"instanceCode", "I3"}, {"sopInstanceUid", "1.3"}}}},
                              {"total", 150}}),
                    c.second});
    env.server.On("GET", base + "instances/I1/dicom",
                  StubReply{200, DicomFile("1.1"), "application/dicom"});
    env.server.On("GET", base + "instances/I3/dicom",
                  StubReply{200, DicomFile("1.3"), "application/dicom"});
    const std::string dir = env.home.Dir() + "/ds";
    RunResult r = RunInProcess(
        env.home, {"imaging", "dataset-download", "DS1", "-o", dir, "--concurrency", "4"});
    EXPECT_EQ(r.status, 1);
    // The broken listing counts as one failure. I3 is still fetched, since it was on the page that
    // did arrive, so both files found are successes and only the status shows that the dataset is
    // incomplete.
    EXPECT_EQ(r.out,
              "正在读取数据集 DS1 的实例列表...\n发现 2 个 DICOM 实例\n"
              "\n✓ 数据集下载完成\n  实例: 成功 2 / 跳过 0 / 失败 1\n  输出目录: " +
                  dir + "\n");
    EXPECT_EQ(r.err, "✗ 获取序列 SE2 的实例失败: " + c.line + "\n");
  }
}

}  // namespace
}  // namespace bulk_test
}  // namespace kelbar::testing

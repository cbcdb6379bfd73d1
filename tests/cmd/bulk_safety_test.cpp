// What a hostile or merely unusual server cannot make a bulk run do: write
// a file twice under one name, turn its codes into terminal sequences or
// paths, have a code requested in another spelling, end a listing early
// without the run saying so, or keep running after Ctrl-C. And default
// names built from what the user typed stay in the current directory.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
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
namespace bulk_safety_test {
namespace {

using nlohmann::json;
namespace fsys = std::filesystem;

// Stub servers here send awkward codes, repeated or stalled listings and failing replies, and the
// tests check what a bulk run writes, prints and requests in return. Most tests register routes on
// a fresh LoggedIn, run one command in-process, then compare status, stderr, file tree and request
// log. Names are checked on the way from listing to disk, so a refused entry becomes a counted
// failure while its neighbours are still saved. The last test turns to names built from typed
// arguments, using Entries to compare the home directory before and after.
const std::string kStudies = "/api/v1/webconsole/pacs/patient_index/studies/P1";
const std::string kSlides = "/api/v1/webconsole/pathology/patient_index/P1";
const std::string kDataset = "/api/v1/webconsole/dataset/imaging/DS1/";

// Every file and directory under dir, relative to it.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fsys::recursive_directory_iterator(dir)) {
    // Paths are made relative so that the sets compare by layout alone. Directories are listed
    // too, so one left behind empty is noticed.
    out.insert(fsys::relative(e.path(), dir).string());
  }
  return out;
}

TEST(BulkSafetyTest, ServerNamesThatAreNoPlainFileNameAreFailures) {
  // A study UID that would clear the screen and retitle the terminal, a
  // series UID that climbs out, a SOP UID listed twice (and one that is a
  // number), two slides that map to one file name and one whose body holds
  // ESC.
  const std::string esc = "\x1b[2J\x1b]0;pwned\x07";
  LoggedIn env;
  // Only ST1 has a series route below. The other study is refused by its UID, so no request for
  // its series is expected.
  env.server.On(
      "POST", kStudies,
      Envelope(json::array({{{"studyInstanceUid", esc}}, {{"studyInstanceUid", "ST1"}}})));
  // The number 12345678 sits among strings on purpose: it has to come out as the same digits in
  // the lookup address and in the file name.
  env.server.On("POST", "/api/v1/webconsole/pacs/patient_index/series/P1/ST1",
                Envelope(json::array({{{"seriesInstanceUid", ".."}, {"sopInstanceUids", {"X"}}},
                                      {{"seriesInstanceUid", "SE1"},
                                       {"sopInstanceUids", {"S1", "S1", 12345678}}}})));
  const std::string lookup = "/api/v1/webconsole/pacs/series/download/ST1/SE1/";
  env.server.On("POST", lookup + "S1", Envelope(env.Url("/store/S1")));
  env.server.On("POST", lookup + "12345678", Envelope(env.Url("/store/N")));
  env.server.On("GET", "/store/S1", StubReply{200, DicomFile("S1"), "application/dicom"});
  env.server.On("GET", "/store/N", StubReply{200, DicomFile("12345678"), "application/dicom"});
  // The first two slides both map to 1_肺_a.svs. The first in the listing keeps the name, and
  // /wsi/2 has no route because it must not be fetched.
  env.server.On(
      "POST", kSlides,
      Envelope(json::array(
          {{{"id", 1}, {"body", "肺"}, {"examineName", "a"}, {"svsUrl", env.Url("/wsi/1")}},
           {{"id", 1}, {"body", "肺"}, {"examineName", "a"}, {"svsUrl", env.Url("/wsi/2")}},
           {{"id", 2},
            {"body", "\x1b[31m"},
            {"examineName", "b"},
            {"svsUrl", env.Url("/wsi/3")}}})));
  env.server.On("GET", "/wsi/1", StubReply{200, "slide one", "image/tiff"});
  env.server.On("GET", "/wsi/3", StubReply{200, "slide three", "image/tiff"});
  struct Case {
    std::vector<std::string> flags;
    int status;
    std::string err;
  };
  // The same data is run twice. Without a bulk flag the command exits 0 and names no failure; with
  // --concurrency it exits 1 and gives a line for each. The summary on stdout is the same in both.
  const std::vector<Case> cases = {
      {{}, 0, ""},
      {{"--concurrency", "2"},
       1,
       "✗ Study Instance UID \"\\x1b[2J\\x1b]0;pwned\\x07\" 不能用作文件名: 名称含有控制字符\n"
       "✗ Series Instance UID \"..\" 不能用作文件名: 名称不能是 \".\" 或 \"..\"\n"
       "✗ pacs/ST1/SE1/S1.dcm: 与列表中前面的一项同名，未下载\n"
       "✗ wsi/1_肺_a.svs: 与列表中前面的一项同名，未下载\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.size());
    // The number of flags, 0 or 2, also names the output directory, so the runs do not share
    // files.
    const std::string dir = env.home.Dir() + "/out" + std::to_string(c.flags.size());
    std::vector<std::string> args = {"patient", "download-all", "P1", "M1", "-o", dir};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = RunInProcess(env.home, args);
    EXPECT_EQ(r.status, c.status);
    // PACS counts the refused study, the refused series and the repeated S1 as failures, and S1
    // and 12345678 as successes: 3 + 2 = 5.
    EXPECT_EQ(ReplaceAll(r.out, dir, "DIR"), R"(正在查询PACS影像列表...
PACS: 发现 2 个PACS Study
正在查询WSI病理影像列表...
WSI: 发现 3 个WSI病理影像

✓ 批量下载完成
  PACS: 成功 2 / 总计 5 / 失败 3
  WSI:  成功 2 / 总计 3 / 失败 1
  输出目录: DIR
)");
    EXPECT_EQ(r.err, c.err);
    auto tree = FileTree(dir);
    // Two instances and two slides. The repeated entries add no file and do not overwrite the
    // first one.
    EXPECT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree["pacs/ST1/SE1/S1.dcm"], DicomFile("S1"));
    EXPECT_EQ(tree["pacs/ST1/SE1/12345678.dcm"], DicomFile("12345678"));
    EXPECT_EQ(tree["wsi/1_肺_a.svs"], "slide one");
    // The slide whose body holds ESC is saved under a name without it.
    for (const auto& e : fsys::recursive_directory_iterator(dir)) {
      EXPECT_EQ(e.path().filename().string().find('\x1b'), std::string::npos) << e.path();
    }
  }
  EXPECT_EQ(CountRequests(env, "GET", "/store/S1"), 2);  // once per run
  // The clash is settled before any transfer: the second slide is not even requested, in either
  // run.
  EXPECT_EQ(CountRequests(env, "GET", "/wsi/2"), 0);
  EXPECT_EQ(CountRequests(env, "GET", "/wsi/3"), 2);
}

TEST(BulkSafetyTest, DatasetCodesAreRequestedAsTheServerSentThem) {
  LoggedIn env;
  auto page = [](json records) {
    return Envelope({{"records", records}, {"total", records.size()}});
  };
  // Codes arrive as JSON numbers or as strings. 7 and 1000000 must be written as plain digits, not
  // in a form such as 1e+06, because they go into both queries and paths.
  env.server.On("GET", kDataset + "cases", page({{{"caseCode", 7}}}));
  env.server.On("GET", kDataset + "studies", page({{{"studyCode", "ST 1"}}}));
  env.server.On("GET", kDataset + "series", page({{{"seriesCode", 1000000}}}));
  // "I#1" is a usable file name but needs escaping in a URL, while "I\x01" holds a control
  // character and is refused, so it has no download route.
  env.server.On("GET", kDataset + "instances",
                page({{{"instanceCode", 12345678}, {"sopInstanceUid", "1.2.3"}},
                      {{"instanceCode", "I#1"}, {"sopInstanceUid", "1.2.4"}},
                      {{"instanceCode", "I\x01"}, {"sopInstanceUid", "1.2.5"}}}));
  env.server.On("GET", kDataset + "instances/12345678/dicom",
                StubReply{200, DicomFile("1.2.3"), "application/dicom"});
  // The route is given in decoded form. The encoding actually sent is checked through the raw
  // target further down.
  env.server.On("GET", kDataset + "instances/I#1/dicom",
                StubReply{200, DicomFile("1.2.4"), "application/dicom"});
  const std::string dir = env.home.Dir() + "/ds";
  RunResult r = RunInProcess(env.home, {"imaging", "dataset-download", "DS1", "-o", dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "✗ 实例编号不能用作文件名: \"I\\x01\"\n");
  // The space and the # stay as they are on disk; only the URL form is escaped.
  EXPECT_EQ(FileTree(dir),
            (std::map<std::string, std::string>{{"7/ST 1/1000000/12345678.dcm", DicomFile("1.2.3")},
                                                {"7/ST 1/1000000/I#1.dcm", DicomFile("1.2.4")}}));
  std::map<std::string, std::string> sent;  // path -> raw target
  // The map is keyed by decoded path, and if a path came twice the later target would stand.
  for (const auto& req : env.server.Requests()) sent[req.path] = req.rawTarget;
  EXPECT_EQ(sent[kDataset + "studies"], kDataset + "studies?caseCode=7&current=1&size=100");
  EXPECT_EQ(sent[kDataset + "instances"],
            kDataset + "instances?current=1&seriesCode=1000000&size=100");
  // An unescaped # would start a fragment, and the server would be asked for instances/I instead.
  EXPECT_EQ(sent[kDataset + "instances/I#1/dicom"], kDataset + "instances/I%231/dicom");
}

TEST(BulkSafetyTest, AListingCutShortFailsTheRunNamingTheCounts) {
  // The server caps its pages at one record but says how many there are:
  // the walk follows the total, and a listing that then repeats itself
  // is a failure.
  LoggedIn env;
  auto page = [](json records, int total) {
    return Envelope({{"records", records}, {"total", total}});
  };
  env.server.On("GET", kDataset + "cases", page({{{"caseCode", "C1"}}}, 1));
  env.server.On("GET", kDataset + "studies", page({{{"studyCode", "ST1"}}}, 1));
  // Each page has one record and claims a total of 3. Pages one and two give A and B; page three
  // gives A again, so the walk cannot reach the total.
  env.server.OnSequence("GET", kDataset + "series",
                        {page({{{"seriesCode", "A"}}}, 3), page({{{"seriesCode", "B"}}}, 3),
                         page({{{"seriesCode", "A"}}}, 3)});
  // The same reply serves series A and B. Both hold an I1, but in different directories, so the
  // two files do not clash.
  env.server.On("GET", kDataset + "instances", page({{{"instanceCode", "I1"}}}, 1));
  env.server.On("GET", kDataset + "instances/I1/dicom",
                StubReply{200, DicomFile("1.2"), "application/dicom"});
  const std::string dir = env.home.Dir() + "/ds";
  RunResult r = RunInProcess(env.home, {"imaging", "dataset-download", "DS1", "-o", dir});
  EXPECT_EQ(r.status, 1);
  // The message counts the pages that brought something new, 2 pages with 2 of 3 records, and
  // leaves out the repeated third.
  EXPECT_EQ(r.err,
            "✗ 获取检查 ST1 的序列失败: 检查 ST1 的序列列表第 3 页与第 1 页相同 (已读 2 页 2 "
            "条，共 3 条)\n");
  // What was listed before the fault is still downloaded: one instance each from A and B. The
  // broken listing is the single failure.
  EXPECT_NE(r.out.find("  实例: 成功 2 / 跳过 0 / 失败 1\n"), std::string::npos) << r.out;
  // The third request shows the repeat and ends the walk, so a server that repeats itself cannot
  // keep it going for ever.
  EXPECT_EQ(CountRequests(env, "GET", kDataset + "series"), 3);
}

TEST(BulkSafetyTest, ListingGetsAreRetriedAndPostsNever) {
  LoggedIn env;
  auto page = [](json records) { return Envelope({{"records", records}, {"total", 1}}); };
  // Two failures before the page, exactly as many as --retries 2 can absorb: the three requests
  // counted below are the first try and two repeats.
  env.server.OnSequence(
      "GET", kDataset + "cases",
      {StubReply{503, "", "text/plain", {{"Retry-After", "0"}}},
       StubReply{502, "", "text/plain", {{"Retry-After", "0"}}}, page({{{"caseCode", "C1"}}})});
  // An empty listing with total 0 is a complete one, so the run ends with status 0 and has nothing
  // to download.
  env.server.On("GET", kDataset + "studies", Envelope({{"records", json::array()}, {"total", 0}}));
  RunResult r = RunInProcess(env.home, {"imaging", "dataset-download", "DS1", "-o",
                                        env.home.Dir() + "/ds", "--retries", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountRequests(env, "GET", kDataset + "cases"), 3);

  // download-all lists by POST: a failed listing is never sent again.
  LoggedIn posts;
  posts.server.On("POST", kStudies, StubReply{503, "", "text/plain"});
  posts.server.On("POST", kSlides, Envelope(json::array()));
  RunResult all = RunInProcess(posts.home, {"patient", "download-all", "P1", "M1", "-o",
                                            posts.home.Dir() + "/o", "--retries", "3"});
  EXPECT_EQ(all.status, 1);
  // One request despite --retries 3. The failed listing alone makes the status 1, as the slide
  // listing succeeds and is empty.
  EXPECT_EQ(CountRequests(posts, "POST", kStudies), 1);
}

TEST(BulkSafetyTest, RetriesBeyondTenAreRefusedBeforeAnyRequest) {
  // 11 is the first value above the limit, 2147483647 the largest 32-bit int, and -1 lies just
  // below the lower end.
  for (const char* n : {"11", "2147483647", "-1"}) {
    for (const std::vector<std::string>& cmd :
         {std::vector<std::string>{"patient", "download-all", "P1", "M1"},
          std::vector<std::string>{"imaging", "dataset-download", "DS1"}}) {
      SCOPED_TRACE(cmd[1] + " " + n);
      // Built anew for each combination, so whatever the server has recorded belongs to this one
      // command.
      LoggedIn env;
      std::vector<std::string> args = cmd;
      args.insert(args.end(), {"-o", env.home.Dir() + "/o", "--retries", n});
      RunResult r = RunInProcess(env.home, args);
      ExpectRefused(env, r, "错误: --retries 需要 0 到 10 之间的整数\n", false);
    }
  }
}

TEST(BulkSafetyTest, CtrlCDuringAListingEndsTheRun) {
  // The first listing stalls mid-reply; Ctrl-C comes once the server has
  // it. The run ends with 130 and fetches nothing.
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
  };
  // One case per command and method, as the dataset is listed by GET and the patient's studies by
  // POST. An interrupt has to end a waiting request of either kind.
  const std::vector<Case> cases = {
      {{"imaging", "dataset-download", "DS1"}, "GET", kDataset + "cases"},
      {{"patient", "download-all", "P1", "M1", "--concurrency", "2"}, "POST", kStudies},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LoggedIn env;
    auto hold = std::make_shared<std::atomic<bool>>(false);
    env.server.On(c.method, c.path, Stalled(hold));
    // The condition is that the server has recorded the request, so the interrupt falls while the
    // reply is awaited and not before the run has sent anything.
    InterruptWhen clock([&] { return CountRequests(env, c.method, c.path) > 0; });
    std::vector<std::string> args = c.args;
    const std::string dir = env.home.Dir() + "/o";
    args.insert(args.end(), {"-o", dir});
    RunResult r = RunInProcess(env.home, args, {}, &clock);
    // The server is let go only after the run has returned, so the reply cannot have helped the
    // run to end.
    hold->store(true);
    EXPECT_EQ(r.status, 130);
    // This word is part of the closing line of both commands, so one check covers them.
    EXPECT_EQ(r.out.find("完成"), std::string::npos) << r.out;
    // The stalled listing stays the only request: no further listing, lookup or download follows
    // the interrupt.
    EXPECT_EQ(env.server.Requests().size(), 1u);
    // The output directory may or may not have been created by then. Either is accepted as long as
    // it holds no file.
    if (fsys::exists(dir)) {
      EXPECT_EQ(FileTree(dir), (std::map<std::string, std::string>{}));
    }
  }
}

TEST(DefaultNameTest, NamesFromWhatWasTypedStayInTheCurrentDirectory) {
  const std::string line = "错误: 默认文件名不是当前目录下的文件: ";
  const std::string tail = "，请用 -o 指定输出路径\n";
  // Each entry pairs the typed command with the default name its error must quote. A prefix does
  // not make a name harmless: "queue_export_.." is an ordinary directory name, so the next ".."
  // cancels it and the one after climbs out. "paper_../p.docx" never climbs, but is refused too,
  // since it lies in a subdirectory.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"task", "download-xml", "M1", "../../x"}, "./../../x.xml"},
      {{"queue", "export", "../../../q"}, "./queue_export_../../../q.xlsx"},
      {{"follow", "export", "a/../../b"}, "./follow_export_a/../../b.xlsx"},
      {{"bigquery", "export", "../m"}, "./bigquery_export_../m.xlsx"},
      {{"experiment", "paper-export", "../p"}, "paper_../p.docx"},
      {{"experiment", "paper-export", "7", "--format", "x/../../y"}, "paper_7.x/../../y"},
      {{"patient", "download-dicom", "S1", "SE1", "../../s"}, "../../s.dcm"},
  };
  for (const auto& [args, name] : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    LoggedIn env;
    // Taken after the login is set up, so the files that belong to it appear in both listings and
    // do not count as a change.
    const auto before = Entries(env.home.Dir());
    RunResult r = env.Run(args);
    ExpectRefused(env, r, line + name + tail, false);
    // Nothing was created on the way, not even a directory.
    EXPECT_EQ(Entries(env.home.Dir()), before);
  }
}

}  // namespace
}  // namespace bulk_safety_test
}  // namespace kelbar::testing

// Patient image downloads: file naming rules, then the commands end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cmd/patient/names.h"
#include "support/logged_in.h"
#include "support/run_kelbar.h"
#include "support/stub_server.h"

namespace kelbar::testing {
namespace {

using nlohmann::json;
namespace pt = kelbar::cmd::patient;

// The name is id, body and examineName joined by underscores, plus ".svs". Slashes inside a value
// become underscores, so the id "../.." with two empty fields gives ".._..__.svs", a single path
// component. A null or missing field is written as <nil>, while an empty one leaves nothing
// between its underscores.
TEST(PatientNamesTest, WsiFileName) {
  EXPECT_EQ(pt::WsiFileName(json{{"id", 12}, {"body", "左/肺"}, {"examineName", "穿刺"}}),
            "12_左_肺_穿刺.svs");
  EXPECT_EQ(pt::WsiFileName(json{{"body", "肝"}, {"examineName", nullptr}}), "<nil>_肝_<nil>.svs");
  EXPECT_EQ(pt::WsiFileName(json{{"id", "../.."}, {"body", ""}, {"examineName", ""}}),
            ".._..__.svs");
  // The number 12 stays "12", but 1234567 is written in exponent form. The number format is part
  // of the file name, so a change to it would rename downloads.
  EXPECT_EQ(pt::WsiFileName(json{{"id", 1234567}, {"body", "a"}, {"examineName", "b"}}),
            "1.234567e+06_a_b.svs");
}

// The text after the last slash is the name, with a query kept as part of it. When that text is
// empty, a dot name or holds a backslash, the id plus ".svs" takes its place. An id with a slash,
// such as "x/y", cannot serve either, and the result is then empty.
TEST(PatientNamesTest, WsiDefaultName) {
  struct Case {
    std::string url, id;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"http://h/slides/a.svs", "7", "a.svs"},
      {"http://h/slides/a.svs?sig=x", "7", "a.svs?sig=x"},
      {"http://h/slides/", "7", "7.svs"},
      {"http://h/slides/..", "7", "7.svs"},
      {"http://h/slides/.", "7", "7.svs"},
      {"http://h/slides/a\\b.svs", "7", "7.svs"},
      {"plain-name.svs", "7", "plain-name.svs"},
      {"http://h/", "x/y", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pt::WsiDefaultName(c.url, c.id), c.want) << c.url;
  }
}

// A line counts only if it holds both the wanted identifier and an address. The first row has no
// address and the second belongs to another identifier, so the third supplies the result, without
// its trailing spaces and carriage return. The last row also qualifies but comes too late.
TEST(PatientNamesTest, AddressFromListing) {
  const std::string listing =
      "# Series\n"
      "| 1.2.3.4 | no link here |\n"
      "| 9.9 | http://other/x.dcm |\n"
      "| 1.2.3.4 |  https://minio/bucket/1.2.3.4.dcm?X-Sig=a  \r\n"
      "| 1.2.3.4 | https://second/ignored |\n";
  EXPECT_EQ(pt::AddressFromListing(listing, "1.2.3.4"), "https://minio/bucket/1.2.3.4.dcm?X-Sig=a");
  EXPECT_EQ(pt::AddressFromListing(listing, "5.5"), std::nullopt);
  EXPECT_EQ(pt::AddressFromListing("", "1"), std::nullopt);
}

// The size is divided by the unit and given two decimals: 1536 / 1024 is 1.50, and 1572864 /
// 1048576 is 1.50 as well.
TEST(PatientNamesTest, SizeText) {
  EXPECT_EQ(pt::SizeText(1536, 1024), "1.50");
  EXPECT_EQ(pt::SizeText(0, 1024), "0.00");
  EXPECT_EQ(pt::SizeText(1572864, 1024.0 * 1024.0), "1.50");
}

using Env = LoggedIn;

// Every regular file below dir, relative to it, the configuration excluded.
std::set<std::string> FilesBelow(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // Directories are skipped, so an empty one does not show in the result. Tests that care about
    // directories have to check them separately.
    if (!e.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(e.path(), dir).string();
    // Finding the prefix at position 0 limits the exclusion to the directory at the top of dir; a
    // directory of that name further down would still be listed.
    if (rel.rfind(".kelbar-config/", 0) == 0) continue;
    out.insert(rel);
  }
  return out;
}

// The last three segments are the study, the series and the image, in the order of the command's
// arguments.
const std::string kDicomUrl = "/api/v1/webconsole/pacs/series/download/S1/SE1/SOP1";

TEST(DownloadDicomTest, DownloadsFromTheServedAddress) {
  Env env;
  // The reply's data is the address itself, a plain string that points back at the stub server.
  // The command takes two steps: a POST for the address, then a GET of what it names.
  env.server.On("POST", kDicomUrl, Envelope(env.Url("/store/SOP1.dcm")));
  env.server.On("GET", "/store/SOP1.dcm",
                StubReply{200, std::string(1536, 'd'), "application/dicom"});
  RunResult r = env.Run({"patient", "dcm", "S1", "SE1", "SOP1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Without -o the file takes the image's identifier plus ".dcm" and lands in the temporary home.
  // The 1536 bytes served above are the 1.50 KB reported.
  EXPECT_EQ(r.out,
            "✓ DICOM影像下载成功\n  文件: " + env.home.Dir() + "/SOP1.dcm\n  大小: 1.50 KB\n");
  EXPECT_EQ(r.err, "正在获取DICOM下载地址...\r" + kErase + "正在下载DICOM影像...\r" + kErase);
  EXPECT_EQ(env.home.ReadFile("SOP1.dcm"), std::string(1536, 'd'));
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "");
  // The session token goes along with the download too, here to an address on the same stub
  // server.
  EXPECT_EQ(reqs[1].Header("kb_token"), "tok-1");
}

TEST(DownloadDicomTest, FailureSuggestsPatientAndModule) {
  struct Case {
    StubReply reply;
    std::string err;
  };
  const std::vector<Case> cases = {
      {EnvelopeError(404, 0, "影像不存在"), "影像不存在"},
      // An empty address is a failure, not a download of the bare centre path.
      {Envelope(""), "服务器未返回下载地址"},
  };
  for (const auto& c : cases) {
    Env env;
    env.server.On("POST", kDicomUrl, c.reply);
    // Neither -p nor -m is given, so there is no listing to fall back on, and the error ends with
    // a hint to pass them.
    RunResult r = env.Run({"patient", "download-dicom", "S1", "SE1", "SOP1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "正在获取DICOM下载地址...\r" + kErase + "获取下载地址失败: " + c.err +
                         " (可尝试传入 -p <patientIndex> -m <moduleId> 自动解析)\n");
    // The one request is the POST for the address; no download is tried after it fails.
    EXPECT_EQ(env.server.Requests().size(), 1u);
    EXPECT_FALSE(env.home.Exists("SOP1.dcm"));
  }
}

TEST(DownloadDicomTest, FallsBackToTheStorageAddressInTheListing) {
  Env env;
  env.server.On("POST", kDicomUrl, EnvelopeError(500, 0, "down"));
  // SOP0 has an address but is the wrong image, and the first SOP1 line has no address. The lookup
  // must pass both to reach the last line, whose trailing spaces must not end up in the request.
  const std::string listing = "| SOP0 | " + env.Url("/minio/SOP0.dcm") + " |\n| SOP1 | (none) |\n" +
                              "- SOP1: " + env.Url("/minio/b/SOP1.dcm") + "  \n";
  env.server.On("GET", "/api/v1/webconsole/patient360/pacs/series/markdown/M1/P1",
                Envelope(listing));
  env.server.On("GET", "/minio/b/SOP1.dcm", StubReply{200, "dicom-bytes", "application/dicom"});
  // With -p and -m present, a failed address request leads to the patient's series listing and no
  // longer ends the run. The directory img does not exist beforehand, so the download has to
  // create it.
  RunResult r = env.Run({"patient", "download-dicom", "S1", "SE1", "SOP1", "-p", "P1", "-m", "M1",
                         "-o", "img/one.dcm"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The body is 11 bytes, and 11 / 1024 rounds to 0.01 KB.
  EXPECT_EQ(r.out,
            "✓ DICOM影像下载成功\n  文件: " + env.home.Dir() + "/img/one.dcm\n  大小: 0.01 KB\n");
  // The three notes show the order of the steps. The first failure, "down", is not reported, since
  // the fall-back succeeded.
  EXPECT_EQ(r.err, "正在获取DICOM下载地址...\r" + kErase + "正在解析 MinIO 影像地址...\r" + kErase +
                       "正在下载DICOM影像...\r" + kErase);
  EXPECT_EQ(env.home.ReadFile("img/one.dcm"), "dicom-bytes");
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The listing is narrowed to the study given as S1 and has to be asked for download addresses
  // explicitly.
  EXPECT_EQ(reqs[1].rawQuery, "studyInstanceUid=S1&includeDownloadUrl=true");
}

TEST(DownloadDicomTest, DownloadErrorLeavesNothing) {
  Env env;
  env.server.On("POST", kDicomUrl, Envelope(env.Url("/store/gone.dcm")));
  env.server.On("GET", "/store/gone.dcm", StubReply{404, "gone", "text/plain"});
  RunResult r = env.Run({"patient", "dcm", "S1", "SE1", "SOP1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "正在获取DICOM下载地址...\r" + kErase + "正在下载DICOM影像...\r" + kErase +
                       "下载失败: HTTP 404\n");
  // The comparison with an empty set covers the whole home, so a partial download under another
  // name would be caught as well as SOP1.dcm.
  EXPECT_EQ(FilesBelow(env.home.Dir()), std::set<std::string>{});
}

const std::string kPathologies = "/api/v1/webconsole/pathology/patient_index/P1";

TEST(PathologyTest, ListWithFilters) {
  struct Case {
    std::vector<std::string> flags;
    json data;
    std::string rawQuery;
    std::string out;
  };
  // Null and an empty array stay distinct in the output, as "null" and "[]". The third case sets
  // -b, -e and --start, which travel as body, examineName and startTime.
  const std::vector<Case> cases = {
      {{}, nullptr, "", "null\n"},
      {{}, json::array(), "", "[]\n"},
      {{"-b", "肺", "-e", "穿刺 活检", "--start", "2024-01-01"},
       json::array({{{"id", 5}, {"svsUrl", "http://x/a.svs"}}}),
       "body=%E8%82%BA&examineName=%E7%A9%BF%E5%88%BA+%E6%B4%BB%E6%A3%80&startTime=2024-01-01",
       "[\n  {\n    \"id\": 5,\n    \"svsUrl\": \"http://x/a.svs\"\n  }\n]\n"},
  };
  for (const auto& c : cases) {
    Env env;
    env.server.On("POST", kPathologies, Envelope(c.data));
    std::vector<std::string> args = {"patient", "path", "P1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = env.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "正在查询病理影像列表...\r" + kErase);
    ASSERT_EQ(env.server.Requests().size(), 1u);
    // The raw query pins the encoding: UTF-8 bytes as uppercase percent escapes, and the space in
    // "穿刺 活检" as "+". Without filters the query is empty.
    EXPECT_EQ(env.server.Requests()[0].rawQuery, c.rawQuery);
    // The request is a POST, but the filters go in the query and the body stays empty.
    EXPECT_EQ(env.server.Requests()[0].body, "");
  }
}

const std::string kDetail = "/api/v1/webconsole/pathology/detail/W7";

TEST(DownloadWsiTest, NamesTheFileFromTheAddressOrTheId) {
  struct Case {
    // It differs from urlTail in the last case, where the address has a query and the stub is
    // registered by path alone.
    std::string stubPath;  // what the stub server serves
    std::string urlTail;   // the address after the server's root
    json extra;
    std::string file;
    std::string details;
  };
  // The second address ends in a slash and gives no name, so the file is named after the id,
  // W7.svs. The detail lines depend on the record: a null or missing field has no line, and the
  // number 12 is printed as text.
  const std::vector<Case> cases = {
      {"/slides/abc.svs", "/slides/abc.svs", json{{"body", "肺"}, {"examineName", "穿刺"}},
       "abc.svs", "  部位: 肺\n  检查: 穿刺\n"},
      {"/slides/abc/", "/slides/abc/", json{{"body", nullptr}, {"examineName", 12}}, "W7.svs",
       "  检查: 12\n"},
      {"/slides/s.svs", "/slides/s.svs?sig=1", json::object(), "s.svs?sig=1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.urlTail);
    Env env;
    json detail = c.extra;
    detail["svsUrl"] = env.Url(c.urlTail);
    env.server.On("GET", kDetail, Envelope(detail));
    // 1572864 bytes are exactly 1.5 times 1024 * 1024, hence the 1.50 MB below.
    env.server.On("GET", c.stubPath, StubReply{200, std::string(1572864, 's'), "image/tiff"});
    RunResult r = env.Run({"patient", "wsi", "W7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✓ WSI病理影像下载成功\n  文件: " + env.home.Dir() + "/" + c.file +
                         "\n  大小: 1.50 MB\n" + c.details);
    EXPECT_EQ(r.err, "正在查询病理影像信息...\r" + kErase + "正在下载WSI病理影像...\r" + kErase);
    // Comparing the whole set shows that the file has the expected name and that no temporary file
    // stays beside it.
    EXPECT_EQ(FilesBelow(env.home.Dir()), std::set<std::string>{c.file});
  }
}

// Three replies for the same record are tried in turn, each replacing the one before: a record
// with an empty address, an error from the server, and data that is not an object. They produce
// different messages, but the status is 1 for all of them.
TEST(DownloadWsiTest, NoAddressAndFailedDetail) {
  Env env;
  env.server.On("GET", kDetail, Envelope(json{{"svsUrl", ""}}));
  RunResult r = env.Run({"patient", "download-wsi", "W7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "正在查询病理影像信息...\r" + kErase + "错误: 该病理影像没有可用的WSI文件\n");

  env.server.On("GET", kDetail, EnvelopeError(0, 404, "不存在"));
  r = env.Run({"patient", "download-wsi", "W7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "正在查询病理影像信息...\r" + kErase + "获取病理影像信息失败: 不存在\n");

  env.server.On("GET", kDetail, Envelope(json::array({1})));
  r = env.Run({"patient", "download-wsi", "W7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "正在查询病理影像信息...\r" + kErase +
                       "获取病理影像信息失败: 解析返回数据失败: 不是 JSON 对象\n");
}

const std::string kStudies = "/api/v1/webconsole/pacs/patient_index/studies/P1";
// This prefix and kUrlFor end in a slash because the tests append the identifiers directly.
const std::string kSeriesPath = "/api/v1/webconsole/pacs/patient_index/series/P1/";
const std::string kUrlFor = "/api/v1/webconsole/pacs/series/download/";

TEST(DownloadAllTest, ServerNamesNeverLeaveTheOutputDirectory) {
  Env env;
  env.server.On("POST", kStudies,
                Envelope(json::array({{{"studyInstanceUid", "ST1"}},
                                      {{"studyInstanceUid", "../x"}},
                                      {{"studyInstanceUid", ""}},
                                      {{"studyInstanceUid", "ST2"}}})));
  // The bad values continue one level down: image names with a slash or "..", a series name with a
  // slash, and a series identifier that is a number. SOP1 and SOP2 are the images that also have
  // an address to fetch.
  env.server.On("POST", kSeriesPath + "ST1",
                Envelope(json::array({{{"seriesInstanceUid", "SE1"},
                                       {"sopInstanceUids", {"SOP1", "SOP2", "a/b", ".."}}},
                                      {{"seriesInstanceUid", "a/b"}, {"sopInstanceUids", {"Z"}}},
                                      {{"seriesInstanceUid", 5}}})));
  env.server.On("POST", kSeriesPath + "ST2", StubReply{500, "boom", "text/plain"});
  env.server.On("POST", kUrlFor + "ST1/SE1/SOP1", Envelope(env.Url("/store/1.dcm")));
  env.server.On("POST", kUrlFor + "ST1/SE1/SOP2", Envelope(env.Url("/store/2.dcm")));
  env.server.On("GET", "/store/1.dcm", StubReply{200, "one", "application/dicom"});
  // SOP2 gets an address but its file answers 404, so it is a failure of the download itself and
  // not of the name.
  env.server.On("GET", "/store/2.dcm", StubReply{404, "", "text/plain"});
  // The second slide has no id and a body of "../肝", which becomes "<nil>_.._肝_活检.svs", one
  // component inside the wsi directory. The third has no address and is the one WSI failure in the
  // summary.
  env.server.On("POST", kPathologies,
                Envelope(json::array(
                    {{{"id", "W1"},
                      {"body", "左/肺"},
                      {"examineName", "穿刺"},
                      {"svsUrl", env.Url("/wsi/1")}},
                     {{"body", "../肝"}, {"examineName", "活检"}, {"svsUrl", env.Url("/wsi/2")}},
                     {{"id", "W3"}}})));
  env.server.On("GET", "/wsi/1", StubReply{200, "w1", "image/tiff"});
  env.server.On("GET", "/wsi/2", StubReply{200, "w2", "image/tiff"});

  RunResult r = env.Run({"patient", "download-all", "P1", "M1", "-o", "dl"});
  // Failed items do not change the status: the batch runs to its end and reports them in the
  // counts, with nothing on standard error.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"(正在查询PACS影像列表...
PACS: 发现 4 个PACS Study
正在查询WSI病理影像列表...
WSI: 发现 3 个WSI病理影像

✓ 批量下载完成
  PACS: 成功 1 / 总计 6 / 失败 5
  WSI:  成功 2 / 总计 3 / 失败 1
  输出目录: )" + env.home.Dir() +
                       "/dl\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(FilesBelow(env.home.Dir()),
            (std::set<std::string>{"dl/pacs/ST1/SE1/SOP1.dcm", "dl/wsi/W1_左_肺_穿刺.svs",
                                   "dl/wsi/<nil>_.._肝_活检.svs"}));
  EXPECT_EQ(env.home.ReadFile("dl/pacs/ST1/SE1/SOP1.dcm"), "one");
  // FilesBelow does not see empty directories, so these checks look for ones that a rejected name
  // might have left. The last covers the series "a/b", which would create "a" under ST1 if joined
  // as it stands.
  EXPECT_FALSE(std::filesystem::exists(env.home.Dir() + "/x"));
  EXPECT_FALSE(std::filesystem::exists(env.home.Dir() + "/dl/pacs/x"));
  EXPECT_FALSE(std::filesystem::exists(env.home.Dir() + "/dl/pacs/ST1/a"));
}

TEST(DownloadAllTest, PartsCanBeSwitchedOff) {
  Env env;
  env.server.On("POST", kStudies, Envelope(json::array({{{"studyInstanceUid", "ST1"}}})));
  env.server.On("POST", kSeriesPath + "ST1", EnvelopeError(500, 0, "series down"));
  // The slide list is set to fail, so the empty standard error of the first run also shows that
  // --wsi=false keeps it from being asked for.
  env.server.On("POST", kPathologies, EnvelopeError(500, 0, "wsi down"));

  RunResult noWsi = env.Run({"patient", "download-all", "P1", "M1", "--wsi=false"});
  EXPECT_EQ(noWsi.status, 0);
  // The study is found but its series request fails, which adds nothing to the totals: they stay
  // at 0 / 0 / 0. The part switched off has no line in the summary, and without -o the directory
  // is "downloads".
  EXPECT_EQ(noWsi.out,
            "正在查询PACS影像列表...\nPACS: 发现 1 个PACS Study\n\n✓ 批量下载完成\n"
            "  PACS: 成功 0 / 总计 0 / 失败 0\n  输出目录: " +
                env.home.Dir() + "/downloads\n");
  EXPECT_EQ(noWsi.err, "");

  RunResult noPacs = env.Run({"patient", "download-all", "P1", "M1", "--pacs=false"});
  EXPECT_EQ(noPacs.status, 0);
  // When the slide list fails, the line with the number found is missing, but the summary line
  // still appears with zeros.
  EXPECT_EQ(noPacs.out,
            "正在查询WSI病理影像列表...\n\n✓ 批量下载完成\n"
            "  WSI:  成功 0 / 总计 0 / 失败 0\n  输出目录: " +
                env.home.Dir() + "/downloads\n");
  EXPECT_EQ(noPacs.err, "获取WSI列表失败: wsi down\n");
  // The first run had slides switched off, so the second one made this directory, even though its
  // list request failed.
  EXPECT_TRUE(std::filesystem::is_directory(env.home.Dir() + "/downloads/wsi"));
}

TEST(DownloadAllTest, StudyListFailureContinuesWithWsi) {
  Env env;
  // The body is not the usual envelope. Its "error" member still reaches the message, after the
  // HTTP status.
  env.server.On("POST", kStudies, StubReply{502, R"({"error":"gateway"})"});
  // A null list counts as no slides: the run reports 0 found and no error.
  env.server.On("POST", kPathologies, Envelope(nullptr));
  RunResult r = env.Run({"patient", "download-all", "P1", "M1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "正在查询PACS影像列表...\n正在查询WSI病理影像列表...\nWSI: 发现 0 个WSI病理影像\n"
            "\n✓ 批量下载完成\n  PACS: 成功 0 / 总计 0 / 失败 0\n"
            "  WSI:  成功 0 / 总计 0 / 失败 0\n  输出目录: " +
                env.home.Dir() + "/downloads\n");
  EXPECT_EQ(r.err, "获取PACS列表失败: HTTP 502: gateway\n");
}

}  // namespace
}  // namespace kelbar::testing

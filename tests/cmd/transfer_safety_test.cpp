// Transfers a hostile or merely unusual server cannot turn against the user:
// addresses a reply names get the session only on the platform's origin,
// and a write the server read but never answered is not sent again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/in_process.h"
#include "support/logged_in.h"
#include "support/raw_server.h"

namespace kelbar::testing::transfer_safety_test {
namespace {

using nlohmann::json;

const std::string kStudies = "/api/v1/webconsole/pacs/patient_index/studies/P1";
const std::string kSeries = "/api/v1/webconsole/pacs/patient_index/series/P1/ST1";
const std::string kLookup = "/api/v1/webconsole/pacs/series/download/ST1/SE1/S1";
const std::string kSlides = "/api/v1/webconsole/pathology/patient_index/P1";

// A saved configuration with both credentials, pointing at host.
void Login(const TempHome& home, const std::string& host) {
  home.WriteConfig(R"({"host":")" + host + R"(","token":"tok-1","apiKey":"key-1"})");
}

bool HasCredentials(const RecordedRequest& r) {
  return r.HasHeader("Authorization") || r.HasHeader("kb_token") || r.HasHeader("Cookie");
}

// File addresses from listings, details and lookups that lie on another
// scheme, host or port are fetched without the API key, the token header
// and the cookie; an address the user typed keeps them.
TEST(NamedAddressTest, OnlyThePlatformOriginGetsTheCredentials) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // {out}: a path in the home
    bool userTyped;
  };
  const std::vector<Case> cases = {
      {"download-all", {"patient", "download-all", "P1", "M1", "-o", "{out}"}, false},
      {"download-wsi", {"patient", "download-wsi", "W1", "-o", "{out}"}, false},
      {"download-dicom", {"patient", "download-dicom", "ST1", "SE1", "S1", "-o", "{out}"}, false},
      {"download doc", {"download", "doc", "{other}/doc/a.pdf", "-o", "{out}"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer platform, other;
    TempHome home;
    Login(home, platform.Url());
    platform.On("POST", kStudies, Optional(Envelope(json::array({{{"studyInstanceUid", "ST1"}}}))));
    platform.On("POST", kSeries,
                Optional(Envelope(
                    json::array({{{"seriesInstanceUid", "SE1"}, {"sopInstanceUids", {"S1"}}}}))));
    platform.On("POST", kLookup, Optional(Envelope(other.Url() + "/store/S1")));
    platform.On("POST", kSlides,
                Optional(Envelope(json::array({{{"id", "W1"},
                                                {"body", "肺"},
                                                {"examineName", "穿刺"},
                                                {"svsUrl", other.Url() + "/wsi/1.svs"}}}))));
    platform.On("GET", "/api/v1/webconsole/pathology/detail/W1",
                Optional(Envelope(json{{"svsUrl", other.Url() + "/wsi/1.svs"}})));
    other.On("GET", "/store/S1", Optional(StubReply{200, "dicom", "application/dicom"}));
    other.On("GET", "/wsi/1.svs", Optional(StubReply{200, "slide", "image/tiff"}));
    other.On("GET", "/doc/a.pdf", Optional(StubReply{200, "pdf", "application/pdf"}));
    std::vector<std::string> args;
    for (const auto& w : c.args) {
      if (w == "{out}") {
        args.push_back(home.Dir() + "/out");
      } else if (w.starts_with("{other}")) {
        args.push_back(other.Url() + w.substr(7));
      } else {
        args.push_back(w);
      }
    }
    RunResult r = RunInProcess(home, args);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(other.Requests().empty());
    for (const auto& req : other.Requests()) {
      EXPECT_EQ(HasCredentials(req), c.userTyped) << req.path;
    }
    for (const auto& req : platform.Requests()) {
      EXPECT_EQ(req.Header("kb_token"), "tok-1") << req.path;
      EXPECT_EQ(req.Header("Authorization"), "Basic a2V5LTE6") << req.path;
    }
  }
}

int Count(const RawServer& s, const std::string& method, const std::string& target) {
  int n = 0;
  for (const auto& r : s.Requests()) n += r.method == method && r.target == target;
  return n;
}

std::string EnvelopeText(const json& data) {
  return json{{"code", 0}, {"data", data}, {"msg", "success"}, {"status", 0}}.dump();
}

// The server reads the save and closes the connection without a reply:
// the run fails with its failure line and the save went out once.
TEST(WriteOnceTest, UnansweredSaveIsNotResent) {
  RawServer server([](const RawRequest& r) -> std::optional<std::string> {
    if (r.method == "POST") return std::nullopt;
    return RawServer::Json(EnvelopeText(json::array({{{"uuid", "W1"}, {"windowTitle", "基线"}}})));
  });
  TempHome home;
  Login(home, server.Url());
  RunResult r = RunInProcess(home, {"sop", "save", "M1", "-w", "W1", "-c", "正文"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "正在保存随访 SOP [基线随访SOP]...\r" + kErase + "保存失败: Post \"" +
                       server.Url() +
                       "/api/v1/webconsole/follow/sop/save/M1\": Empty reply from server\n");
  EXPECT_EQ(Count(server, "POST", "/api/v1/webconsole/follow/sop/save/M1"), 1);
  EXPECT_EQ(server.Requests().size(), 2u);
}

// download-all, one file after another: the address lookup of an instance
// is read and dropped by the server; it is looked up once, and the
// instance is counted as failed.
TEST(WriteOnceTest, UnansweredAddressLookupIsNotResent) {
  std::string url;
  RawServer server([&url](const RawRequest& r) -> std::optional<std::string> {
    if (r.target == kStudies) {
      return RawServer::Json(EnvelopeText(json::array({{{"studyInstanceUid", "ST1"}}})));
    }
    if (r.target == kSeries) {
      return RawServer::Json(EnvelopeText(
          json::array({{{"seriesInstanceUid", "SE1"}, {"sopInstanceUids", {"S1", "S2"}}}})));
    }
    if (r.target == kLookup) return std::nullopt;
    if (r.target == "/api/v1/webconsole/pacs/series/download/ST1/SE1/S2") {
      return RawServer::Json(EnvelopeText(url + "/store/S2"));
    }
    if (r.target == kSlides) return RawServer::Json(EnvelopeText(json::array()));
    return "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\ndicom";
  });
  url = server.Url();
  TempHome home;
  Login(home, server.Url());
  const std::string out = home.Dir() + "/out";
  RunResult r = RunInProcess(home, {"patient", "download-all", "P1", "M1", "-o", out});
  EXPECT_EQ(r.out,
            "正在查询PACS影像列表...\nPACS: 发现 1 个PACS Study\n正在查询WSI病理影像列表...\n"
            "WSI: 发现 0 个WSI病理影像\n\n✓ 批量下载完成\n"
            "  PACS: 成功 1 / 总计 2 / 失败 1\n  WSI:  成功 0 / 总计 0 / 失败 0\n"
            "  输出目录: " +
                out + "\n");
  EXPECT_EQ(Count(server, "POST", kLookup), 1);
  EXPECT_EQ(Count(server, "GET", "/store/S2"), 1);
  EXPECT_EQ(home.ReadFile(out + "/pacs/ST1/SE1/S2.dcm"), "dicom");
}

}  // namespace
}  // namespace kelbar::testing::transfer_safety_test

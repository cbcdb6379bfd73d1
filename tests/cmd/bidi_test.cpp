// Bidirectional controls from the server (U+202A to U+202E, U+2066 to
// U+2069) are never obeyed: on the terminal each shows as U+FFFD, and a
// file name holding one is refused by the name check.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/in_process.h"
#include "support/logged_in.h"
#include "transfer/names.h"

namespace kelbar::testing::bidi {
namespace {

using Json = nlohmann::json;

const std::string kR = "\uFFFD";
// The nine controls, in UTF-8.
const std::vector<std::string> kControls = {"\u202a", "\u202b", "\u202c", "\u202d", "\u202e",
                                            "\u2066", "\u2067", "\u2068", "\u2069"};

TEST(BidiTest, TheNameCheckRefusesThem) {
  for (const auto& c : kControls) {
    EXPECT_EQ(transfer::NameProblem("slide" + c + "fdp.exe_lung_HE.svs"),
              "名称含有文字方向控制字符")
        << Json(c).dump();
  }
  // Their neighbours and other text of other scripts are plain names.
  for (const char* plain :
       {"a\u2029b", "a\u202fb", "a\u2065b", "a\u206ab", "שלום.svs", "مرحبا.dcm", "肺_HE.svs"}) {
    EXPECT_EQ(transfer::NameProblem(plain), std::nullopt) << plain;
  }
}

// A table row and a title that would read reversed show U+FFFD instead.
TEST(BidiTest, TheTerminalShowsReplacements) {
  LoggedIn env;
  Json list = Json::array();
  std::string title = "T";
  for (const auto& c : kControls) title += c + "x";
  list.push_back({{"id", "m1"}, {"moduleTitle", title}, {"moduleCode", "C\u202e1"}});
  env.server.On("GET", "/api/v1/webconsole/study/mymodulelist", Envelope(list));
  RunResult r = env.RunIn({"module", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string shown = "T";
  for (size_t i = 0; i < kControls.size(); ++i) shown += kR + "x";
  EXPECT_NE(r.out.find("| m1       | " + shown + " "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| C" + kR + "1 "), std::string::npos) << r.out;
  for (const auto& c : kControls) EXPECT_EQ(r.out.find(c), std::string::npos) << r.out;
  // --json keeps the server's string, the controls written as escapes.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"module", "list", "--json"},
        std::vector<std::string>{"api", "study/mymodulelist"},
        std::vector<std::string>{"module", "list", "--jq", "."}}) {
    LoggedIn json;
    json.server.On("GET", "/api/v1/webconsole/study/mymodulelist", Envelope(list));
    RunOptions terminal;
    terminal.outTerminal = true;
    RunResult j = json.RunIn(args, {.options = terminal});
    EXPECT_EQ(j.status, 0) << j.err;
    EXPECT_NE(j.out.find(R"("T\u202ax\u202bx\u202cx\u202dx\u202ex\u2066x\u2067x\u2068x\u2069x")"),
              std::string::npos)
        << j.out;
  }
}

// A slide named so that it would read "…exe.pdf" is not downloaded: its
// failure line names it (the control shown as U+FFFD), and no file holds
// the control.
TEST(BidiTest, ASlideWhoseNameHoldsOneIsRefused) {
  LoggedIn env;
  env.server.On("POST", "/api/v1/webconsole/pacs/patient_index/studies/P1",
                Envelope(Json::array()));
  env.server.On("POST", "/api/v1/webconsole/pathology/patient_index/P1",
                Envelope(Json::array({{{"id", "slide\u202efdp.exe"},
                                       {"body", "lung"},
                                       {"examineName", "HE"},
                                       {"svsUrl", env.Url("/wsi/1")}},
                                      {{"id", "2"},
                                       {"body", "lung"},
                                       {"examineName", "HE"},
                                       {"svsUrl", env.Url("/wsi/2")}}})));
  env.server.On("GET", "/wsi/2", StubReply{200, "slide two", "image/tiff"});
  const std::string dir = env.home.Dir() + "/out";
  RunResult r = env.RunIn({"patient", "download-all", "P1", "M1", "-o", dir, "--retries", "0"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "✗ 病理影像文件名 \"slide" + kR +
                       "fdp.exe_lung_HE.svs\" 不能用作文件名: 名称含有文字方向控制字符\n");
  EXPECT_EQ(CountRequests(env, "GET", "/wsi/1"), 0);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path().lexically_relative(dir).string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"wsi/2_lung_HE.svs"});
}

}  // namespace
}  // namespace kelbar::testing::bidi

// The imaging group beyond the one-request-per-row walk: the publish
// guards, module and file errors, --dry-run output, required flags, the
// downloads with their default names and failure lines, and the DZI
// descriptor printed or saved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd {
namespace {

using testing::Envelope;
using testing::LoggedIn;
using testing::RunResult;
using testing::StubReply;

// The publish commands keep the action and the ID after this prefix, as in "/submit/42".
const std::string kPublish = "/api/v1/webconsole/dataset/imaging/publish";
// The dataset ID is part of the prefix, so a case that uses it must pass D1 as its first argument.
const std::string kDs = "/api/v1/webconsole/dataset/imaging/D1";

const testing::Group kImagingGroup{{"imaging"}};

TEST(ImagingTest, PublishChangesHintWithoutYesAndPostWithIt) {
  // One word yields both the command, "publish-retry", and the path, "/retry/42". It is a
  // std::string because joining "publish-" to a plain character pointer with + would not compile.
  for (const std::string name : {"submit", "retry", "offline", "purge"}) {
    SCOPED_TRACE(name);
    testing::ExpectHints(kImagingGroup, {{{"publish-" + name, "42"},
                                          "该操作会修改/清除服务端数据，确认执行请加 --yes"}});
    // Created after the hint check, so the single request counted below can only come from the
    // confirmed run.
    LoggedIn env;
    env.server.On("POST", kPublish + "/" + name + "/42", Envelope({{"status", name}}));
    RunResult r = kImagingGroup.Run(env, {"publish-" + name, "42", "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The reply carries the action's own name, so the printed status shows that the answer came
    // from the matching path.
    EXPECT_EQ(r.out, "{\n  \"status\": \"" + name + "\"\n}\n");
    auto reqs = env.server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The ID travels in the path alone and the POST has no body. The count is asserted first
    // because indexing an empty list would be undefined behaviour.
    EXPECT_EQ(reqs[0].body, "");
  }
}

TEST(ImagingTest, DryRunPrintsTheFormAndSendsNothing) {
  // Lists are split at the comma without trimming, so "CT, MR" yields "CT" and " MR" with its
  // space. A form file replaces the flags completely: --collection C1 leaves no collectionId
  // beside the file's sourceType. Empty strings from a file are kept, as versionId shows.
  const std::vector<testing::DryRunCase> cases = {
      // The module travels in the query, never in the form.
      {{"publish-preview", "-m", "3", "--asset-types", "dicom,pathology", "--dry-run"},
       "{\n  \"assetTypes\": [\n    \"dicom\",\n    \"pathology\"\n  ]\n}\n"},
      {{"publish-preview", "-m", "3", "--modalities", "CT, MR", "--collection", "C1", "--dry-run"},
       "{\n  \"collectionId\": \"C1\",\n  \"modalities\": [\n    \"CT\",\n    \" MR\"\n  "
       "]\n}\n"},
      {{"publish-preview", "-m", "3", "--collection", "C1", "-f", "{file}", "--dry-run"},
       "{\n  \"sourceType\": \"gtdb\"\n}\n",
       R"({"sourceType":"gtdb"})"},
      {{"publish-save", "-f", "{file}", "--dry-run"},
       "{\n  \"name\": \"v1\",\n  \"versionId\": \"\"\n}\n",
       R"({"versionId":"","name":"v1"})"},
  };
  testing::ExpectDryRuns(kImagingGroup, cases);
}

TEST(ImagingTest, RefusedBeforeAnyRequest) {
  // Used for the commands that cannot do without a module, even when other flags such as
  // --asset-types are given.
  const std::string moduleLine = "错误: 必须提供 -m, --module\n";
  // Framework messages are followed by the usage: only their start is given.
  const std::vector<testing::RefusalCase> cases = {
      {{"publish-groups"}, moduleLine},
      {{"publish-preview", "--asset-types", "dicom"}, moduleLine},
      {{"publish-save"}, "错误: 必须提供 -f, --file\n"},
      {{"publish-save", "-f", "/nonexistent/save.json"},
       "错误: 读取表单文件失败: 读取文件 /nonexistent/save.json 失败: ",
       true},
      {{"publish-preview", "-m", "3", "-f", "{file}"},
       "错误: 读取表单文件失败: 解析 JSON 失败: 顶层不是 JSON 对象\n",
       false,
       "[1]"},
      {{"dataset-list", "-f", "{file}"}, "错误: 读取表单文件失败: 解析 JSON 失败: ", true, "{oops"},
      // publish-status changes nothing and has no guard; dataset-list has no dry run.
      {{"publish-status", "42", "--yes"}, "Error: unknown flag: --yes", true},
      {{"dataset-list", "--dry-run"}, "Error: unknown flag: --dry-run", true},
      {{"publish-submit"}, "Error: ", true},
      {{"case", "D1"}, "Error: ", true},
      {{"frame", "D1", "I1"}, "Error: required flag(s) \"frame-index\" not set\n", true},
      {{"wsi-tile", "D1", "S1", "--level", "1", "--x", "2"},
       "Error: required flag(s) \"y\" not set\n",
       true},
      // A code with a directory part never becomes a default file name.
      {{"stream", "D1", "../I2"},
       "错误: 默认文件名不是当前目录下的文件: ../I2，请用 -o 指定输出路径\n"},
      {{"annotation-payload", "D1", "A1", "x/../../P"},
       "错误: 默认文件名不是当前目录下的文件: x/../../P，请用 -o 指定输出路径\n"},
      // "." and ".." are refused as path values.
      {{"dicom", "D1", ".."}, "错误: ", true},
  };
  // publish-save reports a missing file with the program's own line, whereas frame-index and y are
  // reported by the framework. Only y is named for wsi-tile because level and x were given.
  // Default file names are checked before anything is sent, so "../I2" is refused without a
  // request.
  testing::ExpectRefusals(kImagingGroup, cases);
}

// Downloads run as a child process in the home, so that default names land
// there: the file, its bytes and the saved line.
TEST(ImagingTest, DownloadsWriteTheirDefaultNames) {
  struct Case {
    std::vector<std::string> args;
    std::string path;  // below kDs
    std::string file;  // relative to the home
  };
  // frame joins instance and index, so I1 and 3 give I1_3, and only the exact spelling "dcm"
  // changes the ending; "DCM" still gives .png. annotation-payload adds .bin to a name without a
  // dot, with -o as well: "out/mask" becomes "out/mask.bin", while "P.json" and "mask." stay as
  // they are. stream adds no ending at all.
  const std::vector<Case> cases = {
      {{"dicom", "D1", "I1"}, "/instances/I1/dicom", "I1.dcm"},
      {{"frame", "D1", "I1", "--frame-index", "3"}, "/instances/I1/dicom/frame/3", "I1_3.png"},
      {{"frame", "D1", "I1", "--frame-index", "3", "--format", "dcm"},
       "/instances/I1/dicom/frame/3",
       "I1_3.dcm"},
      {{"frame", "D1", "I1", "--frame-index", "3", "--format", "DCM"},
       "/instances/I1/dicom/frame/3",
       "I1_3.png"},
      {{"thumbnail", "D1", "I1"}, "/instances/I1/thumbnail", "I1_thumb.png"},
      {{"stream", "D1", "I2"}, "/instances/I2/stream", "I2"},
      {{"wsi-tile", "D1", "S", "--level", "2", "--x", "5", "--y", "7"},
       "/series/S/wsi/tiles/2/5/7",
       "S_2_5_7.jpg"},
      {{"annotation-payload", "D1", "A1", "P"}, "/annotations/A1/payload/P", "P.bin"},
      {{"annotation-payload", "D1", "A1", "P.json"}, "/annotations/A1/payload/P.json", "P.json"},
      {{"annotation-payload", "D1", "A1", "P", "-o", "out/mask"},
       "/annotations/A1/payload/P",
       "out/mask.bin"},
      {{"annotation-payload", "D1", "A1", "P", "-o", "out.d/mask."},
       "/annotations/A1/payload/P",
       "out.d/mask."},
      {{"stream", "D1", "I2", "--out", "deep/er/I2.mp4"}, "/instances/I2/stream", "deep/er/I2.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    LoggedIn env;
    // The control byte at the end shows that the content is stored unchanged and not treated as
    // text to be cleaned.
    env.server.On("GET", kDs + c.path, StubReply{200, "BYTES\x01", "application/octet-stream"});
    RunResult r = env.Run(kImagingGroup.Line(env, c.args));
    EXPECT_EQ(r.status, 0) << r.err;
    // The saved line repeats the path as it was given or derived, relative to the home and with
    // any added ending.
    EXPECT_EQ(r.out, "✓ 已保存到: " + c.file + "\n");
    EXPECT_EQ(r.err, "");
    // Nothing in the test creates "out", "out.d" or "deep/er", so reading the file back also shows
    // that the command made the missing directories.
    EXPECT_EQ(env.home.ReadFile(c.file), "BYTES\x01");
  }
}

TEST(ImagingTest, DownloadFailuresNameTheirAction) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string err;
  };
  // The inner part of the message, shared by the six download commands. For dicom the outer action
  // has the same wording, so "下载失败" properly appears twice. wsi-dzi words its inner part
  // differently and spells it out in its own case.
  const std::string http = "下载失败 (HTTP 404): no such instance\n";
  const std::vector<Case> cases = {
      {{"dicom", "D1", "I1"}, "/instances/I1/dicom", "错误: 下载失败: " + http},
      {{"frame", "D1", "I1", "--frame-index", "0"},
       "/instances/I1/dicom/frame/0",
       "错误: 下载单帧失败: " + http},
      {{"thumbnail", "D1", "I1"}, "/instances/I1/thumbnail", "错误: 下载缩略图失败: " + http},
      {{"stream", "D1", "I1"}, "/instances/I1/stream", "错误: 下载原始流失败: " + http},
      {{"wsi-tile", "D1", "S", "--level", "0", "--x", "0", "--y", "0"},
       "/series/S/wsi/tiles/0/0/0",
       "错误: 下载病理瓦片失败: " + http},
      {{"annotation-payload", "D1", "A1", "P"},
       "/annotations/A1/payload/P",
       "错误: 下载标注载荷失败: " + http},
      {{"wsi-dzi", "D1", "S"},
       "/series/S/wsi/dzi",
       "错误: 获取 DZI 失败: 请求失败 (HTTP 404): no such instance\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    LoggedIn env;
    env.server.On("GET", kDs + c.path, StubReply{404, "no such instance", "text/plain"});
    // The case is const, so the output option is added to a copy.
    std::vector<std::string> args = c.args;
    // An absolute path in the temporary home, because this run does not use the child process that
    // makes relative names land there.
    args.insert(args.end(), {"-o", "{home}/got/file"});
    RunResult r = kImagingGroup.Run(env, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(env.home.Exists("got/file"));
    // annotation-payload would add .bin to a name without a dot, so a leftover file could have
    // either name.
    EXPECT_FALSE(env.home.Exists("got/file.bin"));
  }
}

TEST(ImagingTest, DziPrintsTheXmlOrSavesIt) {
  // Has no final newline, which lets the two outputs be told apart: printing adds one, saving
  // writes the bytes as received.
  const std::string xml = R"(<?xml version="1.0"?><Image TileSize="256" Format="png"/>)";
  {
    // The enclosing block ends this environment before the second is created, so the two runs
    // share neither server nor home.
    LoggedIn env;
    env.server.On("GET", kDs + "/series/S1/wsi/dzi", StubReply{200, xml, "application/xml"});
    RunResult r = env.Run(kImagingGroup.Line(env, {"wsi-dzi", "D1", "S1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, xml + "\n");
    // Unlike the other downloads, this one has no default file: without -o the descriptor goes to
    // standard output and nothing is written.
    EXPECT_FALSE(env.home.Exists("S1.dzi"));
    EXPECT_FALSE(env.home.Exists("S1"));
  }
  LoggedIn env;
  env.server.On("GET", kDs + "/series/S1/wsi/dzi", StubReply{200, xml, "application/xml"});
  RunResult r = kImagingGroup.Run(env, {"wsi-dzi", "D1", "S1", "-o", "{home}/slide.dzi"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The path was given as absolute, so it is shown as absolute.
  EXPECT_EQ(r.out, "✓ 已保存到: " + env.home.Dir() + "/slide.dzi\n");
  EXPECT_EQ(env.home.ReadFile("slide.dzi"), xml);
}

TEST(ImagingTest, SendsAndPrintsTheReplyData) {
  // The preview's body has no module, although -m is given. For dataset-list the file is the
  // entire form, so --page 4 leaves no trace in it. An empty --keyword does not turn the GET into
  // a request with a body.
  const std::vector<testing::SendCase> cases = {
      {{"publish-status", "42"}, "GET", kPublish + "/status/42", ""},
      {{"publish-preview", "-m", "3", "--asset-types", "dicom,pathology"},
       "POST",
       kPublish + "/preview",
       R"({"assetTypes":["dicom","pathology"]})"},
      {{"publish-save", "-f", "{file}", "--json"},
       "POST",
       kPublish + "/save",
       R"({"name":"v1","versionId":""})",
       R"({"versionId":"","name":"v1"})"},
      // A file replaces the whole search form, paging included.
      {{"dataset-list", "-m", "3", "--page", "4", "-f", "{file}"},
       "POST",
       "/api/v1/webconsole/dataset/list",
       R"({"keyword":"x"})",
       R"({"keyword":"x"})"},
      {{"cases", "D1", "--keyword", ""}, "GET", kDs + "/cases", ""},
  };
  // The base is empty because dataset/list lies outside both path constants, so the cases carry
  // full paths.
  testing::ExpectSends(kImagingGroup, "", Envelope({{"total", 1}}), "{\n  \"total\": 1\n}\n",
                       cases);
}

TEST(ImagingTest, PagingAndModuleQueries) {
  LoggedIn env;
  // The replies hold null data, which must still count as success for all three commands.
  env.server.On("POST", kPublish + "/preview", Envelope(nullptr));
  env.server.On("GET", kDs + "/cases", Envelope(nullptr));
  env.server.On("GET", kPublish + "/list", Envelope(nullptr));
  // The three runs share one server, and their order fixes which request each index below refers
  // to.
  ASSERT_EQ(kImagingGroup.Run(env, {"publish-preview", "-m", "3"}).status, 0);
  ASSERT_EQ(kImagingGroup.Run(env, {"cases", "D1", "--keyword", ""}).status, 0);
  ASSERT_EQ(kImagingGroup.Run(env, {"publish-list"}).status, 0);
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The module is sent as a query parameter, which completes the check that it is absent from the
  // form.
  EXPECT_EQ(reqs[0].rawQuery, "moduleId=3");
  // An empty keyword is left out of the query altogether, while the page number and size are sent
  // with their defaults, 1 and 20.
  EXPECT_EQ(reqs[1].rawQuery, "current=1&size=20");
  // Without flags publish-list sends no query, so no paging defaults may appear here.
  EXPECT_EQ(reqs[2].rawQuery, "");
}

}  // namespace
}  // namespace kelbar::cmd

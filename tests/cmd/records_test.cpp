// The event, scale, follow and media groups beyond the one-request-per-row
// walk: checks before any request, bodies built over a file's object,
// renderers and their empty notes, and the success lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd {
namespace {

using nlohmann::json;
using testing::Envelope;
using testing::kErase;
using testing::LoggedIn;
using testing::RunExchanges;
using testing::RunResult;
using testing::StubReply;

TEST(RecordsTest, RefusedBeforeAnyRequest) {
  // Complete text for input that parses as JSON but is not an object. An array, null and a string
  // all give it, with no parser detail after the colon.
  const std::string notObject = "错误: 解析 JSON 失败: 顶层不是 JSON 对象\n";
  // Rows marked true hold only the start of the message, since the rest comes from the parser, the
  // file system or the usage text. Leaving out -f gives an empty file name, which is then read and
  // fails, hence the two spaces in 读取文件  失败. An empty -m counts as a missing one. The last row
  // refuses ".." because the argument becomes a segment of the request path, where it would climb
  // out of the route.
  testing::ExpectRefusals({
      {{"event", "death", "P1"}, "错误: 请指定 -m/--module <moduleId>\n"},
      {{"event", "death", "P1", "-m", ""}, "错误: 请指定 -m/--module <moduleId>\n"},
      {{"event", "add", "M1", "P1", "-f", "{file}"}, notObject, false, "[{\"a\":1}]"},
      {{"event", "add", "M1", "P1", "-f", "{file}"}, notObject, false, "null"},
      {{"event", "add", "M1", "P1", "-f", "{file}"}, notObject, false, "\"text\""},
      {{"event", "add", "M1", "P1", "-f", "{file}"}, "错误: 解析 JSON 失败: ", true, "{bad"},
      {{"event", "add", "M1", "P1"}, "错误: 读取文件  失败: ", true},
      {{"scale", "data-save", "P1", "S1"}, "错误: 读取文件  失败: ", true},
      {{"scale", "data-save", "P1", "S1", "-f", "{file}"}, notObject, false, "[]"},
      {{"follow", "save", "M1", "P1"}, "错误: 读取文件  失败: ", true},
      {{"follow", "save", "M1", "P1", "-f", "/nonexistent/f.json"},
       "错误: 读取文件 /nonexistent/f.json 失败: ",
       true},
      {{"media", "dicom-series", "M1", "P1"}, "Error: accepts 3 arg(s), received 2", true},
      {{"event", "list", "M1"}, "Error: accepts 2 arg(s), received 1", true},
      {{"event", "list", "M1", ".."}, "错误: 无效的路径参数: \"..\"\n"},
  });
}

// Covers the adverse event routes only: the names and death commands live under /death, so their
// rows write the path in full.
const std::string kEvents = "/api/v1/webconsole/events/badEvent";
const std::string kScale = "/api/v1/webconsole/scale";
const std::string kFollow = "/api/v1/webconsole/follow";
// Media routes share no deeper prefix, being split between pacs, pathology, video and
// examineimage.
const std::string kApi = "/api/v1/webconsole";

TEST(RecordsTest, EventCommands) {
  // E2 leaves out eventDate and eventOutcome to show that absent members print as <nil>. The two
  // grades pin the number format: 3 stays 3, while 1234567 becomes 1.234567e+06.
  const json events =
      json::array({{{"uuid", "E1"},
                    {"eventName", "中性粒细胞减少"},
                    {"ctcaeGrade", 3},
                    {"eventDate", "2024-03-01"},
                    {"eventOutcome", "恢复"}},
                   {{"uuid", "E2"}, {"eventName", "皮疹"}, {"ctcaeGrade", 1234567}}});
  // Each row reads: name, arguments, method, path, reply data, expected request body, expected
  // query, progress text, stdout, and last, where {file} is used, the file's content. The add row
  // shows the merge: the file says patientIndex OLD, the command line says P9, and P9 wins while
  // eventName, score and ctcaeGrade pass through. The body comes out with its keys sorted, so the
  // file's own order does not matter. With {} as the file, patientIndex is the only member sent.
  // With --json the reply's data replaces the success line.
  RunExchanges({
      {"names ignores an extra argument",
       {"event", "names", "extra", "words"},
       "GET",
       "/api/v1/webconsole/death/event/names",
       json::array({"发热"}),
       "",
       "",
       "正在查询事件字典...",
       "[\n  \"发热\"\n]\n"},
      {"list table",
       {"event", "list", "M1", "P1"},
       "GET",
       kEvents + "/patient/M1/P1",
       events,
       "",
       "",
       "正在查询不良事件...",
       R"(不良事件 (2 条):

+--------+----------------+--------------+------------+--------+
| UUID   | 事件名称       | CTCAE分级    | 发生日期   | 转归   |
+--------+----------------+--------------+------------+--------+
| E1     | 中性粒细胞减少 | 3            | 2024-03-01 | 恢复   |
| E2     | 皮疹           | 1.234567e+06 | <nil>      | <nil>  |
+--------+----------------+--------------+------------+--------+
)"},
      {"list without events",
       {"event", "list", "M1", "P1"},
       "GET",
       kEvents + "/patient/M1/P1",
       json::array(),
       "",
       "",
       "正在查询不良事件...",
       "该患者暂无不良事件\n"},
      {"list --json",
       {"event", "list", "M1", "P1", "--json"},
       "GET",
       kEvents + "/patient/M1/P1",
       json::array(),
       "",
       "",
       "正在查询不良事件...",
       "[]\n"},
      {"add sets patientIndex over the file's own",
       {"event", "add", "M1", "P9", "-f", "{file}"},
       "POST",
       kEvents + "/save/M1",
       json{{"uuid", "E3"}},
       R"({"ctcaeGrade":2,"eventName":"乏力","patientIndex":"P9","score":1.5})",
       "",
       "正在录入不良事件...",
       "✓ 不良事件录入成功\n",
       R"({"patientIndex":"OLD","eventName":"乏力","score":1.5,"ctcaeGrade":2})"},
      {"add --json prints the data",
       {"event", "add", "M1", "P9", "-f", "{file}", "--json"},
       "POST",
       kEvents + "/save/M1",
       json{{"uuid", "E3"}},
       R"({"patientIndex":"P9"})",
       "",
       "正在录入不良事件...",
       "{\n  \"uuid\": \"E3\"\n}\n",
       "{}"},
      {"delete uses DELETE and asks nothing",
       {"event", "delete", "M1", "E1"},
       "DELETE",
       kEvents + "/delete/M1/E1",
       nullptr,
       "",
       "",
       "正在删除不良事件...",
       "✓ 不良事件已成功删除\n"},
      {"death with the module first in the path",
       {"event", "death", "P1", "-m", "M1"},
       "GET",
       "/api/v1/webconsole/death/query/patient/M1/P1",
       json{{"dead", false}},
       "",
       "",
       "正在查询死亡事件...",
       "{\n  \"dead\": false\n}\n"},
  });
}

TEST(RecordsTest, ScaleCommands) {
  // In data-save the arguments beat the file whatever type it used: patientIndex 7, a number,
  // becomes the string P1, and OTHER becomes S1, while the nested answers are kept. In scale list
  // -t fills scaleType in the query, so it cannot also be the token there. The data-get row checks
  // form encoding, where the space in "P 1" goes out as a plus sign.
  RunExchanges({
      {"data-save overrides both members",
       {"scale", "data-save", "P1", "S1", "-f", "{file}"},
       "POST",
       kScale + "/data/save",
       nullptr,
       R"({"answers":{"q1":2},"patientIndex":"P1","scaleId":"S1"})",
       "",
       "正在保存量表作答...",
       "✓ 量表作答数据保存成功\n",
       R"({"scaleId":"OTHER","patientIndex":7,"answers":{"q1":2}})"},
      {"list -t is the type, the stored token is sent",
       {"scale", "list", "-t", "PHQ"},
       "GET",
       kScale + "/list",
       json::array({{{"uuid", "S1"},
                     {"scaleCode", "PHQ-9"},
                     {"scaleName", "抑郁筛查"},
                     {"scaleType", "PHQ"},
                     {"version", 2}}}),
       "",
       "scaleType=PHQ",
       "正在查询量表...",
       R"(量表列表 (1 个):

+-----------+--------+----------+--------+--------+
| ScaleUUID | 代码   | 量表名称 | 类型   | 版本   |
+-----------+--------+----------+--------+--------+
| S1        | PHQ-9  | 抑郁筛查 | PHQ    | 2      |
+-----------+--------+----------+--------+--------+
)"},
      {"categories without categories",
       {"scale", "categories"},
       "GET",
       kScale + "/categories",
       json::array(),
       "",
       "",
       "正在查询量表分类...",
       "暂无量表分类\n"},
      {"data-get sends both query values",
       {"scale", "data-get", "P 1", "S1"},
       "GET",
       kScale + "/data",
       json{{"q1", 2}},
       "",
       "patientIndex=P+1&scaleId=S1",
       "正在查询量表作答记录...",
       "{\n  \"q1\": 2\n}\n"},
  });
}

TEST(RecordsTest, FollowCommands) {
  // Create always sends its three members, empty when no flag sets them, and passes the date on
  // unchecked: not-a-date reaches the server as it is. List takes only a bare array: an object
  // with F1 inside its records still gives the not-found note, unlike queue patients, which
  // accepts both shapes. Save does not ask for an object at the top level, so an array is fine. It
  // parses and writes the value again, which drops the spaces, sorts b and a, and turns 1.0 into
  // 1.
  RunExchanges({
      {"create without flags sends three empty members",
       {"follow", "create", "M1", "P1"},
       "POST",
       kFollow + "/add/solution/M1/P1",
       nullptr,
       R"({"followDate":"","followType":"","title":""})",
       "",
       "正在创建随访...",
       "✓ 随访任务创建成功\n"},
      {"create -t is the title",
       {"follow", "create", "M1", "P1", "-t", "首次", "-d", "not-a-date"},
       "POST",
       kFollow + "/add/solution/M1/P1",
       nullptr,
       R"({"followDate":"not-a-date","followType":"","title":"首次"})",
       "",
       "正在创建随访...",
       "✓ 随访任务创建成功\n"},
      {"list with an object data",
       {"follow", "list", "M1", "P1"},
       "POST",
       kFollow + "/patient/follows/M1/P1",
       json{{"records", json::array({{{"followId", "F1"}}})}},
       "",
       "",
       "正在查询随访记录...",
       "未找到随访记录\n"},
      {"list table",
       {"follow", "list", "M1", "P1"},
       "POST",
       kFollow + "/patient/follows/M1/P1",
       json::array({{{"followId", "F1"},
                     {"title", "三月随访"},
                     {"followDate", "2024-06-01"},
                     {"followStatus", "待随访"}}}),
       "",
       "",
       "正在查询随访记录...",
       R"(随访记录 (1 条):

+----------+----------+------------+--------+
| FollowID | 标题     | 随访时间   | 状态   |
+----------+----------+------------+--------+
| F1       | 三月随访 | 2024-06-01 | 待随访 |
+----------+----------+------------+--------+
)"},
      {"save sends the file's value re-encoded",
       {"follow", "save", "M1", "P1", "-f", "{file}"},
       "POST",
       kFollow + "/save/solution/M1/P1",
       nullptr,
       R"([{"a":1,"b":2}])",
       "",
       "正在保存随访记录...",
       "✓ 随访记录保存成功\n",
       R"([ {"b": 2, "a": 1.0} ])"},
  });
}

TEST(RecordsTest, FollowExportDefaultName) {
  LoggedIn env;
  // The body is raw bytes and not a JSON envelope, because an export is saved as it arrives.
  env.server.On("GET", kFollow + "/export/follows/M1",
                StubReply{200, "PK sheet", "application/octet-stream"});
  testing::RunOptions o;
  // The default name is relative, so the command has to run inside the temporary home; otherwise
  // the sheet would land in the test's working directory and the ReadFile below would miss it.
  o.cwd = env.home.Dir();
  RunResult r = env.home.Run({"follow", "export", "M1"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  // With no -o the name is built from the module argument, M1 giving follow_export_M1.xlsx, and is
  // reported with a leading ./.
  EXPECT_EQ(r.out, "✓ 随访数据已成功导出至: ./follow_export_M1.xlsx\n");
  // The content must equal the reply byte for byte.
  EXPECT_EQ(env.home.ReadFile("follow_export_M1.xlsx"), "PK sheet");
}

TEST(RecordsTest, FollowExportFailureWritesNothing) {
  LoggedIn env;
  env.server.On("GET", kFollow + "/export/follows/M1", StubReply{500, "boom", "text/plain"});
  // An absolute path inside the home, so that the Exists check below looks at the very place the
  // command was told to write.
  const std::string path = env.home.Dir() + "/f.xlsx";
  RunResult r = env.RunIn({"follow", "export", "M1", "-o", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Two layers speak here: the command's prefix 导出失败 comes first, then the download's own message
  // with the HTTP status and the response body.
  EXPECT_EQ(r.err, "正在导出随访记录...\r" + kErase + "导出失败: 下载失败 (HTTP 500): boom\n");
  // A failed download must not leave a file behind that could pass for a finished export.
  EXPECT_FALSE(env.home.Exists("f.xlsx"));
}

TEST(RecordsTest, MediaCommands) {
  // The listings tolerate odd data. In the images row the second element is the string "x": it
  // still counts, giving 2 个, and fills a row with <nil>. An id of 1234567 prints as 1.234567e+06,
  // while 120 slices print as 120. The add commands send the file argument as text and never open
  // it, which is why /nonexistent/clip.mp4 succeeds. Options left out, such as the WSI type or the
  // video name, are sent as empty strings and not dropped from the body.
  RunExchanges({
      {"studies table",
       {"media", "dicom-studies", "M1", "P1"},
       "POST",
       kApi + "/pacs/patient_index/studies/M1/P1",
       json::array(
           {{{"studyInstanceUID", "1.2.3"}, {"modalities", "CT"}, {"studyDate", "2024-01-02"}}}),
       "",
       "",
       "正在查询影像检查...",
       R"(影像检查 (1 个):

+------------------+--------+------------+--------+
| StudyInstanceUID | 模态   | 检查日期   | 描述   |
+------------------+--------+------------+--------+
| 1.2.3            | CT     | 2024-01-02 | <nil>  |
+------------------+--------+------------+--------+
)"},
      {"series numbers",
       {"media", "dicom-series", "M1", "P1", "1.2.3"},
       "POST",
       kApi + "/pacs/patient_index/series/M1/P1/1.2.3",
       json::array({{{"seriesInstanceUID", "1.2.3.4"},
                     {"modality", "CT"},
                     {"seriesNumber", 3},
                     {"numberOfInstances", 120},
                     {"seriesDescription", "轴位"}}}),
       "",
       "",
       "正在查询序列...",
       R"(序列列表 (1 个):

+-------------------+--------+--------+--------+--------+
| SeriesInstanceUID | 模态   | 序列号 | 切片数 | 描述   |
+-------------------+--------+--------+--------+--------+
| 1.2.3.4           | CT     | 3      | 120    | 轴位   |
+-------------------+--------+--------+--------+--------+
)"},
      {"videos with a paged object",
       {"media", "videos", "M1", "P1"},
       "POST",
       kApi + "/video/list/patient/M1/P1",
       json{{"records", json::array()}, {"total", 0}},
       "",
       "",
       "正在查询视频...",
       "未找到视频记录\n"},
      {"images with a numeric id",
       {"media", "images", "M1", "P1"},
       "POST",
       kApi + "/examineimage/list/patient/M1/P1",
       json::array({{{"id", 1234567}, {"name", "眼底"}, {"imageType", "OCT"}}, "x"}),
       "",
       "",
       "正在查询专科图片...",
       R"(专科图片 (2 个):

+--------------+--------+--------+----------+
| ID           | 名称   | 类型   | 创建时间 |
+--------------+--------+--------+----------+
| 1.234567e+06 | 眼底   | OCT    | <nil>    |
| <nil>        | <nil>  | <nil>  | <nil>    |
+--------------+--------+--------+----------+
)"},
      {"dicom-add with its description",
       {"media", "dicom-add", "M1", "P1", "pacs/ct-01", "--desc", "胸部"},
       "POST",
       kApi + "/pacs/upload/M1/P1",
       nullptr,
       R"({"description":"胸部","file":"pacs/ct-01"})",
       "",
       "正在挂载 DICOM...",
       "✓ DICOM 影像挂载成功\n"},
      {"wsi-add without a type",
       {"media", "wsi-add", "M1", "P1", "s.svs"},
       "POST",
       kApi + "/pathology/upload/M1/P1",
       nullptr,
       R"({"file":"s.svs","pathologyType":""})",
       "",
       "正在挂载 WSI...",
       "✓ WSI 病理切片挂载成功\n"},
      {"video-add of no local file",
       {"media", "video-add", "M1", "P1", "/nonexistent/clip.mp4"},
       "POST",
       kApi + "/video/save/module/M1/P1",
       nullptr,
       R"({"file":"/nonexistent/clip.mp4","name":""})",
       "",
       "正在挂载视频...",
       "✓ 视频挂载成功\n"},
      {"image-add --json prints the data",
       {"media", "image-add", "M1", "P1", "a.png", "--name", "N", "--json"},
       "POST",
       kApi + "/examineimage/save/module/M1/P1",
       json{{"id", 5}},
       R"({"file":"a.png","name":"N"})",
       "",
       "正在挂载图片...",
       "{\n  \"id\": 5\n}\n"},
  });
}

TEST(RecordsTest, FailuresUseTheCommandsPrefix) {
  struct Case {
    std::vector<std::string> args;
    // The prefix ends in its colon; the check at the end of the loop adds the space and the
    // server's message.
    std::string method, path, progress, prefix;
  };
  // One command from each group, since the prefix belongs to the command: the same server error
  // reads 统计失败, 保存失败, 创建失败 or 挂载失败.
  const std::vector<Case> cases = {
      {{"event", "count", "M1"}, "GET", kEvents + "/count/M1", "正在统计不良事件...", "统计失败:"},
      {{"scale", "data-save", "P1", "S1", "-f", "{file}"},
       "POST",
       kScale + "/data/save",
       "正在保存量表作答...",
       "保存失败:"},
      {{"follow", "create", "M1", "P1"},
       "POST",
       kFollow + "/add/solution/M1/P1",
       "正在创建随访...",
       "创建失败:"},
      {{"media", "image-add", "M1", "P1", "x"},
       "POST",
       kApi + "/examineimage/save/module/M1/P1",
       "正在挂载图片...",
       "挂载失败:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LoggedIn env;
    env.server.On(c.method, c.path, testing::EnvelopeError(500, 500, "服务繁忙"));
    // Every row is given the file, though only data-save names {file}. It has to hold an object,
    // because anything else would be refused before the stubbed error could be reached.
    RunResult r = env.RunIn(c.args, {.file = "{}"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Nothing else may appear on stderr, so usage text after a server error would fail this
    // comparison.
    EXPECT_EQ(r.err, c.progress + "\r" + kErase + c.prefix + " 服务繁忙\n");
  }
}

}  // namespace
}  // namespace kelbar::cmd

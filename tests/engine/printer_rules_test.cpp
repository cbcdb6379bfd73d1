// The reply printer's data rules over the commands of every group that print
// through it. No data (no data member, or a body that is JSON null) is data
// null: printed as null, or given to the renderer, which prints its empty
// note. Data that is not JSON prints as null where nothing reads it and as
// it is in JSON mode; a renderer, and an operation that reads its data as a
// list of objects or as an object, fail on it, the operation also under
// --json.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::testing {
namespace {

const std::string kNoData = R"({"code":0})";
const std::string kNullBody = "null";
const std::string kPrinterLoginPage = "<html><body>请登录</body></html>";

const std::string kApi = "/api/v1/webconsole";

struct Case {
  std::vector<std::string> line;
  std::string method;
  std::string path;  // below kApi, as sent
  bool json;         // --json added to the line
  std::string out;   // all of stdout
  int status = 0;
  // The end of stderr: the failure line. Empty: no line on stderr at all
  // (at most the progress note and its erasure).
  std::string err = {};
};

// The body's reply (200, as text/html for a page) to the case's request.
void Expect(const std::string& body, const Case& c) {
  std::vector<std::string> args = c.line;
  if (c.json) args.push_back("--json");
  SCOPED_TRACE(Joined(args) + " <- " + body);
  LoggedIn env;
  const bool page = body.starts_with("<");
  env.server.On(c.method, kApi + c.path,
                StubReply{200, body, page ? "text/html" : "application/json"});
  RunResult r = RunInProcess(env.home, args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, c.out);
  if (c.err.empty()) {
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 0) << r.err;
  } else {
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(env.server.Requests().size(), 1u);
}

// Commands without a renderer print null; renderers print their empty
// notes, success lines their line; --json prints null.
TEST(PrinterRulesTest, NoDataIsNullForEveryCommand) {
  const std::string fieldsTitle = "默认查询字段 (0 个):\n\n暂无数据\n";
  const std::vector<Case> cases = {
      {{"examine", "days", "M1", "P1"}, "GET", "/examination/examine_days/M1/P1", false, "null\n"},
      {{"examine", "days", "M1", "P1"}, "GET", "/examination/examine_days/M1/P1", true, "null\n"},
      {{"examine", "last", "M1", "P1"}, "GET", "/examination/last_examines/M1/P1", false, "null\n"},
      {{"examine", "detail", "E1", "-m", "M1"},
       "GET",
       "/examination/examination/M1/E1",
       false,
       "null\n"},
      {{"examine", "compare", "M1", "P1"},
       "GET",
       "/examination/compare_examine/M1/P1",
       false,
       "null\n"},
      {{"examine", "list", "M1", "P1"},
       "GET",
       "/examination/patient/M1/P1",
       false,
       "未找到检查记录\n"},
      {{"examine", "list", "M1", "P1"}, "GET", "/examination/patient/M1/P1", true, "null\n"},
      {{"examine", "types"}, "GET", "/examination/list/examine_types", false, "未找到检查类型\n"},
      {{"cda", "categories"}, "GET", "/cda/list/cda_category", false, "暂无文档大类\n"},
      {{"cda", "types", "BL"}, "GET", "/cda/list/cda_types/BL", false, "该大类下暂无文档类型\n"},
      {{"sop", "windows", "M1"}, "GET", "/follow/windows/M1", false, "当前专病库未配置随访窗期\n"},
      {{"gtdb", "collection-delete", "C1", "3", "--yes"},
       "DELETE",
       "/gtdb/3/collections/C1",
       false,
       "null\n"},
      {{"gtdb", "item-delete", "I1", "3", "--yes"}, "DELETE", "/gtdb/3/items/I1", false, "null\n"},
      {{"gtdb", "collections", "12"}, "GET", "/gtdb/12/collections", false, "null\n"},
      {{"gtdb", "collections", "12"}, "GET", "/gtdb/12/collections", true, "null\n"},
      {{"annotate", "label-delete", "L1", "3", "--yes"},
       "DELETE",
       "/gtdb/3/dicom/labels/L1",
       false,
       "null\n"},
      {{"imaging", "publish-purge", "V1", "--yes"},
       "POST",
       "/dataset/imaging/publish/purge/V1",
       false,
       "null\n"},
      {{"imaging", "publish-list"}, "GET", "/dataset/imaging/publish/list", false, "null\n"},
      {{"bigquery", "export-records", "12"}, "GET", "/search/export/records/12", false, "null\n"},
      {{"bigquery", "export-records", "12"}, "GET", "/search/export/records/12", true, "null\n"},
      {{"bigquery", "search", "M1", "年龄"},
       "GET",
       "/search/node/search/M1",
       false,
       "未找到匹配的字段\n"},
      {{"bigquery", "filters", "M1"}, "GET", "/search/filters/M1", false, "暂无保存的过滤器\n"},
      {{"bigquery", "filters", "M1"}, "GET", "/search/filters/M1", true, "null\n"},
      {{"bigquery", "fields", "M1"}, "GET", "/search/fields/M1", false, fieldsTitle},
      {{"task", "list", "M1"}, "GET", "/project/pybridge/tasks/M1", false, "该模块下暂无 AITask\n"},
      {{"task", "list", "M1"}, "GET", "/project/pybridge/tasks/M1", true, "null\n"},
      {{"eform", "stages", "M1"}, "GET", "/eform/stage/M1", false, "电子表单阶段类型:\n\n"},
      {{"eform", "list", "M1", "S1"},
       "GET",
       "/eform/stage/form/M1/S1",
       false,
       "该阶段下暂无电子表单\n"},
      {{"queue", "list"},
       "GET",
       "/scientificResearchQueue/queues",
       false,
       "当前账号没有可访问的队列\n"},
      {{"queue", "add", "15", "-m", "M1", "-i", "P1"},
       "POST",
       "/scientificResearchQueue/patient/add/M1/15",
       false,
       "✓ 患者成功加入科研队列\n"},
      {{"event", "list", "M1", "P1"},
       "GET",
       "/events/badEvent/patient/M1/P1",
       false,
       "该患者暂无不良事件\n"},
      {{"event", "delete", "M1", "E7"},
       "DELETE",
       "/events/badEvent/delete/M1/E7",
       false,
       "✓ 不良事件已成功删除\n"},
      {{"event", "names"}, "GET", "/death/event/names", false, "null\n"},
      {{"scale", "categories"}, "GET", "/scale/categories", false, "暂无量表分类\n"},
      {{"follow", "list", "M1", "P1"},
       "POST",
       "/follow/patient/follows/M1/P1",
       false,
       "未找到随访记录\n"},
      {{"follow", "create", "M1", "P1"},
       "POST",
       "/follow/add/solution/M1/P1",
       false,
       "✓ 随访任务创建成功\n"},
      {{"media", "dicom-studies", "M1", "P1"},
       "POST",
       "/pacs/patient_index/studies/M1/P1",
       false,
       "未找到影像检查\n"},
      {{"media", "dicom-add", "M1", "P1", "s3://b/ct.zip"},
       "POST",
       "/pacs/upload/M1/P1",
       false,
       "✓ DICOM 影像挂载成功\n"},
      {{"cda", "tasks"}, "GET", "/cda/task/list", false, "暂无 CDA 任务\n"},
      {{"cda", "task", "M1", "T1"}, "GET", "/cda/task/M1/T1", false, "null\n"},
      {{"cda", "start", "M1", "T1"},
       "POST",
       "/cda/task/start/M1/T1",
       false,
       "✓ CDA 分类识别任务启动成功\n"},
      {{"experiment", "get", "E1"}, "GET", "/experiment/detail/E1", false, "null\n"},
      {{"experiment", "project-delete", "P1", "--yes"},
       "POST",
       "/project/delete/P1",
       false,
       "null\n"},
      {{"experiment", "summary-md", "E1"}, "GET", "/experiment/summary-md/E1", false, "null\n"},
      {{"experiment", "list", "-m", "M1"}, "GET", "/experiment/list/M1", true, "null\n"},
      {{"infer", "models"}, "GET", "/aimodel/infer/models", false, "null\n"},
      {{"infer", "allocation-delete", "A1", "-m", "M1", "--yes"},
       "POST",
       "/aimodel/infer/allocations/M1/A1/delete",
       false,
       "null\n"},
      {{"infer", "batch", "--asset-type", "dicom", "--model", "seg", "-m", "M1", "--instance",
        "H1"},
       "POST",
       "/aimodel/infer/image/batch/dicom",
       false,
       "null\n"},
  };
  for (const std::string& body : {kNoData, kNullBody}) {
    for (const auto& c : cases) Expect(body, c);
  }
}

// A page answered with 200 to a command that nothing reads the data of:
// null, status 0 (the page is no answer to print).
TEST(PrinterRulesTest, DataThatIsNotJsonPrintsAsNullWithoutARenderer) {
  const std::vector<Case> cases = {
      {{"examine", "days", "M1", "P1"}, "GET", "/examination/examine_days/M1/P1", false, "null\n"},
      {{"examine", "last", "M1", "P1"}, "GET", "/examination/last_examines/M1/P1", false, "null\n"},
      {{"examine", "detail", "E1", "-m", "M1"},
       "GET",
       "/examination/examination/M1/E1",
       false,
       "null\n"},
      {{"examine", "compare", "M1", "P1"},
       "GET",
       "/examination/compare_examine/M1/P1",
       false,
       "null\n"},
      {{"gtdb", "collection-delete", "C1", "3", "--yes"},
       "DELETE",
       "/gtdb/3/collections/C1",
       false,
       "null\n"},
      {{"gtdb", "collections", "12"}, "GET", "/gtdb/12/collections", false, "null\n"},
      {{"annotate", "mine", "3"}, "GET", "/gtdb/3/jobs/mine", false, "null\n"},
      {{"imaging", "publish-purge", "V1", "--yes"},
       "POST",
       "/dataset/imaging/publish/purge/V1",
       false,
       "null\n"},
      {{"bigquery", "export-records", "12"}, "GET", "/search/export/records/12", false, "null\n"},
      {{"event", "names"}, "GET", "/death/event/names", false, "null\n"},
      {{"cda", "task", "M1", "T1"}, "GET", "/cda/task/M1/T1", false, "null\n"},
      {{"experiment", "project-delete", "P1", "--yes"},
       "POST",
       "/project/delete/P1",
       false,
       "null\n"},
      {{"experiment", "list", "-m", "M1"}, "GET", "/experiment/list/M1", false, "null\n"},
      {{"infer", "models"}, "GET", "/aimodel/infer/models", false, "null\n"},
      {{"infer", "batch", "--asset-type", "dicom", "--model", "seg", "-m", "M1", "--instance",
        "H1"},
       "POST",
       "/aimodel/infer/image/batch/dicom",
       false,
       "null\n"},
      // A summary that is no JSON text goes to the printer in JSON mode.
      {{"experiment", "summary-md", "E1"},
       "GET",
       "/experiment/summary-md/E1",
       false,
       kPrinterLoginPage + "\n"},
  };
  for (const auto& c : cases) Expect(kPrinterLoginPage, c);
}

// What stays: in JSON mode (--json, or a command printing in JSON mode)
// data that is not JSON prints as it is; a renderer fails on it.
TEST(PrinterRulesTest, DataThatIsNotJsonPrintsAsItIsInJsonModeAndFailsARenderer) {
  const std::string page = kPrinterLoginPage + "\n";
  const std::vector<Case> cases = {
      {{"examine", "days", "M1", "P1"}, "GET", "/examination/examine_days/M1/P1", true, page},
      {{"examine", "list", "M1", "P1"}, "GET", "/examination/patient/M1/P1", true, page},
      {{"gtdb", "collections", "12"}, "GET", "/gtdb/12/collections", true, page},
      {{"bigquery", "export-records", "12"}, "GET", "/search/export/records/12", true, page},
      {{"queue", "list"}, "GET", "/scientificResearchQueue/queues", true, page},
      {{"experiment", "get", "E1"}, "GET", "/experiment/detail/E1", false, page},
      {{"experiment", "train-specs", "E1"}, "GET", "/experiment/train/specs/E1", false, page},
      {{"infer", "models"}, "GET", "/aimodel/infer/models", true, page},
      {{"examine", "list", "M1", "P1"},
       "GET",
       "/examination/patient/M1/P1",
       false,
       "",
       1,
       "查询失败: "},
      {{"queue", "list"}, "GET", "/scientificResearchQueue/queues", false, "", 1, "查询失败: "},
      {{"event", "delete", "M1", "E7"},
       "DELETE",
       "/events/badEvent/delete/M1/E7",
       false,
       "",
       1,
       "删除失败: "},
      {{"cda", "start", "M1", "T1"}, "POST", "/cda/task/start/M1/T1", false, "", 1, "启动失败: "},
  };
  for (Case c : cases) {
    // The reader's own message follows the prefix: only the prefix is ours.
    if (c.status != 0) {
      SCOPED_TRACE(Joined(c.line));
      LoggedIn env;
      env.server.On(c.method, kApi + c.path, StubReply{200, kPrinterLoginPage, "text/html"});
      RunResult r = RunInProcess(env.home, c.line);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      continue;
    }
    Expect(kPrinterLoginPage, c);
  }
}

// The operations that read their data as a list of objects (or as an
// object) do so with --json too: a page answered with 200 is the command's
// failure, exit status 1, nothing on stdout.
TEST(PrinterRulesTest, OperationsThatDecodeFailOnAPageAlsoUnderJson) {
  struct Decoding {
    std::vector<std::string> line;
    std::string path;
    std::string prefix;  // of the failure line
  };
  const std::vector<Decoding> cases = {
      {{"task", "list", "M1"}, "/project/pybridge/tasks/M1", "获取失败: "},
      {{"eform", "stages", "M1"}, "/eform/stage/M1", "查询失败: "},
      {{"eform", "list", "M1", "S1"}, "/eform/stage/form/M1/S1", "查询失败: "},
      {{"bigquery", "filters", "M1"}, "/search/filters/M1", "加载失败: "},
      {{"bigquery", "fields", "M1"}, "/search/fields/M1", "加载失败: "},
  };
  for (const auto& c : cases) {
    for (const std::string& body : {kPrinterLoginPage, std::string("garbage{")}) {
      std::vector<std::string> args = c.line;
      args.push_back("--json");
      SCOPED_TRACE(Joined(args) + " <- " + body);
      LoggedIn env;
      env.server.On("GET", kApi + c.path, StubReply{200, body, "text/html"});
      RunResult r = RunInProcess(env.home, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const size_t line = r.err.rfind(kErase);
      ASSERT_NE(line, std::string::npos) << r.err;
      EXPECT_TRUE(r.err.substr(line + kErase.size()).starts_with(c.prefix)) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

// Data of another kind than the operation reads (a number or an object for
// a list, a list of numbers for a list of objects, a list for the stage
// catalogue) fails in both modes.
TEST(PrinterRulesTest, OperationsThatDecodeFailOnDataOfAnotherKind) {
  const std::string task = "/project/pybridge/tasks/M1";
  const std::string search = "/search/node/search/M1";
  const std::vector<std::string> searchLine = {"bigquery", "search", "M1", "年龄"};
  const std::vector<std::string> taskLine = {"task", "list", "M1"};
  struct Shaped {
    std::string body;
    Case c;
  };
  const std::vector<Shaped> cases = {
      {R"({"code":0,"data":5})",
       {taskLine, "GET", task, true, "", 1,
        "获取失败: json: cannot unmarshal number into a list\n"}},
      {R"({"code":0,"data":{"a":1}})",
       {taskLine, "GET", task, true, "", 1,
        "获取失败: json: cannot unmarshal object into a list\n"}},
      {R"({"code":0,"data":[{"id":"T1"},7]})",
       {taskLine, "GET", task, true, "", 1,
        "获取失败: json: cannot unmarshal number into a record\n"}},
      {R"({"code":0,"data":"tasks"})",
       {taskLine, "GET", task, true, "", 1,
        "获取失败: json: cannot unmarshal string into a list\n"}},
      {R"({"code":0,"data":5})",
       {searchLine, "GET", search, false, "", 1,
        "搜索失败: json: cannot unmarshal number into a list\n"}},
      {R"({"code":0,"data":{"id":1}})",
       {searchLine, "GET", search, false, "", 1,
        "搜索失败: json: cannot unmarshal object into a list\n"}},
      {R"({"code":0,"data":[1]})",
       {{"eform", "list", "M1", "S1"},
        "GET",
        "/eform/stage/form/M1/S1",
        false,
        "",
        1,
        "查询失败: json: cannot unmarshal number into a record\n"}},
      {R"({"code":0,"data":[]})",
       {{"eform", "stages", "M1"},
        "GET",
        "/eform/stage/M1",
        true,
        "",
        1,
        "查询失败: json: cannot unmarshal array into a record\n"}},
      {R"({"code":0,"data":true})",
       {{"bigquery", "filters", "M1"},
        "GET",
        "/search/filters/M1",
        true,
        "",
        1,
        "加载失败: json: cannot unmarshal boolean into a list\n"}},
  };
  for (const auto& s : cases) Expect(s.body, s.c);
}

// What the operations read stays read: an empty list, a list holding null
// elements, a catalogue.
TEST(PrinterRulesTest, OperationsThatDecodeReadTheirShape) {
  const std::string task = "/project/pybridge/tasks/M1";
  const std::string search = "/search/node/search/M1";
  const std::vector<std::string> searchLine = {"bigquery", "search", "M1", "年龄"};
  const std::vector<std::string> taskLine = {"task", "list", "M1"};
  struct Shaped {
    std::string body;
    Case c;
  };
  const std::vector<Shaped> cases = {
      {R"({"code":0,"data":[]})", {taskLine, "GET", task, true, "[]\n"}},
      {R"({"code":0,"data":[null,{"id":"T1"}]})",
       {taskLine, "GET", task, true, "[\n  null,\n  {\n    \"id\": \"T1\"\n  }\n]\n"}},
      {R"({"code":0,"data":[]})", {searchLine, "GET", search, false, "未找到匹配的字段\n"}},
      {R"({"code":0,"data":{"g":{"S1":"入院"}}})",
       {{"eform", "stages", "M1"},
        "GET",
        "/eform/stage/M1",
        true,
        "{\n  \"g\": {\n    \"S1\": \"入院\"\n  }\n}\n"}},
  };
  for (const auto& s : cases) Expect(s.body, s.c);
}

}  // namespace
}  // namespace kelbar::testing

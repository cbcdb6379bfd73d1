// The eform group beyond the row walk: layout fields, the required and range
// columns, the stage and form renderers, saved data to a file, and the
// checks of eform save before any request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd::eform_test {
namespace {

using nlohmann::json;
using testing::Envelope;
using testing::kErase;
using testing::LoggedIn;
using testing::RunResult;

const std::string kFields = "/api/v1/webconsole/eform/newform";

const testing::Group kEformGroup{{"eform"}};

TEST(EformTest, LayoutOnlyFormsHaveNoFields) {
  const json layout = json::array({{{"type", "block"}},
                                   {{"type", "text"}, {"id", 1}},
                                   {{"type", "bannertitle"}},
                                   {{"type", "newline"}}});
  LoggedIn env;
  env.server.On("GET", kFields, Envelope(layout));
  RunResult r = kEformGroup.Run(env, {"fields", "F 1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "无有效字段\n");
  EXPECT_EQ(r.err, "正在查询字段定义...\r" + kErase);
  EXPECT_EQ(env.server.Requests()[0].rawQuery, "formId=F+1");
  r = kEformGroup.Run(env, {"fields", "F 1", "--json"});
  EXPECT_EQ(r.out, "null\n");
}

TEST(EformTest, FieldColumns) {
  const json fields = json::array({
      {{"id", "a"},
       {"code", "AGE"},
       {"title", "年龄"},
       {"type", "number"},
       {"dataType", "int"},
       {"dataUnit", "岁"},
       {"nullable", "false"},
       {"maximum", 120}},
      {{"id", "b"},
       {"code", "W"},
       {"title", "体重"},
       {"type", "number"},
       {"nullable", false},
       {"minimum", 1},
       {"maximum", 5}},
      {{"id", "c"}, {"title", "备注"}, {"minimum", nullptr}, {"maximum", nullptr}},
      {{"type", "div"}},
      {{"id", "d"}, {"type", 3}, {"minimum", 0.5}},
  });
  LoggedIn env;
  env.server.On("GET", kFields, Envelope(fields));
  RunResult r = kEformGroup.Run(env, {"fields", "F1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(表单 [F1] 的字段定义 (4 个字段):

+--------+--------+--------+----------+----------+--------+--------+--------+
| ID     | 编码   | 名称   | 控件类型 | 数据类型 | 单位   | 必填   | 范围   |
+--------+--------+--------+----------+----------+--------+--------+--------+
| a      | AGE    | 年龄   | number   | int      | 岁     | 是     | ~120   |
| b      | W      | 体重   | number   | <nil>    | -      | -      | 1~5    |
| c      | <nil>  | 备注   | <nil>    | <nil>    | -      | -      | -      |
| d      | <nil>  | <nil>  | 3        | <nil>    | -      | -      | 0.5~   |
+--------+--------+--------+----------+----------+--------+--------+--------+
)");
  r = kEformGroup.Run(env, {"fields", "F1", "--json"});
  EXPECT_EQ(r.out.find("div"), std::string::npos);
  EXPECT_EQ(r.out.rfind("[\n  {\n    \"code\": \"AGE\",\n", 0), 0u) << r.out;
}

TEST(EformTest, StagesAndFormsTables) {
  LoggedIn env;
  env.server.On("GET", "/api/v1/webconsole/eform/stage/M1",
                Envelope({{"住院", {{"IN", "入院"}, {"OP", "手术"}}}, {"随访", json::object()}}));
  RunResult r = kEformGroup.Run(env, {"stages", "M1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(电子表单阶段类型:

住院:
+----------+----------+
| 阶段编码 | 阶段名称 |
+----------+----------+
| IN       | 入院     |
| OP       | 手术     |
+----------+----------+

随访:
暂无数据

)");

  env.server.On("GET", "/api/v1/webconsole/eform/stage/form/M1/IN",
                Envelope(json::array({{{"formId", "F1"},
                                       {"formCode", "basic"},
                                       {"formName", "基本信息"},
                                       {"opStage", "IN"},
                                       {"isRequired", true},
                                       {"formType", 1}},
                                      {{"formId", "F2"}, {"isRequired", "true"}, {"formType", 2.0}},
                                      {{"formId", "F3"}, {"formType", "1"}}})));
  r = kEformGroup.Run(env, {"list", "M1", "IN"});
  EXPECT_EQ(r.out, R"(阶段 [IN] 的电子表单 (3 个):

+--------+----------+----------+---------+--------+--------+
| formId | formCode | formName | opStage | 必填   | 类型   |
+--------+----------+----------+---------+--------+--------+
| F1     | basic    | 基本信息 | IN      | 是     | 单条   |
| F2     | <nil>    | <nil>    | <nil>   | -      | 多条   |
| F3     | <nil>    | <nil>    | <nil>   | -      | -      |
+--------+----------+----------+---------+--------+--------+
)");
}

// The replies a stage's form list may get, in turn: objects with a null
// among them, null, a lone object and a list of numbers (the last two no
// list of forms). The stage goes as
// one escaped path segment.
TEST(EformTest, FormListTakesEachShapeOfReply) {
  struct Outcome {
    int status;
    std::string out;
    std::string err = {};  // after the progress note
  };
  struct Case {
    std::vector<std::string> flags;
    std::vector<Outcome> outs;  // one per reply
  };
  const std::string head =
      "+--------+----------+----------+---------+--------+--------+\n"
      "| formId | formCode | formName | opStage | 必填   | 类型   |\n"
      "+--------+----------+----------+---------+--------+--------+\n";
  const std::string nilRow = "| <nil>  | <nil>    | <nil>    | <nil>   | -      | -      |\n";
  const std::string foot = "+--------+----------+----------+---------+--------+--------+\n";
  const std::string none = "该阶段下暂无电子表单\n";
  // A lone object, or a list of numbers, is no list of forms: a failure,
  // with --json too.
  const std::string notList = "查询失败: json: cannot unmarshal object into a list\n";
  const std::string notForm = "查询失败: json: cannot unmarshal number into a record\n";
  const std::vector<Case> cases = {
      {{},
       {{0, "阶段 [S/1] 的电子表单 (2 个):\n\n" + head + nilRow + nilRow + foot},
        {0, none},
        {1, "", notList},
        {1, "", notForm}}},
      {{"--json"},
       {{0, "[\n  {\n    \"a\": 1\n  },\n  null\n]\n"},
        {0, "null\n"},
        {1, "", notList},
        {1, "", notForm}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.empty() ? "table" : c.flags[0]);
    LoggedIn env;
    env.server.OnSequence("GET", "/api/v1/webconsole/eform/stage/form/M1/S%2F1",
                          {Envelope(json::array({{{"a", 1}}, nullptr})), Envelope(nullptr),
                           Envelope(json{{"a", 1}}), Envelope(json::array({1}))});
    std::vector<std::string> args = {"list", "M1", "S/1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    for (const auto& want : c.outs) {
      RunResult r = kEformGroup.Run(env, args);
      EXPECT_EQ(r.status, want.status) << r.err;
      EXPECT_EQ(r.out, want.out);
      EXPECT_TRUE(r.err.ends_with(want.err)) << r.err;
    }
    ASSERT_EQ(env.server.Requests().size(), 4u);
    EXPECT_EQ(env.server.Requests()[0].rawTarget, "/api/v1/webconsole/eform/stage/form/M1/S%2F1");
  }
}

// Stages as a map of maps, a stage whose name is no text, and a list (no
// catalogue).
TEST(EformTest, StagesTakeEachShapeOfReply) {
  struct Outcome {
    int status;
    std::string out;
  };
  struct Case {
    std::vector<std::string> flags;
    std::vector<Outcome> outs;  // one per reply
  };
  auto table = [](const std::string& name) {
    return "电子表单阶段类型:\n\ng:\n"
           "+----------+----------+\n"
           "| 阶段编码 | 阶段名称 |\n"
           "+----------+----------+\n"
           "| S1       | " +
           name +
           " |\n"
           "+----------+----------+\n\n";
  };
  // A list is no catalogue: a failure, with --json too.
  const std::vector<Case> cases = {
      {{}, {{0, table("入院    ")}, {0, table("1       ")}, {1, ""}}},
      {{"--json"},
       {{0, "{\n  \"g\": {\n    \"S1\": \"入院\"\n  }\n}\n"},
        {0, "{\n  \"g\": {\n    \"S1\": 1\n  }\n}\n"},
        {1, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.empty() ? "table" : c.flags[0]);
    LoggedIn env;
    env.server.OnSequence("GET", "/api/v1/webconsole/eform/stage/M1",
                          {Envelope({{"g", {{"S1", "入院"}}}}), Envelope({{"g", {{"S1", 1}}}}),
                           Envelope(json::array())});
    std::vector<std::string> args = {"stages", "M1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    for (const auto& want : c.outs) {
      RunResult r = kEformGroup.Run(env, args);
      EXPECT_EQ(r.status, want.status) << r.err;
      EXPECT_EQ(r.out, want.out);
      if (want.status != 0) {
        EXPECT_TRUE(r.err.ends_with("查询失败: json: cannot unmarshal array into a record\n"))
            << r.err;
      }
    }
    EXPECT_EQ(env.server.Requests().size(), 3u);
  }
}

TEST(EformTest, GetPrintsATableOrWritesTheFile) {
  const std::string path = "/api/v1/webconsole/eform/patient/formdata/M1/P1/S1";
  const json data = json::array(
      {{{"uuid", "u1"}, {"formId", "F1"}, {"opsTage", "S1"}, {"createDate", "2024-01-02"}},
       {{"id", 5}, {"formId", "F2"}, {"createTime", "t"}}});
  LoggedIn env;
  env.server.On("GET", path, Envelope(data));
  RunResult r =
      kEformGroup.Run(env, {"get", "M1", "P1", "S1", "--form-id", "F1", "--form-code", "c d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(表单数据 (2 份):

+------------+--------+--------+------------+
| formDataId | formId | 阶段   | 创建时间   |
+------------+--------+--------+------------+
| u1         | F1     | S1     | 2024-01-02 |
| 5          | F2     | <nil>  | t          |
+------------+--------+--------+------------+
)");
  EXPECT_EQ(env.server.Requests()[0].rawQuery, "formCode=c+d&formId=F1");

  // --out wins over --json: only the success line is printed.
  std::string file = env.home.Dir() + "/data.json";
  r = kEformGroup.Run(env, {"get", "M1", "P1", "S1", "--out", file, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ 表单数据已保存到: " + file + " (2 份)\n");
  EXPECT_EQ(json::parse(env.home.ReadFile(file)), data);
  EXPECT_EQ(env.server.Requests()[1].rawQuery, "");

  env.server.On("GET", path, Envelope(json::array()));
  r = kEformGroup.Run(env, {"get", "M1", "P1", "S1"});
  EXPECT_EQ(r.out, "该患者此阶段下没有已保存的表单数据\n");
  r = kEformGroup.Run(env,
                      {"get", "M1", "P1", "S1", "--out", env.home.Dir() + "/no/such/dir/x.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("正在查询表单数据...\r" + kErase + "错误: 写入文件失败: ", 0), 0u) << r.err;
}

TEST(EformTest, SaveSetsTheStageAndTheFormId) {
  struct Case {
    std::string name;
    std::string file;
    std::vector<std::string> flags;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"the argument replaces the file's stage",
       R"({"opsTage":"other","formId":"F1","data":{"x":1}})",
       {},
       R"({"data":{"x":1},"formId":"F1","opsTage":"stage1"})"},
      {"--form-id replaces an empty formId",
       R"({"formId":""})",
       {"--form-id", "F2"},
       R"({"formId":"F2","opsTage":"stage1"})"},
      {"a numeric formId is accepted", R"({"formId":7})", {}, R"({"formId":7,"opsTage":"stage1"})"},
  };
  const std::string path = "/api/v1/webconsole/eform/patient/save/M1/P1/stage1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    env.server.On("POST", path, Envelope({{"id", "D1"}}));
    std::vector<std::string> args = {"save",   "M1", "P1",
                                     "stage1", "-f", env.home.WriteFile("form.json", c.file)};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = kEformGroup.Run(env, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✓ 表单数据保存成功\n");
    EXPECT_EQ(r.err, "正在保存表单数据...\r" + kErase);
    ASSERT_EQ(env.server.Requests().size(), 1u);
    EXPECT_EQ(env.server.Requests()[0].body, c.body);
    EXPECT_EQ(env.server.Requests()[0].Header("Content-Type"), "application/json");
  }
  LoggedIn env;
  env.server.On("POST", path, Envelope({{"id", "D1"}}));
  std::string file = env.home.WriteFile("form.json", R"({"formId":"F1"})");
  RunResult r = kEformGroup.Run(env, {"save", "M1", "P1", "stage1", "-f", file, "--json"});
  EXPECT_EQ(r.out, "{\n  \"id\": \"D1\"\n}\n");
}

TEST(EformTest, SaveChecksBeforeAnyRequest) {
  struct Case {
    std::string file;  // none: no -f
    std::vector<std::string> flags;
    std::string err;  // the start of stderr
  };
  const std::vector<Case> cases = {
      {"", {}, "错误: 请通过 -f/--file 指定包含 UiForm 的 JSON 文件\n"},
      {R"({"formId":""})", {}, "错误: 缺少 formId\n"},
      {R"({"formId":null,"opsTage":"x"})", {}, "错误: 缺少 formId\n"},
      {R"({"name":"n"})", {"--dry-run"}, "错误: 缺少 formId\n"},
      {"[1]", {}, "错误: 解析 JSON 失败: 顶层不是 JSON 对象\n"},
      {"{oops", {}, "错误: 解析 JSON 失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    LoggedIn env;
    std::vector<std::string> args = {"save", "M1", "P1", "S1"};
    if (!c.file.empty()) {
      args.push_back("-f");
      args.push_back(env.home.WriteFile("form.json", c.file));
    }
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = kEformGroup.Run(env, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_TRUE(env.server.Requests().empty());
  }
  LoggedIn env;
  RunResult r =
      kEformGroup.Run(env, {"save", "M1", "P1", "S1", "-f", env.home.Dir() + "/missing.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("错误: 读取文件失败: ", 0), 0u) << r.err;
}

TEST(EformTest, SaveDryRunPrintsTheFormAndSendsNothing) {
  LoggedIn env;
  std::string file = env.home.WriteFile("form.json", R"({"z":1,"formId":"F1","opsTage":"old"})");
  RunResult r = kEformGroup.Run(env, {"save", "M1", "P1", "S1", "-f", file, "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[dry-run] 校验通过，待提交表单结构:\n"
            "{\n  \"formId\": \"F1\",\n  \"opsTage\": \"S1\",\n  \"z\": 1\n}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(env.server.Requests().empty());
}

}  // namespace
}  // namespace kelbar::cmd::eform_test

// The patient 360 views, find and add, end to end against a stub server.
#include "client/patient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_cases.h"
#include "support/logged_in.h"
#include "support/run_kelbar.h"
#include "support/stub_server.h"

namespace kelbar::testing {
namespace {

using nlohmann::json;

// Checks how a server reply turns into the text a user sees, first on the conversion function
// alone and then through the patient commands. The view commands share one pattern: build a path
// and query, fetch, convert and print or save. They show a reply they cannot interpret as it is,
// while the document, find and add commands turn an error envelope into a failed run. Each stubbed
// run also has its request compared, so escaping and parameter order are fixed along with the
// output. This prefix is common to the view addresses.
const std::string kView = "/api/v1/webconsole/patient360";

TEST(TextViewTest, ReplyBecomesText) {
  struct Case {
    std::string body, format, want;
  };
  // In markdown a string is printed bare, null becomes empty text, and an object brings back the
  // whole body. Other formats print data as JSON indented by two, so a string keeps its quotes
  // even for xml. The body is returned untouched when status or code is not an integer, msg is a
  // number, data is absent, or the reply is no object at all.
  const std::vector<Case> cases = {
      {R"({"data":"# md"})", "markdown", "# md"},
      {R"({"data":null})", "markdown", ""},
      {R"({"data":{"k":1}})", "markdown", R"({"data":{"k":1}})"},
      {R"({"data":null})", "json", "null"},
      {R"({"data":[1,2.5]})", "json", "[\n  1,\n  2.5\n]"},
      {R"({"data":"text"})", "xml", "\"text\""},
      {R"({"status":"bad","data":"x"})", "markdown", R"({"status":"bad","data":"x"})"},
      {R"({"code":1.5,"data":"x"})", "json", R"({"code":1.5,"data":"x"})"},
      {R"({"msg":3,"data":"x"})", "json", R"({"msg":3,"data":"x"})"},
      {R"({"status":200,"code":0,"msg":null,"data":"x"})", "markdown", "x"},
      {R"({"msg":"no data"})", "json", R"({"msg":"no data"})"},
      {"null", "json", "null"},
      {"[1]", "markdown", "[1]"},
      {"<html>", "json", "<html>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client::TextViewOf(c.body, c.format), c.want) << c.body << " " << c.format;
  }
}

using Env = LoggedIn;

// Sets the status and text and leaves the rest of the reply at its defaults.
StubReply Body(int status, std::string body) { return StubReply{status, std::move(body)}; }

TEST(PatientViewTest, PathsQueriesAndReplyText) {
  // The keys are out of order and the value holds "<", so that reformatted output can be told
  // apart from the body passed through.
  const std::string obj = R"({"status":0,"code":0,"msg":"ok","data":{"b":1,"a":"<x"}})";
  const std::string objText = "{\n  \"a\": \"\\u003cx\",\n  \"b\": 1\n}\n";
  const std::string md = R"({"status":0,"code":0,"data":"# 标题\n内容"})";
  // Views print an error body like this one in full on stdout, where document reports just its
  // message.
  const std::string err500 = R"({"msg":"服务器内部错误","status":500})";
  // Arguments give the patient first, but the path puts the module first: P1 M1 becomes /M1/P1.
  // includeDetails is sent as true or false in each view360 case, while includeDownloadUrl and
  // includeOcr appear just when their flag is given. Values are escaped so that they stay single:
  // "1.2&x=3 4" is sent as 1.2%26x%3D3+4, and the document id D/1 as D%2F1.
  RunExchanges({
      {"view360 details",
       {"patient", "view360", "P1", "M1", "--details"},
       "GET",
       kView + "/view360/json/M1/P1",
       Body(200, obj),
       "",
       "includeDetails=true",
       "正在查询患者360视图...",
       objText},
      {"view360 plain",
       {"patient", "view360", "P1", "M1"},
       "GET",
       kView + "/view360/json/M1/P1",
       Body(200, obj),
       "",
       "includeDetails=false",
       "正在查询患者360视图...",
       objText},
      {"view360 markdown",
       {"patient", "view360", "P1", "M1", "-f", "markdown"},
       "GET",
       kView + "/view360/markdown/M1/P1",
       Body(200, md),
       "",
       "includeDetails=false",
       "正在查询患者360视图...",
       "# 标题\n内容\n"},
      {"exams markdown string",
       {"patient", "exams", "P1", "M1"},
       "GET",
       kView + "/examinations/markdown/M1/P1",
       Body(200, md),
       "",
       "",
       "正在查询检查检验数据...",
       "# 标题\n内容\n"},
      {"exams markdown object",
       {"patient", "examinations", "P1", "M1"},
       "GET",
       kView + "/examinations/markdown/M1/P1",
       Body(200, obj),
       "",
       "",
       "正在查询检查检验数据...",
       obj + "\n"},
      {"exams markdown null data",
       {"patient", "exams", "P1", "M1"},
       "GET",
       kView + "/examinations/markdown/M1/P1",
       Body(200, R"({"data":null})"),
       "",
       "",
       "正在查询检查检验数据...",
       "\n"},
      {"exams filters ascending",
       {"patient", "exams", "P1", "M1", "-c", "C1", "--type", "D1", "-e", "E1", "--start",
        "2024-01-01", "--end", "2024-02-01", "-f", "json"},
       "GET",
       kView + "/examinations/json/M1/P1",
       Body(200, obj),
       "",
       "categoryCode=C1&documentTypeCode=D1&endTime=2024-02-01&examTypeCode=E1&startTime=2024-"
       "01-01",
       "正在查询检查检验数据...",
       objText},
      {"pacs modality",
       {"patient", "pacs", "P1", "M1", "--modality", "CT"},
       "GET",
       kView + "/pacs/studies/json/M1/P1",
       Body(200, obj),
       "",
       "modality=CT",
       "正在查询PACS影像数据...",
       objText},
      {"pacs no filters",
       {"patient", "pacs", "P1", "M1"},
       "GET",
       kView + "/pacs/studies/json/M1/P1",
       Body(200, obj),
       "",
       "",
       "正在查询PACS影像数据...",
       objText},
      {"series escaped study",
       {"patient", "series", "P1", "M1", "-s", "1.2&x=3 4", "--download"},
       "GET",
       kView + "/pacs/series/json/M1/P1",
       Body(200, obj),
       "",
       "studyInstanceUid=1.2%26x%3D3+4&includeDownloadUrl=true",
       "正在查询PACS影像Series详情...",
       objText},
      {"series no links",
       {"patient", "series", "P1", "M1", "--study", "S1"},
       "GET",
       kView + "/pacs/series/json/M1/P1",
       Body(200, obj),
       "",
       "studyInstanceUid=S1",
       "正在查询PACS影像Series详情...",
       objText},
      {"eforms business code",
       {"patient", "eforms", "P1", "M1", "-b", "A B"},
       "GET",
       kView + "/eforms/json/M1/P1",
       Body(200, obj),
       "",
       "businessCode=A+B",
       "正在查询电子表单数据...",
       objText},
      {"eforms no code",
       {"patient", "eforms", "P1", "M1"},
       "GET",
       kView + "/eforms/json/M1/P1",
       Body(200, obj),
       "",
       "",
       "正在查询电子表单数据...",
       objText},
      {"cda ocr",
       {"patient", "cda", "P1", "M1", "--ocr", "-c", "K"},
       "GET",
       kView + "/cda/documents/json/M1/P1",
       Body(200, obj),
       "",
       "categoryCode=K&includeOcr=true",
       "正在查询临床文档列表...",
       objText},
      {"server error shown",
       {"patient", "view360", "P1", "M1"},
       "GET",
       kView + "/view360/json/M1/P1",
       Body(500, err500),
       "",
       "includeDetails=false",
       "正在查询患者360视图...",
       err500 + "\n"},
      {"envelope error shown",
       {"patient", "pacs", "P1", "M1"},
       "GET",
       kView + "/pacs/studies/json/M1/P1",
       Body(200, R"({"status":401,"msg":"no"})"),
       "",
       "",
       "正在查询PACS影像数据...",
       R"({"status":401,"msg":"no"})"
       "\n"},
      {"not json shown",
       {"patient", "exams", "P1", "M1"},
       "GET",
       kView + "/examinations/markdown/M1/P1",
       Body(200, "plain words"),
       "",
       "",
       "正在查询检查检验数据...",
       "plain words\n"},
      {"document",
       {"patient", "document", "D/1"},
       "GET",
       kView + "/cda/document/json/D%2F1",
       Body(200, obj),
       "",
       "",
       "正在查询文档详情...",
       objText},
      {"alias p",
       {"p", "pacs", "P1", "M1"},
       "GET",
       kView + "/pacs/studies/json/M1/P1",
       Body(200, obj),
       "",
       "",
       "正在查询PACS影像数据...",
       objText},
  });
}

TEST(PatientViewTest, LocalChecksFailBeforeAnyRequest) {
  // find is content with either a name or an id, but add insists on the name: the third case gives
  // an id and is still refused.
  const std::vector<RefusalCase> cases = {
      {{"patient", "series", "P1", "M1"}, "错误: 必须通过 -s/--study 指定 Study Instance UID\n"},
      {{"patient", "find", "M1"}, "错误: 请至少提供 -n/--name 或 -i/--patients-id\n"},
      {{"patient", "add", "M1", "-i", "123"}, "错误: 必须提供患者姓名 (-n/--name)\n"},
  };
  ExpectRefusals(cases);
}

TEST(PatientViewTest, DotSegmentsAreRefusedBeforeAnyRequest) {
  Env env;
  RunResult r = env.Run({"patient", "view360", "..", "M1"});
  EXPECT_EQ(r.status, 1);
  // This check runs after the progress note, so its message is a failed query and not a plain 错误
  // line. A ".." left in the path would be read as a step up and would change which address is
  // asked.
  EXPECT_EQ(r.err, "正在查询患者360视图...\r" + kErase + "查询失败: 无效的路径参数: \"..\"\n");
  EXPECT_TRUE(env.server.Requests().empty());
}

TEST(PatientViewTest, OutputFileGetsExactlyTheText) {
  Env env;
  env.server.On("GET", kView + "/examinations/markdown/M1/P1",
                Body(200, R"({"data":"第一行\n第二行"})"));
  // Neither out nor out/sub exists beforehand; the command makes both.
  RunResult r = env.Run({"patient", "exams", "P1", "M1", "-o", "out/sub/v.md"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The path is repeated as it was typed, while the download commands report a full one.
  EXPECT_EQ(r.out, "✓ 输出已保存到: out/sub/v.md\n");
  // The file has no line break at its end, though the same text on stdout gets one.
  EXPECT_EQ(env.home.ReadFile("out/sub/v.md"), "第一行\n第二行");
}

TEST(PatientViewTest, DocumentFollowsTheEnvelopeRules) {
  Env env;
  // The first number is zero and the second is 500, which is enough for a failure. The pacs view,
  // given an error envelope, prints it as its output instead.
  env.server.On("GET", kView + "/cda/document/json/D1", EnvelopeError(0, 500, "文档不存在"));
  RunResult r = env.Run({"patient", "document", "D1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "正在查询文档详情...\r" + kErase + "查询失败: 文档不存在\n");
}

const std::string kQuery = "/api/v1/webconsole/search/query/patient/M1";

TEST(PatientFindTest, TableFromRecordsOrBareList) {
  // One index is a string and the other a number, and both are printed plainly. The first row has
  // no patientsID and shows <nil>.
  const json rec =
      json::array({{{"patientIndex", "PI1"}, {"patientsName", "张三"}},
                   {{"patientIndex", 12}, {"patientsName", "李四"}, {"patientsID", "A1"}}});
  const std::string table = R"(找到 2 个患者:

+--------------+--------+--------+
| patientIndex | 姓名   | 病案号 |
+--------------+--------+--------+
| PI1          | 张三   | <nil>  |
| 12           | 李四   | A1     |
+--------------+--------+--------+
)";
  // The server may wrap the rows in a page object or send them bare. Both must give the same
  // table, and the headline counts two in each case though the bare list has no total.
  for (const json& data : {json{{"records", rec}, {"total", 2}}, rec}) {
    Env env;
    env.server.On("POST", kQuery, Envelope(data));
    RunResult r = env.Run({"patient", "find", "M1", "-n", "张"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, table);
    EXPECT_EQ(r.err, "正在检索患者...\r" + kErase);
    auto reqs = env.server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // Without paging flags the command asks for the first page of 20.
    EXPECT_EQ(reqs[0].rawQuery, "current=1&size=20");
    // The id was not given, so it is left out of the body and not sent as an empty string.
    EXPECT_EQ(reqs[0].body, R"({"patientsName":"张"})");
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  }
}

TEST(PatientFindTest, NoMatchesAndJsonForms) {
  struct Case {
    json data;
    std::vector<std::string> extra;
    std::string out;
  };
  // With --json an empty page object prints null, but an empty bare list prints []. The sentence
  // appears in the table form alone, unlike in module query, which prints it for both.
  const std::vector<Case> cases = {
      {json{{"records", json::array()}, {"total", 0}}, {}, "未找到匹配的患者\n"},
      {json{{"records", json::array()}}, {"--json"}, "null\n"},
      {json::array(), {"--json"}, "[]\n"},
      {json::array({{{"patientIndex", "PI1"}}}),
       {"--json"},
       "[\n  {\n    \"patientIndex\": \"PI1\"\n  }\n]\n"},
  };
  for (const auto& c : cases) {
    Env env;
    env.server.On("POST", kQuery, Envelope(c.data));
    std::vector<std::string> args = {"patient", "find", "M1", "-i", "A 1", "-n", "王"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = env.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    ASSERT_EQ(env.server.Requests().size(), 1u);
    // The value goes into JSON, so the space in "A 1" needs no escape here, unlike in a query.
    EXPECT_EQ(env.server.Requests()[0].body, R"({"patientsID":"A 1","patientsName":"王"})");
  }
}

TEST(PatientFindTest, ServerErrorIsASearchFailure) {
  Env env;
  env.server.On("POST", kQuery, EnvelopeError(0, 403, "无权限"));
  RunResult r = env.Run({"patient", "find", "M1", "-n", "张"});
  EXPECT_EQ(r.status, 1);
  // The server's message is kept, with the search's own prefix in front.
  EXPECT_EQ(r.err, "正在检索患者...\r" + kErase + "检索失败: 无权限\n");
}

const std::string kAdd = "/api/v1/webconsole/solution/add/disease/record/M1";

TEST(PatientAddTest, BodiesAndSummary) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  };
  // Flags that were not given are left out of the body. The full body lists its keys in
  // alphabetical order, whatever the order of the flags.
  const std::vector<Case> cases = {
      {{"-n", "张三"}, R"({"patientsName":"张三"})"},
      {{"-n", "张三", "-i", "I1", "-c", "C1"},
       R"({"patientsCertificate":"C1","patientsID":"I1","patientsName":"张三"})"},
  };
  for (const auto& c : cases) {
    Env env;
    // The reply has no patientsID. The second case sends I1 and its summary still shows <nil>, so
    // the summary is built from the reply and not from the flags.
    env.server.On("POST", kAdd, Envelope(json{{"patientIndex", "PX9"}, {"patientsName", "张三"}}));
    std::vector<std::string> args = {"patient", "add", "M1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = env.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✓ 建档成功\n  patientIndex: PX9\n  姓名: 张三\n  病案号: <nil>\n");
    EXPECT_EQ(r.err, "正在建档...\r" + kErase);
    ASSERT_EQ(env.server.Requests().size(), 1u);
    EXPECT_EQ(env.server.Requests()[0].body, c.body);
    EXPECT_EQ(env.server.Requests()[0].rawQuery, "");
  }
}

TEST(PatientAddTest, JsonAndFailure) {
  Env env;
  // The number keeps all its digits in JSON output, where a slide's file name would turn it into
  // 1.234567e+06.
  env.server.On("POST", kAdd, Envelope(json{{"patientIndex", 1234567}}));
  RunResult r = env.Run({"patient", "add", "M1", "-n", "张三", "--json"});
  EXPECT_EQ(r.out, "{\n  \"patientIndex\": 1234567\n}\n");

  // With an empty message the error falls back to a general text that names the status, so the
  // user is not left with a bare prefix.
  env.server.On("POST", kAdd, EnvelopeError(500, 0, ""));
  r = env.Run({"patient", "add", "M1", "-n", "张三"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "正在建档...\r" + kErase + "建档失败: 请求失败 (status: 500)\n");
}

}  // namespace
}  // namespace kelbar::testing

// The cda and sop groups: the dictionary lists printed from their typed
// operations, the task rows' bodies and lines, and the hand-written SOP
// commands (window names, defaults of save, the body fetch of get, strict
// decoding).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd {
namespace {

using nlohmann::json;
using testing::Envelope;
using testing::EnvelopeError;
using testing::kErase;
using testing::LoggedIn;
using testing::RunResult;
using testing::StubReply;
using testing::StubServer;

// Path prefixes shared by the stub routes and the expected requests. The tests append the action
// and the ids, so a changed route shows up as an unanswered request.
const std::string kCda = "/api/v1/webconsole/cda";
const std::string kSop = "/api/v1/webconsole/follow/sop";
const std::string kWindows = "/api/v1/webconsole/follow/windows/M1";

// A progress note as it appears on stderr. It ends in a carriage return instead of a newline, so
// the cursor stays on the line and the kErase that the tests expect next can wipe it.
std::string Note(const std::string& text) { return text + "\r"; }

// application/x-www-form-urlencoded text decoded into its pairs.
std::map<std::string, std::string> DecodeForm(const std::string& body) {
  // Turns + into a space and %XX into the byte with that hex value, so %26 gives &. A percent sign
  // with fewer than two characters after it is copied as it stands; two characters that do not
  // start with a hex digit make stoi throw, which fails the test.
  auto unescape = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        // Skips the two hex digits; the loop's own increment steps over the percent sign.
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> form;
  size_t start = 0;
  // An empty body gives an empty map. The <= lets a trailing & yield one more, empty pair: for
  // "a=1&" start becomes 4, equal to the size, and the map gains an empty name.
  while (start <= body.size() && !body.empty()) {
    size_t amp = body.find('&', start);
    // The split comes before the unescaping, so an escaped & or = inside a value is not mistaken
    // for a separator.
    std::string pair =
        body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = pair.find('=');
    // Cutting at the first = leaves later ones in the value, and a pair without = gets an empty
    // value. A repeated name keeps its last value, so duplicates do not show in the result.
    form[unescape(pair.substr(0, eq))] =
        eq == std::string::npos ? "" : unescape(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return form;
}

TEST(CdaTest, DictionaryLists) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    json data;
    std::string progress;
    std::string out;
  };
  // A member missing from a row prints as <nil>. The argument "%d 05" has to be escaped in the
  // path as %25d%2005 and to reach the heading unchanged, which would fail if it were ever used as
  // a format string. With --json a null reply prints null, not the sentence for an empty list.
  const std::vector<Case> cases = {
      {"categories table, an extra argument ignored",
       {"cda", "categories", "extra"},
       kCda + "/list/cda_category",
       json::array(
           {{{"categoryCode", "01"}, {"categoryName", "病历概要"}}, {{"categoryCode", "02"}}}),
       "正在查询文档大类...",
       R"(文档大类 (2 个):

+-------------------------+----------+
| 大类代码 (categoryCode) | 大类名称 |
+-------------------------+----------+
| 01                      | 病历概要 |
| 02                      | <nil>    |
+-------------------------+----------+
)"},
      {"categories empty",
       {"cda", "categories"},
       kCda + "/list/cda_category",
       json::array(),
       "正在查询文档大类...",
       "暂无文档大类\n"},
      {"categories --json of null",
       {"cda", "categories", "--json"},
       kCda + "/list/cda_category",
       nullptr,
       "正在查询文档大类...",
       "null\n"},
      {"categories --json sorted members",
       {"cda", "categories", "--json"},
       kCda + "/list/cda_category",
       json::array({{{"z", 1}, {"categoryCode", "01"}}}),
       "正在查询文档大类...",
       "[\n  {\n    \"categoryCode\": \"01\",\n    \"z\": 1\n  }\n]\n"},
      {"types table with the code in the heading",
       {"cda", "types", "%d 05"},
       kCda + "/list/cda_types/%25d%2005",
       json::array({{{"documentCode", "0501"}, {"documentName", "出院小结"}}}),
       "正在查询文档类型...",
       R"(大类 [%d 05] 下的文档类型 (1 个):

+-----------------------------+--------------+
| 文档类型代码 (documentCode) | 文档类型名称 |
+-----------------------------+--------------+
| 0501                        | 出院小结     |
+-----------------------------+--------------+
)"},
      {"types empty",
       {"cda", "types", "05"},
       kCda + "/list/cda_types/05",
       nullptr,
       "正在查询文档类型...",
       "该大类下暂无文档类型\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    env.server.On("GET", c.path, Envelope(c.data));
    RunResult r = env.RunIn(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // Both streams are compared whole: the note and its erasure go to stderr, so stdout can be
    // piped without progress text in it.
    EXPECT_EQ(r.err, Note(c.progress) + kErase);
    EXPECT_EQ(env.server.Requests().size(), 1u);
  }
}

TEST(CdaTest, DictionaryThatIsNoListOfObjectsFails) {
  // An object in place of the list and a list of numbers are both refused. This holds with --json
  // too, so the raw reply is not passed through unchecked.
  for (const json& data : {json{{"a", 1}}, json::array({1, 2})}) {
    LoggedIn env;
    env.server.On("GET", kCda + "/list/cda_category", Envelope(data));
    RunResult r = env.RunIn({"cda", "categories", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The comparison stops at the common prefix because the rest of the message depends on which
    // of the two shapes was wrong.
    EXPECT_TRUE(
        r.err.starts_with(Note("正在查询文档大类...") + kErase + "查询失败: 解析返回数据失败"))
        << r.err;
  }
}

TEST(CdaTest, TaskCommands) {
  // The data member is what the stub answers. The rawQuery and body members are what the command
  // must have sent, with empty text meaning that nothing was sent there.
  struct Case {
    std::vector<std::string> args;
    std::string method, path;
    json data;
    std::string rawQuery, body, progress, out;
  };
  // An empty --status is left out of the query, so "-m M1 -s ''" sends module=M1 alone. An object
  // in place of the task list counts as no tasks here, unlike the dictionary commands, which fail
  // on it. The start command sends prompt and sessionId even when they are empty, and runmode
  // passes turbo on and echoes it without checking it against a list.
  const std::vector<Case> cases = {
      {{"cda", "tasks"},
       "GET",
       kCda + "/task/list",
       json::array(),
       "",
       "",
       "正在查询 CDA 任务...",
       "暂无 CDA 任务\n"},
      {{"cda", "tasks", "--status", "DONE"},
       "GET",
       kCda + "/task/list",
       json::array({{{"id", "T1"}, {"status", "DONE"}, {"runMode", "auto"}}}),
       "status=DONE",
       "",
       "正在查询 CDA 任务...",
       R"(CDA 任务 (1 个):

+--------+--------+----------+----------+
| TaskID | 状态   | 运行模式 | 创建时间 |
+--------+--------+----------+----------+
| T1     | DONE   | auto     | <nil>    |
+--------+--------+----------+----------+
)"},
      {{"cda", "tasks", "-m", "M1", "-s", ""},
       "GET",
       kCda + "/task/list",
       json{{"records", 1}},
       "module=M1",
       "",
       "正在查询 CDA 任务...",
       "暂无 CDA 任务\n"},
      {{"cda", "task", "M1", "T1"},
       "GET",
       kCda + "/task/M1/T1",
       json{{"id", "T1"}},
       "",
       "",
       "正在查询任务详情...",
       "{\n  \"id\": \"T1\"\n}\n"},
      {{"cda", "start", "M1", "T1"},
       "POST",
       kCda + "/task/start/M1/T1",
       nullptr,
       "",
       R"({"prompt":"","sessionId":""})",
       "正在启动 CDA 任务...",
       "✓ CDA 分类识别任务启动成功\n"},
      {{"cda", "commit", "M1", "T1"},
       "POST",
       kCda + "/result/M1/T1",
       nullptr,
       "",
       "",
       "正在提交分类结果入库...",
       "✓ CDA 分类结果成功提交入库\n"},
      {{"cda", "cancel", "M1", "T1"},
       "POST",
       kCda + "/task/cancel/M1/T1",
       nullptr,
       "",
       "",
       "正在取消任务...",
       "✓ CDA 任务已成功取消\n"},
      {{"cda", "delete", "M1", "T1"},
       "POST",
       kCda + "/task/delete/M1/T1",
       nullptr,
       "",
       "",
       "正在删除任务...",
       "✓ CDA 任务已删除\n"},
      {{"cda", "runmode", "M1", "T1", "turbo"},
       "POST",
       kCda + "/task/runmode/M1/T1",
       nullptr,
       "",
       R"({"runMode":"turbo"})",
       "正在修改运行模式...",
       "✓ CDA 任务运行模式已更新为: turbo\n"},
  };
  for (const auto& c : cases) {
    // The command name alone would not tell the three tasks cases apart, so the last argument is
    // added to the trace.
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    LoggedIn env;
    env.server.On(c.method, c.path, Envelope(c.data));
    RunResult r = env.RunIn(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, Note(c.progress) + kErase);
    auto reqs = env.server.Requests();
    // This has to be an ASSERT: the lines after it index reqs[0], which would be out of bounds if
    // no request had arrived.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].rawQuery, c.rawQuery);
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

// A wrong number of arguments is refused before anything is sent. Only the start of stderr is
// compared, since more text may follow the error line.
TEST(CdaTest, ArgumentRules) {
  LoggedIn env;
  RunResult r = env.RunIn({"cda", "types"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: accepts 1 arg(s), received 0")) << r.err;
  EXPECT_TRUE(env.server.Requests().empty());
}

// An error envelope makes the command fail with its own prefix followed by the server's message.
// The progress note is still erased first, so the error starts on a clean line.
TEST(CdaTest, FailurePrefixes) {
  LoggedIn env;
  env.server.On("POST", kCda + "/result/M1/T1", EnvelopeError(200, 500, "任务未完成"));
  RunResult r = env.RunIn({"cda", "commit", "M1", "T1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Note("正在提交分类结果入库...") + kErase + "入库失败: 任务未完成\n");
}

// W1 carries a member the typed record does not have. W2 has an empty title and lacks several
// members, which exercises the blank cells, the empty texts in JSON and the fallbacks used where a
// window has no title.
const json kWindowList = json::array({
    {{"uuid", "W1"},
     {"moduleId", "M1"},
     {"windowTitle", "基线"},
     {"intervalCode", "D0"},
     {"showOrder", 1},
     {"effectiveTime", 7},
     {"activityCategory", "VISIT"},
     {"extra", "dropped"}},
    {{"uuid", "W2"}, {"windowTitle", ""}, {"showOrder", 2}, {"effectiveTime", 30}},
});

// The same reply is read through both command names, follow-sop and sop. Missing members become
// empty cells in the table, where effectiveTime 7 is shown as 7天.
TEST(SopTest, WindowsTableJsonAndAlias) {
  LoggedIn env;
  env.server.On("GET", kWindows, Envelope(kWindowList));
  RunResult r = env.RunIn({"follow-sop", "windows", "M1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(专病库随访窗期 (共 2 个):

+--------+----------+----------+----------+----------+
| 序号   | 窗期名称 | 间隔代码 | 有效天数 | 窗期UUID |
+--------+----------+----------+----------+----------+
| 1      | 基线     | D0       | 7天      | W1       |
| 2      |          |          | 30天     | W2       |
+--------+----------+----------+----------+----------+
)");
  EXPECT_EQ(r.err, Note("正在查询随访窗期...") + kErase);
  ASSERT_EQ(env.server.Requests().size(), 1u);
  // The category filter is sent although no option asked for it.
  EXPECT_EQ(env.server.Requests()[0].rawQuery, "activityCategory=VISIT");

  // JSON output is rebuilt from the typed records: members come in a fixed order, missing ones are
  // written as empty text, and the unknown member extra is gone.
  r = env.RunIn({"sop", "windows", "M1", "--json"});
  EXPECT_EQ(r.out, R"([
  {
    "uuid": "W1",
    "moduleId": "M1",
    "windowTitle": "基线",
    "englishTitle": "",
    "intervalCode": "D0",
    "showOrder": 1,
    "effectiveTime": 7,
    "activityCategory": "VISIT"
  },
  {
    "uuid": "W2",
    "moduleId": "",
    "windowTitle": "",
    "englishTitle": "",
    "intervalCode": "",
    "showOrder": 2,
    "effectiveTime": 30,
    "activityCategory": ""
  }
]
)");
}

TEST(SopTest, WindowsEmptyNullAndWrongTypes) {
  struct Case {
    json data;
    std::vector<std::string> extra;
    int status;
    std::string out, errTail;
  };
  // An empty list gives the sentence for no windows, while null with --json stays null. Numbers
  // are not coerced: the text "7" and the fraction 1.5 are both refused as integers, and the
  // number 5 is refused as text. The error names the offending field.
  const std::vector<Case> cases = {
      {json::array(), {}, 0, "当前专病库未配置随访窗期\n", ""},
      {nullptr, {"--json"}, 0, "null\n", ""},
      {json::array({{{"uuid", "W1"}, {"effectiveTime", "7"}}}),
       {},
       1,
       "",
       "查询失败: 解析返回数据失败: 字段 effectiveTime 应为整数\n"},
      {json::array({{{"uuid", "W1"}, {"showOrder", 1.5}}}),
       {},
       1,
       "",
       "查询失败: 解析返回数据失败: 字段 showOrder 应为整数\n"},
      {json::array({{{"uuid", 5}}}),
       {"--json"},
       1,
       "",
       "查询失败: 解析返回数据失败: 字段 uuid 应为文本\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.dump());
    LoggedIn env;
    env.server.On("GET", kWindows, Envelope(c.data));
    // The argument list is built afresh for each case, so options of one case cannot leak into the
    // next.
    std::vector<std::string> args = {"sop", "windows", "M1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = env.RunIn(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, Note("正在查询随访窗期...") + kErase + c.errTail);
  }
}

// One SOP per status the list translates, plus ARCHIVED, which it prints as it is. The windows
// vary as well: W1 has a title, W2 is known but untitled, and W9 is not in kWindowList.
const json kSopPage = {
    {"records",
     json::array({
         {{"uuid", "S1"},
          {"title", "基线SOP"},
          {"windowId", "W1"},
          {"status", "ENABLED"},
          {"createTime", "2024-01-01"}},
         {{"uuid", "S2"}, {"title", "草稿"}, {"windowId", "W2"}, {"status", "DRAFT"}},
         {{"uuid", "S3"}, {"title", "旧版"}, {"windowId", "W9"}, {"status", "DISABLED"}},
         {{"uuid", "S4"}, {"title", "已发"}, {"windowId", "W1"}, {"status", "PUBLISHED"}},
         {{"uuid", "S5"}, {"title", "其他"}, {"windowId", "W1"}, {"status", "ARCHIVED"}},
     })},
    {"total", 5},
    {"size", 10},
    {"current", 1},
    {"pages", 1}};

// Window titles where the window is known (and titled), the raw id
// otherwise, also when the window lookup failed.
TEST(SopTest, ListNamesWindowsFromTheLookup) {
  struct Case {
    std::string name;
    StubReply windows;
    std::string w1;  // the 关联窗期 cell of the SOPs of window W1
  };
  // The cell text includes its padding to the eight columns of the heading. A Chinese character
  // takes two columns, so 基线 needs four spaces and W1 needs six.
  const std::vector<Case> cases = {
      {"known window", Envelope(kWindowList), "基线    "},
      {"failed window lookup", EnvelopeError(500, 500, "down"), "W1      "},
      {"window list of the wrong shape", Envelope(json{{"a", 1}}), "W1      "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    env.server.On("GET", kWindows, c.windows);
    env.server.On("POST", kSop + "/module/M1", Envelope(kSopPage));
    RunResult r = env.RunIn({"sop", "list", "M1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected stderr is the same in all three cases: a failed window lookup is neither
    // reported nor fatal, and shows only in the raw ids of the table.
    EXPECT_EQ(r.err,
              Note("正在获取随访窗期映射...") + kErase + Note("正在查询随访 SOP 列表...") + kErase);
    EXPECT_EQ(r.out,
              "随访 SOP 列表 (共 5 条, 第 1/1 页):\n\n"
              "+----------+---------+----------+----------+------------+\n"
              "| SOP UUID | 标题    | 关联窗期 | 状态     | 创建时间   |\n"
              "+----------+---------+----------+----------+------------+\n"
              "| S1       | 基线SOP | " +
                  c.w1 +
                  " | 启用中   | 2024-01-01 |\n"
                  "| S2       | 草稿    | W2       | 草稿     |            |\n"
                  "| S3       | 旧版    | W9       | 已停用   |            |\n"
                  "| S4       | 已发    | " +
                  c.w1 +
                  " | 已发布   |            |\n"
                  "| S5       | 其他    | " +
                  c.w1 +
                  " | ARCHIVED |            |\n"
                  "+----------+---------+----------+----------+------------+\n");
    auto reqs = env.server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The order of requests matters here: the window lookup comes first, then the list, whose
    // paging travels in the query although the method is POST.
    EXPECT_EQ(reqs[0].rawQuery, "activityCategory=VISIT");
    EXPECT_EQ(reqs[1].rawQuery, "current=1&size=10");
    EXPECT_EQ(reqs[1].body, "");
  }
}

// Splits at newlines and keeps empty lines. Text after the last newline is dropped, so "a\nb"
// gives only a; the command's output ends in a newline, so nothing is lost here.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

TEST(SopTest, ListStatusColours) {
  LoggedIn env;
  env.server.On("GET", kWindows, Envelope(kWindowList));
  env.server.On("POST", kSop + "/module/M1", Envelope(kSopPage));
  testing::RunOptions colour;
  colour.color = true;
  RunResult r = env.RunIn({"sop", "list", "M1"}, {.options = colour});
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = Lines(r.out);
  // Heading, blank line, border, column names, border, five rows and the closing border make 11
  // lines, which puts the SOP rows at indexes 5 to 9.
  ASSERT_EQ(lines.size(), 11u) << r.out;
  EXPECT_EQ(lines[0], "\x1b[36m随访 SOP 列表 (共 5 条, 第 1/1 页):\x1b[0m");
  // The reset code comes before the padding and the escape codes do not count towards the width.
  // 启用中 takes six columns and gets two spaces, just as it does without colour.
  EXPECT_EQ(lines[5], "| S1       | 基线SOP | 基线     | \x1b[32m启用中\x1b[0m   | 2024-01-01 |");
  EXPECT_EQ(lines[6], "| S2       | 草稿    | W2       | \x1b[33m草稿\x1b[0m     |            |");
  EXPECT_EQ(lines[7], "| S3       | 旧版    | W9       | \x1b[90m已停用\x1b[0m   |            |");
  EXPECT_EQ(lines[8], "| S4       | 已发    | 基线     | \x1b[36m已发布\x1b[0m   |            |");
  // A status with no translation gets no colour either.
  EXPECT_EQ(lines[9], "| S5       | 其他    | 基线     | ARCHIVED |            |");
}

TEST(SopTest, ListQueryAndJson) {
  struct Case {
    std::vector<std::string> extra;
    json data;
    std::string rawQuery, out;
  };
  // Missing records become null in JSON, not an empty list, and missing numbers become 0. A page
  // of 0 is sent as given and not raised to 1. Without options the request asks for page 1 with
  // ten entries.
  const std::vector<Case> cases = {
      {{"--status", "DRAFT", "--page", "2", "--size", "5"},
       json{{"records", json::array()}, {"total", 0}},
       "current=2&size=5&status=DRAFT",
       "当前专病库暂无随访 SOP\n"},
      {{"--json"},
       json{{"total", 3}, {"pages", 1}},
       "current=1&size=10",
       "{\n  \"records\": null,\n  \"total\": 3,\n  \"size\": 0,\n  \"current\": 0,\n"
       "  \"pages\": 1\n}\n"},
      {{"--json", "--page", "0"},
       json{{"records", json::array({{{"uuid", "S1"}, {"windowTitle", "基线"}, {"x", 1}}})}},
       "current=0&size=10",
       "{\n  \"records\": [\n    {\n      \"uuid\": \"S1\",\n      \"moduleId\": \"\",\n"
       "      \"windowId\": \"\",\n      \"windowTitle\": \"基线\",\n      \"title\": \"\",\n"
       "      \"contentUrl\": \"\",\n      \"status\": \"\",\n      \"creatorId\": \"\",\n"
       "      \"createTime\": \"\"\n    }\n  ],\n  \"total\": 0,\n  \"size\": 0,\n"
       "  \"current\": 0,\n  \"pages\": 0\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rawQuery);
    LoggedIn env;
    // The window list is stubbed for the --json cases too: the lookup is made whatever the output
    // form, so two requests are expected in each case.
    env.server.On("GET", kWindows, Envelope(json::array()));
    env.server.On("POST", kSop + "/module/M1", Envelope(c.data));
    std::vector<std::string> args = {"sop", "list", "M1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = env.RunIn(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    auto reqs = env.server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].rawQuery, c.rawQuery);
  }
}

TEST(SopTest, ListFailureAndWrongTypes) {
  LoggedIn env;
  env.server.On("GET", kWindows, Envelope(kWindowList));
  // A total sent as the text "5" fails the whole command. Nothing reaches stdout, even though the
  // window lookup before it succeeded.
  env.server.On("POST", kSop + "/module/M1", Envelope(json{{"total", "5"}}));
  RunResult r = env.RunIn({"sop", "list", "M1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Note("正在获取随访窗期映射...") + kErase + Note("正在查询随访 SOP 列表...") +
                       kErase + "查询失败: 解析返回数据失败: 字段 total 应为整数\n");
}

// The body that save sends when neither -c nor -f is given. The comparison is exact, blank lines
// included, so a change to the command's template has to be repeated here.
const std::string kTemplate = "## 流程步骤\n\n## 重点指标\n\n## 阈值\n\n## 风险\n\n## 响应\n";

TEST(SopTest, SaveTitleStatusAndBodyRules) {
  struct Case {
    std::string name;
    std::vector<std::string> args;     // after "sop save M1"; {md} is a Markdown file
    // Doubles as the expected request count: a value means a lookup and then the save, nullopt
    // means the save alone.
    std::optional<StubReply> windows;  // the window lookup, when one is made
    std::map<std::string, std::string> form;
  };
  // Without --title the title is the window's title followed by 随访SOP, so 基线 gives 基线随访SOP. An
  // unknown window, an untitled one and a failed lookup all fall back to 随访SOP alone. A given
  // title makes the lookup needless, so it is skipped.
  const std::vector<Case> cases = {
      {"defaults: the window's title, ENABLED and the template",
       {"-w", "W1"},
       Envelope(kWindowList),
       {{"contentMd", kTemplate},
        {"status", "ENABLED"},
        {"title", "基线随访SOP"},
        {"windowId", "W1"}}},
      {"no such window",
       {"-w", "W9"},
       Envelope(kWindowList),
       {{"contentMd", kTemplate}, {"status", "ENABLED"}, {"title", "随访SOP"}, {"windowId", "W9"}}},
      {"window without a title",
       {"-w", "W2"},
       Envelope(kWindowList),
       {{"contentMd", kTemplate}, {"status", "ENABLED"}, {"title", "随访SOP"}, {"windowId", "W2"}}},
      {"failed window lookup",
       {"-w", "W1"},
       EnvelopeError(500, 500, "down"),
       {{"contentMd", kTemplate}, {"status", "ENABLED"}, {"title", "随访SOP"}, {"windowId", "W1"}}},
      {"the file wins over --content; title and status as given",
       {"-w", "W1", "--title", "我的 SOP", "-s", "DRAFT", "-c", "inline", "-f", "{md}"},
       std::nullopt,
       {{"contentMd", "# 来自文件\n步骤 & 阈值\n"},
        {"status", "DRAFT"},
        {"title", "我的 SOP"},
        {"windowId", "W1"}}},
      {"inline content; an empty status is ENABLED",
       {"-w", "W1", "--title", "T", "-c", "正文", "--status", ""},
       std::nullopt,
       {{"contentMd", "正文"}, {"status", "ENABLED"}, {"title", "T"}, {"windowId", "W1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    if (c.windows) env.server.On("GET", kWindows, *c.windows);
    // The reply's data is the bare id of the saved SOP, which the command prints back.
    env.server.On("POST", kSop + "/save/M1", Envelope("S-NEW"));
    std::vector<std::string> args = {"sop", "save", "M1"};
    for (const auto& w : c.args) {
      // The file can only be written here, because its path lies in the home directory of this
      // case's own environment. Its text holds an ampersand, newlines and Chinese, which the form
      // encoding must carry unharmed.
      args.push_back(w == "{md}" ? env.home.WriteFile("sop.md", "# 来自文件\n步骤 & 阈值\n") : w);
    }
    RunResult r = env.RunIn(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string title = c.form.at("title");
    // Just the saving note is expected, so neither the lookup nor its failure leaves a trace on
    // stderr. The note already holds the final title, which means the title is settled before the
    // note is written.
    EXPECT_EQ(r.err, Note("正在保存随访 SOP [" + title + "]...") + kErase);
    EXPECT_EQ(r.out,
              "✓ 随访 SOP 保存成功!\n  SOP UUID: S-NEW\n  关联窗期: " + c.form.at("windowId") +
                  "\n  标题:     " + title + "\n  状态:     " + c.form.at("status") + "\n");
    auto reqs = env.server.Requests();
    ASSERT_EQ(reqs.size(), c.windows ? 2u : 1u);
    const auto& save = reqs.back();
    EXPECT_EQ(save.Header("Content-Type"), "application/x-www-form-urlencoded");
    // Comparing decoded pairs leaves the order of the fields and the choice between + and %20
    // open, yet an extra or missing field still fails.
    EXPECT_EQ(DecodeForm(save.body), c.form);
  }
}

TEST(SopTest, SaveRefusedBeforeAnyRequest) {
  // Content and a title do not make up for a missing window. In the last case the window is given,
  // and the unreadable file alone stops the command. The expected text ends at the colon, before
  // the reason for the failure.
  testing::ExpectRefusals({
      {{"sop", "save", "M1"}, "错误: 必须使用 -w/--window 指定随访窗期 UUID\n"},
      {{"sop", "save", "M1", "-c", "x", "--title", "T"},
       "错误: 必须使用 -w/--window 指定随访窗期 UUID\n"},
      {{"sop", "save", "M1", "-w", "W1", "-f", "/nonexistent/sop.md"},
       "错误: 读取本地文件失败: ",
       true},
  });
}

// It has no creatorId, so the JSON output below must show that member as empty text.
const json kDetail = {{"uuid", "U1"},
                      {"moduleId", "M1"},
                      {"windowId", "W1"},
                      {"title", "基线SOP"},
                      {"status", "ENABLED"},
                      {"createTime", "2024-01-01"},
                      {"contentUrl", "/storage/sop/U1.md"}};

const std::string kRule = "==================================================\n";

// Builds the stdout expected of get without --json or -o. The body is appended untouched, so
// callers pass its closing newlines themselves: "# 步骤\n" is shown with one more newline after it,
// hence the two in the first case.
std::string Shown(const std::string& body) {
  return kRule +
         "  标题:     基线SOP\n  SOP UUID: U1\n  窗期ID:   W1\n  状态:     ENABLED\n"
         "  创建时间: 2024-01-01\n" +
         kRule + "\n" + body;
}

// The second note takes the first off the line before it is written.
const std::string kGetNotes =
    "正在获取随访 SOP 详情...\r" + kErase + "正在读取 SOP 正文内容...\r" + kErase;

TEST(SopTest, GetShowsDetailAndBody) {
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    json location;                  // the content reply's data
    std::optional<StubReply> body;  // the body fetch, when one is made
    int status;
    std::string out;
    std::string errTail;
  };
  // An empty or null location means the SOP has no body: a placeholder is shown and no fetch is
  // made. A 404 shows the same placeholder but adds a warning, and the status stays 0 because the
  // details were still delivered. With --json the output path is ignored.
  const std::vector<Case> cases = {
      {"the body",
       {},
       "/storage/sop/U1.md",
       StubReply{200, "# 步骤\n", "text/markdown"},
       0,
       Shown("# 步骤\n\n"),
       ""},
      {"an empty location: no third request",
       {},
       "",
       std::nullopt,
       0,
       Shown("(暂无正文内容)\n"),
       ""},
      {"a null location", {}, nullptr, std::nullopt, 0, Shown("(暂无正文内容)\n"), ""},
      {"an error page is no body",
       {},
       "/storage/sop/U1.md",
       StubReply{404, "<html>not found</html>", "text/html"},
       0,
       Shown("(暂无正文内容)\n"),
       "警告: 获取正文失败: 正文地址返回 HTTP 404\n"},
      {"--json wins over --output",
       {"--json", "-o", "{out}"},
       "/storage/sop/U1.md",
       StubReply{200, "# 步骤\n", "text/markdown"},
       0,
       "{\n  \"content\": \"# 步骤\\n\",\n  \"metadata\": {\n    \"uuid\": \"U1\",\n"
       "    \"moduleId\": \"M1\",\n    \"windowId\": \"W1\",\n    \"title\": \"基线SOP\",\n"
       "    \"contentUrl\": \"/storage/sop/U1.md\",\n    \"status\": \"ENABLED\",\n"
       "    \"creatorId\": \"\",\n    \"createTime\": \"2024-01-01\"\n  }\n}\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    env.server.On("GET", kSop + "/detail/M1", Envelope(kDetail));
    env.server.On("GET", kSop + "/content/M1", Envelope(c.location));
    // The body route exists just where a fetch is expected, and the request count below confirms
    // whether one was made.
    if (c.body) env.server.On("GET", "/storage/sop/U1.md", *c.body);
    std::vector<std::string> args = {"sop", "get", "M1", "U1"};
    for (const auto& w : c.extra) args.push_back(w == "{out}" ? env.home.Dir() + "/out.md" : w);
    RunResult r = env.RunIn(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // Both notes appear even when there is no body to fetch, since the second is written before
    // the location is known.
    EXPECT_EQ(r.err, kGetNotes + c.errTail);
    // Checked in all cases, though it matters for the --json one, where -o named this file and it
    // must not be created.
    EXPECT_FALSE(env.home.Exists("out.md"));
    auto reqs = env.server.Requests();
    ASSERT_EQ(reqs.size(), c.body ? 3u : 2u);
    EXPECT_EQ(reqs[0].rawQuery, "uuid=U1");
    EXPECT_EQ(reqs[1].rawQuery, "uuid=U1");
    if (c.body) {
      // A location without a host is resolved against the platform, so the fetch carries the
      // session token.
      EXPECT_EQ(reqs[2].Header("kb_token"), "tok-1");
    }
  }
}

TEST(SopTest, GetOutputWritesTheBody) {
  LoggedIn env;
  env.server.On("GET", kSop + "/detail/M1", Envelope(kDetail));
  // Here the location is an absolute address on the platform's own server, which must work like
  // the bare path in the other tests.
  env.server.On("GET", kSop + "/content/M1", Envelope(env.Url("/storage/sop/U1.md")));
  env.server.On("GET", "/storage/sop/U1.md", StubReply{200, "# 步骤\n", "text/markdown"});
  // The file exists beforehand, so the test also shows that a successful fetch overwrites it. The
  // written text is the body exactly, without the extra newline that the screen output adds.
  const std::string path = env.home.WriteFile("out.md", "old");
  RunResult r = env.RunIn({"sop", "get", "M1", "U1", "-o", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ 正文 Markdown 已保存至: " + path + "\n");
  EXPECT_EQ(env.home.ReadFile("out.md"), "# 步骤\n");
}

// The body address comes from the server: the session's credentials go
// with it to the platform's own origin only.
TEST(SopTest, BodyOnAnotherOriginGetsNoCredentials) {
  LoggedIn env;
  // A second server stands for storage elsewhere. It has its own address, so the location returned
  // below lies on a different origin from the platform.
  StubServer storage;
  env.server.On("GET", kSop + "/detail/M1", Envelope(kDetail));
  env.server.On("GET", kSop + "/content/M1", Envelope(storage.Url() + "/sop/U1.md"));
  storage.On("GET", "/sop/U1.md", StubReply{200, "# 步骤\n", "text/markdown"});
  const std::string path = env.home.Dir() + "/out.md";
  RunResult r = env.RunIn({"sop", "get", "M1", "U1", "-o", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(env.home.ReadFile("out.md"), "# 步骤\n");
  ASSERT_EQ(storage.Requests().size(), 1u);
  // These are checked on the storage server's request. The last line of the test is the
  // counterpart: the platform did receive the token, so its absence here is not due to a session
  // without one.
  for (const char* h : {"Authorization", "kb_token", "Cookie"}) {
    EXPECT_FALSE(storage.Requests()[0].HasHeader(h)) << h;
  }
  EXPECT_EQ(env.server.Requests()[0].Header("kb_token"), "tok-1");
}

// A body that could not be fetched never replaces the file, and the run
// does not report success.
TEST(SopTest, GetOutputKeepsTheFileWhenTheBodyFetchFails) {
  // One reply has an error page as its body and the other is empty, so neither error text nor an
  // empty text may end up in the file.
  for (const StubReply& reply :
       {StubReply{500, "<html>oops</html>", "text/html"}, StubReply{404, "", "text/plain"}}) {
    LoggedIn env;
    env.server.On("GET", kSop + "/detail/M1", Envelope(kDetail));
    env.server.On("GET", kSop + "/content/M1", Envelope("/storage/sop/U1.md"));
    env.server.On("GET", "/storage/sop/U1.md", reply);
    const std::string path = env.home.WriteFile("out.md", "old");
    RunResult r = env.RunIn({"sop", "get", "M1", "U1", "-o", path});
    // Without -o the same failed fetch is a warning with status 0. Here the file was the whole
    // purpose of the run, so the status is 1 and stdout stays empty.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kGetNotes + "警告: 获取正文失败: 正文地址返回 HTTP " +
                         std::to_string(reply.status) + "\n");
    EXPECT_EQ(env.home.ReadFile("out.md"), "old");
  }
}

TEST(SopTest, GetDetailFailure) {
  LoggedIn env;
  env.server.On("GET", kSop + "/detail/M1", EnvelopeError(200, 404, "SOP 不存在"));
  RunResult r = env.RunIn({"sop", "get", "M1", "U1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "正在获取随访 SOP 详情...\r" + kErase + "获取详情失败: SOP 不存在\n");
  // A failed detail request ends the command at once: the content is not asked for, and the second
  // progress note is missing from stderr.
  EXPECT_EQ(env.server.Requests().size(), 1u);
}

TEST(SopTest, StateChanges) {
  struct Case {
    std::string command, action, progress, out, failPrefix;
  };
  // The id contains a space to show both of its forms: the message prints "U 1" as typed, while
  // the form body below carries it as U+1. Unpublish reports in yellow, the other two in green.
  const std::vector<Case> cases = {
      {"publish", "publish", "正在发布随访 SOP...",
       "\x1b[32m✓ 随访 SOP [U 1] 已审核发布成功\x1b[0m\n", "发布失败:"},
      {"unpublish", "unpublish", "正在停用随访 SOP...", "\x1b[33m✓ 随访 SOP [U 1] 已停用\x1b[0m\n",
       "停用失败:"},
      {"delete", "delete", "正在删除随访 SOP...", "\x1b[32m✓ 随访 SOP [U 1] 已成功删除\x1b[0m\n",
       "删除失败:"},
  };
  testing::RunOptions colour;
  colour.color = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    LoggedIn env;
    env.server.On("POST", kSop + "/" + c.action + "/M1", Envelope(nullptr));
    RunResult r = env.RunIn({"sop", c.command, "M1", "U 1"}, {.options = colour});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // Colour is switched on for this run, yet the progress note on stderr carries no colour codes.
    EXPECT_EQ(r.err, c.progress + "\r" + kErase);
    auto reqs = env.server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, "id=U+1");
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");

    // The route is registered again on the same server, and the second run depends on this later
    // reply replacing the first. It also runs without colour, and each command must put its own
    // prefix before the server's message.
    env.server.On("POST", kSop + "/" + c.action + "/M1", EnvelopeError(200, 500, "拒绝"));
    r = env.RunIn({"sop", c.command, "M1", "U1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.progress + "\r" + kErase + c.failPrefix + " 拒绝\n");
  }
}

}  // namespace
}  // namespace kelbar::cmd

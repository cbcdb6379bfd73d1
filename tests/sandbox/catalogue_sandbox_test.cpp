// The catalogue of the sandbox through kelbar: modules, saved forms read
// back, BigQuery over the sandbox's patients, and enrolling in a queue.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sandbox/running_sandbox.h"
#include "support/run_kelbar.h"

namespace kelbar::testing::catalogue_sandbox {
namespace {

// Puts the sandbox address in front of the command words. Only Login uses it: the later commands
// in these tests carry no --host, so they depend on the login made earlier in the same TempHome.
std::vector<std::string> At(const RunningSandbox& sb, std::vector<std::string> args) {
  args.insert(args.begin(), {"--host", sb.Url()});
  return args;
}

// The standard error expected from a progress note: the text, a carriage return, then kErase, with
// no newline. An error message therefore follows it directly, which is why the failure checks
// below append their text to Note(...).
std::string Note(const std::string& text) { return text + "\r" + kErase; }

// ASSERT_EQ returns only from this helper, so after a failed login the calling test still runs on
// and its own checks fail too.
void Login(const TempHome& home, const RunningSandbox& sb) {
  RunResult r = home.Run(At(sb, {"user", "login", "--key", "kb-sandbox-demo-key"}));
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST(CatalogueSandboxTest, ModuleQueryListsTheSandboxModules) {
  RunningSandbox sb;
  TempHome home;
  Login(home, sb);
  RunResult r = home.Run({"module", "query", "专病库"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole table is compared, so row order and padding are fixed. Chinese characters count as
  // two columns: the longest title has 9 characters, 18 columns, and the 5 characters of 肺癌专病库 get
  // 8 spaces of padding to match.
  EXPECT_EQ(r.out, R"(找到 4 个匹配的专病库:

+-----------+--------------------+------------+-----------+
| moduleId  | 专病库名称         | 类型       | 代码      |
+-----------+--------------------+------------+-----------+
| lung-ca   | 肺癌专病库         | 外科手术式 | LUNG_CA   |
| breast-ca | 乳腺癌专病库       | 外科手术式 | BREAST_CA |
| t2dm      | 2型糖尿病专病库    | 综合治疗型 | T2DM      |
| stroke    | 缺血性脑卒中专病库 | 混合型     | STROKE    |
+-----------+--------------------+------------+-----------+
)");
  EXPECT_EQ(r.err, Note("正在查询专病库..."));
  RunResult list = home.Run({"module", "list", "T2DM", "--json"});
  // Compared as text and not as parsed JSON, which also fixes the key order and the two-space
  // indent.
  EXPECT_EQ(list.out,
            "[\n  {\n    \"id\": \"t2dm\",\n    \"moduleTitle\": \"2型糖尿病专病库\",\n"
            "    \"moduleType\": 1,\n    \"moduleCode\": \"T2DM\"\n  }\n]\n");
}

TEST(CatalogueSandboxTest, SavedFormIsReadBack) {
  RunningSandbox sb;
  TempHome home;
  Login(home, sb);
  RunResult before = home.Run({"eform", "get", "lung-ca", "PI100001", "FOLLOWUP"});
  EXPECT_EQ(before.out, "该患者此阶段下没有已保存的表单数据\n");
  // The stage "x" in the file is wrong on purpose: the form read back below must carry FOLLOWUP,
  // the stage named on the command line.
  std::string form = home.WriteFile(
      "form.json", R"({"formId":"F_followup","opsTage":"x","data":{"随访方式":"电话","体重":62}})");
  RunResult save = home.Run({"eform", "save", "lung-ca", "PI100001", "FOLLOWUP", "-f", form});
  EXPECT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(save.out, "✓ 表单数据保存成功\n");

  RunResult after = home.Run({"eform", "get", "lung-ca", "PI100001", "FOLLOWUP", "--json"});
  EXPECT_EQ(after.status, 0) << after.err;
  auto list = nlohmann::json::parse(after.out);
  ASSERT_EQ(list.size(), 1u) << after.out;
  EXPECT_EQ(list[0]["formId"], "F_followup");
  EXPECT_EQ(list[0]["opsTage"], "FOLLOWUP");
  // The extra parentheses are needed because the preprocessor would split the macro's arguments at
  // the commas inside the braces.
  EXPECT_EQ(list[0]["data"], (nlohmann::json{{"随访方式", "电话"}, {"体重", 62}}));

  // A form of another stage is refused by the platform.
  RunResult wrong = home.Run({"eform", "save", "lung-ca", "PI100001", "ADMISSION", "-f", form});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err,
            Note("正在保存表单数据...") + "保存失败: 表单 F_followup 不属于阶段 ADMISSION\n");
}

TEST(CatalogueSandboxTest, BigQueryFiltersAndPagesPatients) {
  RunningSandbox sb;
  TempHome home;
  Login(home, sb);
  RunResult r = home.Run({"bq", "query", "lung-ca", "-e", "年龄>=40", "-s", "3", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto result = nlohmann::json::parse(r.out);
  const auto& records = result["data"]["records"];
  // An empty page would let the age loop below pass without checking a single record.
  ASSERT_FALSE(records.empty()) << r.out;
  EXPECT_LE(records.size(), 3u);
  for (const auto& rec : records) EXPECT_GE(rec["年龄"].get<int>(), 40);
  // This is the page size asked for with -s, not the number of records returned, which may be
  // lower.
  EXPECT_EQ(result["data"]["size"], 3);

  RunResult bad = home.Run({"bq", "query", "lung-ca", "-e", "身高>1"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, Note("正在执行查询...") + "查询失败: 未知的查询字段: 身高\n");
}

TEST(CatalogueSandboxTest, AddedPatientShowsUpInTheQueue) {
  RunningSandbox sb;
  TempHome home;
  Login(home, sb);
  RunResult add =
      home.Run({"queue", "add", "11", "-m", "lung-ca", "-i", "PI100009", "-t", "对照组"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "✓ 患者成功加入科研队列\n");

  RunResult listed = home.Run({"queue", "patients", "11", "--json"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  auto page = nlohmann::json::parse(listed.out);
  bool found = false;
  for (const auto& p : page["records"]) {
    if (p["patientIndex"] == "PI100009") {
      found = true;
      // The tag comes from -t, while the status 入组 was not given on the command line and is set by
      // enrolling.
      EXPECT_EQ(p["tagName"], "对照组");
      EXPECT_EQ(p["status"], "入组");
    }
  }
  EXPECT_TRUE(found) << listed.out;

  // The same patient without a tag is still refused, so leaving out -t does not get round the
  // duplicate check.
  RunResult again = home.Run({"queue", "add", "11", "-m", "lung-ca", "-i", "PI100009"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, Note("正在添加患者入组...") + "入组失败: 患者已在队列中: PI100009\n");
}

}  // namespace
}  // namespace kelbar::testing::catalogue_sandbox

// The hidden __man command that the build runs: which pages it writes from
// the real command tree, what the root page adds to the tree, and its
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/in_process.h"

namespace kelbar::testing {
namespace {

// Directory iteration comes in no fixed order, so the names are sorted before they are returned,
// which lets a test compare them with a fixed list. It looks at one level of the directory and
// throws if the directory is missing.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // The sort goes by bytes, and '-' (0x2D) comes before '.' (0x2E), so "kelbar-user.1" precedes
  // "kelbar.1" and the root page ends the list.
  std::sort(names.begin(), names.end());
  return names;
}

// One run writes the whole set of pages into a directory that the test has not made, and the
// checks then read the pages back from disk.
TEST(ManCmdTest, WritesOnePagePerGroupTheRootPageAndTheHelpTextPage) {
  TempHome home;
  std::string help = home.WriteFile("sandbox-help.txt",
                                    "用法: kelbar-sandbox [选项]\n\n本地演示平台.\n\n选项:\n"
                                    "  -q, --quiet   不输出访问日志\n");
  std::string dir = home.Dir() + "/man";
  // The arguments after __man are the output directory and then pairs of a page name and the file
  // holding that program's help text.
  RunResult r = RunInProcess(home, {"__man", dir, "kelbar-sandbox", help});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The comparison is for the exact set in FilesIn's order, so a new command group or topic needs
  // its name here, in its sorted place. The name kelbar-import appears twice on purpose: section 1
  // holds the command group and section 7 the help topic.
  const std::vector<std::string> want = {
      "kelbar-annotate.1",   "kelbar-api.1",        "kelbar-bigquery.1",  "kelbar-cda.1",
      "kelbar-completion.1", "kelbar-config.1",     "kelbar-download.1",  "kelbar-eform.1",
      "kelbar-environment.7", "kelbar-event.1",     "kelbar-examine.1",   "kelbar-exit-codes.7",
      "kelbar-experiment.1", "kelbar-follow.1",     "kelbar-gtdb.1",      "kelbar-imaging.1",
      "kelbar-import.1",     "kelbar-import.7",     "kelbar-infer.1",     "kelbar-media.1",
      "kelbar-module.1",     "kelbar-output.7",     "kelbar-patient.1",   "kelbar-queue.1",
      "kelbar-sandbox.1",    "kelbar-scale.1",      "kelbar-sop.1",       "kelbar-task.1",
      "kelbar-user.1",       "kelbar.1"};
  EXPECT_EQ(FilesIn(dir), want);

  std::string root = home.ReadFile(dir + "/kelbar.1");
  // Parts are searched for one by one, so their order on the page is not checked. Within a part
  // the order does count: ".SH ENVIRONMENT" followed by KEL_CONFIG_DIR makes that variable the
  // first entry of its section. Hyphens in option and page names are expected in their roff form,
  // "\-".
  for (const char* part : {
           ".SH NAME\nkelbar \\- Kelbaro专病数据库系统 CLI 工具\n",
           ".TP\n\\fB\\-H\\fR, \\fB\\-\\-host\\fR \\fIstring\\fR\nAPI 服务器地址\n",
           ".TP\n\\fBexamine\\fR\n检查检验相关命令（只读与对比导出）\n.br\nSee "
           "kelbar\\-examine(1).\n",
           ".SH ENVIRONMENT\n.TP\n\\fBKEL_CONFIG_DIR\\fR\n",
           ".TP\n\\fBKEL_API_KEY\\fR\n",
           ".TP\n\\fBHOME\\fR\n",
           ".TP\n\\fBNO_COLOR\\fR\n",
           ".TP\n\\fBTERM\\fR\n",
           ".SH FILES\n.TP\n\\fB~/.kelbar/config.json\\fR\n",
           ".TP\n\\fB~/.kelbar/ledger/\\fR\n",
           ".TP\n\\fBXDG_CACHE_HOME\\fR\n",
           ".TP\n\\fB~/.cache/kelbar/PROFILE/\\fR\n",
           ".TP\n\\fB\\-\\-bom\\fR\n",
           ".TP\n\\fB\\-\\-tsv\\fR\n",
           "删除该目录即可清空 (rm \\-rf ~/.cache/kelbar)。",
           ".TP\n\\fB\\-\\-csv\\fR\n",
           ".SH EXIT STATUS\n.TP\n\\fB0\\fR\n",
           ".TP\n\\fB1\\fR\n",
           ".TP\n\\fB130\\fR\n",
           ".TP\n\\fB143\\fR\n",
           ".TP\n\\fBKELBAR_DEBUG\\fR\n",
           ".TP\n\\fBTMPDIR\\fR\n",
           ".SH HELP TOPICS\n.TP\n\\fBkelbar help environment\\fR\n",
           ".TP\n\\fBapi\\fR\n",
           "See kelbar\\-api(1).\n",
           ".BR kelbar\\-output (7),\n.BR kelbar\\-import (7),\n.BR kelbar\\-sandbox (1)\n",
       }) {
    EXPECT_NE(root.find(part), std::string::npos) << part;
  }
  // Hidden commands have no page and no entry.
  EXPECT_EQ(root.find("__"), std::string::npos);

  std::string examine = home.ReadFile(dir + "/kelbar-examine.1");
  EXPECT_NE(examine.find(".SS\nkelbar examine list\n\\fBkelbar examine list\\fR <moduleId> "
                         "<patientIndex> [flags]\n"),
            std::string::npos);
  // The root page's own sections are not repeated on group pages.
  EXPECT_EQ(examine.find("ENVIRONMENT"), std::string::npos);

  // The command of the root has a page with its examples; each topic one in
  // section 7.
  std::string api = home.ReadFile(dir + "/kelbar-api.1");
  EXPECT_NE(api.find(".TH KELBAR\\-API 1 "), std::string::npos) << api;
  EXPECT_NE(api.find(".SH EXAMPLES\n.nf\n  # "), std::string::npos) << api;
  EXPECT_NE(api.find("\\-\\-paginate"), std::string::npos) << api;
  std::string import = home.ReadFile(dir + "/kelbar-import.7");
  EXPECT_NE(import.find(".TH KELBAR\\-IMPORT 7 "), std::string::npos) << import;
  EXPECT_NE(import.find("_patient.json"), std::string::npos) << import;
  // The examples of every command are on its group's page.
  EXPECT_NE(examine.find("示例:\n.nf\n  # "), std::string::npos) << examine;

  // The title line carries the build date; everything else is fixed.
  std::string sandbox = home.ReadFile(dir + "/kelbar-sandbox.1");
  // The two anchors enclose the date. The text before the first and the text from the second
  // onward are compared in full, so the date is the one part of this page that may vary.
  size_t title = sandbox.find(".TH KELBAR\\-SANDBOX 1 \"");
  size_t body = sandbox.find("\" \"kelbar 1.1.0\" \"User Commands\"\n");
  ASSERT_NE(title, std::string::npos) << sandbox;
  ASSERT_NE(body, std::string::npos) << sandbox;
  EXPECT_EQ(sandbox.substr(0, title), "'\\\" -*- coding: UTF-8 -*-\n");
  // The help text written above can be followed here: its usage line becomes SYNOPSIS, its
  // paragraph serves both NAME and DESCRIPTION, and the -q line becomes a tagged paragraph under
  // OPTIONS.
  EXPECT_EQ(sandbox.substr(body), R"(" "kelbar 1.1.0" "User Commands"
.nh
.ad l
.SH NAME
kelbar\-sandbox \- 本地演示平台.
.SH SYNOPSIS
\fBkelbar\-sandbox\fR [选项]
.SH DESCRIPTION
本地演示平台.
.SH OPTIONS
.TP
\fB\-q\fR, \fB\-\-quiet\fR
不输出访问日志
.SH SEE ALSO
.BR kelbar (1)
)");
}

TEST(ManCmdTest, RefusesAHalfPairAndAMissingHelpFile) {
  TempHome home;
  std::string dir = home.Dir() + "/man";
  // The directory and a name without its help file make the 2 arguments that the message counts.
  RunResult half = RunInProcess(home, {"__man", dir, "kelbar-sandbox"});
  EXPECT_EQ(half.status, 1);
  EXPECT_NE(half.err.find("accepts a directory and pairs of name and help file, received 2 arg(s)"),
            std::string::npos)
      << half.err;
  // The count is checked before the output directory is made, so a refused call leaves nothing
  // behind.
  EXPECT_FALSE(home.Exists(dir));

  // The pair is complete this time, but its help file lies in a directory that does not exist, so
  // the run gets past the count and fails on reading.
  RunResult missing = RunInProcess(home, {"__man", dir, "kelbar-sandbox", dir + "/none.txt"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("错误: ", 0), 0u) << missing.err;
  EXPECT_FALSE(home.Exists(dir + "/kelbar-sandbox.1"));
}

}  // namespace
}  // namespace kelbar::testing

// Manual pages from a command tree: the roff escaping of outside text, the
// root and group pages of a small tree, and a page from a plain help text.
#include "cli/man.h"

#include <gtest/gtest.h>

namespace kelbar::cli {
namespace {

// Checks that a command tree or a plain help text turns into the exact roff source of a manual
// page. The fixed values here fill the `.TH` line, so whole pages can be compared as text. One
// small tree feeds the root page and the group pages, while the last test starts from a help text
// alone. Escaping is first tested by itself, then again inside the pages.
ManInfo Info() {
  ManInfo info;
  info.date = "2026-12-15";
  info.source = "kelbar 1.1.0";
  info.manual = "User Commands";
  return info;
}

TEST(ManTest, RoffTextNeutralisesWhatRoffWouldRead) {
  struct Case {
    std::string in, want;
  };
  // A dot or quote is a roff request only at the start of a line, so `\&` goes there and mid.dot
  // stays as it is. Colour sequences vanish whole and a tab becomes a space. The C1 control U+009B
  // is dropped by itself, which leaves 31mX, while the no-break space, also led by byte C2, is
  // kept.
  const Case cases[] = {
      {"plain words", "plain words"},
      {"--json -m", "\\-\\-json \\-m"},
      {"C:\\dir\\f", "C:\\edir\\ef"},
      {".TH request", "\\&.TH request"},
      {"'quote", "\\&'quote"},
      {"mid.dot 'q'", "mid.dot 'q'"},
      {"one\n.two\n'three", "one\n\\&.two\n\\&'three"},
      {"\x1b[36m中文\x1b[0m", "中文"},
      {"\x1b"
       "7kept",
       "kept"},
      {"tab\there", "tab here"},
      {"bell\x07 nul", "bell nul"},
      {std::string("a\0b", 3), "ab"},
      {"del\x7f", "del"},
      {"\xc2\x9b"
       "31mX",
       "31mX"},
      {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},
  };
  for (const Case& c : cases) EXPECT_EQ(RoffText(c.in), c.want) << c.in;
}

// root: -H/--host and -t/--token; "exam" (alias "examine") with "list";
// "user" with "login"; a leaf "ping"; a hidden "__secret".
struct ManTree {
  // The colour codes in the short text must be gone from both NAME and DESCRIPTION of the root
  // page.
  std::unique_ptr<Command> root = std::make_unique<Command>("kelbar", "\x1b[36mKelbaro CLI\x1b[0m");
  std::string host, token, type;
  bool json = false;
  // The page's "Default: 20" comes from the flag's registration below, not from this 0.
  int limit = 0;
  ManTree() {
    // Commands with a run action get a synopsis line on the root page, as ping does; exam and user
    // have none and show only their text and page reference.
    Action noop = [](Command&, const std::vector<std::string>&) {};
    root->version = "1.1.0";
    root->PersistentFlags().String(&host, "host", "H", "", "API 服务器地址");
    root->PersistentFlags().String(&token, "token", "t", "", "认证 Token");
    Command& exam = root->Add("exam", "检查检验");
    exam.aliases = {"examine"};
    Command& list = exam.Add("list <moduleId> <patientIndex>", "检查列表");
    // One text for three rules: the indented line must end up between `.nf` and `.fi`, the leading
    // dot behind `\&`, and the backslash as `\e`.
    list.longDesc = "First line.\n\n  kelbar exam list M P\n.dot line \\ path";
    list.run = noop;
    list.Flags().Bool(&json, "json", "", false, "以JSON格式输出");
    list.Flags().Int(&limit, "limit", "l", 20, "每页条数");
    // A string default is printed in quotes, "CT", and a number bare. The false of json and the
    // empty defaults of host and token give no Default line.
    list.Flags().String(&type, "type", "", "CT", "检查类型");
    // The short text starts with a hyphen on purpose: the user page must show it as `\-login`.
    root->Add("user", "用户").Add("login", "-login").run = noop;
    root->Add("ping", "ping short").run = noop;
    Command& secret = root->Add("__secret", "hidden");
    // Hiding the parent is enough: neither it nor its runnable child may appear on the root page
    // or among the groups.
    secret.hidden = true;
    secret.Add("inner", "inner").run = noop;
  }
};

TEST(ManTest, RootPageListsOptionsGroupsAndTheProgramsSections) {
  ManTree t;
  ManInfo info = Info();
  // Entries become tagged paragraphs with a bold term; the plain text of the next section is split
  // at its blank line by `.PP`.
  info.extra.push_back({.title = "ENVIRONMENT", .entries = {{"HOME", "home dir"}}, .text = {}});
  info.extra.push_back({.title = "EXIT STATUS", .entries = {}, .text = "0 done.\n\n1 failed."});
  // Pages named here follow the tree's own group pages in SEE ALSO.
  info.seeAlso = {"kelbar-sandbox(1)"};
  EXPECT_EQ(RootManPage(*t.root, info), R"('\" -*- coding: UTF-8 -*-
.TH KELBAR 1 "2026-12-15" "kelbar 1.1.0" "User Commands"
.nh
.ad l
.SH NAME
kelbar \- Kelbaro CLI
.SH SYNOPSIS
\fBkelbar\fR [\fIglobal options\fR] \fIgroup\fR \fIcommand\fR [\fIarguments\fR] [\fIflags\fR]
.SH DESCRIPTION
Kelbaro CLI
.PP
Global options are accepted before or after the command words. Every command
shows its own help with \fB\-\-help\fR.
.SH GLOBAL OPTIONS
.TP
\fB\-H\fR, \fB\-\-host\fR \fIstring\fR
API 服务器地址
.TP
\fB\-t\fR, \fB\-\-token\fR \fIstring\fR
认证 Token
.TP
\fB\-h\fR, \fB\-\-help\fR
Show the help of the command.
.TP
\fB\-v\fR, \fB\-\-version\fR
Show the version and the build.
.SH COMMANDS
.TP
\fBexam\fR
检查检验
.br
See kelbar\-exam(1).
.TP
\fBping\fR
ping short
.br
\fBkelbar ping\fR [flags]
.br
See kelbar\-ping(1).
.TP
\fBuser\fR
用户
.br
See kelbar\-user(1).
.SH ENVIRONMENT
.TP
\fBHOME\fR
home dir
.SH EXIT STATUS
0 done.
.PP
1 failed.
.SH SEE ALSO
.BR kelbar\-exam (1),
.BR kelbar\-ping (1),
.BR kelbar\-user (1),
.BR kelbar\-sandbox (1)
)");
}

TEST(ManTest, GroupPageHasEveryCommandWithItsTextsAndFlags) {
  ManTree t;
  // The pointers lead into t, which must outlive them. The expected order is alphabetical: user
  // was added before ping but comes after it.
  std::vector<Command*> groups = ManGroups(*t.root);
  // A command of the root has a page of its own too.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0]->Name(), "exam");
  EXPECT_EQ(groups[1]->Name(), "ping");
  EXPECT_EQ(groups[2]->Name(), "user");
  EXPECT_EQ(GroupManPage(*groups[0], Info()), R"('\" -*- coding: UTF-8 -*-
.TH KELBAR\-EXAM 1 "2026-12-15" "kelbar 1.1.0" "User Commands"
.nh
.ad l
.SH NAME
kelbar\-exam \- 检查检验
.SH SYNOPSIS
\fBkelbar exam\fR \fIcommand\fR [\fIarguments\fR] [\fIflags\fR]
.SH DESCRIPTION
检查检验
.PP
Aliases: examine
.PP
The global options of kelbar(1) apply to every command.
.SH COMMANDS
.SS
kelbar exam list
\fBkelbar exam list\fR <moduleId> <patientIndex> [flags]
.PP
检查列表
.PP
First line.
.PP
.nf
  kelbar exam list M P
.fi
\&.dot line \e path
.PP
Flags:
.TP
\fB\-\-json\fR
以JSON格式输出
.TP
\fB\-l\fR, \fB\-\-limit\fR \fIint\fR
每页条数
.br
Default: 20
.TP
\fB\-\-type\fR \fIstring\fR
检查类型
.br
Default: "CT"
.SH SEE ALSO
.BR kelbar (1)
)");
  // With no aliases, long text or flags, those paragraphs are left out altogether, though the
  // synopsis still ends in [flags].
  EXPECT_EQ(GroupManPage(*groups[2], Info()), R"('\" -*- coding: UTF-8 -*-
.TH KELBAR\-USER 1 "2026-12-15" "kelbar 1.1.0" "User Commands"
.nh
.ad l
.SH NAME
kelbar\-user \- 用户
.SH SYNOPSIS
\fBkelbar user\fR \fIcommand\fR [\fIarguments\fR] [\fIflags\fR]
.SH DESCRIPTION
用户
.PP
The global options of kelbar(1) apply to every command.
.SH COMMANDS
.SS
kelbar user login
\fBkelbar user login\fR [flags]
.PP
\-login
.SH SEE ALSO
.BR kelbar (1)
)");
}

TEST(ManTest, PageFromAPlainHelpText) {
  // The usage line gives the synopsis, the text before the options gives the description, and its
  // first line also serves as the NAME text. The deeper line under --size continues that option
  // after a `.br`. Unindented text after the options goes to NOTES, where its leading dot needs
  // escaping too.
  const std::string help = R"(用法: demo-server [选项]

本地演示服务: 提供接口。
第二行.

选项:
  --listen HOST:PORT   监听地址 (默认 127.0.0.1:8888)
  --size BYTES         文件大小
                       最多 100
  -q, --quiet          不输出日志

.监听非回环地址时必须指定密码。
)";
  ManInfo info = Info();
  info.seeAlso = {"kelbar(1)"};
  EXPECT_EQ(HelpTextManPage("demo-server", help, info), R"('\" -*- coding: UTF-8 -*-
.TH DEMO\-SERVER 1 "2026-12-15" "kelbar 1.1.0" "User Commands"
.nh
.ad l
.SH NAME
demo\-server \- 本地演示服务: 提供接口。
.SH SYNOPSIS
\fBdemo\-server\fR [选项]
.SH DESCRIPTION
本地演示服务: 提供接口。
.br
第二行.
.SH OPTIONS
.TP
\fB\-\-listen\fR \fIHOST:PORT\fR
监听地址 (默认 127.0.0.1:8888)
.TP
\fB\-\-size\fR \fIBYTES\fR
文件大小
.br
最多 100
.TP
\fB\-q\fR, \fB\-\-quiet\fR
不输出日志
.SH NOTES
\&.监听非回环地址时必须指定密码。
.SH SEE ALSO
.BR kelbar (1)
)");
}

}  // namespace
}  // namespace kelbar::cli

/*
 * Pins down how text, tables and trees are laid out for a terminal, with exact expected output. An
 * environment held in a map decides a style, which is a palette plus a flag for East Asian widths,
 * and the formatting calls take that style or one of its parts. Width measurement underlies the
 * rest: truncation, cell cutting and column padding all count display columns rather than bytes.
 * The table tests also compare two routes, formatting rows at once and writing rows collected
 * beforehand, which must agree byte for byte. Trees go from JSON text to nodes and then to lines,
 * or back to JSON.
 */
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "json/json_text.h"
#include "ui/east_asian_width.h"
#include "util/env.h"

namespace kelbar::ui {
namespace {

// The two styles of a non-East-Asian locale: colours on and colours off.
class UiTest : public ::testing::Test {
 protected:
  // An environment with no variables at all gives colours on and ambiguous characters one column
  // wide, so the result does not depend on the machine running the test.
  const Style colored_ = StyleFromEnv(MapEnv());
  const Style plain_ = StyleFromEnv(MapEnv(std::map<std::string, std::string>{{"NO_COLOR", "1"}}));
};

// Each line gets its own newline, so a tree that prints no lines gives an empty string, distinct
// from one blank line.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// NO_COLOR counts only when it has a value, so an empty one leaves colours on. TERM is compared
// exactly: "dumb" turns colours off, "Dumb" does not.
TEST_F(UiTest, ColourSwitch) {
  const struct {
    std::map<std::string, std::string> env;
    bool on;
  } cases[] = {
      {{}, true},
      {{{"NO_COLOR", "1"}}, false},
      {{{"NO_COLOR", ""}}, true},
      {{{"TERM", "dumb"}}, false},
      {{{"TERM", "Dumb"}}, true},
      {{{"TERM", "xterm-256color"}}, true},
  };
  for (const auto& c : cases) {
    const Palette p = StyleFromEnv(MapEnv(c.env)).colors;
    EXPECT_EQ(p.On(), c.on);
    // The codes are all present or all empty together. Text built as colour, content, reset
    // therefore comes out plain with colours off, without a branch at each use.
    for (const std::string* code : {&p.Reset, &p.Red, &p.Green, &p.Yellow, &p.Blue, &p.Magenta,
                                    &p.Cyan, &p.White, &p.Gray, &p.Bold}) {
      EXPECT_EQ(code->empty(), !c.on);
    }
  }
  const Palette& p = colored_.colors;
  EXPECT_EQ(p.Reset, "\x1b[0m");
  EXPECT_EQ(p.Red, "\x1b[31m");
  EXPECT_EQ(p.Green, "\x1b[32m");
  EXPECT_EQ(p.Yellow, "\x1b[33m");
  EXPECT_EQ(p.Blue, "\x1b[34m");
  EXPECT_EQ(p.Magenta, "\x1b[35m");
  EXPECT_EQ(p.Cyan, "\x1b[36m");
  EXPECT_EQ(p.White, "\x1b[37m");
  EXPECT_EQ(p.Gray, "\x1b[90m");
  EXPECT_EQ(p.Bold, "\x1b[1m");
  EXPECT_FALSE(Style{}.colors.On());
}

// The first of LC_ALL, LC_CTYPE and LANG that is set decides alone: LC_ALL=C wins over a Chinese
// LANG. Language and charset must both fit, so zh_CN without a charset and C.UTF-8 both give
// false, while zh_CN.GBK gives true. The @cjk_narrow modifier turns the answer off again.
TEST_F(UiTest, EastAsianLocaleDecision) {
  const struct {
    std::map<std::string, std::string> env;
    bool want;
  } cases[] = {
      {{}, false},
      {{{"LANG", "zh_CN.UTF-8"}}, true},
      {{{"LANG", "zh_TW.utf8"}}, true},
      {{{"LANG", "ja_JP.UTF-8"}}, true},
      {{{"LANG", "ko_KR.UTF-8"}}, true},
      {{{"LANG", "en_US.UTF-8"}}, false},
      {{{"LANG", "C"}}, false},
      {{{"LANG", "POSIX"}}, false},
      {{{"LANG", "C.UTF-8"}}, false},
      {{{"LANG", "zh_CN"}}, false},
      {{{"LANG", "zh_CN.GBK"}}, true},
      {{{"LANG", "zh_CN.GB2312"}}, true},
      {{{"LANG", "zh_CN.gb18030"}}, true},
      {{{"LANG", "zh_TW.Big5"}}, true},
      {{{"LANG", "zh_CN.EUC-CN"}}, true},
      {{{"LANG", "ja_JP.eucJP"}}, true},
      {{{"LANG", "ko_KR.EUC-KR"}}, true},
      {{{"LANG", "ja_JP.Shift_JIS"}}, true},
      {{{"LANG", "ja_JP.SJIS"}}, true},
      {{{"LANG", "zh_CN.CP936"}}, true},
      {{{"LANG", "ko_KR.cp949"}}, true},
      {{{"LANG", "zh_TW.cp950"}}, true},
      {{{"LANG", "ja_JP.CP932"}}, true},
      {{{"LANG", "de_DE.ISO-8859-1"}}, false},
      {{{"LANG", "zh_CN.UTF-8@cjk_narrow"}}, false},
      {{{"LC_ALL", "C"}, {"LANG", "zh_CN.UTF-8"}}, false},
      {{{"LC_ALL", "zh_CN.UTF-8"}, {"LANG", "C"}}, true},
      {{{"LC_CTYPE", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, true},
      {{{"LC_CTYPE", "en_US.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, false},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LC_CTYPE", "ja_JP.UTF-8"}}, false},
  };
  for (const auto& c : cases) {
    MapEnv env(c.env);
    std::string desc;
    for (const auto& [k, v] : c.env) desc += k + "=" + v + " ";
    EXPECT_EQ(IsEastAsianLocale(env), c.want) << desc;
    const Style style = StyleFromEnv(env);
    EXPECT_EQ(style.eastAsian, c.want) << desc;
    // The middle dot is an ambiguous character, so its width shows that the locale's decision
    // really reaches the measuring code.
    EXPECT_EQ(StringWidth("·", style.eastAsian), c.want ? 2 : 1) << desc;
  }
}

// A sequence cut off by the end of the text is dropped up to that end, so "cut \x1b[3" keeps only
// "cut ". An escape not followed by a bracket takes one more character with it: "x\x1bYz" becomes
// "xz".
TEST_F(UiTest, StripAnsi) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"\x1b[31m错误:\x1b[0m", "错误:"},
      {"plain 文本", "plain 文本"},
      {"\x1b[1;32mok\x1b[0m!", "ok!"},
      {"x\x1bYz", "xz"},
      {"cut \x1b[3", "cut "},
      {"\x1b", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StripAnsi(c.in), c.want) << c.in;
}

// Width is counted per cluster, not per code point, which is why a family joined by ZWJ takes two
// columns instead of six. Only ambiguous characters differ between the two modes: "中文·abc" is 4 +
// 1 + 3 = 8 columns, or 9 when the dot is wide.
TEST_F(UiTest, StringWidth) {
  const struct {
    std::string text;
    int narrow, east_asian;
  } cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"患者", 4, 4},
      {"患者abc", 7, 7},
      {"\x1b[31m患者\x1b[0m", 4, 4},
      {"ＡＢ", 4, 4},      // full-width Latin
      {"한국", 4, 4},      // Hangul
      {"\u3000", 2, 2},    // ideographic space
      {"e\u0301", 1, 1},   // combining accent joins its letter
      {"\u0301", 0, 0},    // a lone combining mark is still zero wide
      {"a\u200bb", 2, 2},  // zero-width space
      {"a\tb\n", 2, 2},    // control characters take no column
      {"😀", 2, 2},
      {"👍🏽", 2, 2},         // emoji with skin-tone modifier
      {"👨\u200d👩\u200d👧", 2, 2},  // one cluster joined by ZWJ
      {"·", 1, 2},                // ambiguous characters
      {"°C", 2, 3},
      {"é", 1, 2},
      {"①②", 2, 4},
      {"\xff", 1, 2},  // an invalid byte stands for U+FFFD
      {"中文·abc", 8, 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringWidth(c.text, false), c.narrow) << c.text;
    EXPECT_EQ(StringWidth(c.text, true), c.east_asian) << c.text;
  }
}

TEST_F(UiTest, AmbiguousTableIsSortedAndCoversKnownPoints) {
  using detail::kAmbiguousRangeCount;
  using detail::kAmbiguousRanges;
  // The loop below would pass on an empty table, so a minimum size is required first.
  ASSERT_GT(kAmbiguousRangeCount, 100u);
  for (std::size_t i = 0; i < kAmbiguousRangeCount; ++i) {
    EXPECT_LE(kAmbiguousRanges[i].first, kAmbiguousRanges[i].last);
    if (i > 0) {
      // Strictly less means that ranges neither overlap nor share an end point, and stay in
      // ascending order, as a binary search over them would need.
      EXPECT_LT(kAmbiguousRanges[i - 1].last, kAmbiguousRanges[i].first);
    }
  }
  // 0xFFFD belongs here because an invalid byte is measured as that character, which makes "\xff"
  // two columns wide in East Asian mode.
  for (char32_t cp : {0xA1u, 0xB7u, 0x2460u, 0x3B1u, 0xE000u, 0xFFFDu, 0x10FFFDu}) {
    EXPECT_TRUE(detail::IsAmbiguous(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // 0x4E2D and 0xFF01 are wide in every locale, so they must stay out of the ambiguous table.
  // 0x10FFFF lies just past 0x10FFFD, the last ambiguous point checked above.
  for (char32_t cp : {0x41u, 0xA0u, 0x4E2Du, 0xFF01u, 0x1F600u, 0x10FFFFu}) {
    EXPECT_FALSE(detail::IsAmbiguous(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

// Three columns are set aside for the dots and only whole characters are kept. With a limit of 8,
// "患者病历记" has 5 columns for text: two characters take 4, a third would make 6, so the result is 7
// wide. In the coloured case the escape byte takes no column, but "[31m" takes 4, which leaves
// room for a single "a".
TEST_F(UiTest, Truncate) {
  const struct {
    std::string text;
    int max;
    std::string want;
  } cases[] = {
      {"abcdefghij", 8, "abcde..."},
      {"患者病历记", 8, "患者..."},
      {"abcdefghij", 3, "abcdefghij"},
      {"患者病历记", 3, "患者病历记"},
      {"abcdefgh", 8, "abcdefgh"},
      {"患者病历", 8, "患者病历"},
      {"abcdefghi", 4, "a..."},
      {"a患者bcdef", 5, "a..."},
      {"ab患者cdef", 7, "ab患..."},
      // Escape codes count as text while cutting.
      {"\x1b[31mabcdefghij\x1b[0m", 8, "\x1b[31ma..."},
      {"", 5, ""},
  };
  for (const auto& c : cases) {
    const std::string got = Truncate(c.text, c.max, false);
    EXPECT_EQ(got, c.want) << c.text << " / " << c.max;
    // A limit of 3 or less has no room for text beside the dots, and the text comes back uncut, so
    // the width bound holds only from 4 upwards.
    if (c.max >= 4) {
      EXPECT_LE(StringWidth(got, false), c.max) << c.text;
    }
  }
}

// With no rows, neither headers nor borders are drawn; the note stands alone, without a trailing
// newline.
TEST_F(UiTest, TableWithoutRowsIsOnlyTheNote) {
  EXPECT_EQ(FormatTable({"名称", "ID"}, {}, colored_), "\x1b[33m暂无数据\x1b[0m");
  EXPECT_EQ(FormatTable({"名称", "ID"}, {}, plain_), "暂无数据");
}

// The headers fix the number of columns: the third cell "extra" is dropped and the missing cell
// after "x" is blank. A column is at least 6 wide, so "ID" still gets a rule of 8 dashes, 6 plus a
// space on each side.
TEST_F(UiTest, TableColumnsShortCellsAndExtraCells) {
  const std::string got =
      FormatTable({"名称", "ID"}, {{"abc", "1"}, {"患者", "22", "extra"}, {"x"}}, plain_);
  EXPECT_EQ(got, R"(+--------+--------+
| 名称   | ID     |
+--------+--------+
| abc    | 1      |
| 患者   | 22     |
| x      |        |
+--------+--------+)");
}

// Padding follows the visible width, so colour codes do not shift the borders. The columns are 9
// wide ("张三丰abc") and 10 wide ("已完成检查"), which gives rules of 11 and 12 dashes.
TEST_F(UiTest, TableWithColoursAndWideCells) {
  const Palette& p = colored_.colors;
  const std::string got =
      FormatTable({"患者姓名", "状态"},
                  {{"张三丰abc", p.Green + "ok" + p.Reset}, {"李四", "已完成检查"}}, colored_);
  EXPECT_EQ(got,
            "+-----------+------------+\n"
            "| \x1b[1m患者姓名\x1b[0m  | \x1b[1m状态\x1b[0m       |\n"
            "+-----------+------------+\n"
            "| 张三丰abc | \x1b[32mok\x1b[0m         |\n"
            "| 李四      | 已完成检查 |\n"
            "+-----------+------------+");
  size_t start = 0;
  while (start < got.size()) {
    size_t end = got.find('\n', start);
    // The table does not end in a newline, so its last line runs to the end of the text.
    if (end == std::string::npos) end = got.size();
    // 9 + 10 columns of content, 4 spaces of margin and 3 bars make 26.
    EXPECT_EQ(StringWidth(got.substr(start, end - start), false), 26);
    start = end + 1;
  }
}

// A column is never wider than 512 display columns: a longer cell is cut
// to fit with "…" (two columns where ambiguous characters are wide), whole
// characters kept, a colour cut off reset; a cell of exactly 512 stays.
TEST_F(UiTest, CutToWidth) {
  const Palette& p = colored_.colors;
  std::string chinese;
  // 300 characters are 600 columns, over the limit. Each takes 3 bytes in UTF-8, so the expected
  // prefixes of 255 * 3 bytes end on a character boundary.
  for (int i = 0; i < 300; ++i) chinese += "患";
  const struct {
    std::string text;
    bool eastAsian;
    std::string want;
  } cases[] = {
      {std::string(512, 'a'), false, std::string(512, 'a')},
      {std::string(513, 'a'), false, std::string(511, 'a') + "…"},
      {std::string(513, 'a'), true, std::string(510, 'a') + "…"},
      {chinese, false, chinese.substr(0, 255 * 3) + "…"},  // 510 columns and the "…"
      {chinese, true, chinese.substr(0, 255 * 3) + "…"},   // 510 and a wide "…"
      {std::string(511, 'a') + "e\u0301e\u0301", false, std::string(511, 'a') + "…"},
      {std::string(510, 'a') + "e\u0301e\u0301b", false, std::string(510, 'a') + "e\u0301…"},
      {p.Green + std::string(600, 'g') + p.Reset, false,
       p.Green + std::string(511, 'g') + "…" + p.Reset},
      {std::string(600, 'g') + p.Green + "x" + p.Reset, false, std::string(511, 'g') + "…"},
  };
  for (const auto& c : cases) {
    // The mark comes out of the 512, leaving 511 columns for text, or 510 when it is wide. After
    // 510 letters one accented "e" still fits, accent included; after 511 it does not. The reset
    // is added only if a colour was open at the cut: green that starts after 600 letters is
    // dropped whole, with no reset.
    const std::string got = CutToWidth(c.text, 512, c.eastAsian, p.Reset);
    EXPECT_EQ(got, c.want) << c.text.substr(0, 40) << " " << c.eastAsian;
    EXPECT_LE(StringWidth(got, c.eastAsian), 512);
  }
}

TEST_F(UiTest, TableColumnsStopAt512) {
  const std::string wide(5000, 'w');
  const std::string cut = std::string(511, 'w') + "…";
  const std::string rule = "+" + std::string(514, '-') + "+--------+";
  // The rule has 512 + 2 dashes. "名称" takes 4 columns, so 508 spaces of padding and 1 of margin
  // follow it; "abc" takes 3 and is followed by 510.
  const std::string want = rule + "\n| 名称" + std::string(509, ' ') + "| ID     |\n" + rule +
                           "\n| " + cut + " | 1      |\n| abc" + std::string(510, ' ') +
                           "| 2      |\n" + rule;
  EXPECT_EQ(FormatTable({"名称", "ID"}, {{wide, "1"}, {"abc", "2"}}, plain_), want);
  TableRows kept(2, plain_);
  kept.Add(std::vector<std::string>{std::string(wide), "1"});
  kept.Add({"abc", "2"});
  std::ostringstream written;
  WriteTable(written, {"名称", "ID"}, kept, plain_);
  EXPECT_EQ(written.str(), want);
  // A header is cut the same way, inside its bold.
  const std::string header = FormatTable({std::string(600, 'h')}, {{"a"}}, colored_);
  // The bold code is opened before the cut and must still be closed after the mark, or it would
  // run on into the border.
  EXPECT_NE(header.find("| \x1b[1m" + std::string(511, 'h') + "…\x1b[0m |"), std::string::npos)
      << header.substr(0, 40);
}

// Without headers there are no columns, so the cell "a" is dropped and each line shrinks to its
// left border. The row still counts: the table is drawn rather than replaced by the note.
TEST_F(UiTest, TableWithNoHeaders) { EXPECT_EQ(FormatTable({}, {{"a"}}, plain_), "+\n|\n+\n|\n+"); }

// Rows kept as one text (long cells apart) and written as they are laid
// out give the same table as FormatTable.
TEST_F(UiTest, TableWrittenFromKeptRowsIsTheFormattedTable) {
  // The colour sits far beyond the 512 columns that are shown, so neither route may let it leak
  // into the output.
  const std::string longCell = "患者" + std::string(70 * 1024, 'x') + "\x1b[31m!\x1b[0m";
  const std::vector<std::vector<std::string>> cases = {
      {"abc", "1"}, {"患者", "22", "extra"}, {"x"}, {longCell, "y"}, {"", longCell}};
  for (const Style& style : {plain_, colored_}) {
    TableRows kept(2, style);
    kept.Add({"abc", "1"});
    kept.Add(std::vector<std::string>{"患者", "22", "extra"});
    kept.Add({"x"});
    kept.Add(std::vector<std::string>{longCell, "y"});
    std::vector<std::string> given = {"", longCell};
    kept.Add(std::move(given));
    ASSERT_EQ(kept.size(), 5u);
    std::ostringstream written;
    WriteTable(written, {"名称", "ID"}, kept, style);
    EXPECT_EQ(written.str(), FormatTable({"名称", "ID"}, cases, style));
  }
  std::ostringstream none;
  // Kept rows that hold nothing give the same note as FormatTable without rows.
  WriteTable(none, {"名称"}, TableRows(1, plain_), plain_);
  EXPECT_EQ(none.str(), "暂无数据");
}

// A failed parse is recorded as a test failure but yields an empty node, so the caller never
// dereferences a missing value.
TreeNode ParseTree(const char* text) {
  auto j = jsonfmt::Parse(text);
  EXPECT_TRUE(j.has_value());
  return TreeNodeFromJson(j ? *j : nlohmann::json());
}

// The root's id "-1" keeps it from being drawn, so its children start at the left edge. Node 3 has
// no label, so its child takes its place. Node 4 has neither label nor children and vanishes,
// which makes the lifted child the last entry, drawn with "└──".
const char* kTree = R"({"id": "-1", "title": "根", "children": [
  {"id": "1", "title": "检查", "name": "ignored", "children": [
    {"id": "11", "name": "血常规"},
    {"id": "12", "data": {"fullTitle": "尿常规全称", "name": "尿"}}
  ]},
  {"label": "无编号", "nodes": [{"id": "21", "data": {"title": "子项", "fullTitle": "x"}}]},
  {"id": "3", "child": [{"id": "31", "title": "提升的子节点"}]},
  {"id": "4"}
]})";

TEST_F(UiTest, TreeWithoutColours) {
  EXPECT_EQ(Join(FormatTree(ParseTree(kTree), "", true, plain_.colors)), R"(├── 检查 [1]
│   ├── 血常规 [11]
│   └── 尿常规全称 [12]
├── 无编号
│   └── 子项 [21]
└── 提升的子节点 [31]
)");
}

// The id and the space before it share one grey span, and a node without an id gets no grey codes
// at all. Below a last node the indent is four spaces; below any other it is a bar and three
// spaces.
TEST_F(UiTest, TreeWithColours) {
  TreeNode root = ParseTree(R"({"id": "7", "title": "科室", "children": [
    {"id": "8", "title": "内科", "children": [{"title": "心内"}]},
    {"id": "9", "title": "外科"}]})");
  EXPECT_EQ(Join(FormatTree(root, "", true, colored_.colors)),
            "└── \x1b[32m科室\x1b[0m\x1b[90m [7]\x1b[0m\n"
            "    ├── \x1b[32m内科\x1b[0m\x1b[90m [8]\x1b[0m\n"
            "    │   └── \x1b[32m心内\x1b[0m\n"
            "    └── \x1b[32m外科\x1b[0m\x1b[90m [9]\x1b[0m\n");
}

// The label is the first non-empty string among title, name, label, then data's title, fullTitle
// and name; the number 5 and the empty fullTitle are passed over to reach "dn". Children come from
// the first non-empty list of children, nodes and child, and the lists are never merged.
TEST_F(UiTest, TreeLabelAndChildPreferences) {
  const struct {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"title": "t", "name": "n", "label": "l"})", "└── t\n"},
      {R"({"name": "n", "label": "l"})", "└── n\n"},
      {R"({"label": "l", "data": {"title": "d"}})", "└── l\n"},
      {R"({"data": {"title": 5, "fullTitle": "", "name": "dn"}})", "└── dn\n"},
      {R"({"data": {"fullTitle": "全称"}})", "└── 全称\n"},
      {R"({"id": "", "title": "t"})", "└── t\n"},
      {R"({"id": "-1", "title": "t"})", ""},
      {R"({"id": "5"})", ""},
      {R"({"title": "p", "children": [], "nodes": [{"title": "a"}], "child": [{"title": "b"}]})",
       "└── p\n    └── a\n"},
      {R"({"title": "p", "children": [{"title": "c"}], "nodes": [{"title": "a"}]})",
       "└── p\n    └── c\n"},
      {R"({"children": [{"title": "a"}, {"title": "b"}]})", "├── a\n└── b\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Join(FormatTree(ParseTree(c.json), "", true, plain_.colors)), c.want) << c.json;
  }
  // A node that is not last continues its siblings' vertical bar.
  EXPECT_EQ(Join(FormatTree(ParseTree(R"({"title": "p", "nodes": [{"title": "a"}]})"), "  ", false,
                            plain_.colors)),
            "  ├── p\n  │   └── a\n");
}

// Node members are written in a fixed order whatever the input order, while the keys inside data
// come out sorted. Unknown members such as "extra" are lost on the way through.
TEST_F(UiTest, TreeNodeJsonMemberOrderAndOmission) {
  TreeNode n = ParseTree(R"({"child": [{"id": "c"}], "nodes": [{"title": "n"}],
    "children": [{}], "data": {"z": 1, "a": "x"}, "label": "l", "name": "nm",
    "title": "t", "id": "1", "extra": true})");
  EXPECT_EQ(jsonfmt::Compact(TreeNodeToJson(n)),
            R"({"id":"1","title":"t","name":"nm","label":"l","data":{"a":"x","z":1},)"
            R"("children":[{}],"nodes":[{"title":"n"}],"child":[{"id":"c"}]})");
  // Empty data and empty lists are left out, so a node that holds only those becomes "{}".
  EXPECT_EQ(jsonfmt::Compact(TreeNodeToJson(ParseTree(R"({"data": {}, "children": []})"))), "{}");
}

// A member of the wrong type reads as absent instead of failing the whole node. Lists are filtered
// by element: the 3 in nodes is skipped and the object after it is kept.
TEST_F(UiTest, TreeNodeMembersOfTheWrongTypeAreIgnored) {
  TreeNode n = ParseTree(
      R"({"id": 5, "title": ["x"], "name": null, "data": [1], "children": "no", "nodes": [3, {"title": "ok"}]})");
  EXPECT_EQ(n.id, "");
  EXPECT_EQ(n.title, "");
  EXPECT_FALSE(n.data.has_value());
  EXPECT_TRUE(n.children.empty());
  // This must stop the test on a mismatch, since the next check reads the first element.
  ASSERT_EQ(n.nodes.size(), 1u);
  EXPECT_EQ(n.nodes[0].title, "ok");
  // A value that is not an object at all gives an empty node too.
  EXPECT_EQ(jsonfmt::Compact(TreeNodeToJson(TreeNodeFromJson(nlohmann::json("text")))), "{}");
}

}  // namespace
}  // namespace kelbar::ui

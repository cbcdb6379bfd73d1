// Terminal rendering: colour codes, display width of mixed Chinese and Latin
// text, truncation, boxed tables and indented trees. Nothing here prints.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/env.h"

namespace kelbar::ui {

// The escape texts of the ten colours.
inline constexpr std::string_view kResetCode = "\x1b[0m";
inline constexpr std::string_view kRedCode = "\x1b[31m";
inline constexpr std::string_view kGreenCode = "\x1b[32m";
inline constexpr std::string_view kYellowCode = "\x1b[33m";
inline constexpr std::string_view kBlueCode = "\x1b[34m";
inline constexpr std::string_view kMagentaCode = "\x1b[35m";
inline constexpr std::string_view kCyanCode = "\x1b[36m";
inline constexpr std::string_view kWhiteCode = "\x1b[37m";
inline constexpr std::string_view kGrayCode = "\x1b[90m";
inline constexpr std::string_view kBoldCode = "\x1b[1m";

// The colours one run writes with: the escape texts, or all empty when
// colours are off (the default). Always written as code + text + Reset.
struct Palette {
  std::string Reset, Red, Green, Yellow, Blue, Magenta, Cyan, White, Gray, Bold;

  bool On() const { return !Reset.empty(); }
};

// The ten escape texts when on; ten empty strings when off.
Palette ColorPalette(bool on);

// The palette a run prints with: each colour a mark, an escape text
// "ESC [ <tag> ; <code> m" whose tag is drawn at random once per process,
// so that no text from outside (a server, a file, an argument) holds one.
// Only the run's text sink turns a mark into its colour's escape text; the
// escape texts themselves, wherever they come from, are foreign controls
// to it. A mark measures zero columns like the code it stands for (it is
// an escape sequence to StripAnsi). Ten empty strings when off.
Palette MarkedPalette(bool on);

// How one run draws on the terminal, decided once from its environment and
// handed down as a value, so that runs with different environments can share
// a process. The default is plain text with narrow ambiguous characters.
struct Style {
  Palette colors;
  // Whether East Asian ambiguous-width characters count two columns.
  bool eastAsian = false;
};

// Colours are off when NO_COLOR is non-empty or TERM is exactly "dumb".
// East Asian width follows IsEastAsianLocale.
Style StyleFromEnv(const Env& env);

// Whether an East Asian locale is in force, from LC_ALL, else LC_CTYPE, else
// LANG (ambiguous-width characters then count 2).
bool IsEastAsianLocale(const Env& env);

// Drops every ESC and what follows it up to and including the next ASCII
// letter.
std::string StripAnsi(std::string_view s);

// Terminal columns of the text, escape codes removed first.
int StringWidth(std::string_view s, bool eastAsian);

// Shortens a text wider than max to at most max columns, ending in "...".
std::string Truncate(std::string_view s, int max, bool eastAsian);

// Shortens a text wider than max columns to at most max, ending in "…":
// whole characters (grapheme clusters) are kept, escape codes stay where
// they stand and, when any was kept, reset follows the "…" so that a colour
// cut off does not run on.
std::string CutToWidth(std::string_view s, int max, bool eastAsian, std::string_view reset);

// The widest a table column's text is: a longer cell is cut with "…" in
// the table (the data printed any other way keeps every byte).
inline constexpr int kMaxCellWidth = 512;

// Boxed table with bold headers; a yellow "暂无数据" when there are no rows.
// No final line feed. Columns are as wide as their widest cell, up to
// kMaxCellWidth.
std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows, const Style& style);

// The rows of a long table kept as one text with the cells' ends: a string
// per cell and a vector per row would cost several times the text.
class TableRows {
 public:
  // Cells are measured as they are added, with the style's width rule.
  TableRows(size_t columns, const Style& style) : columns_(columns), eastAsian_(style.eastAsian) {}
  // One row; cells beyond the columns are dropped, missing ones are empty.
  void Add(std::initializer_list<std::string_view> cells);
  void Add(const std::vector<std::string>& cells);
  // A long cell given up is kept as it is, not copied into the text.
  void Add(std::vector<std::string>&& cells);
  size_t size() const { return columns_ == 0 ? rows_ : ends_.size() / columns_; }
  bool empty() const { return size() == 0; }
  std::string_view Cell(size_t row, size_t column) const;
  // The display width of a cell (StringWidth).
  int Width(size_t row, size_t column) const { return widths_[row * columns_ + column]; }

 private:
  template <class Cells>
  void AddCells(const Cells& cells);

  size_t columns_;
  bool eastAsian_;
  size_t rows_ = 0;  // counted apart only for a table without columns
  std::string text_;
  std::vector<size_t> ends_;
  std::vector<int> widths_;
  // Long cells given up, by cell number (row * columns + column), ascending.
  std::vector<std::pair<size_t, std::string>> long_;
};

// FormatTable of such rows written to out as it is laid out, so that a long
// table is never held whole as text. No final line feed.
void WriteTable(std::ostream& out, const std::vector<std::string>& headers, const TableRows& rows,
                const Style& style);

struct TreeNode {
  std::string id, title, name, label;
  std::optional<nlohmann::json> data;  // an object when present
  std::vector<TreeNode> children, nodes, child;
};

// Decodes a node (and its subtree) from server JSON; members of the wrong
// type are ignored.
TreeNode TreeNodeFromJson(const nlohmann::json& j);
// Encodes in member order id, title, name, label, data, children, nodes,
// child, each omitted when empty.
nlohmann::ordered_json TreeNodeToJson(const TreeNode& n);

// The lines of one node and its subtree (labels green, ids gray); call with
// prefix "" and last=true.
std::vector<std::string> FormatTree(const TreeNode& node, const std::string& prefix, bool last,
                                    const Palette& colors);

}  // namespace kelbar::ui

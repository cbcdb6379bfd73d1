// Boxed tables of mixed Chinese and Latin text.
#include <algorithm>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace kelbar::ui {
namespace {

// Columns narrower than this are widened so short tables stay readable.
constexpr int kMinColumnWidth = 6;
// One blank before the text and at least one after it.
constexpr int kColumnPadding = 2;

std::string Separator(const std::vector<int>& widths) {
  std::string line = "+";
  for (int w : widths) {
    line.append(static_cast<std::size_t>(w), '-');
    line += '+';
  }
  return line;
}

void AppendCell(std::string& line, const std::string& shown, int text_width, int column_width) {
  line += ' ';
  line += shown;
  const int pad = column_width - text_width - 1;
  if (pad > 0) line.append(static_cast<std::size_t>(pad), ' ');
  line += '|';
}

}  // namespace

std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows, const Style& style) {
  const Palette& colors = style.colors;
  if (rows.empty()) return colors.Yellow + "暂无数据" + colors.Reset;
  auto width = [&style](const std::string& s) { return StringWidth(s, style.eastAsian); };

  const std::size_t columns = headers.size();
  std::vector<int> widths(columns);
  for (std::size_t c = 0; c < columns; ++c) widths[c] = width(headers[c]);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < std::min(columns, row.size()); ++c) {
      widths[c] = std::max(widths[c], width(row[c]));
    }
  }
  for (int& w : widths) w = std::max(w, kMinColumnWidth) + kColumnPadding;

  const std::string separator = Separator(widths);
  std::string out = separator;
  out += "\n|";
  for (std::size_t c = 0; c < columns; ++c) {
    AppendCell(out, colors.Bold + headers[c] + colors.Reset, width(headers[c]), widths[c]);
  }
  out += '\n';
  out += separator;
  static const std::string kEmpty;
  for (const auto& row : rows) {
    out += "\n|";
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string& cell = c < row.size() ? row[c] : kEmpty;
      AppendCell(out, cell, width(cell), widths[c]);
    }
  }
  out += '\n';
  out += separator;
  return out;
}

}  // namespace kelbar::ui

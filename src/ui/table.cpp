// Boxed tables of mixed Chinese and Latin text.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace kelbar::ui {
namespace {

// Columns narrower than this are widened so short tables stay readable.
constexpr int kMinColumnWidth = 6;
// One blank before the text and at least one after it.
constexpr int kColumnPadding = 2;
// Laid-out text is handed on in blocks of about this size.
constexpr size_t kBlock = 64 * 1024;

std::string Separator(const std::vector<int>& widths) {
  std::string line = "+";
  for (int w : widths) {
    line.append(static_cast<std::size_t>(w), '-');
    line += '+';
  }
  return line;
}

void AppendCell(std::string& line, std::string_view shown, int text_width, int column_width) {
  line += ' ';
  line += shown;
  const int pad = column_width - text_width - 1;
  if (pad > 0) line.append(static_cast<std::size_t>(pad), ' ');
  line += '|';
}

// The one layout of a table: rows rows, cell(r, c) the text of a cell
// (empty past a short row), flush(text) takes what is laid out so far and
// may empty it.
template <class CellAt, class Flush>
void Layout(const std::vector<std::string>& headers, size_t rows, CellAt cell, const Style& style,
            std::string& out, Flush flush) {
  const Palette& colors = style.colors;
  if (rows == 0) {
    out += colors.Yellow + "暂无数据" + colors.Reset;
    return;
  }
  auto width = [&style](std::string_view s) { return StringWidth(s, style.eastAsian); };
  const std::size_t columns = headers.size();
  std::vector<int> widths(columns);
  for (std::size_t c = 0; c < columns; ++c) widths[c] = width(headers[c]);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], width(cell(r, c)));
  }
  for (int& w : widths) w = std::max(w, kMinColumnWidth) + kColumnPadding;

  const std::string separator = Separator(widths);
  out += separator;
  out += "\n|";
  for (std::size_t c = 0; c < columns; ++c) {
    AppendCell(out, colors.Bold + headers[c] + colors.Reset, width(headers[c]), widths[c]);
  }
  out += '\n';
  out += separator;
  for (std::size_t r = 0; r < rows; ++r) {
    out += "\n|";
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string_view text = cell(r, c);
      AppendCell(out, text, width(text), widths[c]);
    }
    if (out.size() >= kBlock) flush(out);
  }
  out += '\n';
  out += separator;
}

}  // namespace

std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows, const Style& style) {
  std::string out;
  auto cell = [&rows](size_t r, size_t c) -> std::string_view {
    return c < rows[r].size() ? std::string_view(rows[r][c]) : std::string_view();
  };
  Layout(headers, rows.size(), cell, style, out, [](std::string&) {});
  return out;
}

template <class Cells>
void AddCells(const Cells& cells, size_t columns, std::string& text, std::vector<size_t>& ends) {
  size_t c = 0;
  for (std::string_view cell : cells) {
    if (c == columns) break;
    text.append(cell);
    ends.push_back(text.size());
    ++c;
  }
  for (; c < columns; ++c) ends.push_back(text.size());
}

void TableRows::Add(std::initializer_list<std::string_view> cells) {
  if (columns_ == 0) ++rows_;
  AddCells(cells, columns_, text_, ends_);
}

void TableRows::Add(const std::vector<std::string>& cells) {
  if (columns_ == 0) ++rows_;
  AddCells(cells, columns_, text_, ends_);
}

std::string_view TableRows::Cell(size_t row, size_t column) const {
  const size_t at = row * columns_ + column;
  const size_t begin = at == 0 ? 0 : ends_[at - 1];
  return std::string_view(text_).substr(begin, ends_[at] - begin);
}

void WriteTable(std::ostream& out, const std::vector<std::string>& headers, const TableRows& rows,
                const Style& style) {
  std::string text;
  auto flush = [&out](std::string& laid) {
    out.write(laid.data(), static_cast<std::streamsize>(laid.size()));
    laid.clear();
  };
  Layout(
      headers, rows.size(), [&rows](size_t r, size_t c) { return rows.Cell(r, c); }, style, text,
      flush);
  flush(text);
}

}  // namespace kelbar::ui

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

// Where laid-out text goes: appended to a text, or (with a stream) handed
// on in blocks, a long cell written as it is.
class Sink {
 public:
  Sink(std::string& text, std::ostream* stream) : text_(text), stream_(stream) {}
  Sink& operator<<(std::string_view s) {
    if (stream_ != nullptr && s.size() >= kBlock) {
      Flush();
      stream_->write(s.data(), static_cast<std::streamsize>(s.size()));
      return *this;
    }
    text_ += s;
    if (stream_ != nullptr && text_.size() >= kBlock) Flush();
    return *this;
  }
  Sink& operator<<(char c) { return *this << std::string_view(&c, 1); }
  void Flush() {
    if (stream_ == nullptr) return;
    stream_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  std::string& text_;
  std::ostream* stream_;
};

void PutCell(Sink& out, std::string_view shown, int text_width, int column_width) {
  out << ' ' << shown;
  const int pad = column_width - text_width - 1;
  if (pad > 0) out << std::string(static_cast<std::size_t>(pad), ' ');
  out << '|';
}

// A cell wider than a column may be, cut to fit.
void PutLongCell(Sink& out, std::string_view text, int text_width, int column_width,
                 const Style& style) {
  if (text_width <= kMaxCellWidth) return PutCell(out, text, text_width, column_width);
  const std::string cut = CutToWidth(text, kMaxCellWidth, style.eastAsian, style.colors.Reset);
  PutCell(out, cut, StringWidth(cut, style.eastAsian), column_width);
}

// The one layout of a table: rows rows, cell(r, c) the text of a cell
// (empty past a short row) and width(r, c) its display width.
template <class CellAt, class WidthAt>
void Layout(const std::vector<std::string>& headers, size_t rows, CellAt cell, WidthAt width,
            const Style& style, Sink& out) {
  const Palette& colors = style.colors;
  if (rows == 0) {
    out << colors.Yellow + "暂无数据" + colors.Reset;
    return;
  }
  auto measure = [&style](std::string_view s) { return StringWidth(s, style.eastAsian); };
  const std::size_t columns = headers.size();
  std::vector<int> widths(columns);
  for (std::size_t c = 0; c < columns; ++c) widths[c] = measure(headers[c]);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], width(r, c));
  }
  for (int& w : widths) {
    w = std::clamp(w, kMinColumnWidth, kMaxCellWidth) + kColumnPadding;
  }

  const std::string separator = Separator(widths);
  out << separator << "\n|";
  for (std::size_t c = 0; c < columns; ++c) {
    std::string header = headers[c];
    int header_width = measure(header);
    if (header_width > kMaxCellWidth) {
      header = CutToWidth(header, kMaxCellWidth, style.eastAsian, colors.Reset);
      header_width = measure(header);
    }
    PutCell(out, colors.Bold + header + colors.Reset, header_width, widths[c]);
  }
  out << '\n' << separator;
  for (std::size_t r = 0; r < rows; ++r) {
    out << "\n|";
    for (std::size_t c = 0; c < columns; ++c) {
      PutLongCell(out, cell(r, c), width(r, c), widths[c], style);
    }
  }
  out << '\n' << separator;
}

}  // namespace

std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows, const Style& style) {
  std::string text;
  Sink out(text, nullptr);
  auto cell = [&rows](size_t r, size_t c) -> std::string_view {
    return c < rows[r].size() ? std::string_view(rows[r][c]) : std::string_view();
  };
  auto width = [&](size_t r, size_t c) { return StringWidth(cell(r, c), style.eastAsian); };
  Layout(headers, rows.size(), cell, width, style, out);
  return text;
}

template <class Cells>
void TableRows::AddCells(const Cells& cells) {
  if (columns_ == 0) ++rows_;
  size_t c = 0;
  for (std::string_view cell : cells) {
    if (c == columns_) break;
    text_.append(cell);
    ends_.push_back(text_.size());
    widths_.push_back(StringWidth(cell, eastAsian_));
    ++c;
  }
  for (; c < columns_; ++c) {
    ends_.push_back(text_.size());
    widths_.push_back(0);
  }
}

void TableRows::Add(std::initializer_list<std::string_view> cells) { AddCells(cells); }
void TableRows::Add(const std::vector<std::string>& cells) { AddCells(cells); }

void TableRows::Add(std::vector<std::string>&& cells) {
  constexpr size_t kLong = 64 * 1024;
  const size_t first = ends_.size();
  for (size_t c = 0; c < std::min(cells.size(), columns_); ++c) {
    if (cells[c].size() < kLong) continue;
    long_.emplace_back(first + c, std::move(cells[c]));
    cells[c].clear();
  }
  AddCells(cells);
  // The long cells were measured empty: measure them where they are kept.
  for (auto it = long_.rbegin(); it != long_.rend() && it->first >= first; ++it) {
    widths_[it->first] = StringWidth(it->second, eastAsian_);
  }
}

std::string_view TableRows::Cell(size_t row, size_t column) const {
  const size_t at = row * columns_ + column;
  if (!long_.empty()) {
    auto it = std::lower_bound(long_.begin(), long_.end(), at,
                               [](const auto& cell, size_t n) { return cell.first < n; });
    if (it != long_.end() && it->first == at) return it->second;
  }
  const size_t begin = at == 0 ? 0 : ends_[at - 1];
  return std::string_view(text_).substr(begin, ends_[at] - begin);
}

void WriteTable(std::ostream& stream, const std::vector<std::string>& headers,
                const TableRows& rows, const Style& style) {
  std::string text;
  Sink out(text, &stream);
  Layout(
      headers, rows.size(), [&rows](size_t r, size_t c) { return rows.Cell(r, c); },
      [&rows](size_t r, size_t c) { return rows.Width(r, c); }, style, out);
  out.Flush();
}

}  // namespace kelbar::ui

/*
 * Prints a table in the form the run's output mode asks for: a drawn table for people, or CSV or
 * TSV lines for other programs. PrintTable and PrintEmptyTable pick a writer through WriterFor and
 * pass the call on, so callers need not test the format. The delimited writer runs each cell
 * through CsvField or TsvField before joining the line, and leaves out titles, notes and trailing
 * blank lines. The writers keep nothing between calls, so one static object of each kind is
 * enough.
 */
#include "cmd/engine/table_writer.h"

#include <ostream>

#include "cmd/engine/output.h"

namespace kelbar::cmd {

namespace {

// The box of ui::FormatTable under a cyan title.
class HumanWriter final : public TableWriter {
 public:
  void Write(Context& ctx, std::string_view title, const std::vector<std::string>& headers,
             const ui::TableRows& rows, TableEnd end) override {
    Title(ctx, title);
    ui::WriteTable(ctx.io.out, headers, rows, ctx.style);
    End(ctx, end);
  }
  void Write(Context& ctx, std::string_view title, const std::vector<std::string>& headers,
             const TableCells& rows, TableEnd end) override {
    Title(ctx, title);
    ctx.io.out << ui::FormatTable(headers, rows, ctx.style);
    End(ctx, end);
  }
  // People see only the note; the headers matter to the delimited writer alone.
  void Empty(Context& ctx, std::string_view note, const std::vector<std::string>&) override {
    EmptyNote(ctx, note);
  }

 private:
  // No title: the table alone (one of several under a heading of their own).
  static void Title(Context& ctx, std::string_view title) {
    if (!title.empty()) SectionTitle(ctx, title);
  }
  static void End(Context& ctx, TableEnd end) {
    ctx.io.out << (end == TableEnd::BlankLine ? "\n\n" : "\n");
  }
};

// Header row then one line per row, every cell whole: CSV with CRLF line
// ends, TSV with LF.
class DelimitedWriter final : public TableWriter {
 public:
  // The line end is kept as a pointer and not copied, so it must outlive the writer; WriterFor
  // passes string literals.
  DelimitedWriter(char separator, std::string (*field)(std::string_view), const char* lineEnd)
      : separator_(separator), field_(field), lineEnd_(lineEnd) {}

  void Write(Context& ctx, std::string_view, const std::vector<std::string>& headers,
             const ui::TableRows& rows, TableEnd) override {
    // The title and the table end are ignored, so the output holds nothing but the header and the
    // records.
    Header(ctx, headers);
    for (size_t r = 0; r < rows.size(); ++r) {
      Line(ctx, headers.size(), [&](size_t c) { return rows.Cell(r, c); });
    }
  }
  void Write(Context& ctx, std::string_view, const std::vector<std::string>& headers,
             const TableCells& rows, TableEnd) override {
    Header(ctx, headers);
    for (const auto& row : rows) {
      Line(ctx, headers.size(), [&](size_t c) {
        // The header count sets the width: under three headers the row {a, b} becomes "a,b," with
        // an empty last cell, and cells beyond the third would be dropped.
        return c < row.size() ? std::string_view(row[c]) : std::string_view();
      });
    }
  }
  void Empty(Context& ctx, std::string_view, const std::vector<std::string>& headers) override {
    // An empty result still gives its header line, so a reader finds the columns; the note is left
    // out because it would look like a record.
    Header(ctx, headers);
  }

 private:
  void Header(Context& ctx, const std::vector<std::string>& headers) {
    // The UTF-8 byte order mark goes directly before the header, outside the field rule, so it is
    // never quoted.
    if (ctx.output.bom) ctx.io.out << "\xEF\xBB\xBF";
    Line(ctx, headers.size(), [&](size_t c) { return std::string_view(headers[c]); });
  }
  template <class CellAt>
  void Line(Context& ctx, size_t columns, CellAt&& cell) {
    std::string line;
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) line += separator_;
      line += field_(cell(c));
    }
    line += lineEnd_;
    ctx.io.out << line;
  }

  char separator_;
  std::string (*field_)(std::string_view);
  const char* lineEnd_;
};

}  // namespace

// Quotes a cell only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b", while plain text and empty cells stay bare.
std::string CsvField(std::string_view cell) {
  if (cell.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(cell);
  std::string out = "\"";
  for (char ch : cell) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

// Escapes instead of quoting, so a record always stays on one line. The backslash is escaped too,
// which keeps a real tab (\t) distinct from a typed backslash and t (\\t).
std::string TsvField(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (char ch : cell) {
    switch (ch) {
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

TableWriter& WriterFor(const OutputMode& mode) {
  static HumanWriter human;
  static DelimitedWriter csv(',', CsvField, "\r\n");
  static DelimitedWriter tsv('\t', TsvField, "\n");
  switch (mode.format) {
    case OutputFormat::Csv:
      return csv;
    case OutputFormat::Tsv:
      return tsv;
    // JSON and jq modes have no table form of their own here and get the human writer.
    case OutputFormat::Human:
    case OutputFormat::Json:
    case OutputFormat::Jq:
      break;
  }
  return human;
}

void PrintTable(Context& ctx, std::string_view title, const std::vector<std::string>& headers,
                const ui::TableRows& rows, TableEnd end) {
  WriterFor(ctx.output).Write(ctx, title, headers, rows, end);
}

void PrintTable(Context& ctx, std::string_view title, const std::vector<std::string>& headers,
                const TableCells& rows, TableEnd end) {
  WriterFor(ctx.output).Write(ctx, title, headers, rows, end);
}

void PrintEmptyTable(Context& ctx, std::string_view note, const std::vector<std::string>& headers) {
  WriterFor(ctx.output).Empty(ctx, note, headers);
}

}  // namespace kelbar::cmd

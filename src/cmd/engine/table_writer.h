// Every table a command prints goes through here: the command hands over
// its title, headers and rows, and the writer of the run's output mode lays
// them out (a titled box for people, delimited text for spreadsheets and
// scripts). A new table format is one more writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/engine/context.h"
#include "ui/ui.h"

namespace kelbar::cmd {

using TableCells = std::vector<std::vector<std::string>>;

// What follows a human table: a line feed, or a line feed and an empty line.
enum class TableEnd { Line, BlankLine };

class TableWriter {
 public:
  virtual ~TableWriter() = default;
  virtual void Write(Context& ctx, std::string_view title, const std::vector<std::string>& headers,
                     const ui::TableRows& rows, TableEnd end) = 0;
  virtual void Write(Context& ctx, std::string_view title, const std::vector<std::string>& headers,
                     const TableCells& rows, TableEnd end) = 0;
  // A table without rows; note is what people are told instead.
  virtual void Empty(Context& ctx, std::string_view note,
                     const std::vector<std::string>& headers) = 0;
};

// The writer of the output mode: Human (and the JSON modes, which print no
// table) is the cyan title, an empty line, the boxed table and the end; Csv
// and Tsv are the header row and the rows, cells whole, no title.
TableWriter& WriterFor(const OutputMode& mode);

// One table through the run's writer; an empty title prints no title line.
void PrintTable(Context& ctx, std::string_view title, const std::vector<std::string>& headers,
                const ui::TableRows& rows, TableEnd end = TableEnd::Line);
void PrintTable(Context& ctx, std::string_view title, const std::vector<std::string>& headers,
                const TableCells& rows, TableEnd end = TableEnd::Line);
// No rows: the yellow note for people, the header row alone as CSV or TSV.
void PrintEmptyTable(Context& ctx, std::string_view note, const std::vector<std::string>& headers);

// One CSV field: quoted when it holds a comma, a quote, CR or LF, quotes
// doubled inside.
std::string CsvField(std::string_view cell);
// One TSV field: tab, CR, LF and backslash written as \t, \r, \n and \\.
std::string TsvField(std::string_view cell);

}  // namespace kelbar::cmd

// A minimal Office Open XML workbook (one sheet, inline strings, numbers as
// numbers) in an uncompressed ZIP container, for the spreadsheet exports.
#pragma once

#include <string>
#include <vector>

namespace kelbar::sandbox {

struct XlsxCell {
  std::string text;
  bool number = false;  // text holds a decimal number
};

using XlsxRow = std::vector<XlsxCell>;

std::string WriteXlsx(const std::string& sheetName, const std::vector<XlsxRow>& rows);

// Text for XML content or a double-quoted attribute: & < > " escaped.
std::string XmlEscape(const std::string& s);

}  // namespace kelbar::sandbox

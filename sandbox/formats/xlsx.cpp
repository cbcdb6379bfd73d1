/*
 * Builds the five XML parts of a one-sheet workbook as strings and packs them into a ZIP archive,
 * returned as a single string. WriteXlsx fills in the fixed parts, Sheet renders the rows, and Zip
 * lays out the archive. The parts refer to each other by path and relationship id, so renaming one
 * means changing the content types, the relationships and the archive entry together. Text from
 * the caller goes through XmlEscape before it enters the XML.
 */
#include "formats/xlsx.h"

#include <zlib.h>

#include <cstdint>

#include "formats/little_endian.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace {

std::uint32_t Crc32(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

struct Entry {
  std::string name, data;
};

// ZIP with stored (uncompressed) entries; names are UTF-8 (flag bit 11).
std::string Zip(const std::vector<Entry>& entries) {
  // One pass fills both strings: out takes each local header with its data, central the matching
  // directory records, which are appended once all entries are written.
  std::string out, central;
  const unsigned kDosTime = 0, kDosDate = (44 << 9) | (1 << 5) | 1;  // 2024-01-01
  for (const Entry& e : entries) {
    // Taken before the local header is appended, because the directory record must point at the
    // start of that header.
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    std::uint32_t crc = Crc32(e.data);
    // Local and central headers share the run of fields from the version needed to the extra
    // length, so one lambda writes both and they cannot disagree on CRC or sizes.
    auto header = [&](std::string& h, bool isCentral) {
      U32(h, isCentral ? 0x02014B50 : 0x04034B50);
      if (isCentral) U16(h, 20);  // made by
      U16(h, 20);                 // needed to extract
      U16(h, 1 << 11);
      U16(h, 0);  // stored
      U16(h, kDosTime);
      U16(h, kDosDate);
      U32(h, crc);
      // Compressed and uncompressed size are equal because the data is stored as it is.
      U32(h, static_cast<std::uint32_t>(e.data.size()));
      U32(h, static_cast<std::uint32_t>(e.data.size()));
      U16(h, static_cast<unsigned>(e.name.size()));
      U16(h, 0);  // extra
      if (isCentral) {
        U16(h, 0);  // comment
        U16(h, 0);  // disk
        U16(h, 0);  // internal attributes
        U32(h, 0);  // external attributes
        U32(h, offset);
      }
      h += e.name;
    };
    header(out, false);
    out += e.data;
    header(central, true);
  }
  std::uint32_t centralOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  U32(out, 0x06054B50);
  U16(out, 0);
  U16(out, 0);
  U16(out, static_cast<unsigned>(entries.size()));
  U16(out, static_cast<unsigned>(entries.size()));
  U32(out, static_cast<std::uint32_t>(central.size()));
  U32(out, centralOffset);
  U16(out, 0);
  return out;
}

std::string Column(size_t i) {
  std::string name;
  // Bijective base 26, which has no zero digit, hence the i - 1 in each step. Index 0 gives A and
  // 25 gives Z; index 26 becomes 27, yields A, leaves 1, yields A again, so AA.
  for (++i; i > 0; i = (i - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (i - 1) % 26));
  return name;
}

const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* kRels = "http://schemas.openxmlformats.org/package/2006/relationships";
const char* kDocRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string Sheet(const std::vector<XlsxRow>& rows) {
  std::string xml = Fmt("{}<worksheet xmlns=\"{}\"><sheetData>", kXmlHead, kMain);
  for (size_t r = 0; r < rows.size(); ++r) {
    xml += Fmt("<row r=\"{}\">", r + 1);
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const XlsxCell& cell = rows[r][c];
      // Skipping is possible because each written cell carries its own reference, so later cells
      // keep their column.
      if (cell.text.empty()) continue;  // a missing cell is an empty one
      std::string ref = Column(c) + std::to_string(r + 1);
      if (cell.number) {
        // The text is written as given, without parsing, so the caller must supply a number in the
        // form XML expects.
        xml += Fmt("<c r=\"{}\"><v>{}</v></c>", ref, XmlEscape(cell.text));
      } else {
        // Inline strings spare the workbook a shared string table and the extra part it would
        // need.
        xml += Fmt("<c r=\"{}\" t=\"inlineStr\"><is><t>{}</t></is></c>", ref, XmlEscape(cell.text));
      }
    }
    xml += "</row>";
  }
  return xml + "</sheetData></worksheet>";
}

}  // namespace

std::string WriteXlsx(const std::string& sheetName, const std::vector<XlsxRow>& rows) {
  std::string types = Fmt(
      "{}<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "</Types>",
      kXmlHead);
  std::string rootRels =
      Fmt("{}<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}/officeDocument\" "
          "Target=\"xl/workbook.xml\"/></Relationships>",
          kXmlHead, kRels, kDocRel);
  // The r:id here must equal the Id in workbookRels; the rId1 in rootRels belongs to a separate
  // scope.
  std::string workbook =
      Fmt("{}<workbook xmlns=\"{}\" xmlns:r=\"{}\"><sheets><sheet name=\"{}\" sheetId=\"1\" "
          "r:id=\"rId1\"/></sheets></workbook>",
          kXmlHead, kMain, kDocRel, XmlEscape(sheetName));
  std::string workbookRels =
      Fmt("{}<Relationships xmlns=\"{}\"><Relationship Id=\"rId1\" Type=\"{}/worksheet\" "
          "Target=\"worksheets/sheet1.xml\"/></Relationships>",
          kXmlHead, kRels, kDocRel);
  return Zip({{"[Content_Types].xml", types},
              {"_rels/.rels", rootRels},
              {"xl/workbook.xml", workbook},
              {"xl/_rels/workbook.xml.rels", workbookRels},
              {"xl/worksheets/sheet1.xml", Sheet(rows)}});
}

// Works in one pass over the input, so the ampersands it produces are not escaped again. UTF-8
// text passes unchanged, since bytes of multibyte characters never equal these ASCII marks.
std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace kelbar::sandbox

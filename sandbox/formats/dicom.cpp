/*
 * Builds a complete DICOM file in memory and returns its bytes. WriteDicom adds one Element after
 * another to a string: first the file meta group, then the dataset, with the pixels last. Element
 * pads a value and writes tag, type and length ahead of it. Nothing sorts the elements, so the
 * order of the calls is the order in the file and has to follow the tags.
 */
#include "formats/dicom.h"

#include <cmath>
#include <cstdint>

#include "formats/little_endian.h"

namespace kelbar::sandbox {
namespace {

// Value representations whose length field is 4 bytes after 2 reserved ones.
bool LongForm(const char* vr) {
  std::string v = vr;
  return v == "OB" || v == "OW" || v == "OF" || v == "SQ" || v == "UT" || v == "UN";
}

// One element in explicit VR little endian. Values are padded to an even
// length: UIDs with NUL, text with a blank, binary with a zero byte.
void Element(std::string& out, unsigned group, unsigned elem, const char* vr, std::string value) {
  // Padding comes first because the length written below must count the added byte: "1" as SH
  // becomes "1 " with length 2.
  if (value.size() % 2 != 0) {
    std::string v = vr;
    value += (v == "UI" || v == "OB") ? '\0' : ' ';
  }
  U16(out, group);
  U16(out, elem);
  out += vr;
  if (LongForm(vr)) {
    U16(out, 0);
    U32(out, static_cast<std::uint32_t>(value.size()));
  } else {
    // Two bytes hold the length here, so a short-form value must stay under 65536 bytes; U16 would
    // drop the higher bits.
    U16(out, static_cast<unsigned>(value.size()));
  }
  out += value;
}

void UsElement(std::string& out, unsigned group, unsigned elem, unsigned v) {
  std::string bytes;
  U16(bytes, v);
  Element(out, group, elem, "US", bytes);
}

std::string Date(const std::string& iso) {  // YYYY-MM-DD → YYYYMMDD
  std::string out;
  for (char c : iso) {
    if (c != '-') out += c;
  }
  return out;
}

// A soft disc whose size and brightness vary with the instance, on a gradient.
std::string Pixels(int instance) {
  std::string px;
  px.reserve(kDicomRows * kDicomColumns * 2);
  double r = 10.0 + 4.0 * (instance % 5);
  for (int y = 0; y < kDicomRows; ++y) {
    for (int x = 0; x < kDicomColumns; ++x) {
      double d = std::hypot(x - 31.5, y - 31.5);
      unsigned v = static_cast<unsigned>(x * 16 + y * 8);
      // Instance 7 gets radius 10 + 4 * 2 = 18 and brightness 3000 + 1400 % 1000 = 3400. The disc
      // peaks at 3800 and the gradient at 63 * 16 + 63 * 8 = 1512, so both fit 12 bits.
      if (d < r) v = 3000 + static_cast<unsigned>(200 * instance) % 1000;
      U16(px, v & 0x0FFF);
    }
  }
  return px;
}

}  // namespace

std::string WriteDicom(const DicomInstance& inst) {
  // The meta group is built apart from the file because the group length, which goes ahead of it,
  // has to state how many bytes follow.
  std::string meta;
  // The explicit 2 keeps the leading NUL, at which a plain literal would end.
  Element(meta, 0x0002, 0x0001, "OB", std::string("\x00\x01", 2));
  Element(meta, 0x0002, 0x0002, "UI", kSecondaryCaptureClass);
  Element(meta, 0x0002, 0x0003, "UI", inst.sopUid);
  Element(meta, 0x0002, 0x0010, "UI", kExplicitVrLittleEndian);
  Element(meta, 0x0002, 0x0012, "UI", "2.25.190123517281613932440712395812303458801");
  Element(meta, 0x0002, 0x0013, "SH", "KELBAR_SBX_1");

  std::string out(128, '\0');
  out += "DICM";
  std::string length;
  U32(length, static_cast<std::uint32_t>(meta.size()));
  Element(out, 0x0002, 0x0000, "UL", length);
  out += meta;

  // Data elements in ascending tag order.
  Element(out, 0x0008, 0x0005, "CS", "ISO_IR 192");  // UTF-8, for Chinese names
  Element(out, 0x0008, 0x0008, "CS", "DERIVED\\SECONDARY");
  Element(out, 0x0008, 0x0016, "UI", kSecondaryCaptureClass);
  Element(out, 0x0008, 0x0018, "UI", inst.sopUid);
  Element(out, 0x0008, 0x0020, "DA", Date(inst.studyDate));
  Element(out, 0x0008, 0x0030, "TM", "093000");
  Element(out, 0x0008, 0x0050, "SH", inst.accession);
  Element(out, 0x0008, 0x0060, "CS", inst.modality);
  Element(out, 0x0008, 0x0064, "CS", "WSD");
  Element(out, 0x0008, 0x0090, "PN", "");
  Element(out, 0x0008, 0x1030, "LO", inst.studyDescription);
  Element(out, 0x0008, 0x103E, "LO", inst.seriesDescription);
  Element(out, 0x0010, 0x0010, "PN", inst.patientName);
  Element(out, 0x0010, 0x0020, "LO", inst.patientId);
  Element(out, 0x0010, 0x0030, "DA", Date(inst.birthDate));
  // Any value other than these two, an empty one included, becomes O.
  Element(out, 0x0010, 0x0040, "CS", inst.sex == "男" ? "M" : (inst.sex == "女" ? "F" : "O"));
  Element(out, 0x0020, 0x000D, "UI", inst.studyUid);
  Element(out, 0x0020, 0x000E, "UI", inst.seriesUid);
  Element(out, 0x0020, 0x0010, "SH", "1");
  Element(out, 0x0020, 0x0011, "IS", std::to_string(inst.seriesNumber));
  Element(out, 0x0020, 0x0013, "IS", std::to_string(inst.instanceNumber));
  Element(out, 0x0020, 0x0020, "CS", "");
  UsElement(out, 0x0028, 0x0002, 1);
  Element(out, 0x0028, 0x0004, "CS", "MONOCHROME2");
  UsElement(out, 0x0028, 0x0010, kDicomRows);
  UsElement(out, 0x0028, 0x0011, kDicomColumns);
  // 12 bits stored in 16, highest bit 11, unsigned: this must agree with the 0x0FFF mask and the
  // U16 samples in Pixels.
  UsElement(out, 0x0028, 0x0100, 16);
  UsElement(out, 0x0028, 0x0101, 12);
  UsElement(out, 0x0028, 0x0102, 11);
  UsElement(out, 0x0028, 0x0103, 0);
  Element(out, 0x7FE0, 0x0010, "OW", Pixels(inst.instanceNumber));
  return out;
}

}  // namespace kelbar::sandbox

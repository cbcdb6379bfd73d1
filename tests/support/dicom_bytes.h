// A small DICOM file as a writer of the format would produce it: the
// preamble, "DICM", the file meta group in explicit little endian (group
// length, version, SOP class, the SOP instance, transfer syntax) and one
// element of the data set.
#pragma once

#include <cstdint>
#include <string>

namespace kelbar::testing {

inline std::string DicomElement(std::uint16_t group, std::uint16_t element, const char* vr,
                                std::string value) {
  if (value.size() % 2 != 0) value.push_back(std::string(vr) == "UI" ? '\0' : ' ');
  auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
  auto u32 = [&](std::uint32_t v) { return u16(v & 0xffff) + u16(v >> 16); };
  std::string out = u16(group) + u16(element) + vr;
  std::string v(vr);
  if (v == "OB" || v == "UN" || v == "SQ" || v == "UT" || v == "OW") {
    out += std::string(2, '\0') + u32(static_cast<std::uint32_t>(value.size()));
  } else {
    out += u16(static_cast<std::uint16_t>(value.size()));
  }
  return out + value;
}

inline std::string DicomFile(const std::string& sopInstanceUid) {
  std::string meta = DicomElement(2, 1, "OB", std::string("\0\1", 2)) +
                     DicomElement(2, 2, "UI", "1.2.840.10008.5.1.4.1.1.2") +
                     DicomElement(2, 3, "UI", sopInstanceUid) +
                     DicomElement(2, 0x10, "UI", "1.2.840.10008.1.2.1");
  std::string length(4, '\0');
  for (int i = 0; i < 4; ++i) length[i] = static_cast<char>((meta.size() >> (8 * i)) & 0xff);
  return std::string(128, '\0') + "DICM" + DicomElement(2, 0, "UL", length) + meta +
         DicomElement(8, 0x18, "UI", sopInstanceUid);
}

}  // namespace kelbar::testing

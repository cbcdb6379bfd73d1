// Little-endian integers appended to a byte string, as DICOM files and ZIP
// archives store them.
#pragma once

#include <cstdint>
#include <string>

namespace kelbar::sandbox {

inline void U16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

inline void U32(std::string& out, std::uint32_t v) {
  U16(out, v & 0xFFFF);
  U16(out, v >> 16);
}

}  // namespace kelbar::sandbox

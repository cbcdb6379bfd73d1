// Readers for what the sandbox writes, for tests that check its files byte
// by byte: PNG images (every chunk's CRC, the inflated pixels) and stored
// ZIP archives (every entry's CRC).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelbar::testing::decoded {

inline std::uint32_t Be32(const std::string& s, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

inline std::uint32_t Le(const std::string& s, size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

inline std::uint32_t Crc(const std::string& s) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

struct Image {
  std::uint32_t width = 0, height = 0;
  std::string rows;  // each row: its filter byte, then RGB triples
};

// Decodes an 8-bit RGB PNG, checking every chunk's CRC and the inflated size.
inline Image DecodePng(const std::string& png) {
  Image image;
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  std::string idat;
  std::vector<std::string> types;
  for (size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t length = Be32(png, at);
    if (at + 12 + length > png.size()) {
      ADD_FAILURE() << "chunk at " << at << " runs past the end";
      break;
    }
    std::string typed = png.substr(at + 4, 4 + length);  // type and data
    EXPECT_EQ(Be32(png, at + 8 + length), Crc(typed)) << typed.substr(0, 4);
    types.push_back(typed.substr(0, 4));
    if (types.back() == "IHDR") {
      image.width = Be32(typed, 4);
      image.height = Be32(typed, 8);
      EXPECT_EQ(typed.substr(12), std::string("\x08\x02\x00\x00\x00", 5));
    }
    if (types.back() == "IDAT") idat += typed.substr(4);
    at += 12 + length;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  uLongf size = image.height * (1 + 3 * image.width);
  image.rows.assign(size, '\0');
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(image.rows.data()), &size,
                       reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
            Z_OK);
  EXPECT_EQ(size, image.rows.size());
  return image;
}

struct ZipEntry {
  std::string name;
  bool stored = false;    // method 0, packed size equal to the size
  bool crcRight = false;  // the CRC-32 in the local header is the data's
};

// The entries of a ZIP archive, from its local headers, and the count that
// its end-of-central-directory record gives (-1 when it has none).
struct Zip {
  std::vector<ZipEntry> entries;
  int centralCount = -1;
};

inline Zip ReadZip(const std::string& zip) {
  Zip out;
  size_t at = 0;
  while (at + 30 <= zip.size() && Le(zip, at, 4) == 0x04034B50) {
    std::uint32_t crc = Le(zip, at + 14, 4), packed = Le(zip, at + 18, 4);
    size_t nameLength = Le(zip, at + 26, 2), extra = Le(zip, at + 28, 2);
    if (at + 30 + nameLength + extra + packed > zip.size()) break;
    ZipEntry e;
    e.name = zip.substr(at + 30, nameLength);
    e.stored = Le(zip, at + 8, 2) == 0 && packed == Le(zip, at + 22, 4);
    e.crcRight = crc == Crc(zip.substr(at + 30 + nameLength + extra, packed));
    out.entries.push_back(e);
    at += 30 + nameLength + extra + packed;
  }
  if (zip.size() >= 22 && Le(zip, zip.size() - 22, 4) == 0x06054B50) {
    out.centralCount = static_cast<int>(Le(zip, zip.size() - 12, 2));
  }
  return out;
}

}  // namespace kelbar::testing::decoded

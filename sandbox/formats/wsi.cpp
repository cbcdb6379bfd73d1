/*
 * Serves any byte range of a synthetic slide from two strings built in the constructor: a fixed
 * TIFF image and a 64 KiB block drawn from the seed. Fill maps an absolute file offset onto one of
 * them, so ranges can be read in any order. Neither string changes after construction, and the
 * image is the same for every seed.
 */
#include "formats/wsi.h"

#include <cmath>
#include <cstring>

#include "state/model.h"

namespace kelbar::sandbox {
namespace {

constexpr unsigned kSide = 256;
constexpr unsigned kImageOffset = 256;
constexpr size_t kFillerSize = 1 << 16;

void U16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void U32(std::string& s, size_t at, std::uint32_t v) {
  U16(s, at, v & 0xFFFF);
  U16(s, at + 2, v >> 16);
}

// Baseline greyscale TIFF, little endian, one uncompressed strip.
std::string TiffPrefix() {
  std::string s(kImageOffset + kSide * kSide, '\0');
  s.replace(0, 4, "II*\0", 4);
  U32(s, 4, 8);
  struct Entry {
    unsigned tag, type;
    std::uint32_t value;
  };
  const unsigned kShort = 3, kLong = 4, kRational = 5;
  // The two 8-byte rationals follow the directory: 8 + 2 + 12 * 12 + 4 = 158, so they end at 174,
  // below kImageOffset. The entry count is written again below and must change with the table.
  const std::uint32_t rationals = 8 + 2 + 12 * 12 + 4;
  // TIFF requires the entries in ascending tag order.
  const Entry entries[] = {{256, kShort, kSide},
                           {257, kShort, kSide},
                           {258, kShort, 8},
                           {259, kShort, 1},
                           {262, kShort, 1},
                           {273, kLong, kImageOffset},
                           {277, kShort, 1},
                           {278, kShort, kSide},
                           {279, kLong, kSide * kSide},
                           {282, kRational, rationals},
                           {283, kRational, rationals + 8},
                           {296, kShort, 2}};
  U16(s, 8, 12);
  size_t at = 10;
  for (const Entry& e : entries) {
    U16(s, at, e.tag);
    U16(s, at + 2, e.type);
    U32(s, at + 4, 1);
    // A short fills the first two bytes of the value field; a rational does not fit, so its entry
    // holds an offset.
    if (e.type == kShort) {
      U16(s, at + 8, e.value);
    } else {
      U32(s, at + 8, e.value);
    }
    at += 12;
  }
  U32(s, at, 0);                 // no further directory
  for (int i = 0; i < 2; ++i) {  // 20000 pixels per centimetre, as a 0.5 µm scan
    U32(s, rationals + 8 * i, 20000);
    U32(s, rationals + 8 * i + 4, 1);
  }
  // Pale background with darker, tissue-like blobs.
  for (unsigned y = 0; y < kSide; ++y) {
    for (unsigned x = 0; x < kSide; ++x) {
      double t = std::sin(x * 0.07) * std::cos(y * 0.05) + std::sin((x + y) * 0.03);
      s[kImageOffset + y * kSide + x] = static_cast<char>(t > 0.6 ? 120 + 40 * t : 235);
    }
  }
  return s;
}

}  // namespace

SlideBytes::SlideBytes(std::uint64_t seed) : prefix_(TiffPrefix()), filler_(kFillerSize, '\0') {
  Rng rng(seed ^ 0x5715E5ULL);
  for (size_t i = 0; i < kFillerSize; i += 8) {
    std::uint64_t v = rng.Next();
    std::memcpy(&filler_[i], &v, 8);
  }
}

void SlideBytes::Fill(std::uint64_t offset, char* dst, size_t len) const {
  // Each pass stops at the end of its source. Offset 65790 with length 10 takes 2 bytes from the
  // 65792-byte prefix, then 8 from the start of the filler.
  while (len > 0) {
    size_t n;
    if (offset < prefix_.size()) {
      n = std::min(len, prefix_.size() - static_cast<size_t>(offset));
      std::memcpy(dst, prefix_.data() + offset, n);
    } else {
      size_t at = static_cast<size_t>((offset - prefix_.size()) % kFillerSize);
      n = std::min(len, kFillerSize - at);
      std::memcpy(dst, filler_.data() + at, n);
    }
    dst += n;
    offset += n;
    len -= n;
  }
}

}  // namespace kelbar::sandbox

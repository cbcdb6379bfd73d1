// Whole-slide files of any size, generated as they are sent: a small
// greyscale TIFF image at the front (so image tools recognise the file),
// then deterministic filler up to the requested size. Nothing proportional
// to the size is ever held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kelbar::sandbox {

// The TIFF part takes this many bytes; smaller files are refused.
inline constexpr std::int64_t kMinWsiSize = 128 * 1024;

class SlideBytes {
 public:
  explicit SlideBytes(std::uint64_t seed);
  // Copies the bytes [offset, offset + len) of every slide file into dst.
  void Fill(std::uint64_t offset, char* dst, size_t len) const;

 private:
  std::string prefix_;  // TIFF header, directory and image
  std::string filler_;  // repeated after the prefix
};

}  // namespace kelbar::sandbox

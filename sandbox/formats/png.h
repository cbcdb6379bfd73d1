// Small PNG images (8-bit RGB, the pixels deflated by zlib):
// the single frames, thumbnails and slide tiles of the imaging datasets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kelbar::sandbox {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// A width x height image whose pixel (x, y) is pixel(x, y).
std::string WritePng(int width, int height, const std::function<Rgb(int x, int y)>& pixel);

}  // namespace kelbar::sandbox

// Small PNG images written from scratch (8-bit RGB, stored deflate blocks):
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

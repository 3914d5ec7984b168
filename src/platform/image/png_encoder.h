#pragma once
// PNG encoding of captured screen images for models and files (libpng; never Qt).
// Pure functions, callable from any thread.
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::image {

// 8-bit RGB pixels, rows top to bottom, no padding: width × height × 3 bytes.
struct RGBImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The image as a PNG file; nothing when it is empty, its buffer does not match its size,
// or the encoder fails.
std::optional<std::vector<std::uint8_t>> encodePNG(const RGBImage& image);

}  // namespace kestrova::image

/*
 * Shrinks an RGB image by averaging: each output pixel is the mean of one block of source pixels.
 * Block edges are computed in whole pixels, so neighbouring blocks share an edge and cover the
 * source with neither gap nor overlap. One row of running sums is reused for each output row, so
 * the source is read from top to bottom once.
 */
#include "platform/image/image_scaling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrova::image {

RGBImage scaledDown(const RGBImage& image, double scale) {
  // The negated comparisons also catch a NaN scale, which fails every ordering test.
  if (!(scale < 1) || image.width <= 0 || image.height <= 0 || !(scale > 0)) return image;
  const int width = std::max(1, static_cast<int>(std::lround(image.width * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(image.height * scale)));
  RGBImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  // Source columns of each output column, computed once: [begin, end).
  std::vector<int> columnBegin(static_cast<std::size_t>(width) + 1);
  // Five columns shrunk to two give the edges 0, 2, 5: blocks of two and three columns. The 64-bit
  // product keeps x * image.width from overflowing.
  for (int x = 0; x <= width; ++x) columnBegin[x] = static_cast<int>(static_cast<std::int64_t>(x) * image.width / width);
  const std::size_t sourceStride = static_cast<std::size_t>(image.width) * 3;
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(width) * 3);
  std::uint8_t* target = out.pixels.data();
  for (int y = 0; y < height; ++y) {
    const int rowBegin = static_cast<int>(static_cast<std::int64_t>(y) * image.height / height);
    const int rowEnd = std::max(rowBegin + 1, static_cast<int>(static_cast<std::int64_t>(y + 1) * image.height / height));
    std::fill(sums.begin(), sums.end(), 0);
    for (int row = rowBegin; row < rowEnd; ++row) {
      const std::uint8_t* source = image.pixels.data() + static_cast<std::size_t>(row) * sourceStride;
      for (int x = 0; x < width; ++x) {
        const int end = std::max(columnBegin[x] + 1, columnBegin[x + 1]);
        for (int column = columnBegin[x]; column < end; ++column) {
          for (int c = 0; c < 3; ++c) sums[static_cast<std::size_t>(x) * 3 + c] += source[column * 3 + c];
        }
      }
    }
    for (int x = 0; x < width; ++x) {
      const int columns = std::max(1, columnBegin[x + 1] - columnBegin[x]);
      const std::uint32_t count = static_cast<std::uint32_t>(columns) * static_cast<std::uint32_t>(rowEnd - rowBegin);
      // Adding half the count rounds to nearest: a sum of 11 over 4 pixels gives 13 / 4 = 3.
      for (int c = 0; c < 3; ++c) *target++ = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(x) * 3 + c] + count / 2) / count);
    }
  }
  return out;
}

}  // namespace kestrova::image

/*
 * Decodes a PNG to RGB, cuts a region out of it, resamples that to the wanted size and encodes the
 * result as a new PNG. The crop method drives these steps in order and gives up with nothing as
 * soon as one fails. Beside the pixels it returns the transform that takes source coordinates to
 * crop coordinates.
 */
#include "platform/image/png_tiles.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrova::image {

std::optional<RGBImage> decodePNG(const std::vector<std::uint8_t>& png) {
  if (png.empty()) return std::nullopt;
  png_image header;
  std::memset(&header, 0, sizeof header);
  header.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&header, png.data(), png.size())) {
    png_image_free(&header);
    return std::nullopt;
  }
  // Checked before the pixel buffer is allocated. With both sides at least 1, the limit on their
  // product also bounds each side, so the casts to int below cannot overflow.
  if (header.width == 0 || header.height == 0 ||
      static_cast<std::uint64_t>(header.width) * header.height > kMaxDecodedPixels) {
    png_image_free(&header);
    return std::nullopt;
  }
  header.format = PNG_FORMAT_RGB;
  RGBImage out{static_cast<int>(header.width), static_cast<int>(header.height), {}};
  out.pixels.resize(PNG_IMAGE_SIZE(header));
  const png_color black{0, 0, 0};
  // libpng releases its own state when this succeeds, so the normal return needs no free.
  if (!png_image_finish_read(&header, &black, out.pixels.data(), 0, nullptr)) {
    png_image_free(&header);
    return std::nullopt;
  }
  return out;
}

std::optional<RGBImage> resample(const RGBImage& image, const Rect& region, int width, int height) {
  if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0 || region.isNull()) return std::nullopt;
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) return std::nullopt;
  const double x0 = std::max(region.minX(), 0.0);
  const double y0 = std::max(region.minY(), 0.0);
  const double x1 = std::min(region.maxX(), static_cast<double>(image.width));
  const double y1 = std::min(region.maxY(), static_cast<double>(image.height));
  if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;

  // Source pixels per output pixel. Samples are taken at pixel centres: four columns from x0 = 0
  // drawn into two give sx = 2 and positions 0.5 and 2.5, each halfway between two source columns.
  const double sx = (x1 - x0) / width;
  const double sy = (y1 - y0) / height;
  const auto stride = static_cast<std::size_t>(image.width) * 3;
  // Per output column: the two source columns and the weight of the right one.
  std::vector<int> left(static_cast<std::size_t>(width));
  std::vector<double> weight(static_cast<std::size_t>(width));
  for (int i = 0; i < width; ++i) {
    // Clamped to the image, not the region: at the image border the edge pixel repeats, while
    // inside the image a sample may blend in a neighbour just outside the region. Doubling a
    // region that starts at 10 puts the first sample at 9.75.
    const double x = std::clamp(x0 + (i + 0.5) * sx - 0.5, 0.0, image.width - 1.0);
    left[i] = std::min(static_cast<int>(x), image.width - 1);
    weight[i] = x - left[i];
  }
  RGBImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  std::uint8_t* o = out.pixels.data();
  for (int j = 0; j < height; ++j) {
    const double y = std::clamp(y0 + (j + 0.5) * sy - 0.5, 0.0, image.height - 1.0);
    const int top = std::min(static_cast<int>(y), image.height - 1);
    // On the last row both rows are the same one, so nothing is read beyond the buffer.
    const int bottom = std::min(top + 1, image.height - 1);
    const double wy = y - top;
    const std::uint8_t* rowTop = image.pixels.data() + stride * top;
    const std::uint8_t* rowBottom = image.pixels.data() + stride * bottom;
    for (int i = 0; i < width; ++i) {
      const int l = left[i];
      const int r = std::min(l + 1, image.width - 1);
      const double wx = weight[i];
      for (int c = 0; c < 3; ++c) {
        const double upper = rowTop[l * 3 + c] * (1 - wx) + rowTop[r * 3 + c] * wx;
        const double lower = rowBottom[l * 3 + c] * (1 - wx) + rowBottom[r * 3 + c] * wx;
        *o++ = static_cast<std::uint8_t>(std::lround(upper * (1 - wy) + lower * wy));
      }
    }
  }
  return out;
}

std::optional<CroppedImage> PNGTileImaging::crop(const std::vector<std::uint8_t>& imageData, const Rect& region,
                                                 double upscale) {
  const auto image = decodePNG(imageData);
  if (!image || region.isNull()) return std::nullopt;
  const double x0 = std::max(region.minX(), 0.0);
  const double y0 = std::max(region.minY(), 0.0);
  const double x1 = std::min(region.maxX(), static_cast<double>(image->width));
  const double y1 = std::min(region.maxY(), static_cast<double>(image->height));
  if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
  const double w = x1 - x0;
  const double h = y1 - y0;

  const double longer = std::max(w, h);
  // A 400 × 100 region with upscale 1000 gets the factor 2.5 and becomes 1000 × 250.
  const double target = std::isfinite(upscale) && upscale > 0 ? std::min(upscale, double(kMaxSide)) : longer;
  const double factor = target / longer;
  const int width = std::clamp(static_cast<int>(std::lround(w * factor)), 1, kMaxSide);
  const int height = std::clamp(static_cast<int>(std::lround(h * factor)), 1, kMaxSide);

  const Rect cut(x0, y0, w, h);
  auto pixels = resample(*image, cut, width, height);
  if (!pixels) return std::nullopt;
  auto png = encodePNG(*pixels);
  if (!png) return std::nullopt;
  // Taken from the final sizes, since rounding and clamping can make the axes differ: 1000 × 1 at
  // upscale 100 becomes 100 × 1, with factors 0.1 and 1. The offset is in crop pixels: with x0 =
  // 50 and fx = 2, source x 60 lands at 120 - 100 = 20.
  const double fx = width / w;
  const double fy = height / h;
  return CroppedImage{std::move(*png), Size{double(width), double(height)},
                      PixelTransform{{fx, fy}, {-x0 * fx, -y0 * fy}, "crop"}};
}

}  // namespace kestrova::image

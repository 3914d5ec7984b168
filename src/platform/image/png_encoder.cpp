/*
 * Turns raw RGB pixels into an in-memory PNG through libpng's simplified API, checking the buffer
 * against the dimensions before libpng sees it.
 */
#include "platform/image/png_encoder.h"

#include <png.h>

#include <cstring>

namespace kestrova::image {

std::optional<std::vector<std::uint8_t>> encodePNG(const RGBImage& image) {
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  const auto rowBytes = static_cast<std::size_t>(image.width) * 3;
  // libpng gets only a pointer and derives the extent from the header, so a shorter buffer would
  // be read past its end.
  if (image.pixels.size() != rowBytes * static_cast<std::size_t>(image.height)) return std::nullopt;

  png_image header;
  std::memset(&header, 0, sizeof header);
  header.version = PNG_IMAGE_VERSION;
  header.width = static_cast<png_uint_32>(image.width);
  header.height = static_cast<png_uint_32>(image.height);
  header.format = PNG_FORMAT_RGB;

  // The first call measures, the second writes.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&header, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    png_image_free(&header);
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(size);
  const bool written = png_image_write_to_memory(&header, out.data(), &size, 0, image.pixels.data(), 0, nullptr);
  png_image_free(&header);
  if (!written) return std::nullopt;
  // The second call sets size to the bytes it wrote.
  out.resize(size);
  return out;
}

}  // namespace kestrova::image

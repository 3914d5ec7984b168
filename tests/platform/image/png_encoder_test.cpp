/*
 * Encodes small images with encodePNG and reads the bytes back through libpng's simplified API
 * instead of decodePNG, so a mistake shared by the project's two functions cannot hide. A second
 * test covers images that must give no PNG.
 */
#include "platform/image/png_encoder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

namespace kestrova::image {
namespace {

TEST(PNGEncoder, EncodesRowsTopToBottomAndDecodesToTheSamePixels) {
  // 3 × 2: red, green, blue over white, black, grey.
  const RGBImage image{3, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 128, 128, 128}};
  const auto png = encodePNG(image);
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 8u);
  EXPECT_EQ(std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8), 0);

  png_image decoded;
  std::memset(&decoded, 0, sizeof decoded);
  decoded.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, png->data(), png->size()));
  // Set between the two read calls: it selects the output layout, and PNG_IMAGE_SIZE below depends
  // on it.
  decoded.format = PNG_FORMAT_RGB;
  EXPECT_EQ(decoded.width, 3u);
  EXPECT_EQ(decoded.height, 2u);
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(decoded));
  ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(pixels, image.pixels);
}

TEST(PNGEncoder, RefusesEmptyAndMismatchedImages) {
  EXPECT_EQ(encodePNG(RGBImage{}), std::nullopt);
  // 2 × 2 RGB needs 12 bytes.
  EXPECT_EQ(encodePNG(RGBImage{2, 2, std::vector<std::uint8_t>(11)}), std::nullopt);
}

}  // namespace
}  // namespace kestrova::image

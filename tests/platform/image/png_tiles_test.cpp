/*
 * Follows one white pixel through encodePNG, PNGTileImaging::crop and decodePNG to check that a
 * crop shows the right part of the source and that its step describes the same mapping. The dot is
 * found again by brightness in the crop and mapped back with the step's invert, then its known
 * position is mapped forward with apply. A second table lists inputs for which crop must return
 * nothing.
 */
#include "platform/image/png_tiles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrova::image {
namespace {

// A black image with one white pixel at (x, y).
RGBImage dot(int width, int height, int x, int y) {
  RGBImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, 0)};
  for (int c = 0; c < 3; ++c) image.pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] = 255;
  return image;
}

// The centre of the brightest pixel.
Point brightest(const RGBImage& image) {
  std::size_t best = 0;
  for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
    // Comparing red alone is enough for a grey image. The strict comparison keeps the first of
    // equally bright pixels, so an enlarged dot that fills several pixels gives its top-left one.
    if (image.pixels[i] > image.pixels[best]) best = i;
  }
  // In an image 100 wide, byte offset 3210 is pixel 1070, so column 70 and row 10, with its centre
  // at (70.5, 10.5).
  const auto index = static_cast<int>(best / 3);
  return {index % image.width + 0.5, index / image.width + 0.5};
}

TEST(PNGTileImaging, TheCropShowsTheRegionAndItsStepMapsBackToTheSourcePixel) {
  const struct {
    const char* name;
    int dotX, dotY;
    Rect region;
    double upscale;
    Size size;
  } cases[] = {
      {"centre tile of a 3 × 3 grid, fractional", 40, 30, Rect(100.0 / 3, 80.0 / 3, 100.0 / 3, 80.0 / 3), 100,
       Size{100, 80}},
      {"top-right quadrant, enlarged", 70, 10, Rect(50, 0, 50, 40), 200, Size{200, 160}},
      {"region reaching past the image is cut to it", 95, 75, Rect(80, 60, 40, 40), 40, Size{40, 40}},
      {"no usable upscale keeps the size", 5, 5, Rect(0, 0, 20, 10), 0, Size{20, 10}},
      {"nor does one that is not a number", 5, 5, Rect(0, 0, 20, 10), std::nan(""), Size{20, 10}},
  };
  // In the enlarged quadrant a width of 50 becomes 200, a factor of 4, so the dot's centre (70.5,
  // 10.5) belongs at (82, 42) in the crop. The region reaching past the image keeps only 20 × 20
  // of its 40 × 40, which a width of 40 then doubles.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto png = encodePNG(dot(100, 80, c.dotX, c.dotY));
    ASSERT_TRUE(png);
    const auto crop = PNGTileImaging().crop(*png, c.region, c.upscale);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->size, c.size);
    EXPECT_EQ(crop->step.label, "crop");
    const auto pixels = decodePNG(crop->png);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, c.size.width);
    EXPECT_EQ(pixels->height, c.size.height);
    // The white pixel is where the step puts it, within one source pixel.
    const Point back = crop->step.invert(brightest(*pixels));
    EXPECT_NEAR(back.x, c.dotX + 0.5, 1.0);
    EXPECT_NEAR(back.y, c.dotY + 0.5, 1.0);
    const Point forward = crop->step.apply({c.dotX + 0.5, c.dotY + 0.5});
    EXPECT_GE(forward.x, 0);
    EXPECT_LE(forward.x, c.size.width);
    EXPECT_GE(forward.y, 0);
    EXPECT_LE(forward.y, c.size.height);
  }
}

TEST(PNGTileImaging, NothingForUnreadableImagesAndRegionsOffTheImage) {
  const auto png = encodePNG(dot(10, 10, 1, 1));
  ASSERT_TRUE(png);
  // Half the file still holds the whole PNG signature, so unlike the GIF bytes this row gets past
  // a check of the signature alone.
  std::vector<std::uint8_t> truncated(png->begin(), png->begin() + static_cast<std::ptrdiff_t>(png->size() / 2));
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Rect region;
  } cases[] = {
      {"not a PNG", {'G', 'I', 'F', '8', '9', 'a'}, Rect(0, 0, 5, 5)},
      {"truncated PNG", truncated, Rect(0, 0, 5, 5)},
      {"region beside the image", *png, Rect(10, 0, 5, 5)},
      {"empty region", *png, Rect(2, 2, 0, 5)},
      {"null region", *png, Rect::null()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PNGTileImaging().crop(c.bytes, c.region, 30), std::nullopt) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::image

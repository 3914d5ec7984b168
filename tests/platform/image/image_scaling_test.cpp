/*
 * Checks scaledDown on tiny images whose results can be worked out by hand. One test pins how
 * pixel values are averaged, the other the output size for ordinary, extreme and unusable scales;
 * its image is a single colour, so the expected bytes depend on the size alone.
 */
#include "platform/image/image_scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::image {
namespace {

TEST(ImageScaling, EachPixelIsTheMeanOfTheBlockItCovers) {
  // 4 × 2 at scale 0.5: two output pixels, each the mean of a 2 × 2 block.
  const RGBImage image{4, 2, {0, 0, 0,       100, 0, 0,   255, 255, 255, 255, 255, 255,
                              200, 0, 0,     100, 0, 4,   255, 255, 255, 255, 255, 255}};
  const RGBImage half = scaledDown(image, 0.5);
  ASSERT_EQ(half.width, 2);
  ASSERT_EQ(half.height, 1);
  // The left block gives red (0 + 100 + 200 + 100) / 4 = 100 and blue 4 / 4 = 1.
  EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{100, 0, 1, 255, 255, 255}));
}

TEST(ImageScaling, SizesRoundAndNeverVanish) {
  const RGBImage image{5, 3, std::vector<std::uint8_t>(5 * 3 * 3, 7)};
  struct Case {
    double scale;
    int width, height;
  } cases[] = {
      {0.5, 3, 2},    // 2.5 and 1.5 round away from zero
      {0.01, 1, 1},   // never below one pixel
      {1, 5, 3},      // unchanged
      {2, 5, 3},      // never enlarged
      {std::numeric_limits<double>::quiet_NaN(), 5, 3},
      {0, 5, 3},
  };
  for (const auto& c : cases) {
    const RGBImage out = scaledDown(image, c.scale);
    EXPECT_EQ(out.width, c.width) << c.scale;
    EXPECT_EQ(out.height, c.height) << c.scale;
    EXPECT_EQ(out.pixels, std::vector<std::uint8_t>(static_cast<std::size_t>(c.width) * c.height * 3, 7)) << c.scale;
  }
  // The one-pixel minimum does not apply to an image that has no pixels.
  EXPECT_EQ(scaledDown(RGBImage{}, 0.5).pixels.size(), 0u);
}

}  // namespace
}  // namespace kestrova::image

/*
 * Checks the annotator by its output pixels: a blank white PNG is encoded in memory, annotated at
 * one point, decoded again and sampled for red. Bytes that are no image must give an empty answer.
 */
#include "app/imaging/qt_turn_image_annotator.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

std::vector<std::uint8_t> whitePng(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {bytes.begin(), bytes.end()};
}

// White has green and blue at 255 and so fails; the loose limits still accept a red softened at
// its edges.
bool isRed(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return c.red() > 200 && c.green() < 80 && c.blue() < 80;
}

TEST(QtTurnImageAnnotator, DrawsCrosshairAndCircleAtThePoint) {
  QtTurnImageAnnotator annotator;
  const auto marked = annotator.annotate(whitePng(1600, 1000), {{{100, 50}, "button"}});
  ASSERT_TRUE(marked);
  QImage image;
  ASSERT_TRUE(image.loadFromData(marked->data(), static_cast<int>(marked->size())));
  ASSERT_EQ(image.size(), QSize(1600, 1000));
  EXPECT_TRUE(isRed(image, 800, 50));    // horizontal line, 50 px below the top
  EXPECT_TRUE(isRed(image, 800, 51));    // 4 px wide
  EXPECT_FALSE(isRed(image, 800, 56));
  EXPECT_TRUE(isRed(image, 100, 700));   // vertical line, 100 px from the left
  EXPECT_TRUE(isRed(image, 120, 50 + 0));  // circle of radius 20 crosses the horizontal line
  // 14² + 14² = 392 is just under 20² = 400, so this pixel lies about 19.8 px from the centre; its
  // lower neighbour, at about 20.5 px, is accepted too.
  EXPECT_TRUE(isRed(image, 100 + 14, 50 + 14) || isRed(image, 100 + 14, 50 + 15));  // on the circle
  EXPECT_FALSE(isRed(image, 300, 300));
}

TEST(QtTurnImageAnnotator, RefusesBytesThatAreNotAnImage) {
  QtTurnImageAnnotator annotator;
  EXPECT_FALSE(annotator.annotate({1, 2, 3}, {{{1, 1}, ""}}));
}

}  // namespace
}  // namespace kestrova::app

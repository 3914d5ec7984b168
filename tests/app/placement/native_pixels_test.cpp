#include "app/placement/native_pixels.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

// Two 1280 × 800 monitors side by side under a scale factor of 2: Qt's screens keep their
// origins (0 and 1280) and are 640 × 400 logical units each.
const std::vector<NativeScreen> kTwoScaled = {{{0, 0}, {1280, 800}, 2}, {{1280, 0}, {1280, 800}, 2}};

TEST(NativePixels, ConvertsOnTheScreenThatHoldsTheArea) {
  const struct {
    const char* name;
    Rect root;
    std::vector<NativeScreen> screens;
    QRect logical;
  } cases[] = {
      {"unscaled", Rect(100, 50, 400, 300), {{{0, 0}, {1280, 800}, 1}}, QRect(100, 50, 400, 300)},
      {"first monitor's left half", Rect(0, 0, 640, 800), kTwoScaled, QRect(0, 0, 320, 400)},
      {"second monitor's left half", Rect(1280, 0, 640, 800), kTwoScaled, QRect(1280, 0, 320, 400)},
      {"second monitor's bottom-right quarter", Rect(1920, 400, 640, 400), kTwoScaled, QRect(1600, 200, 320, 200)},
      // A second monitor below the first, scaled 1.5 with its own origin.
      {"monitor below", Rect(0, 1200, 960, 600), {{{0, 0}, {1920, 1200}, 1}, {{0, 1200}, {1920, 1200}, 1.5}},
       QRect(0, 1200, 640, 400)},
      // Edges between logical units go outward: 427 root pixels need 214 units.
      {"third that does not divide", Rect(0, 0, 426.66667, 800), kTwoScaled, QRect(0, 0, 214, 400)},
      {"odd origin", Rect(1281, 1, 2, 2), kTwoScaled, QRect(1280, 0, 2, 2)},
      // The centre off every screen: the screen the area overlaps most.
      {"straddling", Rect(1100, 700, 400, 300), kTwoScaled, QRect(1190, 350, 200, 150)},
      {"no screens", Rect(10.4, 20.6, 30, 40), {}, QRect(10, 20, 31, 41)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fromNativePixels(c.root, c.screens), c.logical);
  }
}

}  // namespace
}  // namespace kestrova::app

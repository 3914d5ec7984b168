#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/menu/app_surface_placement.h"

namespace kestrova {
namespace {

using P = AppSurfacePlacement;

struct FakeScreens final : P::ScreenProviding {
  std::vector<P::Screen> list;
  std::optional<std::size_t> main;
  P::Point pointer;
  std::vector<P::Screen> screens() const override { return list; }
  std::optional<std::size_t> mainScreen() const override { return main; }
  P::Point pointerLocation() const override { return pointer; }
};

P::Screen screen(double x, double y, double w, double h) {
  // A 30-point panel along the bottom of each screen.
  return {{x, y, w, h}, {x, y + 30, w, h - 30}};
}

// Two screens side by side (the second to the right) and one above the first.
FakeScreens threeScreens() {
  FakeScreens s;
  s.list = {screen(0, 0, 1000, 800), screen(1000, 0, 1000, 800), screen(0, 800, 1000, 600)};
  s.main = 0;
  s.pointer = {1500, 400};  // on the second
  return s;
}

TEST(AppSurfacePlacement, ResolvesTheScreenOfEachIntent) {
  struct Case {
    std::string name;
    P::Intent intent;
    std::optional<std::size_t> pointerOverride;  // none: keep the pointer on screen 1
    bool pointerOffScreen = false;
    std::optional<std::size_t> expected;
  };
  const P::Window onThird{2, true, {100, 900, 200, 100}};
  const Case cases[] = {
      {"window on its screen", P::WindowIntent{onThird}, {}, false, 2},
      {"no window follows the pointer", P::WindowIntent{std::nullopt}, {}, false, 1},
      {"screenless window follows the pointer", P::WindowIntent{P::Window{std::nullopt, true, {}}}, {}, false, 1},
      {"screenless window, pointer off every screen: main", P::WindowIntent{std::nullopt}, {}, true, 0},
      {"rect mostly on the second", P::RectIntent{{900, 100, 300, 100}}, {}, false, 1},
      {"rect split equally: the earlier screen", P::RectIntent{{900, 100, 200, 100}}, {}, false, 0},
      {"rect on no screen: the first", P::RectIntent{{5000, 5000, 10, 10}}, {}, false, 0},
      {"hidden surface follows the pointer", P::VisibleWindowIntent{P::Window{2, false, {}}}, {}, false, 1},
      {"visible surface stays on its screen", P::VisibleWindowIntent{onThird}, {}, false, 2},
      {"visible screenless surface: the screen of its centre",
       P::VisibleWindowIntent{P::Window{std::nullopt, true, {1400, 200, 100, 100}}}, {}, false, 1},
      {"visible surface on nothing: no screen, no pointer fallback",
       P::VisibleWindowIntent{P::Window{std::nullopt, true, {5000, 5000, 100, 100}}}, {}, false, std::nullopt},
      {"pointer", P::PointerIntent{}, {}, false, 1},
  };
  for (const Case& c : cases) {
    FakeScreens s = threeScreens();
    if (c.pointerOffScreen) s.pointer = {-50, -50};
    EXPECT_EQ(P::resolveScreen(c.intent, s), c.expected) << c.name;
  }
}

TEST(AppSurfacePlacement, PointOnScreenEdges) {
  const std::vector<P::Screen> screens = {screen(0, 0, 1000, 800), screen(1000, 0, 1000, 800)};
  // Left edge in, right edge out; bottom edge out, top edge in (y grows upward).
  EXPECT_EQ(P::screen({0, 400}, screens), 0u);
  EXPECT_EQ(P::screen({1000, 400}, screens), 1u);
  EXPECT_EQ(P::screen({500, 800}, screens), 0u);
  EXPECT_EQ(P::screen({500, 0}, screens), std::nullopt);
  EXPECT_EQ(P::screen({2000, 400}, screens), std::nullopt);
}

TEST(AppSurfacePlacement, VisibleFrameFallsBackToTheFirstScreenAndThenTheFixedRectangle) {
  FakeScreens s = threeScreens();
  EXPECT_EQ(P::visibleFrame(P::PointerIntent{}, s), (P::Rect{1000, 30, 1000, 770}));
  // Pointer on no screen and no main screen: the first screen's visible frame.
  s.pointer = {-50, -50};
  s.main = std::nullopt;
  EXPECT_EQ(P::visibleFrame(P::PointerIntent{}, s), (P::Rect{0, 30, 1000, 770}));
  // A visible surface on no screen skips the pointer and goes to the first screen.
  s = threeScreens();
  EXPECT_EQ(P::visibleFrame(P::VisibleWindowIntent{P::Window{std::nullopt, true, {9000, 9000, 10, 10}}}, s),
            (P::Rect{0, 30, 1000, 770}));

  FakeScreens none;
  none.main = 0;  // a main screen index that names nothing
  for (const P::Intent& intent : {P::Intent{P::PointerIntent{}}, P::Intent{P::RectIntent{{0, 0, 10, 10}}},
                                  P::Intent{P::WindowIntent{std::nullopt}}}) {
    EXPECT_EQ(P::visibleFrame(intent, none), (P::Rect{0, 0, 1440, 900}));
  }
}

}  // namespace
}  // namespace kestrova

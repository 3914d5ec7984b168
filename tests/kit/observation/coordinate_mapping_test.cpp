// Model points mapped back to image pixels and desktop points.
#include "kit/observation/coordinate_mapping.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrova {
namespace {

TEST(CoordinateMappingTest, ModelPointsToDesktopPoints) {
  // A display at (1440, 0) of 1512 x 982 points at scale 2: a 3024 x 1964 pixel image.
  const AgentObservation screen{std::nullopt, {3024, 1964}, Rect(1440, 0, 1512, 982), 2, std::nullopt};
  const auto grid = ModelCoordinateSpace::downsampledPixels({1000, 1000});
  const CoordinateMapping mapping{grid, screen};
  EXPECT_EQ(mapping.toGlobalPoint({500, 500}), (Point{2196, 491}));
  EXPECT_EQ(CoordinateChain::forObservation(screen, grid).toModel({2196, 491}), (Point{500, 500}));
  EXPECT_EQ(mapping.toImagePixels({500, 500}), (Point{1512, 982}));

  struct Case {
    ModelCoordinateSpace space;
    Point model;
    std::optional<Point> desktop;
  };
  const Case cases[] = {
      {ModelCoordinateSpace::imagePixels(), {3024, 1964}, Point{2952, 982}},  // right and bottom edges are inside
      {ModelCoordinateSpace::imagePixels(), {3026, 10}, std::nullopt},        // one point beyond
      {ModelCoordinateSpace::normalizedUnit(), {0, 0}, Point{1440, 0}},
      {ModelCoordinateSpace::normalizedUnit(), {std::nan(""), 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((CoordinateMapping{c.space, screen}.toGlobalPoint(c.model)), c.desktop) << c.model.x;
  }

  const auto chain = CoordinateChain::forObservation(screen, ModelCoordinateSpace::imagePixels());
  EXPECT_EQ(chain.provenance(), "display \u2192 backingScale");
  EXPECT_EQ(chain.composed().label, "identity\u2192display\u2192backingScale");
  EXPECT_EQ(CoordinateChain().composed(), PixelTransform::identity());
  EXPECT_EQ(CoordinateChain().provenance(), "");

  // An observation's own chain wins over every space (a zero factor gives 0 on its
  // axis); image pixels still follow the space.
  AgentObservation own{std::nullopt, {200, 200}, Rect(0, 0, 100, 100), 1, std::nullopt};
  own.chain = CoordinateChain({PixelTransform::scaling(0.5, "half"), PixelTransform{{0, 2}, {0, 0}, ""}});
  for (const auto& space : {grid, ModelCoordinateSpace::normalizedUnit(), ModelCoordinateSpace::imagePixels()}) {
    EXPECT_EQ((CoordinateMapping{space, own}.toGlobalPoint({7, 9})), (Point{0, 9}));
  }
  EXPECT_EQ((CoordinateMapping{ModelCoordinateSpace::normalizedUnit(), own}.toImagePixels({0.5, 1})), (Point{100, 200}));
  EXPECT_EQ((CoordinateMapping{ModelCoordinateSpace::downsampledPixels({0, 0}), own}.toImagePixels({3, 4})), (Point{3, 4}));
}

}  // namespace
}  // namespace kestrova

/*
 * Checks a search that narrows a screenshot tile by tile and then asks for an exact point. At each
 * level the locator asks the model for a tile, has the tiler crop and enlarge it, and goes on with
 * the crop. The final point is taken back through the crops and the observation's coordinate chain
 * to the desktop. The fakes mark images by their first byte, so the call list shows which image
 * each question was about, and the steps show what was reported.
 */
#include "kit/grounding/region_locating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>

namespace kestrova {
namespace {

// Picks answer from a queue and records the image each call saw (by its first byte).
class ScriptedVLM final : public RegionVLM {
 public:
  // Tile numbers to answer with, in order. Once it is empty the answer is 0, which the locator
  // takes as not visible, so a test that zooms must queue enough picks.
  std::deque<int> picks;
  std::optional<Point> point;
  std::vector<std::string> calls;

  int pickTile(const std::vector<std::uint8_t>& image, int grid, const std::string&) override {
    // Reads the first byte with a bounds check, so an empty image throws instead of being
    // recorded.
    calls.push_back("pick " + std::to_string(image.at(0)) + " grid " + std::to_string(grid));
    const int pick = picks.empty() ? 0 : picks.front();
    if (!picks.empty()) picks.pop_front();
    return pick;
  }
  std::optional<Point> pinpoint(const std::vector<std::uint8_t>& image, const std::string&) override {
    calls.push_back("pinpoint " + std::to_string(image.at(0)));
    return point;
  }
};

// Crops to the region scaled so its longer side is `upscale`; image n becomes n + 1.
class ScalingTiler final : public TileImaging {
 public:
  bool fails = false;
  std::vector<std::pair<Rect, double>> crops;

  std::optional<CroppedImage> crop(const std::vector<std::uint8_t>& image, const Rect& region,
                                   double upscale) override {
    // Recorded before the failure check, so refused crops are listed too.
    crops.emplace_back(region, upscale);
    if (fails) return std::nullopt;
    // For a tile 1008 wide and an upscale of 3024 the factor is 3. The same factor goes into the
    // transform, so points in the crop can be taken back to the region.
    const double factor = upscale / std::max(region.width(), region.height());
    return CroppedImage{{static_cast<std::uint8_t>(image.at(0) + 1)},
                        {region.width() * factor, region.height() * factor},
                        PixelTransform::crop(region, factor, "tile")};
  }
};

// Holds the fakes so that a test can script them before the call and read them after it. The
// locator itself lives only for one call, and its callback writes into the steps kept here.
struct Fixture {
  std::shared_ptr<ScriptedVLM> vlm = std::make_shared<ScriptedVLM>();
  std::shared_ptr<ScalingTiler> tiler = std::make_shared<ScalingTiler>();
  bool withoutTiler = false;
  std::vector<LocateStep> steps;

  std::optional<LocatedPoint> locate(const AgentObservation& observation, LocateBudget budget = {}, int grid = 3) {
    CoarseToFineLocator locator(vlm, withoutTiler ? nullptr : tiler, grid, [&](const LocateStep& s) { steps.push_back(s); });
    return locator.locate("Save", observation, budget);
  }
};

// A 3024 × 1964 pixel screenshot of a 1512 × 982 display at the origin.
AgentObservation retina() { return {std::vector<std::uint8_t>{0}, {3024, 1964}, Rect(0, 0, 1512, 982), 2, {}}; }

TEST(LocateBudget, ClampsWhenMade) {
  EXPECT_EQ(LocateBudget::default_(), LocateBudget(2, 6, 96));
  // Depth may be 0, meaning no zoom, but at least one call must remain for the final point. A tile
  // size below 1, or NaN, becomes 1.
  const LocateBudget clamped(-3, 0, 0);
  EXPECT_EQ(clamped.maxDepth, 0);
  EXPECT_EQ(clamped.maxCalls, 1);
  EXPECT_EQ(clamped.minTileSize, 1);
  EXPECT_EQ(LocateBudget(1, 1, std::nan("")).minTileSize, 1);
}

TEST(ImageTiling, TilesRowByRow) {
  EXPECT_TRUE(ImageTiling::tiles({0, 100}, 2).empty());
  EXPECT_TRUE(ImageTiling::tiles({100, 100}, 0).empty());
  const auto tiles = ImageTiling::tiles({100, 100}, 2);
  ASSERT_EQ(tiles.size(), 4u);
  // Tiles are numbered from 1, one more than their index, which leaves 0 free to mean that no tile
  // shows the target.
  EXPECT_EQ(tiles[1], (std::pair<int, Rect>{2, Rect(50, 0, 50, 50)}));
  EXPECT_EQ(tiles[3], (std::pair<int, Rect>{4, Rect(50, 50, 50, 50)}));
  EXPECT_EQ(ImageTiling::tiles({10, 10}, 3)[4].second, Rect(10.0 / 3, 10.0 / 3, 10.0 / 3, 10.0 / 3));
}

TEST(CoarseToFineLocator, ZoomsTwiceThenPinpointsThroughTheCropSteps) {
  Fixture f;
  // Tile 5 is the middle of the 3 × 3 grid and starts at (1008, 654.67). Tile 1 is the top left of
  // that enlarged crop.
  f.vlm->picks = {5, 1};
  f.vlm->point = Point{100, 200};
  const auto found = f.locate(retina());

  EXPECT_EQ(f.vlm->calls, (std::vector<std::string>{"pick 0 grid 3", "pick 1 grid 3", "pinpoint 2"}));
  const Rect centre(1008, 1964.0 / 3, 1008, 1964.0 / 3);
  ASSERT_EQ(f.tiler->crops.size(), 2u);
  EXPECT_EQ(f.tiler->crops[0], (std::pair<Rect, double>{centre, 3024}));
  // The second level tiles the crop's own size (3024 × 1964 again) and still upscales
  // to the full screenshot's longer side.
  EXPECT_EQ(f.tiler->crops[1], (std::pair<Rect, double>{Rect(0, 0, 1008, 1964.0 / 3), 3024}));

  // Back through both crops (each a factor 3) and the backing scale 2.
  const Point expected{(1008 + 100.0 / 9) / 2, (1964.0 / 3 + 200.0 / 9) / 2};
  ASSERT_TRUE(found);
  EXPECT_NEAR(found->desktopPoint.x, expected.x, 1e-9);
  EXPECT_NEAR(found->desktopPoint.y, expected.y, 1e-9);
  EXPECT_EQ(found->confidence, 1.0);
  ASSERT_EQ(f.steps.size(), 3u);
  EXPECT_EQ(f.steps[0], LocateStep::zoomed(0, 5, centre));
  EXPECT_EQ(f.steps[1], LocateStep::zoomed(1, 1, Rect(0, 0, 1008, 1964.0 / 3)));
  // Only the kind of step is checked, since its point carries the rounding of the two crops.
  EXPECT_TRUE(std::holds_alternative<LocateStep::Pinpointed>(f.steps[2].value));
}

TEST(CoarseToFineLocator, BudgetAndTileSizeDecideHowManyLevels) {
  struct Case {
    const char* name;
    LocateBudget budget;
    int grid;
    std::vector<std::string> calls;
  };
  // One call is held back for the final point, so a budget of two allows a single zoom even at
  // depth 5. A tile of the 3 × 3 grid is 1008 × 654.67, and its shorter side falls just below the
  // minimum of 655. A grid of 1 would never narrow anything and is raised to 2.
  const Case cases[] = {
      {"no depth", LocateBudget(0, 6, 96), 3, {"pinpoint 0"}},
      {"one call", LocateBudget(2, 1, 96), 3, {"pinpoint 0"}},
      {"two calls", LocateBudget(5, 2, 96), 3, {"pick 0 grid 3", "pinpoint 1"}},
      {"tiles too small", LocateBudget(2, 6, 655), 3, {"pinpoint 0"}},
      {"grid 1 is 2", LocateBudget(1, 6, 96), 1, {"pick 0 grid 2", "pinpoint 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // More picks than any row uses, so it is the budget that ends the zooming and not an empty
    // queue.
    f.vlm->picks = {1, 1, 1, 1};
    f.vlm->point = Point{0, 0};
    EXPECT_TRUE(f.locate(retina(), c.budget, c.grid));
    EXPECT_EQ(f.vlm->calls, c.calls);
  }
}

TEST(CoarseToFineLocator, UnknownTilesFailedCropsAndNoTilerEndZoomingOnTheLastGoodImage) {
  Fixture unknown;
  // A 3 × 3 grid has tiles 1 to 9, so 10 names none. That stops the zooming but is not a miss: the
  // point (10, 20) is read on the full image and halved by the backing scale.
  unknown.vlm->picks = {10};
  unknown.vlm->point = Point{10, 20};
  EXPECT_EQ(unknown.locate(retina()), (LocatedPoint{{5, 10}, 1.0}));
  EXPECT_EQ(unknown.vlm->calls, (std::vector<std::string>{"pick 0 grid 3", "pinpoint 0"}));
  EXPECT_TRUE(unknown.tiler->crops.empty());

  Fixture failing;
  failing.tiler->fails = true;
  failing.vlm->picks = {2};
  failing.vlm->point = Point{10, 20};
  EXPECT_EQ(failing.locate(retina()), (LocatedPoint{{5, 10}, 1.0}));
  EXPECT_EQ(failing.vlm->calls, (std::vector<std::string>{"pick 0 grid 3", "pinpoint 0"}));
  // The refused crop reports no zoom step, as the search never moved to that tile.
  EXPECT_EQ(failing.steps, (std::vector<LocateStep>{LocateStep::pinpointed({5, 10})}));

  // Without a tiler nothing can be cut out: no tile is asked for, the whole screen is.
  Fixture untiled;
  untiled.withoutTiler = true;
  untiled.vlm->picks = {5};
  untiled.vlm->point = Point{10, 20};
  EXPECT_EQ(untiled.locate(retina()), (LocatedPoint{{5, 10}, 1.0}));
  EXPECT_EQ(untiled.vlm->calls, std::vector<std::string>{"pinpoint 0"});
}

TEST(CoarseToFineLocator, MissesReportTheirLevel) {
  Fixture notVisible;
  // An answer of 0 ends the search at once, with no request for a point.
  notVisible.vlm->picks = {0};
  EXPECT_EQ(notVisible.locate(retina()), std::nullopt);
  EXPECT_EQ(notVisible.vlm->calls, (std::vector<std::string>{"pick 0 grid 3"}));
  EXPECT_EQ(notVisible.steps, (std::vector<LocateStep>{LocateStep::notVisible(0)}));

  Fixture offDisplay;
  offDisplay.vlm->point = Point{3026, 0};  // one point right of the display
  EXPECT_EQ(offDisplay.locate(retina(), LocateBudget(0, 1, 1)), std::nullopt);
  // 3026 / 2 = 1513 lies past the display's width of 1512. This miss reports depth -1, which sets
  // it apart from a tile answer of 0 at the first level.
  EXPECT_EQ(offDisplay.steps, (std::vector<LocateStep>{LocateStep::notVisible(-1)}));

  Fixture onEdge;
  // The far corner maps to (1512, 982), which still counts as on the display.
  onEdge.vlm->point = Point{3024, 1964};
  EXPECT_EQ(onEdge.locate(retina(), LocateBudget(0, 1, 1)), (LocatedPoint{{1512, 982}, 1.0}));

  Fixture noPoint;
  EXPECT_EQ(noPoint.locate(retina(), LocateBudget(0, 1, 1)), std::nullopt);
  // When the model gives no point, the search returns nothing and reports no step.
  EXPECT_TRUE(noPoint.steps.empty());

  Fixture noImage;
  AgentObservation blank = retina();
  blank.imageData.reset();
  EXPECT_EQ(noImage.locate(blank), std::nullopt);
  EXPECT_TRUE(noImage.vlm->calls.empty());
}

TEST(CoarseToFineLocator, ResolvesThroughTheObservationsOwnChain) {
  Fixture f;
  f.vlm->point = Point{50, 50};
  AgentObservation observation = retina();
  // The chain leads from the desktop to the image and is undone last step first: 50 / 0.5 = 100,
  // then x moves back by 100 to 200. It is used instead of the plain backing scale, which would
  // give (25, 25).
  observation.chain = CoordinateChain({PixelTransform::translate({-100, 0}, "display"), PixelTransform::scaling(0.5, "half")});
  EXPECT_EQ(f.locate(observation, LocateBudget(0, 1, 1)), (LocatedPoint{{200, 100}, 1.0}));
}

}  // namespace
}  // namespace kestrova

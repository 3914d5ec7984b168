/*
 * Checks how predicted click points are scored against target boxes and summed up, and which
 * built-in cases they can be run on. The scorer turns a prediction into a hit flag and a distance,
 * and the scoreboard averages such results. The suite tests fix the order, geometry and lookup
 * names of the calibration grid, whose first cell is also the scorer's test target.
 */
#include "kit/grounding/grounding_benchmark.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

TEST(GroundingScorer, HitsAreHalfOpenAndDistancesCappedAtOne) {
  const Rect tl = GroundingSuites::calibrationGrid()[0].target;
  struct Case {
    std::optional<Point> predicted;
    bool hit;
    double distance;
  };
  // The distance is measured from the middle of the target, (0.15, 0.12), so a hit on the left
  // edge still scores 0.08. The far point is about 1.15 away and is capped at 1, the same as no
  // prediction. Edge points are read from the target itself, because a typed 0.23 might differ
  // from the computed edge in its last bit.
  const Case cases[] = {
      {Point{0.15, 0.12}, true, 0},
      {Point{tl.minX(), 0.12}, true, 0.08},
      {Point{tl.maxX(), 0.12}, false, 0.08},
      {Point{0.15, tl.maxY()}, false, 0.06},
      {Point{0.95, 0.95}, false, 1},
      {std::nullopt, false, 1},
  };
  for (const auto& c : cases) {
    const auto [hit, distance] = GroundingScorer::score(c.predicted, tl);
    EXPECT_EQ(hit, c.hit);
    EXPECT_NEAR(distance, c.distance, 1e-12);
  }
}

TEST(GroundingScoreboard, SumsUpTheResults) {
  const std::vector<GroundingCaseResult> results = {{"a", "g", Point{0.1, 0.1}, true, 0, 100, "click"},
                                                    {"b", "g", std::nullopt, false, 0.5, 200, ""},
                                                    {"c", "g", Point{0.5, 0.5}, true, 0.1, 250, "click"}};
  const GroundingScoreboard board("m", results);
  EXPECT_EQ(board.total, 3);
  EXPECT_EQ(board.hits, 2);
  EXPECT_DOUBLE_EQ(board.accuracy, 2.0 / 3);
  EXPECT_NEAR(board.meanDistance, 0.2, 1e-12);
  // 550 / 3 is 183.33, reported as a whole number of milliseconds.
  EXPECT_EQ(board.meanLatencyMs, 183);
  EXPECT_EQ(board.results, results);

  // With no results there is nothing to divide by, so the means are fixed: accuracy 0 and the
  // worst distance, 1.
  const GroundingScoreboard empty("m", {});
  EXPECT_EQ(empty.total, 0);
  EXPECT_EQ(empty.accuracy, 0);
  EXPECT_EQ(empty.meanDistance, 1);
  EXPECT_EQ(empty.meanLatencyMs, 0);

  const nlohmann::json j = board;
  // A missing prediction leaves its key out instead of writing null, whereas a missing hit flag is
  // a decoding error.
  EXPECT_FALSE(j["results"][1].contains("predicted"));
  EXPECT_EQ(j["results"][0]["predicted"].dump(), "[0.1,0.1]");
  EXPECT_EQ(j.get<GroundingScoreboard>(), board);
  nlohmann::json missingHit = j["results"][0];
  missingHit.erase("hit");
  EXPECT_THROW((void)missingHit.get<GroundingCaseResult>(), JSONDecodingError);
}

TEST(GroundingSuites, TheCalibrationGridHasNineCellsRowByRow) {
  const auto& grid = GroundingSuites::calibrationGrid();
  ASSERT_EQ(grid.size(), 9u);
  std::vector<std::string> ids;
  for (const auto& c : grid) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"grid-TL", "grid-TC", "grid-TR", "grid-ML", "grid-MC", "grid-MR", "grid-BL",
                                           "grid-BC", "grid-BR"}));
  EXPECT_EQ(grid[0].goal, "Click the single rectangular box on the screen.");
  // Each target is its centre less half the 0.16 × 0.12 size. The centres run from (0.15, 0.12) to
  // (0.85, 0.88).
  EXPECT_EQ(grid[0].target, Rect(0.15 - 0.08, 0.12 - 0.06, 0.16, 0.12));
  EXPECT_EQ(grid[8].target, Rect(0.85 - 0.08, 0.88 - 0.06, 0.16, 0.12));
  EXPECT_EQ(nlohmann::json(grid[4]).get<GroundingCase>(), grid[4]);

  for (const char* name : {"calibration", "grid", "calibrationGrid"}) EXPECT_EQ(GroundingSuites::named(name), grid);
  // Names are matched exactly, with no trimming or change of case.
  for (const char* name : {"Grid", " grid", "calibration-grid", ""}) {
    EXPECT_EQ(GroundingSuites::named(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace kestrova

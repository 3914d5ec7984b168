#pragma once
// A small scoring kit for grounding models: cases (an instruction and the rectangle a
// correct point falls in), the scorer, per-case results and a run's scoreboard, and the
// built-in calibration grid. Coordinates are fractions of the image (x of its width, y
// of its height, from the top-left corner). Plain values and pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/geometry/point.h"
#include "kit/geometry/rect.h"

namespace kestrova {

struct GroundingCase {
  std::string id;
  std::string goal;
  Rect target;  // image fractions
  bool operator==(const GroundingCase&) const = default;
};

struct GroundingCaseResult {
  std::string caseID;
  std::string goal;
  std::optional<Point> predicted;  // image fractions; absent when the model gave no point
  bool hit = false;
  double distance = 1;
  std::int64_t latencyMs = 0;
  std::string action;
  bool operator==(const GroundingCaseResult&) const = default;
};

struct GroundingScoreboard {
  std::string model;
  int total = 0;
  int hits = 0;
  double accuracy = 0;
  double meanDistance = 1;
  std::int64_t meanLatencyMs = 0;
  std::vector<GroundingCaseResult> results;

  // Every figure from the results; without results accuracy 0 and mean distance 1. The
  // mean latency is cut toward zero.
  GroundingScoreboard(std::string model, std::vector<GroundingCaseResult> results);
  GroundingScoreboard() = default;

  bool operator==(const GroundingScoreboard&) const = default;
};

namespace GroundingScorer {
// Hit: the target contains the point (right and bottom edges outside). Distance: from
// the point to the target's centre, at most 1. No point: a miss at distance 1.
std::pair<bool, double> score(const std::optional<Point>& predicted, const Rect& target);
}  // namespace GroundingScorer

namespace GroundingSuites {
// Nine cases "grid-TL" ... "grid-BR", row by row, each a 0.16 × 0.12 box.
const std::vector<GroundingCase>& calibrationGrid();
// "calibration", "grid" and "calibrationGrid" (exactly) name the calibration grid.
std::optional<std::vector<GroundingCase>> named(std::string_view name);
}  // namespace GroundingSuites

// Field names as keys; a point [x, y], a rectangle [[x, y], [w, h]]; every key required
// except "predicted", which is left out when absent.
void to_json(nlohmann::json& j, const GroundingCase& value);
void from_json(const nlohmann::json& j, GroundingCase& value);
void to_json(nlohmann::json& j, const GroundingCaseResult& value);
void from_json(const nlohmann::json& j, GroundingCaseResult& value);
void to_json(nlohmann::json& j, const GroundingScoreboard& value);
void from_json(const nlohmann::json& j, GroundingScoreboard& value);

}  // namespace kestrova

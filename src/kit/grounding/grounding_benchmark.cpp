/*
 * Scores predicted points against target rectangles and sums up a run. A case from the calibration
 * grid supplies the target, the scorer turns a point into a hit flag and a distance, and the
 * scoreboard's constructor works out its figures from finished results. Filling a
 * GroundingCaseResult from a score is left to the caller. The JSON readers fill a local value and
 * move it out last, so a read that throws leaves the destination unchanged.
 */
#include "kit/grounding/grounding_benchmark.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "kit/geometry/geometry_json.h"
#include "kit/support/json_fields.h"

namespace kestrova {

using nlohmann::json;
using json_fields::readRequired;

GroundingScoreboard::GroundingScoreboard(std::string model, std::vector<GroundingCaseResult> results)
    : model(std::move(model)), results(std::move(results)) {
  // The parameter of the same name has been moved from, so the body must go through this->results.
  // Leaving here keeps the member defaults and avoids dividing by a zero total.
  if (this->results.empty()) return;
  double distances = 0;
  std::int64_t latencies = 0;
  for (const auto& result : this->results) {
    hits += result.hit ? 1 : 0;
    distances += result.distance;
    latencies += result.latencyMs;
  }
  total = static_cast<int>(this->results.size());
  // The cast forces floating-point division: 2 hits in 3 results give 0.667, where int division
  // would give 0.
  accuracy = static_cast<double>(hits) / total;
  meanDistance = distances / total;
  meanLatencyMs = latencies / total;
}

std::pair<bool, double> GroundingScorer::score(const std::optional<Point>& predicted, const Rect& target) {
  if (!predicted) return {false, 1.0};
  const bool hit = target.contains(*predicted);
  const double distance = std::hypot(predicted->x - target.midX(), predicted->y - target.midY());
  // Written so that a NaN distance fails the comparison and becomes 1. For the target "grid-TL",
  // centred at (0.15, 0.12), the point (0.18, 0.16) is a hit at distance 0.05.
  return {hit, distance < 1 ? distance : 1.0};
}

const std::vector<GroundingCase>& GroundingSuites::calibrationGrid() {
  // Built once on the first call; the returned reference stays valid until the program ends.
  static const std::vector<GroundingCase> cases = [] {
    constexpr std::pair<char, double> rows[] = {{'T', 0.12}, {'M', 0.5}, {'B', 0.88}};
    constexpr std::pair<char, double> columns[] = {{'L', 0.15}, {'C', 0.5}, {'R', 0.85}};
    std::vector<GroundingCase> list;
    for (const auto& [rowName, y] : rows) {
      for (const auto& [columnName, x] : columns) {
        // Subtracting half the width and height puts the box's centre on (x, y): "grid-BR" spans
        // 0.77 to 0.93 across and 0.82 to 0.94 down.
        list.push_back({std::string("grid-") + rowName + columnName, "Click the single rectangular box on the screen.",
                        Rect(x - 0.08, y - 0.06, 0.16, 0.12)});
      }
    }
    return list;
  }();
  return cases;
}

std::optional<std::vector<GroundingCase>> GroundingSuites::named(std::string_view name) {
  // The caller gets its own copy of the list, unlike calibrationGrid(), which hands out the shared
  // one.
  if (name == "calibration" || name == "grid" || name == "calibrationGrid") return calibrationGrid();
  return std::nullopt;
}

void to_json(json& j, const GroundingCase& value) {
  j = json{{"id", value.id}, {"goal", value.goal}, {"target", value.target}};
}

void from_json(const json& j, GroundingCase& value) {
  json_fields::requireObject(j, "A grounding case");
  GroundingCase c;
  readRequired(j, "id", c.id);
  readRequired(j, "goal", c.goal);
  c.target = json_fields::required(j, "target").get<Rect>();
  value = std::move(c);
}

void to_json(json& j, const GroundingCaseResult& value) {
  j = json{{"caseID", value.caseID},     {"goal", value.goal},           {"hit", value.hit},
           {"distance", value.distance}, {"latencyMs", value.latencyMs}, {"action", value.action}};
  if (value.predicted) j["predicted"] = *value.predicted;
}

void from_json(const json& j, GroundingCaseResult& value) {
  json_fields::requireObject(j, "A grounding result");
  GroundingCaseResult r;
  readRequired(j, "caseID", r.caseID);
  readRequired(j, "goal", r.goal);
  if (const auto* predicted = json_fields::present(j, "predicted")) r.predicted = predicted->get<Point>();
  readRequired(j, "hit", r.hit);
  readRequired(j, "distance", r.distance);
  readRequired(j, "latencyMs", r.latencyMs);
  readRequired(j, "action", r.action);
  value = std::move(r);
}

void to_json(json& j, const GroundingScoreboard& value) {
  j = json{{"model", value.model},
           {"total", value.total},
           {"hits", value.hits},
           {"accuracy", value.accuracy},
           {"meanDistance", value.meanDistance},
           {"meanLatencyMs", value.meanLatencyMs},
           {"results", value.results}};
}

// The figures are taken as stored, not worked out again from the results.
void from_json(const json& j, GroundingScoreboard& value) {
  json_fields::requireObject(j, "A grounding scoreboard");
  GroundingScoreboard board;
  readRequired(j, "model", board.model);
  readRequired(j, "total", board.total);
  readRequired(j, "hits", board.hits);
  readRequired(j, "accuracy", board.accuracy);
  readRequired(j, "meanDistance", board.meanDistance);
  readRequired(j, "meanLatencyMs", board.meanLatencyMs);
  const json& results = json_fields::required(j, "results");
  if (!results.is_array()) throw JSONDecodingError("The value of \"results\" must be a list.");
  for (const auto& result : results) board.results.push_back(result.get<GroundingCaseResult>());
  value = std::move(board);
}

}  // namespace kestrova

/*
 * Sums, formats, serializes and hashes the optional stage times of one window. The sum, the
 * emptiness test and both JSON conversions walk one ordered list of field pointers, which the
 * conversions pair by position with the JSON keys. The texts for a single time and for the sum
 * share one rounding helper.
 */
#include "kit/window_search/stage_metrics.h"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "kit/support/hash.h"
#include "kit/support/json_fields.h"
#include "kit/support/number_format.h"

namespace kestrova {

namespace {

// Key i belongs to the field at position i of fields(), so a new stage needs the same place in
// both lists, and its own entry in the hash below.
constexpr const char* kKeys[] = {"captureMs", "ocrMs", "describeMs", "embedMs"};

auto fields(StageMetrics& m) { return std::array{&m.captureMs, &m.ocrMs, &m.describeMs, &m.embedMs}; }
auto fields(const StageMetrics& m) { return std::array{&m.captureMs, &m.ocrMs, &m.describeMs, &m.embedMs}; }

// Whole milliseconds, halves away from zero; none for a time that is not finite.
std::optional<std::string> wholeMilliseconds(double ms) {
  if (!std::isfinite(ms)) return std::nullopt;
  // Adding zero turns a negative zero (from -0.4) into zero.
  return formatFixed(std::round(ms) + 0.0, 0) + " ms";
}

}  // namespace

double StageMetrics::totalMs() const {
  double total = 0;
  // An absent time counts as 0: 12.4 and 30.2 with two absent stages give 42.6.
  for (const auto* field : fields(*this)) total += field->value_or(0);
  return total;
}

bool StageMetrics::isEmpty() const {
  for (const auto* field : fields(*this))
    if (*field) return false;
  return true;
}

std::optional<std::string> StageMetrics::msText(std::optional<double> ms) {
  return ms ? wholeMilliseconds(*ms) : std::nullopt;
}

std::string StageMetrics::totalText() const { return wholeMilliseconds(totalMs()).value_or("\u2014"); }

void to_json(nlohmann::json& j, const StageMetrics& value) {
  j = nlohmann::json::object();
  const auto values = fields(value);
  for (std::size_t i = 0; i < values.size(); ++i)
    if (*values[i]) j[kKeys[i]] = **values[i];
}

void from_json(const nlohmann::json& j, StageMetrics& value) {
  json_fields::requireObject(j, "Stage metrics");
  // Filling a fresh value leaves fields with missing keys absent, and an exception leaves the
  // caller's value as it was.
  StageMetrics decoded;
  const auto values = fields(decoded);
  for (std::size_t i = 0; i < values.size(); ++i)
    if (json_fields::present(j, kKeys[i])) json_fields::readStrict(j, kKeys[i], values[i]->emplace());
  value = decoded;
}

double StageClock::ms(Duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace kestrova

std::size_t std::hash<kestrova::StageMetrics>::operator()(const kestrova::StageMetrics& m) const noexcept {
  std::size_t h = 0;
  for (const auto* field : {&m.captureMs, &m.ocrMs, &m.describeMs, &m.embedMs}) h = kestrova::hashCombineOptional(h, *field);
  return h;
}

#pragma once
// How long each analysis stage took for one indexed window, and the conversion of a
// measured duration into the milliseconds stored here. Plain values; any thread.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/clock.h"

namespace kestrova {

struct StageMetrics {
  // Milliseconds; absent when the stage did not run for the window or was not timed.
  std::optional<double> captureMs;
  std::optional<double> ocrMs;
  std::optional<double> describeMs;
  std::optional<double> embedMs;

  // The sum of the present times.
  double totalMs() const;
  bool isEmpty() const;

  // The time rounded to whole milliseconds (halves away from zero) and " ms": "13 ms".
  // Absent for an absent time, and for one that is not finite.
  static std::optional<std::string> msText(std::optional<double> ms);
  // totalMs() the same way; "0 ms" when nothing was timed, "—" when the sum is not finite.
  std::string totalText() const;

  bool operator==(const StageMetrics&) const = default;
};

// {"captureMs"?, "ocrMs"?, "describeMs"?, "embedMs"?}: only present times are written; a
// missing key reads as absent, a value that is not a number fails.
void to_json(nlohmann::json& j, const StageMetrics& value);
void from_json(const nlohmann::json& j, StageMetrics& value);

struct StageClock {
  // The duration in milliseconds.
  static double ms(Duration duration);
};

}  // namespace kestrova

// Per field in order: a presence marker, then the value (negative zero as zero).
template <>
struct std::hash<kestrova::StageMetrics> {
  std::size_t operator()(const kestrova::StageMetrics& metrics) const noexcept;
};

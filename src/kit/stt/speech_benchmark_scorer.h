#pragma once
// Scores an engine's transcript against the reference: word and character error counts
// from a minimum edit alignment, and a seeded bootstrap interval for the paired
// difference between two engines' per-item values. Pure and deterministic: the same
// inputs give the same answers on every call and every machine. Callable from any
// thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

// The error counts of one alignment.
struct SpeechErrorScore {
  std::int64_t referenceUnits = 0;
  std::int64_t substitutions = 0;
  std::int64_t deletions = 0;
  std::int64_t insertions = 0;
  // The alignment deletes the last reference unit: the hypothesis stops short.
  bool finalReferenceTokenDeleted = false;

  std::int64_t errors() const { return substitutions + deletions + insertions; }
  // errors / referenceUnits; none below one reference unit.
  std::optional<double> rate() const;

  bool operator==(const SpeechErrorScore&) const = default;
};

// Every field under its name; decoding requires all five.
void to_json(nlohmann::json& j, const SpeechErrorScore& value);
void from_json(const nlohmann::json& j, SpeechErrorScore& value);

struct SpeechBenchmarkScorer {
  // Words: the texts split at runs of Unicode white space. Units compare equal only when
  // canonically equivalent (NFC); no case folding, punctuation or number handling.
  static SpeechErrorScore words(std::string_view reference, std::string_view hypothesis);
  // Characters: the extended grapheme clusters of the whole texts, spaces included.
  static SpeechErrorScore characters(std::string_view reference, std::string_view hypothesis);

  // Nearest-rank percentile: the value at index ceil(fraction x count) - 1 of the sorted
  // values, the index clamped to the array (a fraction below 0 or NaN gives the first,
  // above 1 the last). None for an empty array.
  static std::optional<double> percentile(const std::vector<double>& values, double fraction);

  // A 95 % bootstrap interval [lower, upper] for the mean of candidate - baseline, paired
  // by index, over `resamples` (clamped to 100...10000) resamples drawn by a 64-bit linear
  // congruential generator seeded with "KESTROVA". None unless both arrays are non-empty,
  // of one length and wholly finite.
  static std::optional<std::array<double, 2>> pairedInterval(const std::vector<double>& baseline,
                                                             const std::vector<double>& candidate,
                                                             std::int64_t resamples);
};

}  // namespace kestrova

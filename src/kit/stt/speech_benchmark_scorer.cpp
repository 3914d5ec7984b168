/*
 * Counts the word or character errors of a transcript and gives percentiles and a bootstrap
 * interval for comparing series of values. For a score, both texts are split into units, intern()
 * maps equal units to equal integers, and distance() aligns the two integer lists.
 * pairedInterval() resamples the per-item differences and takes its two bounds from percentile().
 * No state of its own outlives a call.
 */
#include "kit/stt/speech_benchmark_scorer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "kit/support/json_fields.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

// The NFC form of a unit; the unit itself when ICU cannot normalize it.
std::string canonical(std::string_view unit) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // ICU reports failure through status. Falling back to the raw bytes means identical units still
  // match.
  if (U_FAILURE(status)) return std::string(unit);
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(unit.data(), static_cast<int32_t>(unit.size())));
  const icu::UnicodeString normalized = nfc->normalize(text, status);
  if (U_FAILURE(status)) return std::string(unit);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

// Both unit lists as small integers, equal exactly when the units are canonically
// equivalent, so the alignment compares numbers.
struct Interned {
  std::vector<int> reference;
  std::vector<int> hypothesis;
};

Interned intern(const std::vector<std::string_view>& reference, const std::vector<std::string_view>& hypothesis) {
  // One map serves both lists; separate maps would give the same word unrelated numbers.
  std::unordered_map<std::string, int> ids;
  auto idsOf = [&ids](const std::vector<std::string_view>& units) {
    std::vector<int> out;
    out.reserve(units.size());
    // The size is read before the insertion, so a new unit gets the next free number, while a
    // known one keeps the number it has. Reference "a b a" becomes 0 1 0 and hypothesis "b c" then
    // becomes 1 2.
    for (const auto unit : units) out.push_back(ids.emplace(canonical(unit), static_cast<int>(ids.size())).first->second);
    return out;
  };
  Interned interned;
  interned.reference = idsOf(reference);
  interned.hypothesis = idsOf(hypothesis);
  return interned;
}

std::int64_t cost(const SpeechErrorScore& score) { return score.errors(); }

// The minimum edit alignment over two rows. At equal cost the diagonal step wins over the
// up step (a deletion), and either wins over the left step (an insertion).
SpeechErrorScore distance(const std::vector<int>& reference, const std::vector<int>& hypothesis) {
  const auto n = static_cast<std::int64_t>(reference.size());
  const std::size_t m = hypothesis.size();
  // Cell j of row i holds the whole score for turning the first i reference units into the first j
  // hypothesis units, so no path has to be traced back. Each cell reads only its left, upper and
  // diagonal neighbours, hence two rows.
  std::vector<SpeechErrorScore> previous(m + 1);
  std::vector<SpeechErrorScore> current(m + 1);
  // With no reference units consumed, j hypothesis units are j insertions. This row is also the
  // answer for an empty reference, as the loop below then never runs.
  for (std::size_t j = 0; j <= m; ++j) previous[j] = {n, 0, 0, static_cast<std::int64_t>(j), false};

  for (std::int64_t i = 1; i <= n; ++i) {
    const bool lastRow = i == n;
    current[0] = {n, 0, i, 0, lastRow};
    for (std::size_t j = 1; j <= m; ++j) {
      SpeechErrorScore best = previous[j - 1];
      if (reference[static_cast<std::size_t>(i - 1)] != hypothesis[j - 1]) ++best.substitutions;
      if (lastRow) best.finalReferenceTokenDeleted = false;

      // For reference "a b" and hypothesis "a", the last cell compares a deletion after the match
      // of "a", cost 1, with the diagonal, cost 2; the deletion wins and sets the flag. Hypothesis
      // "b" also costs one deletion, but its last step is the diagonal match, so the flag stays
      // false.
      SpeechErrorScore up = previous[j];
      ++up.deletions;
      if (lastRow) up.finalReferenceTokenDeleted = true;
      if (cost(up) < cost(best)) best = up;

      SpeechErrorScore left = current[j - 1];
      ++left.insertions;
      if (cost(left) < cost(best)) best = left;

      current[j] = best;
    }
    std::swap(previous, current);
  }
  return previous[m];
}

}  // namespace

std::optional<double> SpeechErrorScore::rate() const {
  // Guards the division by zero. The rate can exceed 1: one matched reference word with two extra
  // words gives 2.0.
  if (referenceUnits < 1) return std::nullopt;
  return static_cast<double>(errors()) / static_cast<double>(referenceUnits);
}

void to_json(nlohmann::json& j, const SpeechErrorScore& value) {
  j = nlohmann::json{{"referenceUnits", value.referenceUnits},
                     {"substitutions", value.substitutions},
                     {"deletions", value.deletions},
                     {"insertions", value.insertions},
                     {"finalReferenceTokenDeleted", value.finalReferenceTokenDeleted}};
}

void from_json(const nlohmann::json& j, SpeechErrorScore& value) {
  json_fields::requireObject(j, "An error score");
  SpeechErrorScore decoded;
  json_fields::readRequired(j, "referenceUnits", decoded.referenceUnits);
  json_fields::readRequired(j, "substitutions", decoded.substitutions);
  json_fields::readRequired(j, "deletions", decoded.deletions);
  json_fields::readRequired(j, "insertions", decoded.insertions);
  json_fields::readRequired(j, "finalReferenceTokenDeleted", decoded.finalReferenceTokenDeleted);
  value = decoded;
}

SpeechErrorScore SpeechBenchmarkScorer::words(std::string_view reference, std::string_view hypothesis) {
  const Interned units = intern(splitOnWhitespace(reference), splitOnWhitespace(hypothesis));
  return distance(units.reference, units.hypothesis);
}

SpeechErrorScore SpeechBenchmarkScorer::characters(std::string_view reference, std::string_view hypothesis) {
  const Interned units = intern(graphemeClusters(reference), graphemeClusters(hypothesis));
  return distance(units.reference, units.hypothesis);
}

std::optional<double> SpeechBenchmarkScorer::percentile(const std::vector<double>& values, double fraction) {
  if (values.empty()) return std::nullopt;
  std::vector<double> sorted = values;
  // NaN sorts last, so the order stays strict and weak whatever the input holds.
  std::sort(sorted.begin(), sorted.end(),
            [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
  const double count = static_cast<double>(sorted.size());
  // With 100 values, a fraction of 0.025 gives ceil(2.5) - 1 = 2, the third smallest.
  double index = std::ceil(fraction * count) - 1.0;
  // Clamped in double before any conversion: a NaN or a huge index never reaches a cast.
  if (!(index >= 0.0)) index = 0.0;
  if (index > count - 1.0) index = count - 1.0;
  return sorted[static_cast<std::size_t>(index)];
}

std::optional<std::array<double, 2>> SpeechBenchmarkScorer::pairedInterval(const std::vector<double>& baseline,
                                                                           const std::vector<double>& candidate,
                                                                           std::int64_t resamples) {
  if (baseline.empty() || baseline.size() != candidate.size()) return std::nullopt;
  auto finite = [](double v) { return std::isfinite(v); };
  if (!std::all_of(baseline.begin(), baseline.end(), finite) ||
      !std::all_of(candidate.begin(), candidate.end(), finite)) {
    return std::nullopt;
  }

  const std::size_t n = baseline.size();
  std::vector<double> differences(n);
  // Resampling the differences keeps each item's two values together, so variation between items
  // common to both sides cancels.
  for (std::size_t i = 0; i < n; ++i) differences[i] = candidate[i] - baseline[i];

  // The lower bound of 100 also ensures that means is not empty, so both percentiles below hold a
  // value.
  const std::int64_t count = std::clamp<std::int64_t>(resamples, 100, 10000);
  constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
  constexpr std::uint64_t kIncrement = 1442695040888963407ULL;
  // "KESTROVA", most significant byte first.
  std::uint64_t state = 0;
  for (const char letter : std::string_view("KESTROVA")) state = (state << 8) | static_cast<std::uint8_t>(letter);

  std::vector<double> means;
  means.reserve(static_cast<std::size_t>(count));
  for (std::int64_t b = 0; b < count; ++b) {
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
      // Unsigned arithmetic wraps modulo 2^64, as the generator needs. The index comes from the
      // upper half because the low bits of such a generator repeat after short periods.
      state = state * kMultiplier + kIncrement;
      sum += differences[static_cast<std::size_t>((state >> 32) % n)];
    }
    means.push_back(sum / static_cast<double>(n));
  }
  return std::array<double, 2>{*percentile(means, 0.025), *percentile(means, 0.975)};
}

}  // namespace kestrova

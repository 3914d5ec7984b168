/*
 * Pins down the numbers a speech benchmark reports: edit counts from aligning two texts, the error
 * rate made from them, a nearest-rank percentile and a bootstrap interval for paired results. The
 * tests mostly walk a table of rows and trace each row, so a failure names its input. Results are
 * compared exactly, floating-point values included. Where no answer exists, as with an empty
 * reference or unpaired lists, std::nullopt is expected instead of a number.
 */
#include "kit/stt/speech_benchmark_scorer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kestrova {
namespace {

struct Row {
  const char* reference;
  const char* hypothesis;
  // Reference units, substitutions, deletions, insertions, then whether the last reference unit
  // was deleted.
  SpeechErrorScore expected;
};

// The cheapest alignment decides the counts. For "a b c" against "x a b", inserting x and deleting
// c costs 2, while substituting word by word costs 3, so the row expects one of each and a set
// flag.
TEST(SpeechBenchmarkScorer, WordAlignmentCountsAndTheFinalDeletionFlag) {
  const std::vector<Row> rows = {
      {"a b c", "a b c", {3, 0, 0, 0, false}},
      {"", "", {0, 0, 0, 0, false}},
      {"", "x y z", {0, 0, 0, 3, false}},
      {"a b c", "", {3, 0, 3, 0, true}},
      {"a b c", "a b", {3, 0, 1, 0, true}},
      {"a b c", "a b x", {3, 1, 0, 0, false}},
      // At equal cost the last word is substituted, not deleted.
      {"a b", "c", {2, 1, 1, 0, false}},
      {"a b c", "x a b", {3, 0, 1, 1, true}},
      {"a b", "a b c", {2, 0, 0, 1, false}},
      // A deletion of the last word followed by an insertion keeps the flag.
      {"a b c", "a b x y", {3, 1, 0, 1, false}},
      {"a", "b c", {1, 1, 0, 1, false}},
      // Exact units: case and glued punctuation are substitutions.
      {"Hello world", "hello world.", {2, 2, 0, 0, false}},
      // White space of any kind and amount separates words the same way.
      {"one two three", "  one\ttwo\u2003\n three  ", {3, 0, 0, 0, false}},
      // Canonically equivalent spellings are one word.
      {"caf\u00e9", "cafe\u0301", {1, 0, 0, 0, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.reference) + " | " + row.hypothesis);
    EXPECT_EQ(SpeechBenchmarkScorer::words(row.reference, row.hypothesis), row.expected);
  }
}

// Unlike in word scoring, the amount of white space matters here: "ab c" has four units, and a
// second space is one insertion.
TEST(SpeechBenchmarkScorer, CharactersAreGraphemeClustersWithSpacesCounted) {
  const std::vector<Row> rows = {
      {"ab c", "ab c", {4, 0, 0, 0, false}},
      {"ab c", "ab  c", {4, 0, 0, 1, false}},
      {"ab c", "abc", {4, 0, 1, 0, false}},
      // One cluster each, and canonically equivalent.
      {"caf\u00e9", "cafe\u0301", {4, 0, 0, 0, false}},
      {"\U0001F44D\U0001F3FD!", "\U0001F44D!", {2, 1, 0, 0, false}},
      {"abc", "ab", {3, 0, 1, 0, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.reference) + " | " + row.hypothesis);
    EXPECT_EQ(SpeechBenchmarkScorer::characters(row.reference, row.hypothesis), row.expected);
  }
}

TEST(SpeechBenchmarkScorer, RateIsAbsentWithoutReferenceUnits) {
  EXPECT_EQ(SpeechBenchmarkScorer::words("a b c", "").rate(), 1.0);
  // One substitution (b to x) and one insertion (e) over four reference words: 2 / 4.
  EXPECT_EQ(SpeechBenchmarkScorer::words("a b c d", "a x c d e").rate(), 0.5);
  // Three insertions over zero reference words have no quotient.
  EXPECT_EQ(SpeechBenchmarkScorer::words("", "x y z").rate(), std::nullopt);
  EXPECT_EQ(SpeechBenchmarkScorer::words("a b", "a b").rate(), 0.0);
}

TEST(SpeechBenchmarkScorer, PercentileIsNearestRankWithTheIndexClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct PercentileRow {
    double fraction;
    double expected;
  };
  // On the sorted values 1, 2, 3 the rank is the fraction times 3, rounded up. For 0.34 that is
  // 1.02, hence rank 2, where rounding to nearest would give 1. Ranks outside the list go to its
  // ends, and NaN takes the lowest.
  const std::vector<PercentileRow> rows = {{0.5, 2}, {0, 1}, {1.0, 3}, {0.34, 2}, {-4, 1}, {7, 3}, {nan, 1},
                                           {inf, 3}, {-inf, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fraction);
    EXPECT_EQ(SpeechBenchmarkScorer::percentile({3, 1, 2}, row.fraction), row.expected);
  }
  EXPECT_EQ(SpeechBenchmarkScorer::percentile({}, 0.5), std::nullopt);
}

TEST(SpeechBenchmarkScorer, PairedIntervalIsTheSeededBootstrapOfTheMeanDifference) {
  const std::vector<double> baseline = {0.1, 0.25, 0.5, 0.0, 0.3};
  // Candidate minus baseline is about 0.1, 0, -0.1, 0.1 and 0.3, a mean of 0.08, so a positive
  // interval means the candidate's values are higher.
  const std::vector<double> candidate = {0.2, 0.25, 0.4, 0.1, 0.6};
  // The bounds of the generator seeded with "KESTROVA": the 3rd and 98th of 100 means,
  // the 250th and 9750th of 10000.
  struct IntervalRow {
    std::int64_t resamples;
    std::array<double, 2> expected;
  };
  // Counts of 0 and 50 give the result of 100, and a million gives that of 10000, which shows the
  // clamp at both ends.
  const std::vector<IntervalRow> rows = {
      {100, {-0.03999999999999999, 0.18}},   {0, {-0.03999999999999999, 0.18}},
      {50, {-0.03999999999999999, 0.18}},    {10000, {-0.019999999999999997, 0.2}},
      {1000000, {-0.019999999999999997, 0.2}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.resamples);
    EXPECT_EQ(SpeechBenchmarkScorer::pairedInterval(baseline, candidate, row.resamples), row.expected);
  }
}

TEST(SpeechBenchmarkScorer, PairedIntervalRefusesUnpairedOrNonFiniteInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct RefusedRow {
    std::vector<double> baseline;
    std::vector<double> candidate;
  };
  // In order: nothing to pair, unequal lengths, then a NaN or an infinity on either side.
  const std::vector<RefusedRow> rows = {
      {{}, {}}, {{0.1}, {0.1, 0.2}}, {{0.1, nan}, {0.1, 0.2}}, {{0.1, 0.2}, {inf, 0.2}}, {{-inf}, {0.0}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SpeechBenchmarkScorer::pairedInterval(row.baseline, row.candidate, 1000), std::nullopt);
  }
}

}  // namespace
}  // namespace kestrova

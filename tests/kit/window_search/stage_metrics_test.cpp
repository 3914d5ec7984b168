// Stage timings of one analysed window and the provenance hash beside them.
#include "kit/window_search/stage_metrics.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"
#include "kit/window_search/analysis_provenance.h"

namespace kestrova {
namespace {

using nlohmann::json;

// 2.5 and 12.5 give 3 and 13, where rounding halves to even would give 2 and 12. A small negative
// time prints "0 ms" without a minus sign. 1e20 is beyond 64-bit integers and must still print in
// full, and NaN yields no text.
TEST(StageMetricsTest, MillisecondTextsRoundHalvesAwayFromZero) {
  const struct {
    std::optional<double> ms;
    std::optional<std::string> text;
  } cases[] = {
      {std::nullopt, std::nullopt}, {0.4, "0 ms"},   {0.5, "1 ms"},     {2.5, "3 ms"},
      {12.5, "13 ms"},              {-0.4, "0 ms"},  {-2.5, "-3 ms"},   {1e15 + 0.5, "1000000000000001 ms"},
      {1e20, "100000000000000000000 ms"},            {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(StageMetrics::msText(c.ms), c.text) << c.ms.value_or(-1);
}

TEST(StageMetricsTest, TotalsCountOnlyPresentTimes) {
  const StageMetrics ocrOnly{std::nullopt, 12.5, std::nullopt, std::nullopt};
  EXPECT_EQ(ocrOnly.totalMs(), 12.5);
  EXPECT_FALSE(ocrOnly.isEmpty());
  EXPECT_EQ(ocrOnly.totalText(), "13 ms");
  // Absent stages are left out of the object, not written as null.
  EXPECT_EQ(json(ocrOnly), json::parse(R"({"ocrMs":12.5})"));

  const StageMetrics none;
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(none.totalText(), "0 ms");
  EXPECT_EQ(json(none), json::object());
  EXPECT_EQ(json::object().get<StageMetrics>(), none);

  const StageMetrics all{1.25, 2, 3, 0.25};
  // The times add up to 6.5 and are rounded once, to 7. Rounding each stage first would give 1, 2,
  // 3 and 0, so 6.
  EXPECT_EQ(all.totalText(), "7 ms");
  EXPECT_EQ(json(all).get<StageMetrics>(), all);
  // An infinite total cannot be shown as a number, so a dash takes its place.
  EXPECT_EQ((StageMetrics{std::numeric_limits<double>::infinity(), 1, std::nullopt, std::nullopt}.totalText()), "\u2014");
  EXPECT_THROW(json::parse(R"({"embedMs":"4"})").get<StageMetrics>(), JSONDecodingError);
}

TEST(StageMetricsTest, ClockTurnsDurationsIntoMilliseconds) {
  EXPECT_EQ(StageClock::ms(std::chrono::seconds(1) + std::chrono::milliseconds(500)), 1500);
  // The fraction must survive; a cast to whole milliseconds would give 1.
  EXPECT_EQ(StageClock::ms(std::chrono::nanoseconds(1'250'000)), 1.25);
  EXPECT_EQ(StageClock::ms(Duration::zero()), 0);
}

TEST(StageMetricsTest, HashesAgreeWithEqualityAndTellFieldsApart) {
  const std::hash<StageMetrics> metricsHash;
  // 0.0 and -0.0 compare equal but differ in their bits, so hashing the raw bits would break the
  // rule that equal values hash alike.
  EXPECT_EQ(metricsHash(StageMetrics{0.0, std::nullopt, std::nullopt, std::nullopt}),
            metricsHash(StageMetrics{-0.0, std::nullopt, std::nullopt, std::nullopt}));
  // The same time under another stage, or an absent time against zero, is another value.
  EXPECT_NE(metricsHash(StageMetrics{5, std::nullopt, std::nullopt, std::nullopt}),
            metricsHash(StageMetrics{std::nullopt, 5, std::nullopt, std::nullopt}));
  EXPECT_NE(metricsHash(StageMetrics{}), metricsHash(StageMetrics{0.0, std::nullopt, std::nullopt, std::nullopt}));

  const std::hash<AnalysisProvenance> provenanceHash;
  const AnalysisProvenance label{"OCR only", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const AnalysisProvenance model{std::nullopt, "OCR only", std::nullopt, std::nullopt, std::nullopt};
  // Unequal values may legally share a hash, so this asks for more than the standard does: the
  // field a text sits in has to affect the result.
  EXPECT_NE(provenanceHash(label), provenanceHash(model));
  EXPECT_EQ(provenanceHash(label), provenanceHash(AnalysisProvenance{label}));
}

}  // namespace
}  // namespace kestrova

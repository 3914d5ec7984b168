/*
 * Checks the symbol and menu text a model status produces, one table row per status or progress
 * value.
 */
#include "kit/models/model_status.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ModelStatusTest, GlyphAndMenuLabelPerCase) {
  struct Case {
    ModelStatus status;
    const char* glyph;
    const char* label;
  };
  // Percentages round to the nearest whole, halves upward: 0.125 is 12.5 and shows 13%, 0.994 is
  // 99.4 and shows 99%. NaN and infinity have no percentage, so they read like a download without
  // known progress. An empty failure reason still keeps its parentheses.
  const Case cases[] = {
      {ModelStatus::downloading(), "\u21BB", "downloading\u2026"},
      {ModelStatus::downloading(0.0), "\u21BB", "downloading 0%"},
      {ModelStatus::downloading(0.42), "\u21BB", "downloading 42%"},
      {ModelStatus::downloading(0.125), "\u21BB", "downloading 13%"},
      {ModelStatus::downloading(0.994), "\u21BB", "downloading 99%"},
      {ModelStatus::downloading(1.0), "\u21BB", "downloading 100%"},
      {ModelStatus::downloading(std::numeric_limits<double>::quiet_NaN()), "\u21BB", "downloading\u2026"},
      {ModelStatus::downloading(std::numeric_limits<double>::infinity()), "\u21BB", "downloading\u2026"},
      {ModelStatus::failed("disk full"), "\u26A0", "failed (disk full)"},
      {ModelStatus::failed(""), "\u26A0", "failed ()"},
      {ModelStatus::unknown(), "\u2022", "\u2014"},
      {ModelStatus::notDownloaded(), "\u2193", "not downloaded"},
      {ModelStatus::ready(), "\u2713", "ready"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.glyph(), c.glyph) << c.label;
    EXPECT_EQ(c.status.menuLabel(), c.label);
  }
}

}  // namespace
}  // namespace kestrova

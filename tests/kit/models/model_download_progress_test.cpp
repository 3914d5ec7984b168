/*
 * Checks how download reports are built and merged. Raw transfer counts become a normalized
 * report, folder growth becomes a fraction, and reconcile joins each incoming report with the
 * previous one so that the displayed progress does not move backwards within a download. Sizes
 * that are zero or negative count as unknown throughout, and fractions stay between 0 and 1.
 */
#include "kit/models/model_download_progress.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Phase = ModelDownloadProgress::Phase;

TEST(ModelDownloadProgress, ConstructionNormalizesAndPhasesParseExactly) {
  // The fraction 1.7 is cut to 1.0, the byte count -5 is raised to 0, and a total of 0 is equal to
  // a total left out.
  EXPECT_EQ(ModelDownloadProgress(Phase::downloading, 1.7, -5, 0), ModelDownloadProgress(Phase::downloading, 1.0, 0));
  // NaN fails every ordering comparison, so a plain range clamp would let it through; it has to
  // become 0.0 explicitly.
  EXPECT_EQ(ModelDownloadProgress(Phase::downloading, std::numeric_limits<double>::quiet_NaN()).fractionCompleted,
            0.0);
  EXPECT_EQ(fromRawValue<Phase>("downloading"), Phase::downloading);
  EXPECT_EQ(fromRawValue<Phase>("Downloading"), std::nullopt);
  EXPECT_EQ(fromRawValue<Phase>(""), std::nullopt);
}

TEST(ModelDownloadProgress, DownloadingFromAUnitCountedTransfer) {
  // A transfer lists its total, its completed count and its fraction. With no total of its own, 50
  // of an expected 200 gives 0.25, and 300 of 200 is cut to 1.0 while the count stays 300. When
  // the expected size is unknown too, even a reported fraction of 0.9 is dropped.
  const struct {
    UnitProgress transfer;
    std::optional<std::int64_t> expected;
    ModelDownloadProgress report;
  } cases[] = {
      // The transfer's own total and fraction win over the expected size.
      {{1000, 300, 0.3}, 5000, {Phase::downloading, 0.3, 300, 1000}},
      {{1000, 300, 1.4}, std::nullopt, {Phase::downloading, 1.0, 300, 1000}},
      // No total of its own: the expected size gives the total and the fraction.
      {{0, 50, 0}, 200, {Phase::downloading, 0.25, 50, 200}},
      {{-1, 300, 0}, 200, {Phase::downloading, 1.0, 300, 200}},
      {{0, -5, 0}, 100, {Phase::downloading, 0.0, 0, 100}},
      // Neither: the count alone.
      {{0, 50, 0.9}, std::nullopt, {Phase::downloading, std::nullopt, 50}},
      {{0, 50, 0.9}, 0, {Phase::downloading, std::nullopt, 50}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModelDownloadProgress::downloading(c.transfer, c.expected), c.report)
        << c.transfer.totalUnitCount << " " << c.transfer.completedUnitCount;
  }
}

TEST(DownloadProgress, FractionOfAFoldersExpectedGrowth) {
  // The fraction is growth over expected growth: (150 - 100) / 200 = 0.25. In the last case the
  // difference between the extremes does not fit in a signed 64-bit integer, so plain subtraction
  // would be undefined behaviour.
  const struct {
    std::int64_t baseline, current, expectedDelta;
    std::optional<double> fraction;
  } cases[] = {
      {100, 150, 200, 0.25},
      {100, 50, 10, 0.0},       // shrunk
      {0, 30, 10, 1.0},         // clamped
      {0, 30, 0, std::nullopt}, // no growth expected
      {0, 30, -4, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 1, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DownloadProgress::fraction(c.baseline, c.current, c.expectedDelta), c.fraction)
        << c.baseline << " " << c.current << " " << c.expectedDelta;
  }
}

TEST(DownloadProgress, ReconcileNeverRunsBackwards) {
  // Stands for the previous report in the case about items. The incoming report there has a lower
  // item count of 1 and no detail, and must not displace the 2, the 5 or the text.
  const ModelDownloadProgress items{Phase::downloading, std::nullopt, std::nullopt, std::nullopt, 2, 5, "a.bin"};
  // Within the downloading phase the fields merge one by one, and the fraction is the largest of
  // the previous, the reported and the derived one. In "a total never drops", 1000 beats 800, the
  // expected 5000 is not used because a total is known, and 100 / 1000 gives 0.1. Across phases
  // there is no merging: a later phase replaces the report and an earlier one is discarded.
  const struct {
    const char* name;
    ModelDownloadProgress previous;
    ModelDownloadProgress incoming;
    std::int64_t expected;
    ModelDownloadProgress merged;
  } cases[] = {
      {"a lower fraction and count never win", {Phase::downloading, 0.5, 500, 1000},
       {Phase::downloading, 0.3, 300}, 0, {Phase::downloading, 0.5, 500, 1000}},
      {"the expected size becomes the first total", {Phase::resolving}, {Phase::downloading, std::nullopt, 100},
       400, {Phase::downloading, 0.25, 100, 400}},
      {"a resolving report leaves nothing to keep", {Phase::resolving, 0.9, 900, 1000},
       {Phase::downloading, std::nullopt, 100}, 0, {Phase::downloading, std::nullopt, 100}},
      {"completed bytes are cut to the total", {Phase::downloading, std::nullopt, 900, 1000},
       {Phase::downloading, std::nullopt, 1200}, 0, {Phase::downloading, 1.0, 1000, 1000}},
      {"a total never drops", {Phase::downloading, std::nullopt, 100, 1000},
       {Phase::downloading, std::nullopt, 100, 800}, 5000, {Phase::downloading, 0.1, 100, 1000}},
      {"the largest fraction wins, reported or derived", {Phase::downloading, 0.6},
       {Phase::downloading, 0.2, 100, 1000}, 0, {Phase::downloading, 0.6, 100, 1000}},
      {"items and detail are kept", items, {Phase::downloading, std::nullopt, std::nullopt, std::nullopt, 1},
       0, items},
      {"no size at all: bytes without a fraction", {Phase::resolving}, {Phase::downloading, std::nullopt, 42}, 0,
       {Phase::downloading, std::nullopt, 42}},
      {"an earlier phase arriving late is ignored", {Phase::verifying, 1.0}, {Phase::downloading, 0.9}, 1000,
       {Phase::verifying, 1.0}},
      {"a later phase replaces the value whole", {Phase::downloading, 0.8, 800, 1000}, {Phase::loading}, 1000,
       {Phase::loading}},
      {"resolving after resolving is taken as it came", {Phase::resolving, 0.5}, {Phase::resolving}, 1000,
       {Phase::resolving}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DownloadProgress::reconcile(c.previous, c.incoming, c.expected), c.merged) << c.name;
  }
}

}  // namespace
}  // namespace kestrova

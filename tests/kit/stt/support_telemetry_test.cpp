/*
 * Checks the text of report() by line index, so the position of a line is tested along with its
 * wording. The cases go from an empty report, through ranking, rounding and refused input, to the
 * limit on kept samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/stt/support_telemetry.h"
#include "test_support.h"

namespace kestrova {
namespace {

using testing::linesOf;
using Metric = SupportTelemetry::Metric;

TEST(SupportTelemetry, EmptyReportHasThirteenLines) {
  const SupportTelemetry telemetry;
  const auto lines = linesOf(telemetry.report());
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "Recent performance (up to 32 samples per metric, this process only)");
  EXPECT_EQ(lines[1], "Capture protection setup: not measured");
  EXPECT_EQ(lines[9], "Capture start failures: 0");
  EXPECT_EQ(lines[12], "Output restoration pending: false");
}

TEST(SupportTelemetry, PercentilesAreSamplesWithoutInterpolation) {
  SupportTelemetry telemetry;
  telemetry.record(Metric::firstBuffer, 12.34);
  // The values 1 to 20 come shuffled, so the expected figures hold only if samples are ranked by
  // size: p50 is rank 10 of 20 and p95 rank 19, both recorded values.
  for (int v : {20, 3, 17, 1, 9, 12, 5, 14, 7, 19, 2, 11, 16, 4, 18, 6, 13, 8, 15, 10}) {
    telemetry.record(Metric::captureStart, v);
  }
  telemetry.record(Metric::captureStop, 5);
  telemetry.record(Metric::captureStop, 1);
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0}) telemetry.record(Metric::protection, bad);
  telemetry.record(Metric::hotkeyToLive, 0);
  telemetry.increment(SupportTelemetry::Counter::restored);
  telemetry.setRestorationPending(true);
  telemetry.recordInputFormat(0, 1);
  telemetry.recordInputFormat(48000, 0);
  const auto before = telemetry.report();
  EXPECT_EQ(before.find("Last input format"), std::string::npos);
  // The first format with both values above zero, so only now does a fourteenth line appear. The
  // rate loses its fraction: 44100.9 shows as 44100.
  telemetry.recordInputFormat(44100.9, 2);

  const auto lines = linesOf(telemetry.report());
  EXPECT_EQ(lines[1], "Capture protection setup: not measured");
  EXPECT_EQ(lines[2], "Capture start return: n=20, p50=10.0 ms, p95=19.0 ms, max=20.0 ms");
  EXPECT_EQ(lines[3], "Physical microphone teardown: n=2, p50=1.0 ms, p95=5.0 ms, max=5.0 ms");
  EXPECT_EQ(lines[6], "Capture first audio buffer: n=1, p50=12.3 ms, p95=12.3 ms, max=12.3 ms");
  EXPECT_EQ(lines[7], "Hotkey to live audio notification: n=1, p50=0.0 ms, p95=0.0 ms, max=0.0 ms");
  EXPECT_EQ(lines[11], "Confirmed output restorations: 1");
  EXPECT_EQ(lines[12], "Output restoration pending: true");
  EXPECT_EQ(lines[13], "Last input format: 44100 Hz, 2 channel(s)");
}

TEST(SupportTelemetry, KeepsTheNewest32Samples) {
  SupportTelemetry telemetry;
  // With 33 samples recorded the oldest, 1000, must drop out, or max would be 1000.0. Among 1 to
  // 32, p95 is rank 31, since 0.95 * 32 = 30.4 rounds up.
  telemetry.record(Metric::outputRestore, 1000);
  for (int i = 1; i <= 32; ++i) telemetry.record(Metric::outputRestore, i);
  EXPECT_EQ(linesOf(telemetry.report())[5],
            "Stop to restored output level: n=32, p50=16.0 ms, p95=31.0 ms, max=32.0 ms");
}

}  // namespace
}  // namespace kestrova

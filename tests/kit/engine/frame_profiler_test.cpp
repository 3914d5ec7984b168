/*
 * Checks the timing summary that FrameProfiler builds from measured steps and commit outcomes,
 * when it logs it, and which setting turns it on. The sample helper feeds it steps of exact length
 * by advancing a ManualClock inside the measured call, so every figure can be worked out by hand.
 */
#include "kit/engine/frame_profiler.h"

#include <gtest/gtest.h>

#include <memory>

#include "test_support.h"

namespace kestrova {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

// One step that took `commitMs` and whose input arrived `inputMs` before it ended.
void sample(FrameProfiler& profiler, ManualClock& clock, double inputMs, double commitMs, std::int64_t merged) {
  const auto now = profiler.nowNanoseconds();
  const auto commitNs = static_cast<std::uint64_t>(commitMs * kMs);
  // The step ends at now + commitNs, so counting back from there gives the wanted latency: with 4
  // ms input and 1 ms commit, the input arrived 3 ms before the step began.
  const auto received = now + commitNs - static_cast<std::uint64_t>(inputMs * kMs);
  profiler.measure(received, merged, [&] {
    clock.advance(std::chrono::nanoseconds(commitNs));
    return true;
  });
}

TEST(FrameProfiler, SummaryLineHasTheExactFormat) {
  auto clock = std::make_shared<ManualClock>();
  FrameProfiler profiler(1000, clock);
  EXPECT_EQ(profiler.summarize(), std::nullopt);

  // Out of order on purpose: the percentiles come from the sorted values.
  for (int i = 120; i >= 1; --i) sample(profiler, *clock, i, i == 7 ? 2.25 : 0.5, 3);
  // Only rejected and timed-out outcomes show in the line; applied and adjusted ones leave both
  // counts alone.
  profiler.record(WindowCommitOutcome::rejected());
  profiler.record(WindowCommitOutcome::timedOut());
  profiler.record(WindowCommitOutcome::timedOut());
  profiler.record(WindowCommitOutcome::applied());
  profiler.record(WindowCommitOutcome::adjusted(Rect(0, 0, 1, 1)));

  // The inputs are 1 to 120 ms, with mean 60.5. A percentile's index, from zero, is its share of
  // 120 rounded down: 60 gives 61, 108 gives 109, and 118.8 gives 119. The commit mean is (119 ×
  // 0.5 + 2.25) / 120, about 0.515.
  EXPECT_EQ(profiler.summarize(),
            "window interaction over 120 commits / 360 cursor events (3.00x coalescing): "
            "input\u2192complete ms mean=60.500 p50=61.000 p90=109.000 p99=119.000 max=120.000; "
            "AX/reduce ms mean=0.515 p50=0.500 p90=0.500 p99=0.500 max=2.250; "
            "rejected=1 timedOut=2 [60Hz=16.67ms, 120Hz=8.33ms]");
}

TEST(FrameProfiler, ReportsEveryIntervalAndStartsOver) {
  testing::ScopedLogCapture log;
  auto clock = std::make_shared<ManualClock>();
  FrameProfiler profiler(3, clock);

  // A step without a commit adds no sample; a merged count of 0 counts as 1.
  profiler.measure(profiler.nowNanoseconds(), 5, [] { return false; });
  // The step's merged count of 5 is dropped too: the report below has 1 + 1 + 2 = 4 events, and 4
  // / 3 gives 1.33.
  EXPECT_EQ(profiler.sampleCount(), 0u);
  profiler.record(WindowCommitOutcome::rejected());  // counted between samples
  sample(profiler, *clock, 4, 1, 0);
  sample(profiler, *clock, 4, 1, 1);
  EXPECT_TRUE(log->messages("perf").empty());
  sample(profiler, *clock, 4, 1, 2);

  ASSERT_EQ(log->messages("perf").size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(log->messages("perf")[0].rfind("window interaction over 3 commits / 4 cursor events (1.33x coalescing)", 0),
            0u);
  EXPECT_NE(log->messages("perf")[0].find("rejected=1 timedOut=0"), std::string::npos);
  EXPECT_EQ(profiler.summarize(), std::nullopt);

  sample(profiler, *clock, 4, 1, 1);
  // The earlier rejection was cleared along with the samples.
  EXPECT_NE(profiler.summarize()->find("rejected=0 timedOut=0"), std::string::npos);

  FrameProfiler everyStep(1, clock);
  sample(everyStep, *clock, 1, 1, 1);
  sample(everyStep, *clock, 1, 1, 1);
  // One report from the first profiler and two from this one; the direct summarize() calls logged
  // nothing.
  EXPECT_EQ(log->messages("perf").size(), 3u);
}

TEST(FrameProfiler, EnabledOnlyByExactlyOne) {
  struct Case {
    const char* value;
    bool enabled;
  };
  // A null pointer stands for an unset variable. Spaces are not trimmed, and no other word for
  // true is accepted.
  const Case cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"true", false}, {" 1", false}, {"1 ", false},
                        {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(FrameProfiler::isEnabledFor(c.value), c.enabled) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace kestrova

#include "kit/support/log.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova {
namespace {

TEST(Log, PrivateArgumentsAreNeverWritten) {
  testing::ScopedLogCapture capture;
  Log::app().notice("opened {} for {} ({} items)", Private{"secret.txt"}, "user", 3);
  EXPECT_EQ(capture->messages("app"), std::vector<std::string>{"opened <private> for user (3 items)"});
}

TEST(Log, TimedReturnsTheBodyResultAndLogsOneMillisecondLine) {
  testing::ScopedLogCapture capture;
  const int value = Log::timed("send", [] { return 42; });
  EXPECT_EQ(value, 42);
  const auto lines = capture->messages("perf");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("send: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "ms");
  EXPECT_NE(lines[0].find('.'), std::string::npos);
}

TEST(Log, TimedSectionLinesShowMillisecondsWithOneDecimal) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {12'340'000, "send: 12.3ms"},
      {0, "send: 0.0ms"},
      {49'999, "send: 0.0ms"},
      {16'670'000, "send: 16.7ms"},
      {1'500'000'000, "send: 1500.0ms"},
  };
  for (const auto& [nanoseconds, line] : cases) {
    testing::ScopedLogCapture capture;
    Log::logTimedSection("send", std::chrono::nanoseconds(nanoseconds));
    EXPECT_EQ(capture->messages("perf"), std::vector<std::string>{line});
    EXPECT_EQ(capture->records().at(0).level, LogLevel::info);
  }
}

TEST(Log, TimedWritesNothingWhenInfoIsDisabled) {
  testing::ScopedLogCapture capture(LogLevel::notice);
  Log::timed("quiet", [] {});
  EXPECT_TRUE(capture->messages("perf").empty());
}

TEST(NumberFormat, UsesAFullStopInEveryLocale) {
  testing::ScopedCommaDecimalLocale commaDecimals;
  KESTROVA_SKIP_UNLESS_ACTIVE(commaDecimals);
  EXPECT_EQ(formatFixed(12.34, 1), "12.3");
  EXPECT_EQ(formatDecimal(0.25), "0.25");
  EXPECT_EQ(formatDecimal(1.0), "1.0");
  EXPECT_EQ(formatDecimal(100000.0), "100000.0");
  EXPECT_EQ(formatShortest(0.1), "0.1");
}

}  // namespace
}  // namespace kestrova

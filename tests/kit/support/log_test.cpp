#include "kit/support/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>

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

// Everything readable from `fd` until its writers are gone.
std::string readToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Nobody reads the output while 2000 lines are logged: each call returns at once, the
// lines beyond the queue are dropped, and once the output is read again the lines that
// made it come in order, with a line in each gap that counts exactly the lines missing.
TEST(BackgroundLineWriter, AStalledOutputLosesCountedLinesNeverTheCallersTime) {
  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string filler = std::string(63, '-') + "\n";
  while (::write(output[1], filler.data(), filler.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN) << "the pipe is full";
  ::fcntl(output[0], F_SETFL, 0);
  ::fcntl(output[1], F_SETFL, 0);
  constexpr int kLines = 2000;
  std::string text;
  {
    BackgroundLineWriter writer(output[1], 4096);
    // Lines of two lengths: a short one may still fit where a long one did not.
    const auto numbered = [](int i) { return "line " + std::to_string(i) + " " + std::string(i % 2 ? 20 : 90, 'x'); };
    for (int i = 0; i < kLines; ++i) writer.write(numbered(i) + "\n");
    EXPECT_FALSE(writer.flush(std::chrono::milliseconds(20))) << "the pipe is full and nobody reads it";
    EXPECT_GT(writer.lostLines(), 0u);
    std::thread reader([&] { text = readToEnd(output[0]); });
    EXPECT_TRUE(writer.flush(std::chrono::seconds(30)));
    writer.write("after the stall\n");
    EXPECT_TRUE(writer.flush(std::chrono::seconds(30)));
    ::close(output[1]);  // the writer's thread has nothing more to write
    reader.join();
    std::istringstream lines(text);
    std::string line;
    int expected = 0;
    std::uint64_t toldLost = 0;
    int lostLinesTold = 0;
    std::vector<std::string> rest;
    while (std::getline(lines, line)) {
      if (line.rfind("line ", 0) == 0) {
        EXPECT_EQ(line, numbered(expected)) << "lines come whole and in order";
        ++expected;
      } else if (line.find("lost while the output was stalled") != std::string::npos) {
        ++lostLinesTold;
        const std::uint64_t count = std::stoull(line.substr(line.find(": ") + 2));
        EXPECT_EQ(line + "\n", BackgroundLineWriter::lostLinesText(count));
        expected += static_cast<int>(count);
        toldLost += count;
      } else if (line + "\n" != filler) {
        rest.push_back(line);
      }
    }
    EXPECT_EQ(expected, kLines);
    EXPECT_EQ(toldLost, writer.lostLines());
    EXPECT_GE(lostLinesTold, 1);
    EXPECT_EQ(rest, std::vector<std::string>{"after the stall"});
  }
  ::close(output[0]);
}

// A reader that went away makes the lines go nowhere; it does not end the program.
TEST(BackgroundLineWriter, AClosedOutputEndsNothing) {
  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  ::close(output[0]);
  BackgroundLineWriter writer(output[1]);
  writer.write("nobody reads this\n");
  EXPECT_TRUE(writer.flush(std::chrono::seconds(30)));
  ::close(output[1]);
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

#include "kit/support/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// A pipe whose buffer is full: a write to it waits until someone reads.
struct FullPipe {
  int read = -1, write = -1;
  FullPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) ADD_FAILURE() << "no pipe";
    read = ends[0];
    write = ends[1];
    const std::string filler = std::string(63, '-') + "\n";
    while (::write(write, filler.data(), filler.size()) > 0) {
    }
    EXPECT_EQ(errno, EAGAIN) << "the pipe is full";
    ::fcntl(read, F_SETFL, 0);
    ::fcntl(write, F_SETFL, 0);
  }
  ~FullPipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

LogRecord line(std::string message) { return {"test", LogLevel::notice, std::move(message)}; }

// The "kestrova[test] notice: " lines of `text`, without that prefix, and the messages of
// the lines of the lost-lines category in between as "(lost N)"; the filler is left out.
std::vector<std::string> linesOf(const std::string& text) {
  std::istringstream lines(text);
  std::vector<std::string> out;
  for (std::string l; std::getline(lines, l);) {
    constexpr std::string_view kTest = "kestrova[test] notice: ", kLost = "kestrova[log] notice: ";
    if (l.starts_with(kTest)) out.push_back(l.substr(kTest.size()));
    if (l.starts_with(kLost)) out.push_back("(lost " + l.substr(kLost.size()) + ")");
  }
  return out;
}

// An output that keeps what it is given, and stalls (a terminal stopped with Ctrl+S) from
// the first record it is given until it is let go.
struct StallingOutput final : LogOutput {
  std::mutex mutex;
  std::condition_variable changed;
  bool stalled = false, letGo = false;
  std::vector<std::string> lines;  // "message", or "(lost …)" for the lost-lines category

  Written write(const std::vector<LogRecord>& records) override {
    std::unique_lock lock(mutex);
    stalled = true;
    changed.notify_all();
    changed.wait(lock, [&] { return letGo; });
    for (const LogRecord& r : records) lines.push_back(r.category == "log" ? "(lost " + r.message + ")" : r.message);
    return {records.size(), 0};
  }
  void waitUntilStalled() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stalled; });
  }
  void release() {
    std::lock_guard lock(mutex);
    letGo = true;
    changed.notify_all();
  }
};

// The output takes nothing while 2000 lines are logged: each call returns at once, the
// lines beyond the queue are dropped, and once the output takes lines again the lines that
// made it come in order, with one line where they stopped that counts exactly the lines
// missing: once a line is dropped, every later one is too, also a short one that would
// still fit, so the lost lines run together.
TEST(BackgroundLogWriter, AStalledOutputLosesCountedLinesNeverTheCallersTime) {
  auto output = std::make_shared<StallingOutput>();
  constexpr int kLines = 2000;
  BackgroundLogWriter writer(output, 4096);
  // Long lines over half the queue, short ones that fit beside one.
  const auto numbered = [](int i) { return "line " + std::to_string(i) + " " + std::string(i % 2 ? 20 : 3000, 'x'); };
  writer.write(line(numbered(0)));
  output->waitUntilStalled();
  for (int i = 1; i < kLines; ++i) writer.write(line(numbered(i)));
  EXPECT_FALSE(writer.flush(std::chrono::milliseconds(20))) << "the output takes nothing";
  EXPECT_GT(writer.lostLines(), 0u);
  output->release();
  EXPECT_TRUE(writer.flush(std::chrono::seconds(30)));
  writer.write(line("after the stall"));
  EXPECT_TRUE(writer.flush(std::chrono::seconds(30)));
  int expected = 0;
  std::uint64_t toldLost = 0;
  std::vector<std::string> told, rest;
  for (const std::string& l : output->lines) {
    if (l.starts_with("line ")) {
      EXPECT_EQ(l, numbered(expected)) << "lines come whole and in order";
      ++expected;
    } else if (l.starts_with("(lost ")) {
      told.push_back(l);
      const std::uint64_t count = std::stoull(l.substr(6));
      EXPECT_EQ(l, "(lost " + BackgroundLogWriter::lostLinesRecord(count).message + ")");
      expected += static_cast<int>(count);
      toldLost += count;
    } else {
      rest.push_back(l);
    }
  }
  EXPECT_EQ(expected, kLines);
  EXPECT_EQ(toldLost, writer.lostLines());
  EXPECT_EQ(told.size(), 1u) << "the lines lost run together under one line";
  EXPECT_EQ(rest, std::vector<std::string>{"after the stall"});
}

// A terminal that stops reading (a pipe nobody reads): the lines written to it as log
// lines come whole, in order, once it reads again.
TEST(BackgroundLogWriter, LinesWaitForADescriptorThatStoppedReading) {
  FullPipe output;
  std::string text;
  {
    BackgroundLogWriter writer(std::make_shared<DescriptorLogOutput>(output.write));
    for (const char* message : {"one", "two", "three"}) writer.write(line(message));
    EXPECT_FALSE(writer.flush(std::chrono::milliseconds(20))) << "the pipe is full and nobody reads it";
    std::thread reader([&] { text = readToEnd(output.read); });
    EXPECT_TRUE(writer.flush(std::chrono::seconds(30)));
    ::close(std::exchange(output.write, -1));  // the writer's thread has nothing more to write
    reader.join();
  }
  EXPECT_EQ(linesOf(text), (std::vector<std::string>{"one", "two", "three"}));
}

// An output that fails rather than stalls (a full disk: /dev/full) loses the lines it
// does not take, and the first line it takes again is preceded by one that counts them
// and says why. A reader that went away ends nothing either.
TEST(BackgroundLogWriter, AnOutputThatFailsLosesCountedLinesToldOfOnceItWritesAgain) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const int output = ::fcntl(full, F_DUPFD_CLOEXEC, 10);
  BackgroundLogWriter writer(std::make_shared<DescriptorLogOutput>(output));
  for (const char* message : {"one", "two", "three"}) {
    writer.write(line(message));
    ASSERT_TRUE(writer.flush(std::chrono::seconds(30)));  // one failed write each
  }
  EXPECT_EQ(writer.lostLines(), 3u);

  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  ::dup3(pipe[1], output, O_CLOEXEC);  // the disk has room again
  ::close(pipe[1]);
  writer.write(line("four"));
  ASSERT_TRUE(writer.flush(std::chrono::seconds(30)));
  ::close(output);  // the writer writes nothing more
  EXPECT_EQ(linesOf(readToEnd(pipe[0])),
            (std::vector<std::string>{"(lost 3 log lines were lost: the output failed (No space left on device))", "four"}));
  ::close(pipe[0]);
  ::close(full);

  // The reader went away: the lines go nowhere, counted, and the program goes on.
  int gone[2];
  ASSERT_EQ(::pipe2(gone, O_CLOEXEC), 0);
  ::close(gone[0]);
  BackgroundLogWriter nobody(std::make_shared<DescriptorLogOutput>(gone[1]));
  nobody.write(line("nobody reads this"));
  EXPECT_TRUE(nobody.flush(std::chrono::seconds(30)));
  EXPECT_EQ(nobody.lostLines(), 1u);
  ::close(gone[1]);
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

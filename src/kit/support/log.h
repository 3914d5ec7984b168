#pragma once
// One logger per category, all under the subsystem "com.tarq.kestrova", writing to one
// process-wide sink (the journal in the program, a capturing sink in tests).
//
// Messages use "{}" placeholders, filled in order. An argument wrapped in Private (user
// text) is always written as "<private>"; identifiers, counts and timings are written
// as they are. Numbers never depend on the process locale.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kit/support/number_format.h"

namespace kestrova {

inline constexpr std::string_view kLogSubsystem = "com.tarq.kestrova";

enum class LogLevel { debug, info, notice, error, fault };

struct LogRecord {
  std::string category;
  LogLevel level = LogLevel::notice;
  std::string message;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Never waits for the output: a sink that writes to one (standard error, the journal)
  // queues the record for a writer thread of its own (BackgroundLogWriter).
  virtual void write(const LogRecord& record) = 0;
  virtual bool isEnabled(std::string_view /*category*/, LogLevel /*level*/) const { return true; }
  // Waits at most `wait` until every record written so far is out (or counted as lost);
  // true when it is.
  virtual bool flush(std::chrono::milliseconds /*wait*/) { return true; }
};

// "kestrova[<category>] <level>: <message>\n", the line a record is on standard error.
std::string logLine(const LogRecord& record);

// Where a BackgroundLogWriter's records go; called on its writer thread alone, which it
// may hold as long as the output takes to answer.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  struct Written {
    std::size_t count = 0;  // the records written whole, the first ones
    int error = 0;          // why the next one was not (an errno), when one was not
  };
  // Writes `records` in order, or as many of the first as the output takes.
  virtual Written write(const std::vector<LogRecord>& records) = 0;
};

// Writes records as log lines (logLine) to a descriptor. A descriptor someone made
// non-blocking is waited on; a write that fails (a full disk, a reader that went away)
// fails the lines not written whole, and the next line starts on a line of its own.
class DescriptorLogOutput final : public LogOutput {
 public:
  explicit DescriptorLogOutput(int fd) : fd_(fd) {}
  Written write(const std::vector<LogRecord>& records) override;

 private:
  int fd_;
  bool midLine_ = false;  // a failed write left a line half written
};

// Hands log records to an output from a thread of its own, so that a thread that logs
// never waits for the output: a terminal stopped with Ctrl+S, a pipe nobody reads, a
// journal that stopped reading or a slow file holds up only the writer. Records wait in a
// queue of at most `limit` bytes (their lines'); a record that finds it full is dropped, and
// so is every later one until the writer takes the queue, and once the output takes
// records again one record says how many were lost, where they would have been:
//   kestrova[log] notice: 12 log lines were lost while the output was stalled
// Records the output failed to take (a full disk) are counted the same way and told of by
// the first record it takes again:
//   kestrova[log] notice: 3 log lines were lost: the output failed (No space left on device)
// The writer thread starts with the first record and takes no signals (a reader that went
// away makes a write fail, it does not end the program). It is never joined: at the
// writer's end, or the process's (flushLog), what waits is given a bounded time.
class BackgroundLogWriter {
 public:
  static constexpr std::size_t kDefaultLimit = 64 * 1024;

  explicit BackgroundLogWriter(std::shared_ptr<LogOutput> output, std::size_t limit = kDefaultLimit);
  // Gives what waits up to kLogFlushAtEnd and lets the thread end once it is out.
  ~BackgroundLogWriter();
  BackgroundLogWriter(const BackgroundLogWriter&) = delete;
  BackgroundLogWriter& operator=(const BackgroundLogWriter&) = delete;

  // Queues `record` and returns at once. Any thread.
  void write(LogRecord record);
  // Waits at most `wait` until every record queued so far has been written or counted as
  // lost; true when it has.
  bool flush(std::chrono::milliseconds wait);
  // The records lost so far, in all.
  std::uint64_t lostLines() const;

  // The records that tell of `count` lost lines: while the output was stalled (queue
  // full), or while it failed with `error`.
  static LogRecord lostLinesRecord(std::uint64_t count);
  static LogRecord failedLinesRecord(std::uint64_t count, int error);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Writes "kestrova[<category>] <level>: <message>" lines to standard error; the default
// sink. Every such sink hands its records to one process-wide BackgroundLogWriter, which
// is never destroyed.
class StandardErrorLogSink final : public LogSink {
 public:
  explicit StandardErrorLogSink(LogLevel minimum = LogLevel::info) : minimum_(minimum) {}
  void write(const LogRecord& record) override;
  bool isEnabled(std::string_view category, LogLevel level) const override;
  bool flush(std::chrono::milliseconds wait) override;

 private:
  LogLevel minimum_;
};

// How long the end of the process waits at most for queued log records.
inline constexpr std::chrono::milliseconds kLogFlushAtEnd{500};
// Writes the records every BackgroundLogWriter holds, waiting at most `wait` in all; true
// when all are out (also when none were ever written). The end of the process (exit(),
// endProcess) calls it. A forked child (a death test, a helper that logs before its exec)
// writes what it logs through writers of its own, started with its first record.
bool flushLog(std::chrono::milliseconds wait = kLogFlushAtEnd);

// Keeps every record in memory; tests read them back.
class CapturingLogSink final : public LogSink {
 public:
  explicit CapturingLogSink(LogLevel minimum = LogLevel::debug) : minimum_(minimum) {}
  void write(const LogRecord& record) override;
  bool isEnabled(std::string_view category, LogLevel level) const override;
  std::vector<LogRecord> records() const;
  // Messages of one category (all categories when empty), in order.
  std::vector<std::string> messages(std::string_view category = {}) const;
  bool contains(std::string_view fragment) const;
  void clear();

 private:
  LogLevel minimum_;
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// Replaces the process-wide sink; nullptr restores standard error. Returns the previous.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> currentLogSink();

// User text: written as "<private>".
struct Private {
  std::string_view text;
};

// A double printed with a fixed number of decimals ("%.*f").
struct Fixed {
  double value;
  int precision;
};

namespace detail {
inline std::string logText(std::string_view s) { return std::string(s); }
inline std::string logText(const std::string& s) { return s; }
inline std::string logText(const char* s) { return s ? std::string(s) : std::string("(null)"); }
inline std::string logText(Private) { return "<private>"; }
inline std::string logText(Fixed f) { return formatFixed(f.value, f.precision); }
inline std::string logText(bool b) { return b ? "true" : "false"; }
inline std::string logText(char c) { return std::string(1, c); }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string logText(T v) {
  return std::to_string(v);
}
template <std::floating_point T>
std::string logText(T v) {
  return formatShortest(static_cast<double>(v));
}
std::string formatLog(std::string_view format, const std::vector<std::string>& args);
}  // namespace detail

class Logger {
 public:
  explicit Logger(std::string category) : category_(std::move(category)) {}
  const std::string& category() const { return category_; }
  bool isEnabled(LogLevel level) const;

  template <class... Args>
  void log(LogLevel level, std::string_view format, const Args&... args) const {
    if (!isEnabled(level)) return;
    write(level, detail::formatLog(format, {detail::logText(args)...}));
  }
  template <class... Args>
  void debug(std::string_view format, const Args&... args) const { log(LogLevel::debug, format, args...); }
  template <class... Args>
  void info(std::string_view format, const Args&... args) const { log(LogLevel::info, format, args...); }
  template <class... Args>
  void notice(std::string_view format, const Args&... args) const { log(LogLevel::notice, format, args...); }
  template <class... Args>
  void error(std::string_view format, const Args&... args) const { log(LogLevel::error, format, args...); }
  template <class... Args>
  void fault(std::string_view format, const Args&... args) const { log(LogLevel::fault, format, args...); }

  void write(LogLevel level, std::string message) const;

 private:
  std::string category_;
};

// The shared loggers, one per category, created once on first use.
struct Log {
  static const Logger& engine();         // "engine"
  static const Logger& input();          // "input"
  static const Logger& audio();          // "audio"
  static const Logger& accessibility();  // "accessibility"
  static const Logger& app();            // "app"
  static const Logger& voiceCommands();  // "voice.commands"
  static const Logger& features();       // "features"
  static const Logger& permissions();    // "permissions"
  static const Logger& agent();          // "agent"
  static const Logger& perf();           // "perf"
  // Loggers of the application layer ("stt.capture", "stt.inject", ...), one per name.
  static const Logger& category(std::string_view name);

  // Runs body once on the caller's thread, returns its result and logs
  // "<label>: <ms with one decimal>ms" to perf at info level, measured on the
  // monotonic clock.
  // The line timed() writes for a section that took `elapsed` ("send: 12.3ms"); built
  // only when info is enabled for perf.
  static void logTimedSection(std::string_view label, std::chrono::nanoseconds elapsed);

  template <class Body>
  static decltype(auto) timed(std::string_view label, Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    struct Finish {
      std::string_view label;
      std::chrono::steady_clock::time_point start;
      ~Finish() { logTimedSection(label, std::chrono::steady_clock::now() - start); }
    } finish{label, start};
    return std::forward<Body>(body)();
  }
};

}  // namespace kestrova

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
  virtual void write(const LogRecord& record) = 0;
  virtual bool isEnabled(std::string_view /*category*/, LogLevel /*level*/) const { return true; }
};

// Writes whole log lines to a descriptor from a thread of its own, so that a thread that
// logs never waits for the output: a terminal stopped with Ctrl+S, a pipe nobody reads or
// a slow file holds up only the writer. Lines wait in a queue of at most `limit` bytes;
// a line that finds it full is dropped and counted, and once the output takes lines
// again one line says how many were lost, where they would have been:
//   kestrova[log] notice: 12 log lines were lost while the output was stalled
// The writer thread starts with the first line and takes no signals (a reader that went
// away makes a write fail, it does not end the program).
class BackgroundLineWriter {
 public:
  static constexpr std::size_t kDefaultLimit = 64 * 1024;

  explicit BackgroundLineWriter(int fd, std::size_t limit = kDefaultLimit);
  // Writes what waits and ends the thread; the output must take it (or be closed).
  ~BackgroundLineWriter();
  BackgroundLineWriter(const BackgroundLineWriter&) = delete;
  BackgroundLineWriter& operator=(const BackgroundLineWriter&) = delete;

  // Queues `line` (ending with a newline) and returns at once.
  void write(std::string line);
  // Waits at most `wait` until every line queued so far has been written or dropped;
  // true when they have.
  bool flush(std::chrono::milliseconds wait);
  // The lines dropped so far, in all.
  std::uint64_t lostLines() const;

  // The line that tells of `count` lost lines.
  static std::string lostLinesText(std::uint64_t count);

  // Around fork(): the queue is held across it, and the child, which has no writer thread,
  // starts one of its own with its first line.
  void beforeFork();
  void afterForkInParent();
  void afterForkInChild();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Writes "kestrova[<category>] <level>: <message>" lines to standard error; the default
// sink. Every such sink hands its lines to one process-wide BackgroundLineWriter, which
// is never destroyed; lines still queued when the process ends are written within a
// bounded time (endProcess, exit).
class StandardErrorLogSink final : public LogSink {
 public:
  explicit StandardErrorLogSink(LogLevel minimum = LogLevel::info) : minimum_(minimum) {}
  void write(const LogRecord& record) override;
  bool isEnabled(std::string_view category, LogLevel level) const override;

 private:
  LogLevel minimum_;
};

// How long the end of the process waits at most for queued standard-error log lines.
inline constexpr std::chrono::milliseconds kLogFlushAtEnd{500};
// Writes the standard-error log lines queued so far, waiting at most `wait`; true when
// all are out (also when none were ever written).
bool flushStandardErrorLog(std::chrono::milliseconds wait = kLogFlushAtEnd);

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

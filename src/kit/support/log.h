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

// Writes "<category>: <message>" lines to standard error; the default sink.
class StandardErrorLogSink final : public LogSink {
 public:
  explicit StandardErrorLogSink(LogLevel minimum = LogLevel::info) : minimum_(minimum) {}
  void write(const LogRecord& record) override;
  bool isEnabled(std::string_view category, LogLevel level) const override;

 private:
  LogLevel minimum_;
};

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

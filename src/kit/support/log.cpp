#include "kit/support/log.h"

#include <atomic>
#include <cstdio>
#include <map>

#include "kit/support/process_end.h"

namespace kestrova {

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<LogSink>& sinkSlot() {
  static std::shared_ptr<LogSink> sink = std::make_shared<StandardErrorLogSink>();
  return sink;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
  }
  return "notice";
}

}  // namespace

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
  if (!sink) sink = std::make_shared<StandardErrorLogSink>();
  std::lock_guard lock(sinkMutex());
  std::swap(sinkSlot(), sink);
  return sink;
}

std::shared_ptr<LogSink> currentLogSink() {
  std::lock_guard lock(sinkMutex());
  return sinkSlot();
}

void StandardErrorLogSink::write(const LogRecord& record) {
  std::fprintf(stderr, "kestrova[%s] %s: %s\n", record.category.c_str(), levelName(record.level),
               record.message.c_str());
}

bool StandardErrorLogSink::isEnabled(std::string_view, LogLevel level) const { return level >= minimum_; }

void CapturingLogSink::write(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

bool CapturingLogSink::isEnabled(std::string_view, LogLevel level) const { return level >= minimum_; }

std::vector<LogRecord> CapturingLogSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CapturingLogSink::messages(std::string_view category) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (category.empty() || r.category == category) out.push_back(r.message);
  }
  return out;
}

bool CapturingLogSink::contains(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_) {
    if (r.message.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void CapturingLogSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

namespace detail {
std::string formatLog(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}') {
      if (next < args.size()) out += args[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}
}  // namespace detail

bool Logger::isEnabled(LogLevel level) const { return currentLogSink()->isEnabled(category_, level); }

void Logger::write(LogLevel level, std::string message) const {
  // A line whose write has begun is written whole before the process ends.
  const ProcessEndGuard guard;
  currentLogSink()->write(LogRecord{category_, level, std::move(message)});
}

void Log::logTimedSection(std::string_view label, std::chrono::nanoseconds elapsed) {
  if (!perf().isEnabled(LogLevel::info)) return;
  const double ms = static_cast<double>(elapsed.count()) / 1'000'000.0;
  perf().info("{}: {}ms", label, Fixed{ms, 1});
}

#define KESTROVA_LOGGER(member, name)        \
  const Logger& Log::member() {              \
    static const Logger logger{name};        \
    return logger;                           \
  }
KESTROVA_LOGGER(engine, "engine")
KESTROVA_LOGGER(input, "input")
KESTROVA_LOGGER(audio, "audio")
KESTROVA_LOGGER(accessibility, "accessibility")
KESTROVA_LOGGER(app, "app")
KESTROVA_LOGGER(voiceCommands, "voice.commands")
KESTROVA_LOGGER(features, "features")
KESTROVA_LOGGER(permissions, "permissions")
KESTROVA_LOGGER(agent, "agent")
KESTROVA_LOGGER(perf, "perf")
#undef KESTROVA_LOGGER

const Logger& Log::category(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
  std::lock_guard lock(mutex);
  auto it = loggers.find(name);
  if (it == loggers.end()) {
    it = loggers.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
  }
  return *it->second;
}

}  // namespace kestrova

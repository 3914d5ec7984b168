#include "kit/support/log.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "kit/support/process_end.h"
#include "kit/support/thread_name.h"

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

std::string logLine(const LogRecord& record) {
  return "kestrova[" + record.category + "] " + levelName(record.level) + ": " + record.message + "\n";
}

LogOutput::Written DescriptorLogOutput::write(const std::vector<LogRecord>& records) {
  // A line a failed write cut in two is ended first: what follows is a line of its own.
  const std::size_t start = midLine_ ? 1 : 0;
  std::string text(start, '\n');
  std::vector<std::size_t> ends;  // where each record's line ends in `text`
  ends.reserve(records.size());
  for (const LogRecord& record : records) {
    text += logLine(record);
    ends.push_back(text.size());
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd_, POLLOUT, 0};
      ::poll(&ready, 1, -1);
    } else {
      // A full disk, a reader that went away, a closed descriptor: the lines not written
      // whole are lost.
      const int error = n < 0 ? errno : EIO;
      const auto whole = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), done) - ends.begin());
      if (done > 0) midLine_ = done != start && (whole == 0 || ends[whole - 1] != done);
      return {whole, error};
    }
  }
  midLine_ = false;
  return {records.size(), 0};
}

namespace {
// The category of the records that tell of lost lines.
constexpr std::string_view kLostLinesCategory = "log";
}  // namespace

struct BackgroundLogWriter::State : std::enable_shared_from_this<State> {
  State(std::shared_ptr<LogOutput> output, std::size_t limit) : output(std::move(output)), limit(limit) {}
  ~State();

  const std::shared_ptr<LogOutput> output;
  const std::size_t limit;
  std::mutex mutex;
  std::condition_variable wake;     // the writer waits for records
  std::condition_variable drained;  // a flush waits for the writer
  // The records in order, and for each the lost lines it tells of (0: a line of its own).
  std::vector<LogRecord> queued;
  std::vector<std::uint64_t> tells;
  std::size_t queuedBytes = 0;
  std::uint64_t dropped = 0;  // since the last record that told of dropped lines
  std::uint64_t failed = 0;   // not taken by the output, since it last took a record
  int failedError = 0;
  std::uint64_t lostInAll = 0;
  bool writing = false;
  bool stopping = false;
  bool running = false;  // a writer thread runs in this process

  bool idleLocked() const { return queued.empty() && dropped == 0 && !writing; }

  void queueLocked(LogRecord record, std::uint64_t told) {
    queuedBytes += record.category.size() + record.message.size() + 24;
    queued.push_back(std::move(record));
    tells.push_back(told);
  }

  void run() {
    setCurrentThreadName("logwriter");
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return !queued.empty() || dropped > 0 || stopping; });
      // Nothing came after the records that were dropped: they are told of now.
      if (queued.empty() && dropped > 0) {
        const std::uint64_t count = std::exchange(dropped, 0);
        queueLocked(lostLinesRecord(count), count);
      }
      if (queued.empty()) break;  // stopping, and everything is out
      std::vector<LogRecord> batch;
      std::vector<std::uint64_t> told;
      batch.swap(queued);
      told.swap(tells);
      queuedBytes = 0;
      // Lines the output failed to take are told of before the next it takes.
      const std::uint64_t failedBefore = std::exchange(failed, 0);
      if (failedBefore > 0) {
        batch.insert(batch.begin(), failedLinesRecord(failedBefore, failedError));
        told.insert(told.begin(), failedBefore);
      }
      writing = true;
      lock.unlock();
      const LogOutput::Written written = output->write(batch);
      lock.lock();
      writing = false;
      for (std::size_t i = std::min(written.count, batch.size()); i < batch.size(); ++i) {
        // A record that told of lost lines hands them on; a line of its own is one more.
        failed += told[i] > 0 ? told[i] : 1;
        if (told[i] == 0) ++lostInAll;
        failedError = written.error;
      }
      drained.notify_all();
    }
    running = false;
    drained.notify_all();
  }

  // Starts the writer thread with every signal blocked: they go to the program's other
  // threads, and a write to a pipe nobody reads fails with EPIPE instead of ending it.
  bool startLocked() {
    if (running) return true;
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
      std::thread([self = shared_from_this()] { self->run(); }).detach();
    } catch (const std::system_error&) {
      started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    running = started;
    return started;
  }

  // Around fork(): the records are held whole across it, and the child, which has none of
  // the parent's threads, leaves the parent's records to it and starts a writer of its own
  // with its first record.
  void forgetParentInChild() {
    new (&mutex) std::mutex;
    new (&wake) std::condition_variable;
    new (&drained) std::condition_variable;
    queued.clear();
    tells.clear();
    queuedBytes = 0;
    dropped = 0;
    failed = 0;
    writing = false;
    running = false;
  }
};

namespace {

// Every writer of the process, for fork() and for the end of the process.
struct WriterRegistry {
  std::mutex mutex;
  std::vector<BackgroundLogWriter::State*> writers;
};

WriterRegistry& writerRegistry() {
  static WriterRegistry* const registry = [] {
    auto* made = new WriterRegistry;  // never destroyed: threads may log to the very end
    ::pthread_atfork(
        [] {
          WriterRegistry& r = writerRegistry();
          r.mutex.lock();
          for (auto* writer : r.writers) writer->mutex.lock();
        },
        [] {
          WriterRegistry& r = writerRegistry();
          for (auto* writer : r.writers) writer->mutex.unlock();
          r.mutex.unlock();
        },
        [] {
          WriterRegistry& r = writerRegistry();
          for (auto* writer : r.writers) writer->forgetParentInChild();
          new (&r.mutex) std::mutex;
        });
    // exit() (the command-line modes, tests) writes what is queued before it ends.
    std::atexit([] { flushLog(); });
    return made;
  }();
  return *registry;
}

}  // namespace

BackgroundLogWriter::State::~State() {
  WriterRegistry& registry = writerRegistry();
  std::lock_guard lock(registry.mutex);
  std::erase(registry.writers, this);
}

BackgroundLogWriter::BackgroundLogWriter(std::shared_ptr<LogOutput> output, std::size_t limit)
    : state_(std::make_shared<State>(std::move(output), limit)) {
  WriterRegistry& registry = writerRegistry();
  std::lock_guard lock(registry.mutex);
  registry.writers.push_back(state_.get());
}

BackgroundLogWriter::~BackgroundLogWriter() {
  flush(kLogFlushAtEnd);
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
}

void BackgroundLogWriter::write(LogRecord record) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (!s.startLocked()) {
    // No thread to be had: written here, as a plain write would be.
    lock.unlock();
    s.output->write({std::move(record)});
    return;
  }
  // Once records are dropped, every later one is too until the writer takes the queue: the
  // lines lost run together, told of by one record.
  const std::size_t size = record.category.size() + record.message.size() + 24;
  if (!s.queued.empty() && (s.dropped > 0 || s.queuedBytes + size > s.limit)) {
    ++s.dropped;
    ++s.lostInAll;
    return;
  }
  if (s.dropped > 0) {
    const std::uint64_t count = std::exchange(s.dropped, 0);
    s.queueLocked(lostLinesRecord(count), count);
  }
  s.queueLocked(std::move(record), 0);
  lock.unlock();
  s.wake.notify_one();
}

bool BackgroundLogWriter::flush(std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  // Records a forked child holds have no thread to write them yet.
  if (!state_->idleLocked() && !state_->startLocked()) return false;
  return state_->drained.wait_for(lock, wait, [&] { return state_->idleLocked(); });
}

std::uint64_t BackgroundLogWriter::lostLines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lostInAll;
}

LogRecord BackgroundLogWriter::lostLinesRecord(std::uint64_t count) {
  return {std::string(kLostLinesCategory), LogLevel::notice,
          std::to_string(count) + (count == 1 ? " log line was" : " log lines were") +
              " lost while the output was stalled"};
}

LogRecord BackgroundLogWriter::failedLinesRecord(std::uint64_t count, int error) {
  return {std::string(kLostLinesCategory), LogLevel::notice,
          std::to_string(count) + (count == 1 ? " log line was" : " log lines were") +
              " lost: the output failed (" + std::strerror(error) + ")"};
}

bool flushLog(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  std::vector<std::shared_ptr<BackgroundLogWriter::State>> writers;
  {
    WriterRegistry& registry = writerRegistry();
    std::lock_guard lock(registry.mutex);
    for (auto* writer : registry.writers) {
      if (auto held = writer->weak_from_this().lock()) writers.push_back(std::move(held));
    }
  }
  bool out = true;
  for (const auto& writer : writers) {
    std::unique_lock lock(writer->mutex);
    if (writer->idleLocked()) continue;
    if (!writer->startLocked() || !writer->drained.wait_until(lock, until, [&] { return writer->idleLocked(); }))
      out = false;
  }
  return out;
}

namespace {

// The writer of standard error, made with the first line; never destroyed, so that
// threads still logging at the end of the process reach it.
BackgroundLogWriter& standardErrorWriter() {
  static BackgroundLogWriter* const writer =
      new BackgroundLogWriter(std::make_shared<DescriptorLogOutput>(STDERR_FILENO));
  return *writer;
}

}  // namespace

void StandardErrorLogSink::write(const LogRecord& record) { standardErrorWriter().write(record); }

bool StandardErrorLogSink::isEnabled(std::string_view, LogLevel level) const { return level >= minimum_; }

bool StandardErrorLogSink::flush(std::chrono::milliseconds wait) { return standardErrorWriter().flush(wait); }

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

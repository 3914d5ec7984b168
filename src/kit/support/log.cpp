#include "kit/support/log.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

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

struct BackgroundLineWriter::State {
  State(int fd, std::size_t limit) : fd(fd), limit(limit) {}

  const int fd;
  const std::size_t limit;
  std::mutex mutex;
  std::condition_variable wake;     // the writer waits for lines
  std::condition_variable drained;  // a flush waits for the writer
  std::string queued;               // whole lines, in order
  std::uint64_t dropped = 0;        // since the last line that told of lost lines
  std::uint64_t lostInAll = 0;
  bool writing = false;
  bool stopping = false;
  // Made with the first line; in a forked child it names the parent's thread, which the
  // child does not have, and is let go (afterForkInChild).
  std::thread* thread = nullptr;

  bool idleLocked() const { return queued.empty() && dropped == 0 && !writing; }

  // Writes `text` whole unless the output fails for good. A descriptor someone made
  // non-blocking is waited on here, on the writer's own thread.
  void writeOut(std::string_view text) const {
    while (!text.empty()) {
      const ssize_t n = ::write(fd, text.data(), text.size());
      if (n > 0) {
        text.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, -1);
      } else {
        return;  // closed, or a reader that went away: the lines go nowhere
      }
    }
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return !queued.empty() || dropped > 0 || stopping; });
      // Nothing came after the lines that were dropped: they are told of now.
      if (queued.empty() && dropped > 0) queued = lostLinesText(std::exchange(dropped, 0));
      if (queued.empty()) return;  // stopping, and everything is out
      std::string batch;
      batch.swap(queued);
      writing = true;
      lock.unlock();
      writeOut(batch);
      lock.lock();
      writing = false;
      drained.notify_all();
    }
  }

  // Starts the writer thread with every signal blocked: they go to the program's other
  // threads, and a write to a pipe nobody reads fails with EPIPE instead of ending it.
  bool startLocked() {
    if (thread != nullptr) return true;
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
      thread = new std::thread([this] { run(); });
    } catch (const std::system_error&) {
      started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
  }
};

BackgroundLineWriter::BackgroundLineWriter(int fd, std::size_t limit)
    : state_(std::make_shared<State>(fd, limit)) {}

BackgroundLineWriter::~BackgroundLineWriter() {
  std::unique_ptr<std::thread> thread;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    thread.reset(std::exchange(state_->thread, nullptr));
  }
  state_->wake.notify_all();
  if (thread) thread->join();
}

void BackgroundLineWriter::beforeFork() { state_->mutex.lock(); }

void BackgroundLineWriter::afterForkInParent() { state_->mutex.unlock(); }

void BackgroundLineWriter::afterForkInChild() {
  State& s = *state_;
  // The child has only the thread that forked: the writer's thread and any waits on the
  // conditions are the parent's. They are made anew; the child's first line starts a
  // writer of its own for the lines queued.
  s.thread = nullptr;
  s.writing = false;
  new (&s.wake) std::condition_variable;
  new (&s.drained) std::condition_variable;
  new (&s.mutex) std::mutex;
}

void BackgroundLineWriter::write(std::string line) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (!s.startLocked()) {
    // No thread to be had: written here, as a plain write would be.
    lock.unlock();
    s.writeOut(line);
    return;
  }
  // Once lines are dropped, every later one is too until the writer takes the queue: the
  // lines lost run together, told of by one line.
  if (!s.queued.empty() && (s.dropped > 0 || s.queued.size() + line.size() > s.limit)) {
    ++s.dropped;
    ++s.lostInAll;
    return;
  }
  if (s.dropped > 0) s.queued += lostLinesText(std::exchange(s.dropped, 0));
  s.queued += line;
  lock.unlock();
  s.wake.notify_one();
}

bool BackgroundLineWriter::flush(std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  // Lines a forked child took over have no thread to write them yet.
  if (!state_->idleLocked() && !state_->startLocked()) return false;
  return state_->drained.wait_for(lock, wait, [&] { return state_->idleLocked(); });
}

std::uint64_t BackgroundLineWriter::lostLines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lostInAll;
}

std::string BackgroundLineWriter::lostLinesText(std::uint64_t count) {
  return "kestrova[log] notice: " + std::to_string(count) + (count == 1 ? " log line was" : " log lines were") +
         " lost while the output was stalled\n";
}

namespace {

// The writer of standard error, made with the first line; never destroyed, so that
// threads still logging at the end of the process reach it.
std::atomic<BackgroundLineWriter*> standardErrorWriterSlot{nullptr};

BackgroundLineWriter& standardErrorWriter() {
  static BackgroundLineWriter* const writer = [] {
    auto* made = new BackgroundLineWriter(STDERR_FILENO);
    standardErrorWriterSlot.store(made);
    // A forked child (a death test, a helper that logs before its exec) writes its own
    // lines: the queue is whole across the fork and the child gets a writer thread.
    ::pthread_atfork([] { standardErrorWriterSlot.load()->beforeFork(); },
                     [] { standardErrorWriterSlot.load()->afterForkInParent(); },
                     [] { standardErrorWriterSlot.load()->afterForkInChild(); });
    // exit() (the command-line modes, tests) writes what is queued before it ends.
    std::atexit([] { flushStandardErrorLog(); });
    return made;
  }();
  return *writer;
}

}  // namespace

bool flushStandardErrorLog(std::chrono::milliseconds wait) {
  BackgroundLineWriter* writer = standardErrorWriterSlot.load();
  return writer == nullptr || writer->flush(wait);
}

void StandardErrorLogSink::write(const LogRecord& record) {
  std::string line = "kestrova[" + record.category + "] " + levelName(record.level) + ": " + record.message + "\n";
  standardErrorWriter().write(std::move(line));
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

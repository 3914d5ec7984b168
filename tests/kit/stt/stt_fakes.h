#pragma once
// Speech engines and live sessions for the engine tests: every call is logged, and any
// call can be held at a closed Hold until the test opens it. Waits are bounded so that
// a broken implementation fails a test instead of hanging it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kit/stt/transcribing.h"

namespace kestrova::testing {

// A point a call passes only while open; counts the calls that reached it.
class Hold {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }
  // Called by the fake: counts the call, then waits while closed (or until `stop`).
  void pass(const std::stop_token& stop = {}) {
    std::unique_lock lock(mutex_);
    ++reached_;
    changed_.notify_all();
    changed_.wait_for(lock, stop, std::chrono::seconds(10), [&] { return !closed_; });
  }
  // Waits until `count` calls have reached the hold; false when they did not in time.
  bool waitReached(int count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return reached_ >= count; });
  }
  int reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool closed_ = false;
  int reached_ = 0;
};

// Calls in the order they arrived, from any thread.
class CallLog {
 public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int count(const std::string& call) {
    int n = 0;
    for (const auto& c : calls()) n += c == call ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A live session logging "append <first sample>", "finish" and "cancel".
class FakeSession final : public LivePartialTranscriptionSession {
 public:
  explicit FakeSession(std::shared_ptr<CallLog> log = std::make_shared<CallLog>()) : log(std::move(log)) {}
  std::shared_ptr<CallLog> log;
  Hold appending;
  Hold ending;
  std::mutex mutex;
  std::vector<CapturedAudioChunk> chunks;

  void append(const CapturedAudioChunk& chunk, std::stop_token stop) override {
    log->add("append " + (chunk.samples.empty() ? std::string("-") : std::to_string(chunk.samples.front())));
    {
      std::lock_guard lock(mutex);
      chunks.push_back(chunk);
    }
    appending.pass(stop);
  }
  void finish(std::stop_token) override {
    log->add("finish");
    ending.pass();
  }
  void cancel(std::stop_token) override {
    log->add("cancel");
    ending.pass();
  }
  std::vector<CapturedAudioChunk> received() {
    std::lock_guard lock(mutex);
    return chunks;
  }
};

// An engine that logs "prepare" (and "prepare stopped" when told to stop in it),
// "transcribe", "unload", "session" and can be held in each. It transcribes to `text`;
// prepare answers `ready`.
class FakeEngine final : public LivePartialTranscribing {
 public:
  explicit FakeEngine(SpeechToTextConfiguration::Backend backend = SpeechToTextConfiguration::Backend::whisperKit)
      : backend_(backend) {}

  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  Hold preparing;
  Hold transcribing;
  Hold unloading;
  bool ready = true;
  std::string text = "text";
  // Whether makeLivePartialSession gives a session.
  bool offersSession = true;
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>(log);
  SpeechEngineReadiness reportedReadiness{true, SpeechEngineReadiness::Assets::present, true, "engine detail"};

  // The reporter of the latest prepare, to report through it later.
  ModelDownloadProgressReporter reporter() {
    std::lock_guard lock(mutex_);
    return reporter_;
  }

  using Transcribing::prepare;
  SpeechToTextConfiguration::Backend backend() const override { return backend_; }
  bool prepare(std::stop_token) override { return prepare(ModelDownloadProgressReporter(), {}); }
  bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      reporter_ = onProgress;
    }
    log->add("prepare");
    preparing.pass(stop);
    if (stop.stop_requested()) log->add("prepare stopped");
    return ready;
  }
  void unload(std::stop_token) override {
    log->add("unload");
    unloading.pass();
  }
  SpeechEngineReadiness readiness(std::stop_token) override { return reportedReadiness; }
  // The durations of the clips it was given to transcribe, in order.
  std::vector<double> transcribed() {
    std::lock_guard lock(mutex_);
    return transcribed_;
  }
  std::string transcribe(const CapturedAudio& audio, std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      transcribed_.push_back(audio.duration);
    }
    log->add("transcribe");
    transcribing.pass(stop);
    return text;
  }
  std::shared_ptr<LivePartialTranscriptionSession> makeLivePartialSession(PartialHandler, std::stop_token) override {
    log->add("session");
    if (!offersSession) return nullptr;
    return session;
  }

 private:
  SpeechToTextConfiguration::Backend backend_;
  std::mutex mutex_;
  ModelDownloadProgressReporter reporter_;
  std::vector<double> transcribed_;
};

// Waits (bounded) until `condition` holds for work on another thread; false when it
// never did.
template <class Condition>
bool eventually(Condition condition) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace kestrova::testing

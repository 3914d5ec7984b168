#pragma once
// The dictation runtime on a test bench: fake tap, ticker, recorder and engines, a manual
// clock, an empty models folder, a record of everything the runtime published, and a
// probe into the state it keeps on its queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/rewrite/transcript_post_processor.h"
#include "kit/stt/text_inserting.h"
#include "kit/stt_runtime/stt_runtime.h"
#include "test_support.h"

namespace kestrova {

namespace stt_runtime_test {

using Backend = SpeechToTextConfiguration::Backend;

constexpr auto kPatience = std::chrono::seconds(10);  // a safety net for hung work, never a timing check

// Waits for `predicate` under `mutex`, notified through `changed`; false when it never held.
template <class Condition, class Predicate>
bool waitFor(std::mutex& mutex, Condition& changed, Predicate predicate) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, kPatience, predicate);
}

class FakeTap final : public EventTapping {
 public:
  bool accepts = true;
  bool start(Handler handler) override {
    ++starts;
    if (accepts) this->handler = std::move(handler);
    return accepts;
  }
  void stop() override { ++stops; }
  void deliver(const InputEvent& event) { handler(event); }

  Handler handler;
  int starts = 0;
  int stops = 0;
};

class FakeTicker final : public MaintenanceTicking {
 public:
  bool start(Handler handler) override {
    this->handler = std::move(handler);
    return false;  // the runtime ignores the answer
  }
  void stop() override { ++stops; }
  void tick() { handler(TimePoint{}); }

  Handler handler;
  int stops = 0;
};

// Keeps the handlers the runtime installs, so that a test calls them as the recorder's
// threads would, and records what the runtime asks of the microphone.
class FakeCapture final : public AudioCapturing {
 public:
  bool start() override { return start(std::nullopt); }
  bool start(const std::optional<std::string>& inputDeviceUID) override {
    if (whileStarting) whileStarting();
    std::unique_lock lock(mutex);
    busy = false;
    if (leased && running) {
      if (!stopping) {
        busy = true;
        return false;
      }
      ++waitingStarts;
      changed.notify_all();
      changed.wait(lock, [&] { return !running; });
    }
    ++starts;
    startedFrom = inputDeviceUID;
    running = leased && startSucceeds;
    stopping = false;
    changed.notify_all();
    return startSucceeds;
  }
  void willStop() override {
    std::lock_guard lock(mutex);
    stopping = running;
  }
  // Waits while held, like a recorder finishing its last buffer.
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token stop) override {
    std::unique_lock lock(mutex);
    changed.wait(lock, stop, [&] { return !finalizeEntryHeld; });
    stopping = running;
    ++finalizes;
    changed.notify_all();
    changed.wait(lock, stop, [&] { return !finalizeHeld; });
    running = false;
    changed.notify_all();
    return finalClip;
  }
  void cancel() override {
    std::lock_guard lock(mutex);
    ++cancels;
    running = false;
    changed.notify_all();
  }
  std::string startRefusal() const override {
    std::lock_guard lock(mutex);
    if (busy) return "the microphone is busy";
    return startSucceeds ? std::string() : refusal;
  }
  std::string inputLoss() const override {
    std::lock_guard lock(mutex);
    return lostInput;
  }
  // Runs inside each start, before it returns (set before the runtime starts anything).
  std::function<void()> whileStarting;
  void setLevelHandler(LevelHandler handler) override { install("level", levelHandler_, std::move(handler)); }
  void setMeterHandler(LevelHandler handler) override { install("meter", meterHandler_, std::move(handler)); }
  void setSampleHandler(SampleHandler handler) override { install("sample", sampleHandler_, std::move(handler)); }
  void setOnFirstBuffer(FirstBufferHandler handler) override {
    install("firstBuffer", firstBufferHandler_, std::move(handler));
  }
  void setHealthHandler(HealthHandler handler) override { install("health", healthHandler_, std::move(handler)); }

  // The recorder's reports, through whatever handler is installed now.
  void meter(float rms) {
    if (auto handler = meterHandler()) handler(rms);
  }
  void level(float rms) {
    if (auto handler = levelHandler()) handler(rms);
  }
  void health(CaptureHealth health) {
    if (auto handler = healthHandler()) handler(health);
  }
  void firstBuffer() {
    if (auto handler = get(firstBufferHandler_)) handler();
  }
  void sample(const CapturedAudioChunk& chunk) {
    if (auto handler = get(sampleHandler_)) handler(chunk);
  }
  LevelHandler meterHandler() { return get(meterHandler_); }
  LevelHandler levelHandler() { return get(levelHandler_); }
  HealthHandler healthHandler() { return get(healthHandler_); }
  bool hasSampleHandler() { return static_cast<bool>(get(sampleHandler_)); }

  void holdFinalize(bool held) {
    std::lock_guard lock(mutex);
    finalizeHeld = held;
    changed.notify_all();
  }
  void setFinalClip(std::optional<CapturedAudio> clip) {
    std::lock_guard lock(mutex);
    finalClip = std::move(clip);
  }
  void failStarts(std::string why = {}) {
    std::lock_guard lock(mutex);
    startSucceeds = false;
    refusal = std::move(why);
  }
  bool waitForFinalizes(int count) {
    return waitFor(mutex, changed, [&] { return finalizes >= count; });
  }
  bool waitForStarts(int count) {
    return waitFor(mutex, changed, [&] { return starts >= count; });
  }
  bool waitForCancels(int count) {
    return waitFor(mutex, changed, [&] { return cancels >= count; });
  }
  int cancelCount() {
    std::lock_guard lock(mutex);
    return cancels;
  }
  int startCount() {
    std::lock_guard lock(mutex);
    return starts;
  }
  int finalizeCount() {
    std::lock_guard lock(mutex);
    return finalizes;
  }

  // Guards everything below but `detached`, which the queue alone writes.
  mutable std::mutex mutex;
  std::condition_variable_any changed;
  bool startSucceeds = true;
  std::string refusal;  // why starts fail
  std::string lostInput;  // what inputLoss() says
  int starts = 0;
  std::optional<std::string> startedFrom;
  bool finalizeHeld = false;
  // Held before the stop begins (a busy machine that has not run it yet).
  bool finalizeEntryHeld = false;
  // Starts meet the last capture as the microphone's lease does: refused while it runs and
  // its user is not done with it, waited for once its user is (willStop, its stop).
  bool leased = false;
  bool running = false;
  bool stopping = false;
  bool busy = false;  // the last start was refused for the running capture
  int waitingStarts = 0;
  std::optional<CapturedAudio> finalClip;
  int finalizes = 0;
  int cancels = 0;
  std::vector<std::string> detached;  // every handler removed, by name

 private:
  template <class Handler>
  void install(const char* name, Handler& slot, Handler handler) {
    if (!handler) detached.emplace_back(name);
    std::lock_guard lock(mutex);
    slot = std::move(handler);
  }
  template <class Handler>
  Handler get(const Handler& slot) {
    std::lock_guard lock(mutex);
    return slot;
  }

  LevelHandler levelHandler_;
  LevelHandler meterHandler_;
  SampleHandler sampleHandler_;
  FirstBufferHandler firstBufferHandler_;
  HealthHandler healthHandler_;
};

class FakeEngine final : public Transcribing {
 public:
  FakeEngine(Backend backend, Backend reported) : made(backend), reported(reported) {}

  using Transcribing::prepare;
  Backend backend() const override { return reported; }
  SpeechEngineReadiness readiness(std::stop_token stop) override {
    std::unique_lock lock(mutex);
    ++readinessCalls;
    changed.notify_all();
    changed.wait(lock, stop, [&] { return !holdReadiness; });
    SpeechEngineReadiness answer;
    answer.assets = assets;
    return answer;
  }
  // Reports `preparationSteps`, then prepares.
  bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override {
    std::vector<ModelDownloadProgress> steps;
    {
      std::lock_guard lock(mutex);
      steps = preparationSteps;
    }
    for (const auto& step : steps) onProgress.report(step);
    return prepare(std::move(stop));
  }
  bool prepare(std::stop_token) override {
    std::unique_lock lock(mutex);
    ++prepares;
    changed.notify_all();
    changed.wait(lock, [&] { return !holdPrepare; });
    return prepareSucceeds;
  }
  void unload(std::stop_token) override {
    std::lock_guard lock(mutex);
    ++unloads;
    changed.notify_all();
  }
  // Answers `transcript` or throws `transcribeError`; a held call ignores the stop, like an
  // engine that cannot be interrupted.
  std::string transcribe(const CapturedAudio&, std::stop_token) override {
    std::unique_lock lock(mutex);
    ++transcribes;
    changed.notify_all();
    changed.wait(lock, [&] { return !holdTranscribe; });
    ++answered;
    changed.notify_all();
    if (transcribeError) throw Error(*transcribeError);
    return transcript;
  }
  void answer(std::string text, bool held = false) {
    std::lock_guard lock(mutex);
    transcript = std::move(text);
    holdTranscribe = held;
    changed.notify_all();
  }
  // With `listens`, a take's samples reach it while the take records, and it has decoded
  // `heardWords` of them; `ownLimit` is its own time limit.
  std::shared_ptr<TakeListener> listen() override {
    std::lock_guard lock(mutex);
    if (!listens) return nullptr;
    ++listeners;
    return std::make_shared<Listener>(*this);
  }
  std::optional<double> transcriptionSeconds(const CapturedAudio&) const override { return ownLimit; }
  // `progress`, as set: none for an engine that cannot tell. Counts the looks.
  std::optional<TranscriptionProgress> transcriptionProgress() const override {
    std::lock_guard lock(mutex);
    ++progressLooks;
    changed.notify_all();
    return progress;
  }
  std::size_t samplesHeard() {
    std::lock_guard lock(mutex);
    return heard;
  }

  void set(SpeechEngineReadiness::Assets newAssets, bool succeeds) {
    std::lock_guard lock(mutex);
    assets = newAssets;
    prepareSucceeds = succeeds;
  }
  void hold(bool readiness, bool prepare, bool transcribe = false) {
    std::lock_guard lock(mutex);
    holdReadiness = readiness;
    holdPrepare = prepare;
    holdTranscribe = transcribe;
    changed.notify_all();
  }
  bool waitUntil(const std::function<bool(const FakeEngine&)>& predicate) {
    return waitFor(mutex, changed, [&] { return predicate(*this); });
  }
  int count(const int FakeEngine::*counter) {
    std::lock_guard lock(mutex);
    return this->*counter;
  }

  const Backend made;
  const Backend reported;
  mutable std::mutex mutex;
  mutable std::condition_variable_any changed;
  SpeechEngineReadiness::Assets assets = SpeechEngineReadiness::Assets::present;
  bool prepareSucceeds = true;
  // What a preparation reports: by default the one loading step of a model read from disk.
  std::vector<ModelDownloadProgress> preparationSteps{ModelDownloadProgress(ModelDownloadProgress::Phase::loading)};
  bool holdReadiness = false;
  bool holdPrepare = false;
  bool holdTranscribe = false;
  std::string transcript;
  std::optional<std::string> transcribeError;
  int readinessCalls = 0;
  int prepares = 0;
  int unloads = 0;
  int transcribes = 0;
  int answered = 0;
  bool listens = false;
  std::string heardWords;
  std::optional<double> ownLimit;
  std::optional<TranscriptionProgress> progress;
  mutable int progressLooks = 0;
  int listeners = 0;
  int listenersLetGo = 0;
  std::size_t heard = 0;

 private:
  class Listener final : public TakeListener {
   public:
    explicit Listener(FakeEngine& engine) : engine_(engine) {}
    ~Listener() override {
      std::lock_guard lock(engine_.mutex);
      ++engine_.listenersLetGo;
      engine_.changed.notify_all();
    }
    void hear(std::span<const float> samples) override {
      std::lock_guard lock(engine_.mutex);
      engine_.heard += samples.size();
    }
    std::string wordsSoFar() const override {
      std::lock_guard lock(engine_.mutex);
      return engine_.heardWords;
    }

   private:
    FakeEngine& engine_;
  };
};

// Records every text it is asked to insert; `outcome` decides the answer for a reachable
// target; a text for an unreachable one waits.
class FakeInserter final : public TextInserting {
 public:
  InsertionOutcome insert(const std::string& text, const TextInsertion& how, std::stop_token) override {
    std::lock_guard lock(mutex);
    inserted.push_back(text);
    insertions.push_back(how);
    changed.notify_all();
    return how.target.reachable ? outcome : InsertionOutcome::waiting;
  }
  // Waits for a first insertion; false when none came.
  bool waitForInsertion() {
    return waitFor(mutex, changed, [&] { return !inserted.empty(); });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> inserted;
  std::vector<TextInsertion> insertions;
  InsertionOutcome outcome = InsertionOutcome::inserted;
};

// A live partial stream that counts what it is fed and remembers how it ended.
class FakeSession final : public LivePartialTranscriptionSession {
 public:
  void append(const CapturedAudioChunk&, std::stop_token) override { note(appends); }
  void finish(std::stop_token) override { note(finishes); }
  void cancel(std::stop_token) override { note(cancels); }
  bool waitUntil(const int FakeSession::*counter, int atLeast) {
    return waitFor(mutex, changed, [&] { return this->*counter >= atLeast; });
  }

  std::mutex mutex;
  std::condition_variable_any changed;
  int appends = 0;
  int finishes = 0;
  int cancels = 0;

 private:
  void note(int& counter) {
    std::lock_guard lock(mutex);
    ++counter;
    changed.notify_all();
  }
};

// An engine that streams partial transcripts. Its readiness and its session may be held
// back; `offersSession` false answers no session.
class FakeStreamingEngine final : public LivePartialTranscribing {
 public:
  explicit FakeStreamingEngine(Backend backend) : backend_(backend) {}

  Backend backend() const override { return backend_; }
  SpeechEngineReadiness readiness(std::stop_token stop) override {
    std::unique_lock lock(mutex);
    ++readinessAsked;
    changed.notify_all();
    changed.wait(lock, stop, [&] { return !holdReadiness; });
    SpeechEngineReadiness answer;
    answer.assets = assets;
    return answer;
  }
  bool prepare(std::stop_token) override { return true; }
  // Answers `transcript`, once `holdTranscribe` lets it.
  std::string transcribe(const CapturedAudio&, std::stop_token) override {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !holdTranscribe; });
    return transcript;
  }
  std::shared_ptr<LivePartialTranscriptionSession> makeLivePartialSession(PartialHandler onPartial,
                                                                          std::stop_token stop) override {
    std::unique_lock lock(mutex);
    ++sessionsAsked;
    handler = std::move(onPartial);
    changed.notify_all();
    changed.wait(lock, stop, [&] { return !holdSession; });
    if (!offersSession) return nullptr;
    sessions.push_back(std::make_shared<FakeSession>());
    return sessions.back();
  }

  // One partial transcript, from the engine's own thread as far as the runtime knows.
  void partial(const std::string& text) {
    PartialHandler onPartial;
    {
      std::lock_guard lock(mutex);
      onPartial = handler;
    }
    if (onPartial) onPartial(text);
  }
  void hold(bool readiness, bool session, bool transcribe = false) {
    std::lock_guard lock(mutex);
    holdReadiness = readiness;
    holdSession = session;
    holdTranscribe = transcribe;
    changed.notify_all();
  }
  bool waitUntilAsked(int count) {
    return waitFor(mutex, changed, [&] { return sessionsAsked >= count; });
  }
  bool waitUntilReadinessAsked(int count) {
    return waitFor(mutex, changed, [&] { return readinessAsked >= count; });
  }
  int asked() {
    std::lock_guard lock(mutex);
    return sessionsAsked;
  }
  std::shared_ptr<FakeSession> session(std::size_t index) {
    std::lock_guard lock(mutex);
    return index < sessions.size() ? sessions[index] : nullptr;
  }

  std::mutex mutex;
  std::condition_variable_any changed;
  SpeechEngineReadiness::Assets assets = SpeechEngineReadiness::Assets::present;
  bool holdReadiness = false;
  bool holdSession = false;
  bool holdTranscribe = false;
  std::string transcript;
  bool offersSession = true;
  int sessionsAsked = 0;
  int readinessAsked = 0;
  PartialHandler handler;
  std::vector<std::shared_ptr<FakeSession>> sessions;

 private:
  Backend backend_;
};

struct FactoryCall {
  Backend backend;
  APIEndpointConfig api;
  std::optional<std::string> language;
};

// Makes fake engines and remembers every call; `reportAs` decides what an engine says it is.
struct EngineFactory {
  std::mutex mutex;
  std::vector<FactoryCall> calls;
  std::vector<std::shared_ptr<FakeEngine>> made;
  std::function<Backend(Backend)> reportAs = [](Backend backend) { return backend; };
  std::function<void(FakeEngine&)> setUp = [](FakeEngine&) {};
  // A real engine for a backend instead of a fake one (null: the fake); not kept in `made`.
  std::function<std::shared_ptr<Transcribing>(Backend)> substitute;
  // Backends whose engines stream partial transcripts; kept apart from `made`.
  std::set<Backend> streaming;
  std::vector<std::shared_ptr<FakeStreamingEngine>> streamingMade;

  TranscriberFactory factory() {
    return [this](Backend backend, const APIEndpointConfig& api,
                  const std::optional<std::string>& language) -> std::shared_ptr<Transcribing> {
      std::lock_guard lock(mutex);
      calls.push_back({backend, api, language});
      if (substitute) {
        if (auto real = substitute(backend)) return real;
      }
      if (streaming.contains(backend)) {
        streamingMade.push_back(std::make_shared<FakeStreamingEngine>(backend));
        return streamingMade.back();
      }
      made.push_back(std::make_shared<FakeEngine>(backend, reportAs(backend)));
      setUp(*made.back());
      return made.back();
    };
  }
  std::size_t callCount() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  std::vector<std::shared_ptr<FakeEngine>> madeFor(Backend backend) {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<FakeEngine>> found;
    for (const auto& engine : made) {
      if (engine->made == backend) found.push_back(engine);
    }
    return found;
  }
  // The newest streaming engine made for `backend`.
  std::shared_ptr<FakeStreamingEngine> streamingFor(Backend backend) {
    std::lock_guard lock(mutex);
    for (auto it = streamingMade.rbegin(); it != streamingMade.rend(); ++it) {
      if ((*it)->backend() == backend) return *it;
    }
    return nullptr;
  }
  std::shared_ptr<FakeEngine> last() {
    std::lock_guard lock(mutex);
    return made.back();
  }
};

// Everything the runtime published, in order.
struct Published {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> order;  // "live", "feature", "engine", "processing"
  std::vector<SttLiveInfo> live;
  std::vector<ModelStatus> feature;
  std::vector<std::pair<Backend, ModelStatus>> engines;
  std::vector<bool> processing;

  void note(const char* what) {
    order.emplace_back(what);
    changed.notify_all();
  }
  bool waitForFeature(const ModelStatus& status) {
    return waitFor(mutex, changed, [&] { return !feature.empty() && feature.back() == status; });
  }
  bool waitForProcessing(const std::vector<bool>& expected) {
    return waitFor(mutex, changed, [&] { return processing == expected; });
  }
  // Waits for a snapshot of `activity` at `from` or after; its index, or none when it never came.
  // A take's transcription publishes from its own task, so snapshots are read under the lock.
  std::optional<std::size_t> waitForLive(std::size_t from, SttActivity activity) {
    std::optional<std::size_t> found;
    waitFor(mutex, changed, [&] {
      for (std::size_t i = from; i < live.size(); ++i)
        if (live[i].activity == activity) return (found = i), true;
      return false;
    });
    return found;
  }
  SttLiveInfo liveAt(std::size_t index) {
    std::lock_guard lock(mutex);
    return live.at(index);
  }
  std::size_t liveCount() {
    std::lock_guard lock(mutex);
    return live.size();
  }
  std::size_t featureCount() {
    std::lock_guard lock(mutex);
    return feature.size();
  }
  std::vector<std::pair<Backend, ModelStatus>> engineReports() {
    std::lock_guard lock(mutex);
    return engines;
  }
  void clear() {
    std::lock_guard lock(mutex);
    order.clear();
    live.clear();
    feature.clear();
    engines.clear();
    processing.clear();
  }
};

}  // namespace stt_runtime_test

// Reaches the state the runtime keeps on its queue, and listens to the take pipeline's hooks.
class SttRuntimeProbe {
 public:
  explicit SttRuntimeProbe(SttRuntime& runtime) : r_(runtime) {}

  void reduce(const SttStateMachine::Event& event) {
    r_.queue_->sync([&] { r_.reduceAndEmit(event); });
  }
  SttStateMachine::Mode::Case mode() {
    return r_.queue_->sync([&] { return r_.machine_.mode().kind(); });
  }
  SpeechToTextConfiguration machineConfiguration() {
    return r_.queue_->sync([&] { return r_.machine_.configuration(); });
  }
  MicActivationPolicy activation() {
    return r_.queue_->sync([&] { return r_.activation_; });
  }
  HotKeyProcessor hotKey() {
    return r_.queue_->sync([&] { return r_.hotKey_; });
  }
  std::optional<HotKeyProcessor::Output> pressHotKey(const KeyEvent& event, TimePoint at) {
    return r_.queue_->sync([&] { return r_.hotKey_.process(event, at); });
  }
  void beginTake(const std::optional<SpeechToTextConfiguration>& sessionConfiguration,
                 std::optional<std::string> target) {
    r_.queue_->sync([&] {
      r_.sessionConfiguration_ = sessionConfiguration;
      r_.sessionProfileName_ = sessionConfiguration ? std::optional<std::string>("Profile") : std::nullopt;
      r_.sessionTargetBundleIdentifier_ = std::move(target);
      if (sessionConfiguration) {  // as a committed start under an application profile does
        r_.activation_.reconfigure(*sessionConfiguration);
        r_.syncEngines(*sessionConfiguration);
      }
      r_.reduceAndEmit(SttStateMachine::Event::recordingStartRequested(r_.clock_->now()));
    });
  }
  bool hasSessionConfiguration() {
    return r_.queue_->sync([&] { return r_.sessionConfiguration_.has_value(); });
  }
  // A delayed start waiting for its moment, and running transcription and insertion tasks.
  void addPendingWork() {
    r_.queue_->sync([&] {
      auto idle = [](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
      };
      r_.pendingStartDue_ = r_.clock_->now();
      r_.transcribeTask_.emplace("test-transcribe", idle);
      r_.insertionTask_.emplace("test-insert", idle);
    });
  }
  struct Tasks {
    bool pendingStart, transcribeKeptCancelled, insertionKeptCancelled, transcribeCleared, insertionCleared;
  };
  Tasks tasks() {
    return r_.queue_->sync([&] {
      return Tasks{r_.pendingStartDue_.has_value(),
                   r_.transcribeTask_ && r_.transcribeTask_->isCancelled(),
                   r_.insertionTask_ && r_.insertionTask_->isCancelled(), !r_.transcribeTask_.has_value(),
                   !r_.insertionTask_.has_value()};
    });
  }
  int pendingStartGeneration() {
    return r_.queue_->sync([&] { return r_.pendingStartGeneration_; });
  }
  std::optional<std::pair<int, std::string>> cancelledPendingTarget() {
    return r_.queue_->sync([&]() -> std::optional<std::pair<int, std::string>> {
      if (!r_.cancelledPendingTarget_) return std::nullopt;
      return std::pair{r_.cancelledPendingTarget_->generation, r_.cancelledPendingTarget_->bundleIdentifier};
    });
  }
  std::uint64_t sessionGate() {
    std::lock_guard lock(r_.sessionGateMutex_);
    return r_.sessionGate_.current;
  }
  std::uint64_t liveInfoSeq() {
    return r_.queue_->sync([&] { return r_.liveInfoSeq_; });
  }
  std::shared_ptr<Transcribing> defaultEngine() {
    return r_.queue_->sync([&] { return r_.defaultEngine_; });
  }
  std::vector<std::shared_ptr<Transcribing>> hyperEngines() {
    return r_.queue_->sync([&] { return r_.hyperEngines_; });
  }
  std::vector<SpeechToTextConfiguration::Backend> activeEngineBackends() {
    return r_.queue_->sync([&] { return r_.activeEngineBackends(); });
  }
  bool wantsPreparation() {
    return r_.queue_->sync([&] { return r_.preparationIdentity_.has_value(); });
  }
  std::optional<TimePoint> lastEngineUseAt() {
    return r_.queue_->sync([&] { return r_.lastEngineUseAt_; });
  }
  // Waits for the current preparation to end and its results to be applied.
  void settlePreparation() {
    r_.waitUntilIdle();
    if (r_.preparationTask_) r_.preparationTask_->join();
    r_.waitUntilIdle();
  }
  std::shared_ptr<SerialQueue> queue() { return r_.queue_; }

  // --- The take to text ---
  void perform(const std::vector<SttEffect>& effects) {
    r_.queue_->sync([&] { r_.perform(effects); });
  }
  void finalizeTranscriptionNow() {
    r_.queue_->sync([&] { r_.finalizeTranscriptionNow(); });
  }
  void send(const SttStateMachine::Event& event, std::uint64_t generation,
            std::optional<std::vector<SpeechTranscriptResult>> recognition) {
    r_.send(event, generation, std::move(recognition));
    r_.waitUntilIdle();
  }
  // On the calling thread, as a background task calls it.
  void resolveAndSend(const std::vector<TranscriptCandidate>& candidates,
                      const std::vector<std::shared_ptr<Transcribing>>& engines,
                      const SpeechToTextConfiguration& configuration, std::uint64_t generation) {
    SttRuntime::resolveAndSend(r_.weak_from_this(), candidates, engines, configuration, generation, 0);
    r_.waitUntilIdle();
  }
  static std::optional<CapturedAudio> finalizeSegments(AudioCapturing& capture,
                                                       const std::optional<OneShotPromise<std::shared_ptr<const CapturedAudio>>>& recovery,
                                                       const std::vector<CapturedAudio>& previous) {
    return SttRuntime::finalizeSegments(capture, recovery, previous);
  }
  static std::optional<std::string> race(const std::vector<std::shared_ptr<Transcribing>>& engines,
                                         const CapturedAudio& clip, RaceCollector& collector,
                                         const SttRuntime::RaceUpdate& onUpdate, const SttRuntime::RaceStatus& onStatus,
                                         std::shared_ptr<Clock> clock, std::stop_token stop = {},
                                         const SttRuntime::HeardTake& heard = {}) {
    return SttRuntime::race(engines, clip, collector, onUpdate, onStatus, std::move(clock), std::move(stop), heard);
  }
  std::uint64_t sessionGeneration() {
    return r_.queue_->sync([&] { return r_.sessionGeneration_; });
  }
  std::vector<SpeechTranscriptResult> sessionRecognition() {
    return r_.queue_->sync([&] { return r_.sessionRecognition_; });
  }
  void setSessionRecognition(std::vector<SpeechTranscriptResult> recognition) {
    r_.queue_->sync([&] { r_.sessionRecognition_ = std::move(recognition); });
  }
  bool hasRaceCollector() {
    return r_.queue_->sync([&] { return r_.raceCollector_ != nullptr; });
  }
  void startUnderProtection() {
    r_.queue_->sync([&] { r_.startedUnderProtection_ = true; });
  }
  std::pair<bool, AdaptiveMicStartDelay> protection() {
    return r_.queue_->sync([&] { return std::pair{r_.startedUnderProtection_, r_.adaptiveDelay_}; });
  }
  // Audio of earlier input recoveries and the pending one, as capture supervision leaves them.
  void setRecovery(std::vector<CapturedAudio> segments, std::optional<OneShotPromise<std::shared_ptr<const CapturedAudio>>> pending) {
    r_.queue_->sync([&] {
      r_.recoverySegments_ = std::move(segments);
      r_.captureRecoveryTask_ = std::move(pending);
    });
  }
  void setInterruptions(int count) {
    r_.queue_->sync([&] { r_.inputInterruptionCount_ = count; });
  }
  // Waits for the take's transcription task and then its insertion task to end, and for
  // what they posted to run.
  void settleTake() {
    for (auto slot : {&SttRuntime::transcribeTask_, &SttRuntime::insertionTask_}) {
      r_.waitUntilIdle();
      BackgroundTask* task = r_.queue_->sync([&]() -> BackgroundTask* {
        auto& held = r_.*slot;
        return held ? &*held : nullptr;
      });
      if (task) task->join();
      r_.waitUntilIdle();
    }
  }

  // --- The recording side ---
  void processKey(const KeyEvent& event, TimePoint at, double receivedUptime) {
    r_.queue_->sync([&] { r_.processKey(event, at, receivedUptime); });
  }
  void output(HotKeyProcessor::Output output, TimePoint at) {
    r_.queue_->sync([&] { r_.handleHotKeyOutput(output, at); });
  }
  // The hotkey let go, as the processor sees a release it was not told about.
  void releaseHotKey() {
    r_.queue_->sync([&] { r_.hotKey_ = SttRuntime::makeHotKeyProcessor(r_.machine_.configuration()); });
  }
  void setPolicyRecording(bool recording) {
    r_.queue_->sync([&] { r_.activation_.isRecording = recording; });
  }
  // A start waiting out its delay, as a gesture leaves it.
  void addPendingStart() {
    r_.queue_->sync([&] {
      ++r_.pendingStartGeneration_;
      r_.pendingStartDue_ = r_.clock_->now() + std::chrono::hours(1);
    });
  }
  std::optional<TimePoint> pendingStartDue() {
    return r_.queue_->sync([&] { return r_.pendingStartDue_; });
  }
  std::optional<double> activationRequestedUptime() {
    return r_.queue_->sync([&] { return r_.activationRequestedUptime_; });
  }
  // Waits for the microphone opened at the press to be open, or let go.
  void settlePress() {
    r_.waitUntilIdle();
    for (auto press : r_.queue_->sync([&] { return std::vector{r_.pressCapture_, r_.droppedPressCapture_}; })) {
      if (press) press->waitOpened();
    }
  }
  // Waits for a start's target lookup and what it posted.
  void settleStart() {
    settlePress();
    BackgroundTask* task =
        r_.queue_->sync([&] { return r_.targetResolutionTask_ ? &*r_.targetResolutionTask_ : nullptr; });
    if (task) task->join();
    r_.waitUntilIdle();
  }
  std::optional<TimePoint> recordingStartedAt() {
    return r_.queue_->sync([&] { return r_.machine_.mode().startedAt(); });
  }
  std::optional<std::string> sessionTarget() {
    return r_.queue_->sync([&] { return r_.sessionTargetBundleIdentifier_; });
  }
  std::uint32_t sessionWindow() {
    return r_.queue_->sync([&] { return r_.sessionTargetWindow_; });
  }
  std::optional<std::string> sessionProfileName() {
    return r_.queue_->sync([&] { return r_.sessionProfileName_; });
  }
  bool startedUnderProtection() {
    return r_.queue_->sync([&] { return r_.startedUnderProtection_; });
  }
  // What the effect performer does when a take's capture starts; answers the take's generation.
  std::uint64_t beginCapture() {
    return r_.queue_->sync([&] {
      {
        std::lock_guard lock(r_.sessionGateMutex_);
        r_.sessionGeneration_ = r_.sessionGate_.begin();
      }
      r_.captureHealth_ = CaptureHealth::starting;
      r_.inputInterruptionCount_ = 0;
      r_.recoverySegments_.clear();
      r_.captureRecoveryTask_.reset();
      r_.installCaptureObservers(r_.sessionGeneration_);
      return r_.sessionGeneration_;
    });
  }
  struct Supervision {
    CaptureHealth health;
    int interruptions, healthyBuffers;
    std::size_t segments;
    bool recoveryPending, vad;
  };
  Supervision supervision() {
    return r_.queue_->sync([&] {
      std::lock_guard lock(r_.vadLock_);
      return Supervision{r_.captureHealth_,           r_.inputInterruptionCount_,
                         r_.recoveryHealthyBuffers_,  r_.recoverySegments_.size(),
                         r_.captureRecoveryTask_.has_value(), r_.vad_.has_value()};
    });
  }
  std::optional<TimePoint> vadStartedAt() {
    std::lock_guard lock(r_.vadLock_);
    return r_.vad_ ? std::optional<TimePoint>(r_.vad_->startedAt()) : std::nullopt;
  }
  // Waits until a pending input recovery has finalized and its restart has run.
  void settleRecovery() {
    auto pending = r_.queue_->sync([&] { return r_.captureRecoveryTask_; });
    if (pending) pending->future().wait();
    r_.waitUntilIdle();
  }
  // Waits for the preview's session to open and its installation to run.
  void settlePreview() {
    r_.waitUntilIdle();
    BackgroundTask* task =
        r_.queue_->sync([&] { return r_.livePartialOpeningTask_ ? &*r_.livePartialOpeningTask_ : nullptr; });
    if (task) task->join();
    r_.waitUntilIdle();
  }
  bool hasPreview() {
    return r_.queue_->sync([&] { return r_.livePartialPreview_ != nullptr; });
  }
  std::optional<std::string> latestPartialTranscript() {
    return r_.queue_->sync([&] { return r_.latestPartialTranscript_; });
  }
  std::shared_ptr<LivePartialPipeline> takePreview() {
    return r_.queue_->sync([&] { return r_.takeLivePartialPreview(); });
  }

 private:
  SttRuntime& r_;
};

namespace stt_runtime_test {

inline SpeechToTextConfiguration plainConfiguration() {
  SpeechToTextConfiguration configuration;
  configuration.hyperMode = false;
  return configuration;
}

inline Configuration withSpeech(const SpeechToTextConfiguration& speech) {
  Configuration configuration;
  configuration.speechToText = speech;
  return configuration;
}

struct Rig {
  // `setUpEngines` shapes the engine factory before the runtime makes its first engine.
  explicit Rig(const SpeechToTextConfiguration& configuration = plainConfiguration(),
               const std::function<void(EngineFactory&)>& setUpEngines = {},
               std::shared_ptr<TranscriptPostProcessor> postProcessor = nullptr)
      : runtime(makeRuntime(configuration, setUpEngines, std::move(postProcessor))), probe(*runtime) {
    // The record is shared with the runtime's callbacks: a take's task may still report after
    // the test has ended and the rig is gone.
    runtime->onLiveInfoChanged = [sink = sink](const SttLiveInfo& info) {
      std::lock_guard lock(sink->mutex);
      sink->live.push_back(info);
      sink->note("live");
    };
    runtime->onModelStatusChanged = [sink = sink](const ModelStatus& status) {
      std::lock_guard lock(sink->mutex);
      sink->feature.push_back(status);
      sink->note("feature");
    };
    runtime->onEngineModelStatusChanged = [sink = sink](Backend backend, const ModelStatus& status) {
      std::lock_guard lock(sink->mutex);
      sink->engines.emplace_back(backend, status);
      sink->note("engine");
    };
    runtime->onTranscriptProcessingChanged = [sink = sink](bool running) {
      std::lock_guard lock(sink->mutex);
      sink->processing.push_back(running);
      sink->note("processing");
    };
  }
  ~Rig() { releaseEngines(); }
  // Lets every held engine go on.
  void releaseEngines() {
    std::lock_guard lock(engines.mutex);
    for (auto& engine : engines.made) engine->hold(false, false);
    for (auto& engine : engines.streamingMade) engine->hold(false, false);
  }

  std::shared_ptr<SttRuntime> makeRuntime(const SpeechToTextConfiguration& configuration,
                                          const std::function<void(EngineFactory&)>& setUpEngines,
                                          std::shared_ptr<TranscriptPostProcessor> postProcessor) {
    if (setUpEngines) setUpEngines(engines);
    return SttRuntime::make(
        configuration, tap, capture, engines.factory(), std::move(postProcessor), inserter, ticker,
        [this] {
          ++audioSnapshots;
          return audio;
        },
        [this](const std::string& uid, const MicStartDelayPolicy::AudioState& state) {
          selectedInputs.push_back(uid);
          MicStartDelayPolicy::AudioState selected = state;
          selected.defaultInputIsBluetooth = false;
          return selected;
        },
        clock);
  }

  // Starts the runtime and lets the first preparation finish.
  void startSettled() {
    ASSERT_TRUE(runtime->start());
    probe.settlePreparation();
  }
  void apply(const SpeechToTextConfiguration& speech) {
    runtime->apply(withSpeech(speech));
    runtime->waitUntilIdle();
  }

  // An empty models folder, so that only the always-present engines count: one for every
  // rig of the run, named in the environment once and never changed back. A runtime's queue
  // can still read the environment after its rig is gone, and a change of it meanwhile
  // would race that read.
  static const std::filesystem::path& emptyModels() {
    static const testing::TempDir folder;
    [[maybe_unused]] static const bool named = ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1) == 0;
    return folder.path();
  }
  const std::filesystem::path& models = emptyModels();
  testing::ScopedLogCapture logs;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeTap> tap = std::make_shared<FakeTap>();
  std::shared_ptr<FakeTicker> ticker = std::make_shared<FakeTicker>();
  std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
  std::shared_ptr<FakeInserter> inserter = std::make_shared<FakeInserter>();
  // The audio routes the start delay reads (on the queue), and the microphones it chose.
  MicStartDelayPolicy::AudioState audio;
  std::atomic<int> audioSnapshots = 0;
  std::vector<std::string> selectedInputs;
  EngineFactory engines;
  std::shared_ptr<Published> sink = std::make_shared<Published>();
  Published& published = *sink;
  std::shared_ptr<SttRuntime> runtime;
  SttRuntimeProbe probe;
};

inline bool logged(Rig& rig, const std::string& line) {
  const auto messages = rig.logs->messages("stt.runtime");
  return std::find(messages.begin(), messages.end(), line) != messages.end();
}

// The level of the runtime's first line reading `line`; none when it was not logged.
inline std::optional<LogLevel> loggedLevel(Rig& rig, const std::string& line) {
  for (const auto& record : rig.logs->records()) {
    if (record.category == "stt.runtime" && record.message == line) return record.level;
  }
  return std::nullopt;
}

}  // namespace stt_runtime_test
}  // namespace kestrova

/*
 * Tests the default behaviour that Transcribing gives an engine with just the required calls, and
 * the way TranscriptionExecution runs such an engine under a time limit. The fake Engine answers,
 * throws or hangs, and counts its calls so that a test can tell whether it was reached at all.
 * Tests of the limit run the call on a second thread, wait for the engine's started signal and
 * then move a ManualClock, so no real time has to pass. Progress goes to one global list, which a
 * test clears before it counts.
 */
#include "kit/stt/transcribing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "kit/stt/transcription_execution.h"

namespace kestrova {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Profile = TranscriptionTimeoutProfile;
using namespace std::chrono_literals;

// A type of its own, so that a test can tell that the engine's error comes through unchanged and
// not as some other runtime_error.
struct EngineError : std::runtime_error {
  EngineError() : std::runtime_error("decoder failed") {}
};

// An engine with only the required calls; it can fail, or hang until asked to stop.
class Engine final : public Transcribing {
 public:
  enum class Mode { answer, fail, hang };
  explicit Engine(Mode mode = Mode::answer) : mode_(mode) {}

  // Atomic because the engine may run on another thread than the test that reads the count.
  std::atomic<int> prepares{0};
  std::atomic<int> transcriptions{0};
  // Set by a hanging call just before it waits. A promise takes one value, so a hanging engine
  // serves a single call and a second one needs a new Engine.
  std::promise<void> started;

  Backend backend() const override { return Backend::whisperKit; }
  bool prepare(std::stop_token stop) override {
    ++prepares;
    act(stop);
    return true;
  }
  std::string transcribe(const CapturedAudio& audio, std::stop_token stop) override {
    ++transcriptions;
    act(stop);
    return "heard " + std::to_string(audio.samples.size());
  }

 private:
  void act(const std::stop_token& stop) {
    if (mode_ == Mode::fail) throw EngineError();
    if (mode_ != Mode::hang) return;
    started.set_value();
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // The predicate is never true, so nothing but a stop request ends this wait; a stop asked for
    // earlier ends it at once. The call then leaves through throwIfCancelled instead of answering.
    never.wait(lock, stop, [] { return false; });
    throwIfCancelled(stop);
  }
  Mode mode_;
};

// Progress as engines report it, from whichever thread runs them.
struct Reports {
  std::mutex mutex;
  std::vector<ModelDownloadProgress> list;

  void clear() {
    std::lock_guard lock(mutex);
    list.clear();
  }
  // Hands out a copy, so the caller compares it without holding the lock while an engine may still
  // report.
  std::vector<ModelDownloadProgress> all() {
    std::lock_guard lock(mutex);
    return list;
  }
  // Takes no lock itself: all() does, and a std::mutex must not be locked twice by one thread.
  std::size_t size() { return all().size(); }
} reported;
const ModelDownloadProgressReporter recording{[](const ModelDownloadProgress& p) {
  std::lock_guard lock(reported.mutex);
  reported.list.push_back(p);
}};

TEST(Transcribing, DefaultsReportLoadingReadinessAndWrapTheText) {
  Engine engine;
  // Called through the base, because Engine's own prepare hides the overload that takes a
  // reporter.
  Transcribing& transcriber = engine;
  reported.clear();
  EXPECT_TRUE(transcriber.prepare(recording, {}));
  EXPECT_EQ(reported.all(), std::vector<ModelDownloadProgress>{ModelDownloadProgress(ModelDownloadProgress::Phase::loading)});
  EXPECT_EQ(engine.prepares, 1);

  EXPECT_EQ(transcriber.readiness({}),
            (SpeechEngineReadiness{std::nullopt, SpeechEngineReadiness::Assets::unknown, false,
                                   "Preparation has not been checked."}));
  transcriber.unload({});

  const CapturedAudio audio(std::vector<float>(8000, 0.1f), 16000);
  // The text carries the sample count, and the duration follows from it: 8000 samples at 16000 a
  // second are 0.5 s.
  EXPECT_EQ(transcriber.transcribeResult(audio, {}),
            (SpeechTranscriptResult{"heard 8000", Backend::whisperKit, 0.5, std::nullopt, std::nullopt}));
  Engine failing(Engine::Mode::fail);
  EXPECT_THROW(static_cast<Transcribing&>(failing).transcribeResult(audio, {}), EngineError);
}

TEST(Transcribing, TheNullEngineIsNeverReadyAndHearsNothing) {
  NoTranscriber none(Backend::remoteAPI);
  reported.clear();
  EXPECT_FALSE(none.prepare(recording, {}));
  EXPECT_EQ(reported.size(), 1u);
  // The duration of 2.0 s is given outright and wins over the length of the single sample.
  EXPECT_EQ(static_cast<Transcribing&>(none).transcribeResult(CapturedAudio({0.3f}, 16000, 2.0), {}),
            (SpeechTranscriptResult{"", Backend::remoteAPI, 2.0, std::nullopt, std::nullopt}));
}

TEST(Transcribing, ALiveSessionFinishesByCancellingUnlessItSaysOtherwise) {
  struct Session final : LivePartialTranscriptionSession {
    int cancels = 0;
    void append(const CapturedAudioChunk&, std::stop_token) override {}
    void cancel(std::stop_token) override { ++cancels; }
  } session;
  session.finish({});
  EXPECT_EQ(session.cancels, 1);
}

TEST(SpeechTranscriptResult, HashesEveryField) {
  const SpeechTranscriptResult result{"text", Backend::localAPI, 1.5, "large", "en"};
  std::vector<SpeechTranscriptResult> variants(5, result);
  variants[0].rawText = "other";
  variants[1].backend = Backend::remoteAPI;
  variants[2].audioDuration = 2;
  variants[3].modelVariant.reset();
  variants[4].detectedLanguage = "de";
  std::unordered_set<SpeechTranscriptResult> set(variants.begin(), variants.end());
  // Each variant differs from result in one field, which makes five entries; result itself is the
  // sixth, and inserting it again adds nothing.
  set.insert(result);
  set.insert(result);
  EXPECT_EQ(set.size(), 6u);
}

TEST(TranscriptionExecution, SilenceAnswersEmptyWithoutTheEngineButAnEmptyRecordingGoesToIt) {
  const auto engine = std::make_shared<Engine>();
  // Negative zero counts as silence too, so samples have to be compared by value and not by their
  // bits. The 3 s are given, since three samples would last far less.
  const CapturedAudio silence({0.0f, -0.0f, 0.0f}, 16000, 3.0);
  EXPECT_EQ(TranscriptionExecution::complete(silence, engine, Profile::singleEngine), "");
  EXPECT_EQ(TranscriptionExecution::completeResult(silence, engine, Profile::hyperRace),
            (SpeechTranscriptResult{"", Backend::whisperKit, 3.0, std::nullopt, std::nullopt}));
  EXPECT_EQ(engine->transcriptions, 0);

  EXPECT_EQ(TranscriptionExecution::complete(CapturedAudio({}, 16000), engine, Profile::singleEngine), "heard 0");
  EXPECT_EQ(TranscriptionExecution::completeResult(CapturedAudio({0.2f}, 16000), engine, Profile::singleEngine).rawText,
            "heard 1");
  EXPECT_EQ(engine->transcriptions, 2);

  std::stop_source cancelled;
  cancelled.request_stop();
  // Even silence, which needs no engine, must not turn a cancelled call into an empty answer.
  EXPECT_THROW(TranscriptionExecution::complete(silence, engine, Profile::singleEngine, cancelled.get_token()),
               Cancelled);
  EXPECT_EQ(engine->transcriptions, 2);
  EXPECT_THROW(TranscriptionExecution::complete(CapturedAudio({0.2f}, 16000), std::make_shared<Engine>(Engine::Mode::fail),
                                                Profile::singleEngine),
               EngineError);
}

TEST(TranscriptionExecution, ATranscriptionTimesOutAtTheRecordingsLimit) {
  auto clock = std::make_shared<ManualClock>();
  const auto engine = std::make_shared<Engine>(Engine::Mode::hang);
  auto answer = std::async(std::launch::async, [&] {
    // 10 s of audio on whisperKit in a race: 1.25 x (20 + 25) s.
    return TranscriptionExecution::completeResult(CapturedAudio(std::vector<float>(160000, 0.1f), 16000), engine,
                                                  Profile::hyperRace, {}, clock);
  });
  engine->started.get_future().wait();
  clock->advance(56249ms);
  // This status means that there is no answer yet, one millisecond before the limit of 56250 ms;
  // it is not the time-out error.
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  clock->advance(1ms);
  try {
    answer.get();
    ADD_FAILURE() << "no time-out";
  } catch (const TranscriptionTimedOutError& error) {
    EXPECT_DOUBLE_EQ(error.seconds, 56.25);
  }
}

TEST(TranscriptionExecution, PreparationAnswersFalseOnTimeOutCancellationOrFailure) {
  reported.clear();
  EXPECT_TRUE(TranscriptionExecution::prepare(std::make_shared<Engine>(), Profile::singleEngine, recording));
  EXPECT_EQ(reported.size(), 1u);
  // Preparation turns the engine's error into false, where complete above lets it through.
  EXPECT_FALSE(TranscriptionExecution::prepare(std::make_shared<Engine>(Engine::Mode::fail), Profile::singleEngine,
                                               recording));

  auto clock = std::make_shared<ManualClock>();
  auto hanging = std::make_shared<Engine>(Engine::Mode::hang);
  auto prepared = std::async(std::launch::async, [&] {
    return TranscriptionExecution::prepare(hanging, Profile::singleEngine, recording, {}, clock);
  });
  hanging->started.get_future().wait();
  clock->advance(120s);  // whisperKit's preparation limit
  EXPECT_FALSE(prepared.get());

  std::stop_source caller;
  // A new engine, since started was already used up. The first future has been read by now, so the
  // lambda that holds hanging by reference has ended before the variable changes.
  hanging = std::make_shared<Engine>(Engine::Mode::hang);
  prepared = std::async(std::launch::async, [&] {
    return TranscriptionExecution::prepare(hanging, Profile::singleEngine, recording, caller.get_token(), clock);
  });
  hanging->started.get_future().wait();
  // The clock stands still from here on, so the false below can come from the stop alone.
  caller.request_stop();
  EXPECT_FALSE(prepared.get());
}

}  // namespace
}  // namespace kestrova

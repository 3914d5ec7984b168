// A take from the end of its recording to delivered text: the effects, the clip, one
// engine or a race, the resolution and the insertion, over fake engines, recorder and
// inserter and the manual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "../rewrite/fake_rewrite_transport.h"
#include "kit/rewrite/transcript_post_processor.h"
#include "stt_runtime_rig.h"

namespace kestrova::stt_runtime_test {
namespace {

using namespace std::chrono_literals;
using Mode = SttStateMachine::Mode::Case;
using Event = SttStateMachine::Event;
using Strategy = SpeechToTextConfiguration::InjectStrategy;

// The defaults give 16000 samples at 16 kHz, one second of audio, which is why the race test
// further down expects an audioDuration of 1.0. A level of 0 makes digital silence, which the
// runtime treats differently from quiet speech.
CapturedAudio speech(std::size_t samples = 16000, float level = 0.1f) {
  return CapturedAudio(std::vector<float>(samples, level), CapturedAudio::canonicalSampleRate);
}

// Everything the shell would see of a take's end, recorded from any thread.
struct Shell {
  // Guards the fields the callbacks write. They arrive on threads other than the test's, so a test
  // reads these fields through waitUntil or under this lock while a take is under way, and
  // directly once settleTake has returned.
  std::mutex mutex;
  std::condition_variable changed;
  // One list for every engine in the race, in the order the reports arrived, so a test that wants
  // a single engine's history has to pick out its pairs.
  std::vector<std::pair<Backend, EngineRaceState>> race;
  std::vector<std::vector<TranscriptGroup>> chooserGroups;
  std::vector<std::vector<Backend>> chooserMissing;
  std::optional<TranscriptSelectionOutcome> choice;
  std::vector<std::pair<std::string, SpeechToTextConfiguration>> attempts;
  std::vector<TranscriptDelivery> deliveries;
  std::vector<CapturedAudio> recoverable;
  std::vector<std::uint64_t> recoverableTakes;
  std::vector<std::string> cutShort;
  std::vector<std::string> kept;  // the words of each take cut short, as its engine gave them
  int transcriptionsEnded = 0;
  std::vector<std::string> reviewed;
  std::optional<TranscriptProcessingReviewOutcome> review;
  // Separate from review because an empty review already has a meaning, that the user dismissed
  // the text. This flag tells whether a reviewer is installed at all.
  bool installReview = false;
  std::optional<bool> commandHandled;  // none: no command handler
  int commands = 0;
  int discards = 0;
  int injectionFailures = 0;
  std::vector<InsertionOutcome> failureKinds;
  std::vector<std::string> failureReasons;
  std::vector<std::uint64_t> failedTakes;
  // What each insert attempt answers.
  InsertionTarget target{0x400001, "XTerm", "xterm", true};

  // Hands the predicate this Shell so that it can read the fields while the wait holds the mutex.
  // The predicate must not take the mutex itself, as std::mutex cannot be locked twice by one
  // thread. It is checked again when note signals a change.
  template <class Predicate>
  bool waitUntil(Predicate predicate) {
    return waitFor(mutex, changed, [&] { return predicate(*this); });
  }

  // Installs handlers that refer to this Shell, so it has to stay in place as long as the runtime
  // may call them. Whether a command handler or a reviewer exists is settled here, so
  // commandHandled and installReview must be set before the call. The choice, target and review
  // are read when a handler runs.
  void install(SttRuntime& runtime) {
    runtime.onEngineRaceChanged = [this](Backend backend, const EngineRaceState& state) {
      note([&] { race.emplace_back(backend, state); });
    };
    runtime.chooseTranscript = [this](const std::vector<TranscriptGroup>& groups, const std::vector<Backend>& missing,
                                      const SpeechToTextConfiguration&, std::uint32_t) {
      // Takes the lock directly instead of through note, so that the question is recorded and the
      // answer read in one locked step.
      std::lock_guard lock(mutex);
      chooserGroups.push_back(groups);
      chooserMissing.push_back(missing);
      changed.notify_all();
      return choice;
    };
    runtime.onTranscriptInsertAttempt = [this](const std::string& text, const SpeechToTextConfiguration& c,
                                               std::uint32_t, std::uint64_t) {
      // Recorded before the target is handed back, so an attempt counts even when the insertion
      // that follows fails.
      note([&] { attempts.emplace_back(text, c); });
      return target;
    };
    runtime.onTranscriptionFailed = [this](const TranscriptionFailure& failure, std::uint64_t take, std::uint32_t) {
      note([&] {
        failureReasons.push_back(failure.reason);
        failedTakes.push_back(take);
      });
    };
    runtime.onTranscriptionCutShort = [this](const std::string& reason, const std::string& words, std::uint64_t,
                                             std::uint32_t) {
      note([&] {
        cutShort.push_back(reason);
        kept.push_back(words);
      });
    };
    runtime.onTranscriptDelivery = [this](const TranscriptDelivery& delivery) {
      note([&] { deliveries.push_back(delivery); });
    };
    runtime.onRecoverableDictationAudio = [this](const CapturedAudio& clip, const SpeechToTextConfiguration&,
                                                 std::uint64_t take, std::uint32_t) {
      note([&] {
        recoverable.push_back(clip);
        recoverableTakes.push_back(take);
      });
    };
    runtime.onDictationAudioRecoveryDiscarded = [this] { note([&] { ++discards; }); };
    runtime.onDictationTranscriptionEnded = [this](std::uint64_t take, bool) {
      note([&] {
        // Each ended transcription must follow its own clip, and the count is raised only after
        // the checks: the first end sees one clip against 0 + 1, the second two against 1 + 1. An
        // end told twice, or told before its clip, fails here.
        EXPECT_EQ(recoverable.size(), static_cast<std::size_t>(transcriptionsEnded + 1)) << "after its clip";
        EXPECT_EQ(take, recoverableTakes.back()) << "names the take of its clip";
        ++transcriptionsEnded;
      });
    };
    runtime.onInjectionFailed = [this](InsertionOutcome failure) {
      note([&] {
        ++injectionFailures;
        failureKinds.push_back(failure);
      });
    };
    // Leaving the handler unset is a case of its own: the runtime logs a different line for a
    // command with no handler than for one that the handler declined.
    if (commandHandled) {
      runtime.onVoiceCommand = [this](const VoiceCommand&) {
        note([&] { ++commands; });
        return *commandHandled;
      };
    }
    if (installReview) {
      runtime.reviewTranscriptProcessing = [this](const std::string& text, const TranscriptProcessingConfiguration&,
                                                  std::uint32_t) {
        // The lock is released before the answer is returned, and the text is recorded whether the
        // review is then accepted or dismissed.
        note([&] { reviewed.push_back(text); });
        return review;
      };
    }
  }

 private:
  // Runs the change and signals it under the one lock, so a waiting test sees either none or all
  // of a report, such as the reason and the words of a take cut short.
  template <class Change>
  void note(Change change) {
    std::lock_guard lock(mutex);
    change();
    changed.notify_all();
  }
};

// A rig whose runtime reports to `shell`; the take's recording ends with `clip`.
struct TakeRig {
  // The order matters: setUp shapes the shell before install reads it, the backends and the clip
  // are in place before the runtime starts, and startSettled comes last. A test that wants another
  // clip sets finalClip after construction and before it ends the recording.
  explicit TakeRig(const SpeechToTextConfiguration& configuration = plainConfiguration(),
                   const std::function<void(Shell&)>& setUp = {},
                   const std::optional<std::set<Backend>>& downloaded = std::nullopt,
                   std::shared_ptr<TranscriptPostProcessor> postProcessor = nullptr)
      : rig(configuration, {}, std::move(postProcessor)) {
    if (setUp) setUp(shell);
    shell.install(*rig.runtime);
    // Given no set, the runtime keeps the backends it has by default. The tests with two racing
    // engines pass both backends here.
    if (downloaded) rig.runtime->updateAvailableSpeechBackends(*downloaded, configuration.language);
    rig.capture->finalClip = speech();
    rig.startSettled();
  }

  FakeEngine& engine() { return static_cast<FakeEngine&>(*rig.probe.defaultEngine()); }
  // An index past the last hyper engine throws from at() instead of reading outside the list.
  FakeEngine& hyper(std::size_t index) { return static_cast<FakeEngine&>(*rig.probe.hyperEngines().at(index)); }
  // Records for two seconds and releases the hotkey.
  void recordAndRelease() {
    rig.probe.beginTake(std::nullopt, std::nullopt);
    // The recording's length comes from the manual clock alone, so no real time passes. The stop
    // event carries the clock's new time.
    rig.clock->advance(2s);
    rig.probe.reduce(Event::recordingStopRequested(rig.clock->now()));
  }
  // The same, with the take's own transcription held in its preparation once its first
  // reports are out; release() lets it go on.
  void recordAndHoldTranscription() {
    // The second flag holds the engine inside its preparation. The mode then stays at
    // transcribing, and a test can send its own results for the take before the engine has any.
    engine().hold(false, true);
    // Counted before the take, because the engine may have been prepared while the runtime
    // started. Waiting for a higher count, and not for 1, makes sure that it is this take's
    // preparation.
    const int prepared = engine().count(&FakeEngine::prepares);
    recordAndRelease();
    ASSERT_TRUE(engine().waitUntil([&](const FakeEngine& e) { return e.prepares > prepared; }));
    // The engine reaching its preparation does not mean that the runtime has handled the reports
    // sent up to then. Waiting for idle lets a test clear or compare the published reports from a
    // steady state.
    rig.runtime->waitUntilIdle();
  }
  void release() { engine().hold(false, false); }
  // Returns a copy made under the inserter's lock, as insertions are recorded from another thread.
  // Do not call it while holding that lock.
  std::vector<std::string> inserted() {
    std::lock_guard lock(rig.inserter->mutex);
    return rig.inserter->inserted;
  }

  // A let-go transcription tells its end from its own thread, after the take's last report:
  // the shell it tells outlives it.
  ~TakeRig() {
    // Has to come before the wait: an engine that a failed test left held would keep its
    // transcription from ending, and the wait would run to its limit.
    rig.releaseEngines();
    // Each clip handed to the shell is owed one end. A take with no clip compares 0 with 0 and
    // does not wait.
    shell.waitUntil([](const Shell& s) { return static_cast<std::size_t>(s.transcriptionsEnded) == s.recoverable.size(); });
  }

  // Declared before the shell, so destroyed after it. The runtime's handlers point into the shell,
  // which is why the destructor above waits for the last of them before either member goes.
  Rig rig;
  Shell shell;
};

// --- The effect performer ---

TEST(SttRuntimeTake, AMicrophoneThatDoesNotStartEndsTheTakeAndDropsTheRestOfTheList) {
  TakeRig take;
  take.rig.capture->startSucceeds = false;
  // Forgets what was detached while the rig was set up, so the list compared below holds just what
  // this failed start detached.
  take.rig.capture->detached.clear();

  take.rig.probe.beginTake(std::nullopt, std::nullopt);

  EXPECT_EQ(loggedLevel(take.rig, "dictation start rejected: the microphone is busy"), LogLevel::notice);
  // The capture's handlers, then the preview's sample handler as the take ends.
  EXPECT_EQ(take.rig.capture->detached,
            (std::vector<std::string>{"meter", "level", "firstBuffer", "health", "sample"}));
  EXPECT_EQ(take.rig.probe.mode(), Mode::idle);
  EXPECT_FALSE(take.rig.probe.activation().isRecording);
  EXPECT_TRUE(take.rig.published.live.empty()) << "the indicator is left to what it showed";

  // Nothing after the failed start runs.
  const auto lastUse = take.rig.probe.lastEngineUseAt();
  // Moves the clock so that a use of the engine would leave a new time. Without this step an
  // engine used now would carry the same time as before, and the comparison below would prove
  // nothing.
  take.rig.clock->advance(1s);
  take.rig.probe.perform({SttEffect::startCapture(), SttEffect::transcribeCapturedAudio()});
  EXPECT_EQ(take.rig.probe.lastEngineUseAt(), lastUse);
}

TEST(SttRuntimeTake, AStartOutsideARecordingStartsTheMicrophoneFromTheChosenInputOnly) {
  SpeechToTextConfiguration configuration = plainConfiguration();
  configuration.inputDeviceUID = "alsa_input.usb-mic";
  TakeRig take(configuration);
  // Taken before the effects run, since setting up the rig may already have moved these counters.
  // The checks below look at the change and not at absolute values.
  const auto gate = take.rig.probe.sessionGate();
  const auto seq = take.rig.probe.liveInfoSeq();
  take.rig.published.clear();

  // The effects are performed directly, with no take begun. The microphone starts and the session
  // moves on by one, but the live indicator is not touched.
  take.rig.probe.perform({SttEffect::requestMicPermission(), SttEffect::startCapture()});

  EXPECT_EQ(take.rig.capture->starts, 1);
  EXPECT_EQ(take.rig.capture->startedFrom, "alsa_input.usb-mic");
  EXPECT_EQ(take.rig.probe.sessionGate(), gate + 1);
  EXPECT_EQ(take.rig.probe.sessionGeneration(), gate + 1);
  EXPECT_TRUE(take.rig.published.live.empty());
  EXPECT_EQ(take.rig.probe.liveInfoSeq(), seq);
}

TEST(SttRuntimeTake, ADiscardDuringTranscriptionDropsEveryLateReportAndResult) {
  // Run once with a single engine and once with a race, since the late results come back by
  // different paths and both must be dropped.
  for (const bool hyper : {false, true}) {
    SpeechToTextConfiguration configuration = plainConfiguration();
    configuration.hyperMode = hyper;
    TakeRig take(configuration, {}, std::set<Backend>{Backend::appleSpeechAnalyzer, Backend::whisperKit});
    // The engines that will do the work: both racers in hyper mode, otherwise the default one. All
    // are held in their preparation, so no result can arrive before the discard.
    auto held = hyper ? take.rig.probe.hyperEngines() : std::vector{take.rig.probe.defaultEngine()};
    for (auto& engine : held) static_cast<FakeEngine&>(*engine).hold(false, true);
    auto& first = static_cast<FakeEngine&>(*held[0]);
    const int prepared = first.count(&FakeEngine::prepares);
    take.recordAndRelease();
    // The discard has to land while the transcription is really under way. Sent earlier, it would
    // test a take that had not reached its engine yet.
    ASSERT_TRUE(first.waitUntil([&](const FakeEngine& e) { return e.prepares > prepared; }));

    take.rig.probe.reduce(Event::recordingCancelled());
    // The reports sent before the discard are let through first, so the counts taken next are
    // final. Any growth after the engines are let go is a late report that got past the discard.
    take.rig.runtime->waitUntilIdle();
    const auto engineReports = take.rig.published.engineReports().size();
    const auto featureReports = take.rig.published.featureCount();
    std::size_t raceReports = 0;
    {
      // The engines' threads may still be reporting, so the race list is read under the shell's
      // lock. With a single engine the list is empty and the count 0.
      std::lock_guard lock(take.shell.mutex);
      raceReports = take.shell.race.size();
    }
    // Now the engines finish work that nobody waits for any more. What they tell from here on must
    // leave the counts, the mode and the inserter as they were.
    for (auto& engine : held) static_cast<FakeEngine&>(*engine).hold(false, false);
    take.rig.probe.settleTake();

    EXPECT_EQ(take.rig.probe.mode(), Mode::idle) << hyper;
    EXPECT_EQ(take.rig.published.engineReports().size(), engineReports) << hyper;
    EXPECT_EQ(take.rig.published.featureCount(), featureReports) << hyper;
    EXPECT_EQ(take.shell.race.size(), raceReports) << hyper;
    EXPECT_FALSE(take.rig.probe.hasRaceCollector()) << hyper;
    EXPECT_TRUE(take.inserted().empty()) << hyper;
    EXPECT_EQ(take.rig.capture->cancels, 1) << hyper;
  }
}

// --- The clip ---

TEST(SttRuntimeTake, EarlierSegmentsTheRecoveredClipAndTheRecordersClipJoinInOrder) {
  FakeCapture capture;
  // The recorder's clip comes at 48 kHz while the other parts are at 16 kHz, so the join has to
  // end at one rate whatever the parts came in.
  capture.finalClip = CapturedAudio({4.f}, 48000);
  OneShotPromise<std::shared_ptr<const CapturedAudio>> recovery;
  recovery.resolve(std::make_shared<const CapturedAudio>(CapturedAudio({3.f}, 16000)));

  // Each part has its own sample values, so the result shows the order: the earlier segments 1, 2
  // and 2.5, the recovered clip 3, then the recorder's 4.
  const auto clip = SttRuntimeProbe::finalizeSegments(
      capture, recovery, {CapturedAudio({1.f}, 16000), CapturedAudio({2.f, 2.5f}, 16000)});

  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->samples, (std::vector<float>{1, 2, 2.5f, 3, 4}));
  EXPECT_EQ(clip->sampleRate, 16000);
  // The duration follows from the joined samples at the joined rate: five samples at 16 kHz are
  // 0.3125 ms.
  EXPECT_DOUBLE_EQ(clip->duration, 5.0 / 16000);

  // With no segments, a failed recovery and no recorder clip there is nothing to join. The answer
  // is no clip at all, not an empty one, and the recovery's error does not come out.
  capture.finalClip.reset();
  OneShotPromise<std::shared_ptr<const CapturedAudio>> failed;
  failed.reject(Error("device gone"));
  EXPECT_EQ(SttRuntimeProbe::finalizeSegments(capture, failed, {}), std::nullopt);
}

// --- One engine ---

TEST(SttRuntimeTake, ASingleEngineTakeEndsByItsOutcome) {
  struct Case {
    const char* name;
    std::optional<CapturedAudio> clip;
    // Whether the engine's preparation succeeds. When it does not, the engine is not asked to
    // transcribe and the take ends as a failure.
    bool prepares;
    std::string transcript;
    std::optional<std::string> error;
    std::optional<std::string> line;  // the runtime's log line
    std::vector<std::string> inserted;
    // How often the engine is asked to transcribe. It tells apart two cases with the same log
    // line: a non-speech transcript (1) and digital silence (0).
    int transcribes;
    std::vector<ModelStatus> statuses;  // the take's reports, for the engine and overall alike
    // The default lets the rows that tell no failure leave out the last two fields.
    std::vector<std::string> reasons = {};  // the failures told to the shell
    LogLevel level = LogLevel::notice;  // the line's: failures are errors, the rest the default level
  };
  const auto ready = ModelStatus::ready();
  // The engine's model is here: nothing is said to download, a preparation only loads it.
  const std::vector<Case> cases = {
      {"text", speech(), true, " hello world ", std::nullopt, std::nullopt, {"hello world"}, 1, {ready}},
      {"no audio", std::nullopt, true, "x", std::nullopt,
       "no usable audio captured (empty/too-short clip); nothing to transcribe", {}, 0, {}},
      {"preparation fails", speech(), false, "x", std::nullopt,
       "transcription skipped because appleSpeechAnalyzer failed to prepare", {}, 0,
       {ModelStatus::failed("load")}, {"the engine could not be prepared"}, LogLevel::error},
      {"engine error", speech(), true, "x", "server said no",
       "transcription failed (appleSpeechAnalyzer): server said no", {}, 1, {ready}, {"server said no"}, LogLevel::error},
      {"non-speech", speech(), true, "[BLANK_AUDIO]", std::nullopt,
       "transcript was non-speech only (e.g. [BLANK_AUDIO]); nothing to insert", {}, 1, {ready}},
      {"digital silence skips the engine", speech(1600, 0.f), true, "x", std::nullopt,
       "transcript was non-speech only (e.g. [BLANK_AUDIO]); nothing to insert", {}, 0, {ready}},
  };
  for (const auto& c : cases) {
    TakeRig take;
    take.rig.capture->finalClip = c.clip;
    take.engine().set(SpeechEngineReadiness::Assets::present, c.prepares);
    take.engine().transcript = c.transcript;
    take.engine().transcribeError = c.error;
    // Drops the reports of the runtime's start, so that index 0 below is the take's first report.
    take.rig.published.clear();

    take.recordAndRelease();
    take.rig.probe.settleTake();

    EXPECT_EQ(take.rig.probe.mode(), Mode::idle) << c.name;
    EXPECT_EQ(take.inserted(), c.inserted) << c.name;
    EXPECT_EQ(take.engine().count(&FakeEngine::transcribes), c.transcribes) << c.name;
    if (c.line) { EXPECT_EQ(loggedLevel(take.rig, *c.line), c.level) << c.name; }
    // The take's reports come first; the engine set's own follow once the take has ended.
    const auto engines = take.rig.published.engineReports();
    const auto& overall = take.rig.published.feature;
    ASSERT_GE(engines.size(), c.statuses.size()) << c.name;
    ASSERT_GE(overall.size(), c.statuses.size()) << c.name;
    // Compares just the first reports, as many as the row lists. For a failed preparation that is
    // the single failed status; the later ones belong to the engine set and are left unchecked.
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      EXPECT_EQ(engines[i], std::pair(Backend::appleSpeechAnalyzer, c.statuses[i])) << c.name << " " << i;
      EXPECT_EQ(overall[i], c.statuses[i]) << c.name << " " << i;
    }
    // The clip is offered for recovery whenever there is one, even when the take went well, as the
    // shell cannot know yet how the transcription will end.
    EXPECT_EQ(take.shell.recoverable.size(), c.clip ? 1u : 0u) << c.name;
    // The held clip's transcription is told over once, however it ended.
    EXPECT_EQ(take.shell.transcriptionsEnded, c.clip ? 1 : 0) << c.name;
    EXPECT_EQ(take.shell.failureReasons, c.reasons) << c.name;
  }
}

TEST(SttRuntimeTake, AnEngineThatHearsTheTakeKeepsItsWordsWhenItsOwnLimitRunsOut) {
  struct Case {
    const char* name;
    // What the engine has decoded so far when its time runs out. These words go in if there are
    // any; when empty, the take fails instead.
    std::string heardWords;
    bool cancelled;  // the user cancels while it transcribes
    std::vector<std::string> inserted, cutShort, failed;
    // Whether the engine listens from the take's start; else only its transcription can
    // have it hear the recording, given whole.
    bool heardWhileRecorded = true;
    // Whether it tells its progress: then it is cut once it makes none for 30 s, well after
    // its own limit of 20 s.
    bool progresses = false;
  };
  const Case cases[] = {
      {"words heard", "hello there", false, {"hello there"},
       {"PocketSphinx gave no answer within 20 s; only its first 2 words go in"}, {}},
      {"nothing decoded yet", "", false, {}, {}, {"PocketSphinx gave no answer within 20 s"}},
      {"cancelled", "hello there", true, {}, {}, {}},
      {"decoded whole at the end", "hello there", false, {"hello there"},
       {"PocketSphinx gave no answer within 20 s; only its first 2 words go in"}, {}, false},
      {"stuck after it progressed", "hello there", false, {"hello there"},
       {"PocketSphinx made no progress for 30 s; only its first 2 words go in"}, {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TakeRig take;
    FakeEngine& engine = take.engine();
    {
      std::lock_guard lock(engine.mutex);
      // The engine takes a listener at the start of the recording only in the rows that say so. It
      // is switched on for all rows further down, before the recording stops.
      engine.listens = c.heardWhileRecorded;
      engine.heardWords = c.heardWords;
      engine.ownLimit = 20;
      // Starts at step 1, with 30 s as the longest pause allowed between two steps. An engine
      // without progress is held to its own limit of 20 s.
      if (c.progresses) engine.progress = TranscriptionProgress{1, 30};
    }
    // The third flag holds the engine in its transcription. It does not answer until the end of
    // the test, so anything inserted before then came from the words heard.
    engine.hold(false, false, true);

    take.rig.probe.beginTake(std::nullopt, std::nullopt);
    // The recording reaches the engine as it comes, at 16 kHz.
    take.rig.capture->sample(CapturedAudioChunk{std::vector<float>(4800, 0.1f), 48000});
    take.rig.capture->sample(CapturedAudioChunk{std::vector<float>(4800, 0.1f), 48000});
    EXPECT_EQ(engine.samplesHeard() > 2000u, c.heardWhileRecorded);
    {
      std::lock_guard lock(engine.mutex);
      // In the row that did not listen while recording, the engine accepts a listener from here
      // on, so its transcription can give it the whole clip and still have words when it is cut.
      engine.listens = true;
    }
    take.rig.clock->advance(2s);
    take.rig.probe.reduce(Event::recordingStopRequested(take.rig.clock->now()));
    // The limit counts from the transcription, so the engine must be in it before the clock moves.
    // A step taken too early would be lost, and the take would not be cut when expected.
    ASSERT_TRUE(engine.waitUntil([](const FakeEngine& e) { return e.transcribes == 1; }));
    EXPECT_FALSE(take.rig.capture->hasSampleHandler()) << "the engine hears no more once the take ended";

    if (c.cancelled) {
      take.rig.probe.reduce(Event::recordingCancelled());
    } else if (c.progresses) {
      // Past its own limit, still taking steps: it goes on.
      for (std::uint64_t step = 2; step <= 5; ++step) {
        int looks = 0;
        {
          std::lock_guard lock(engine.mutex);
          engine.progress->steps = step;
          // The count of looks is read together with the new step, so the wait below needs a look
          // made after both the step and the clock's move.
          looks = engine.progressLooks;
        }
        take.rig.clock->advance(10s);
        // Seen by the watch before the clock moves on.
        ASSERT_TRUE(engine.waitUntil([&](const FakeEngine& e) { return e.progressLooks > looks; }));
        take.rig.runtime->waitUntilIdle();
        ASSERT_EQ(take.rig.probe.mode(), Mode::transcribing) << "cut while it progressed";
      }
      // No step follows the fifth, so 31 s passes the 30 s pause allowed and the take is cut with
      // the words heard so far.
      take.rig.clock->advance(31s);
    } else {
      // The engine's own limit, not its backend's 17 s.
      take.rig.clock->advance(19s);
      take.rig.runtime->waitUntilIdle();
      // At 19 s the backend's 17 s are over and the take goes on, so the engine's own limit is the
      // one in force. One second more reaches 20 s exactly, and that is enough to cut it.
      EXPECT_EQ(take.rig.probe.mode(), Mode::transcribing);
      take.rig.clock->advance(1s);
    }
    // Told before the engine has let the take go.
    ASSERT_TRUE(take.shell.waitUntil([&](const Shell& shell) {
      return shell.cutShort.size() + shell.failureReasons.size() == c.cutShort.size() + c.failed.size();
    }));
    if (!c.inserted.empty()) {
      // The engine is still held here, so an insertion now shows that the words go in without
      // waiting for the engine to give up.
      ASSERT_TRUE(take.rig.inserter->waitForInsertion());
    }
    // The engine lets the take go only now: the transcription ends once it has.
    engine.hold(false, false, false);
    take.rig.probe.settleTake();

    EXPECT_EQ(take.rig.probe.mode(), Mode::idle);
    EXPECT_EQ(take.inserted(), c.inserted);
    EXPECT_EQ(take.shell.cutShort, c.cutShort);
    EXPECT_EQ(take.shell.kept, c.inserted) << "a retry completes the words that went in";
    EXPECT_EQ(take.shell.failureReasons, c.failed);
    // Holds for every row, also the cancelled one and the one that listened only at the end: one
    // listener was made and one is let go.
    EXPECT_TRUE(engine.waitUntil([](const FakeEngine& e) { return e.listenersLetGo == 1; }))
        << "the take is let go once its transcription ended";
  }
}

TEST(SttRuntimeTake, PreparationProgressReachesTheEngineBeforeTheOverallStatus) {
  TakeRig take;
  take.engine().transcript = "hello";
  // Two steps before the model is ready: half of a download, then loading. The loading step must
  // not show up among the statuses below.
  take.engine().preparationSteps = {ModelDownloadProgress(ModelDownloadProgress::Phase::downloading, 0.5),
                                    ModelDownloadProgress(ModelDownloadProgress::Phase::loading)};
  take.rig.published.clear();

  take.recordAndRelease();
  take.rig.probe.settleTake();

  // The download's step (engine first), then ready (engine first); loading the model
  // from disk downloads nothing and is not told.
  std::vector<std::string> statuses;
  for (const auto& what : take.rig.published.order) {
    if (what == "feature" || what == "engine") statuses.push_back(what);
  }
  // Two statuses, the download and ready, each told twice, make four entries. Should fewer arrive,
  // resize fills up with empty strings and the comparison fails cleanly.
  statuses.resize(4);  // what follows is the engine set's own, once the take has ended
  EXPECT_EQ(statuses, (std::vector<std::string>{"engine", "feature", "engine", "feature"}));
  EXPECT_EQ(take.rig.published.feature.front(), ModelStatus::downloading(0.5));
  ASSERT_EQ(take.rig.probe.sessionRecognition().size(), 1u);
  // The recognition the engine gave is kept for the session beside the text that was inserted.
  EXPECT_EQ(take.rig.probe.sessionRecognition()[0].rawText, "hello");
}

// --- The race ---

TEST(SttRuntimeTake, InARaceTheEngineThatHeardTheTakeKeepsItsWordsWhenItsLimitRunsOut) {
  // The race is run directly through the probe, without a runtime around it, so the clock, the
  // collector and the listener are all in the test's hands.
  const struct {
    const char* name;
    std::string heardWords;
    // Whether the other engine answers.
    bool otherAnswers;
    std::vector<std::string> texts;
    std::optional<std::string> cutShort;
  } cases[] = {
      {"its words are the only text", "hello there", false, {"hello there"},
       "PocketSphinx gave no answer within 25 s; only its first 2 words go in"},
      {"beside another engine's text", "hello there", true, {"general kenobi", "hello there"},
       "PocketSphinx gave no answer within 25 s; only its first 2 words go in"},
      {"nothing decoded by then", "", false, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto heard = std::make_shared<FakeEngine>(Backend::appleSpeechAnalyzer, Backend::appleSpeechAnalyzer);
    {
      std::lock_guard lock(heard->mutex);
      heard->listens = true;
      heard->heardWords = c.heardWords;
      heard->ownLimit = 20;
    }
    heard->hold(false, false, true);
    auto other = std::make_shared<FakeEngine>(Backend::whisperKit, Backend::whisperKit);
    // An engine that does not answer is one whose preparation fails. It still reports a last
    // state, so the wait for otherDone ends in every row.
    other->set(SpeechEngineReadiness::Assets::present, c.otherAnswers);
    other->transcript = "general kenobi";
    // Made before the race, as a recording would have done, and handed over with its engine so the
    // race knows which contestant has already heard the audio.
    const std::shared_ptr<TakeListener> listener = heard->listen();
    auto clock = std::make_shared<ManualClock>();
    RaceCollector collector;
    std::optional<std::string> cutShort;
    // The other engine's last state: it has had its turn before any limit runs out, however
    // slow the machine.
    std::mutex mutex;
    std::condition_variable settled;
    bool otherDone = false, heardDone = false;
    const std::function<void(Backend, const EngineRaceState&)> onUpdate = [&](Backend backend,
                                                                              const EngineRaceState& state) {
      // Running is the first state and says nothing about the end. Any other state is final here,
      // whether finished, empty or failed.
      if (state.kind() == EngineRaceState::Case::running) return;
      std::lock_guard lock(mutex);
      (backend == Backend::whisperKit ? otherDone : heardDone) = true;
      settled.notify_all();
    };
    std::thread race([&] {
      // Returns the reason when an engine was cut short with words in hand, and nothing when there
      // were none. The variable is read only after the join.
      cutShort = SttRuntimeProbe::race({heard, other}, speech(), collector, onUpdate,
                                       [](Backend, const ModelStatus&) {}, clock, {}, {heard, listener});
    });
    // Both waits come before the clock moves: the held engine has started, so its limit is
    // counting, and the other has finished, so the jump cannot cut it as well.
    ASSERT_TRUE(heard->waitUntil([](const FakeEngine& e) { return e.transcribes == 1; })) << c.name;
    ASSERT_TRUE(waitFor(mutex, settled, [&] { return otherDone; })) << c.name;
    // Its own limit in a race: 20 s x 1.25.
    clock->advance(26s);
    // The race ends once the engine cut short has let the take go.
    ASSERT_TRUE(waitFor(mutex, settled, [&] { return heardDone; })) << c.name;
    heard->hold(false, false, false);
    race.join();

    std::vector<std::string> texts;
    // The claim may give no list at all when nothing usable was collected. The texts then stay
    // empty, as the last row expects.
    if (const auto claimed = collector.claim()) {
      for (const auto& candidate : *claimed) texts.push_back(candidate.text);
    }
    std::sort(texts.begin(), texts.end());  // in whatever order they finished
    EXPECT_EQ(texts, c.texts) << c.name;
    EXPECT_EQ(cutShort, c.cutShort) << c.name;
  }
}

// Six engines cover the ways a contestant can end: two usable texts, a missing model, an
// unsupported locale, a failed preparation and a transcript without speech. Only the two usable
// texts may reach the collector, but all six have to report.
TEST(SttRuntimeTake, ARaceCollectsUsableTextsInFinishingOrderAndReportsEveryEngine) {
  using Assets = SpeechEngineReadiness::Assets;
  auto engine = [](Backend backend, Assets assets, bool prepares, std::string text) {
    auto made = std::make_shared<FakeEngine>(backend, backend);
    made->set(assets, prepares);
    made->transcript = std::move(text);
    return made;
  };
  auto slow = engine(Backend::appleSpeechAnalyzer, Assets::present, true, "slow words");
  // Held so that it finishes last although it stands first in the list. The order of the claimed
  // texts then shows that finishing order counts.
  slow->hold(false, false, true);
  const std::vector<std::shared_ptr<FakeEngine>> engines = {
      slow,
      engine(Backend::whisperKit, Assets::unknown, true, " fast words "),
      engine(Backend::fluidAudio, Assets::missing, true, "never"),
      engine(Backend::nemotron, Assets::unsupported, true, "never"),
      engine(Backend::localAPI, Assets::present, false, "never"),
      engine(Backend::remoteAPI, Assets::present, true, "[BLANK_AUDIO]"),
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::map<Backend, std::vector<EngineRaceState>> states;
  std::map<Backend, std::vector<ModelStatus>> statuses;
  // Starts before the race thread, so that the lines logged from the first engine on are caught.
  testing::ScopedLogCapture logs;
  auto clock = std::make_shared<ManualClock>();
  RaceCollector collector;

  std::thread race([&] {
    SttRuntimeProbe::race(
        {engines.begin(), engines.end()}, speech(), collector,
        [&](Backend backend, const EngineRaceState& state) {
          std::lock_guard lock(mutex);
          states[backend].push_back(state);
          changed.notify_all();
        },
        [&](Backend backend, const ModelStatus& status) {
          std::lock_guard lock(mutex);
          statuses[backend].push_back(status);
        },
        clock);
  });
  // The slow engine answers only once the fast one has finished.
  ASSERT_TRUE(waitFor(mutex, changed, [&] { return states[Backend::whisperKit].size() == 2; }));
  slow->hold(false, false, false);
  race.join();

  const auto claimed = collector.claim();
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed->size(), 2u);
  EXPECT_EQ((*claimed)[0].backend, Backend::whisperKit);
  EXPECT_EQ((*claimed)[0].text, "fast words");
  // The candidate's text is trimmed, while the recognition keeps what the engine returned, spaces
  // included.
  EXPECT_EQ((*claimed)[0].recognition->rawText, " fast words ");
  EXPECT_EQ((*claimed)[0].audioDuration, 1.0);
  EXPECT_EQ((*claimed)[1].backend, Backend::appleSpeechAnalyzer);
  // A race can be claimed once. The second claim gets nothing, which keeps two ways of ending a
  // race from both delivering.
  EXPECT_EQ(collector.claim(), std::nullopt);

  const auto running = EngineRaceState::running();
  const auto failed = EngineRaceState::failed();
  // The elapsed time is 0 because the manual clock is not moved in this test. The log lines below
  // show 0.00s for the same reason.
  EXPECT_EQ(states[Backend::appleSpeechAnalyzer], (std::vector{running, EngineRaceState::finished(0)}));
  EXPECT_EQ(states[Backend::fluidAudio], (std::vector{running, failed}));
  EXPECT_EQ(states[Backend::nemotron], (std::vector{running, failed}));
  EXPECT_EQ(states[Backend::localAPI], (std::vector{running, failed}));
  EXPECT_EQ(states[Backend::remoteAPI], (std::vector{running, EngineRaceState::empty(0)}));
  EXPECT_EQ(statuses[Backend::fluidAudio], std::vector{ModelStatus::notDownloaded()});
  EXPECT_EQ(statuses[Backend::nemotron], std::vector{ModelStatus::failed("unsupported locale")});
  EXPECT_EQ(statuses[Backend::localAPI].back(), ModelStatus::failed("load"));
  EXPECT_EQ(statuses[Backend::whisperKit].back(), ModelStatus::ready());
  for (auto backend : {Backend::fluidAudio, Backend::nemotron}) {
    // Uses the backend's enum value as its position in the list, so these two engines have to stay
    // at the positions that match their values, 2 and 3 here.
    auto& never = *engines[static_cast<std::size_t>(backend)];
    // A missing model or an unsupported locale is settled from the readiness alone. Preparing the
    // engine would start work that cannot help this race.
    EXPECT_EQ(never.count(&FakeEngine::prepares), 0) << rawValue(backend);
  }
  const auto lines = logs->messages("stt.hyper");
  for (const char* line : {"engine whisperKit → in 0.00s", "engine appleSpeechAnalyzer → in 0.00s",
                           "engine localAPI dropped: not ready", "engine remoteAPI → in 0.00s (empty)"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

TEST(SttRuntimeTake, EndingARaceEarlyResolvesFromTheFinishedEngineOnce) {
  SpeechToTextConfiguration configuration = plainConfiguration();
  configuration.hyperMode = true;
  TakeRig take(configuration, {}, std::set<Backend>{Backend::appleSpeechAnalyzer, Backend::whisperKit});
  ASSERT_EQ(take.rig.probe.hyperEngines().size(), 2u);
  auto& finished = take.hyper(0);
  auto& stuck = take.hyper(1);
  finished.answer("the finished words");
  // Holds its answer even after the race is over, so that the late words arrive when the take has
  // already been delivered.
  stuck.answer("late words", true);  // ignores its cancellation
  take.rig.published.clear();

  take.recordAndRelease();
  ASSERT_TRUE(take.shell.waitUntil([&](Shell& s) {
    // Waits until the finished engine has told its end, so that the early finish has a text to
    // claim.
    return std::count(s.race.begin(), s.race.end(), std::pair(finished.reported, EngineRaceState::finished(0))) == 1;
  }));
  // The other engine must be in its transcription too, or the race would not really be ended in
  // the middle.
  ASSERT_TRUE(stuck.waitUntil([](const FakeEngine& e) { return e.transcribes == 1; }));

  take.rig.probe.finalizeTranscriptionNow();
  ASSERT_TRUE(take.shell.waitUntil([](Shell& s) { return !s.deliveries.empty(); }));
  take.rig.probe.finalizeTranscriptionNow();  // nothing is left to claim
  stuck.hold(false, false, false);
  // The late answer has to be given before the take is settled. Otherwise the single delivery
  // checked below could be down to the answer not having come yet.
  ASSERT_TRUE(stuck.waitUntil([](const FakeEngine& e) { return e.answered == 1; }));
  take.rig.probe.settleTake();

  EXPECT_TRUE(logged(take.rig, "hyper transcription finalized early by user — resolving from completed engines"));
  EXPECT_EQ(take.inserted(), std::vector<std::string>{"the finished words"});
  EXPECT_EQ(take.shell.deliveries.size(), 1u);
  // Ready is the last overall status although one engine had not finished, as the model of the
  // engine that gave the text is loaded.
  EXPECT_EQ(take.rig.published.feature.back(), ModelStatus::ready());
  EXPECT_EQ(std::count(take.rig.published.feature.begin(), take.rig.published.feature.end(), ModelStatus::downloading()),
            0)
      << "both engines' models are here: nothing downloads";
  EXPECT_EQ(take.rig.probe.mode(), Mode::idle);
}

// --- Resolution ---

TEST(SttRuntimeTake, SendDeliversOnlyForTheCurrentTake) {
  const SpeechTranscriptResult result{"words", Backend::whisperKit, 1, std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    bool stale;
    Event event;
    // No list and an empty list differ: without a list the stored recognition stays as it was,
    // while an empty list clears it.
    std::optional<std::vector<SpeechTranscriptResult>> recognition;
    // Only a take that gave text teaches the start delay. An empty text ends the take as well but
    // proves nothing about how the recording began.
    bool learns;
    std::vector<SpeechTranscriptResult> recognitionAfter;
    Mode modeAfter;
  };
  const std::vector<SpeechTranscriptResult> old = {{"old", Backend::appleSpeechAnalyzer, 1, {}, {}}};
  const std::vector<Case> cases = {
      {"stale", true, Event::transcriptReady("words"), std::vector{result}, false, old, Mode::transcribing},
      {"a failure with a list", false, Event::transcriptFailed(), std::vector<SpeechTranscriptResult>{}, false, {},
       Mode::idle},
      {"a failure without a list", false, Event::transcriptFailed(), std::nullopt, false, old, Mode::idle},
      {"an empty text", false, Event::transcriptReady(""), std::vector{result}, false, {result}, Mode::idle},
      {"a text", false, Event::transcriptReady("words"), std::vector{result}, true, {result}, Mode::idle},
  };
  for (const auto& c : cases) {
    TakeRig take;
    take.recordAndHoldTranscription();
    // Puts a known earlier recognition in place, so that one left alone can be told from one
    // replaced or cleared.
    take.rig.probe.setSessionRecognition(old);
    take.rig.probe.startUnderProtection();
    const auto generation = take.rig.probe.sessionGeneration();

    // A generation one too high stands for any other take. Such an event must change nothing, not
    // even the recognition it carries.
    take.rig.probe.send(c.event, c.stale ? generation + 1 : generation, c.recognition);

    EXPECT_EQ(take.rig.probe.mode(), c.modeAfter) << c.name;
    EXPECT_EQ(take.rig.probe.sessionRecognition(), c.recognitionAfter) << c.name;
    const auto [protectedStart, delay] = take.rig.probe.protection();
    EXPECT_EQ(protectedStart, !c.learns) << c.name;
    // The learned delay stands at the ceiling until a protected start succeeds, so a value below
    // the ceiling means that this take taught it something.
    EXPECT_EQ(delay.learned < AdaptiveMicStartDelay::ceiling, c.learns) << c.name;
    take.release();
    take.rig.probe.settleTake();
  }
}

// Covers the decisions from the collected candidates to one event: nothing to use, texts that
// agree, and texts that differ too much to pick one without the user.
TEST(SttRuntimeTake, RaceResultsResolveToOneEvent) {
  auto candidate = [](Backend backend, std::string text) {
    return TranscriptCandidate{backend, text, 1, 3, SpeechTranscriptResult{text, backend, 3, {}, {}}};
  };
  const auto a = candidate(Backend::appleSpeechAnalyzer, "please send the report to the whole team today");
  const auto same = candidate(Backend::whisperKit, a.text);
  const auto other = candidate(Backend::whisperKit, "we should paint the kitchen a warm yellow soon");
  const TranscriptSelectionOutcome picked{"my pick", TranscriptProcessingConfiguration{}};
  struct Case {
    const char* name;
    std::vector<TranscriptCandidate> candidates;
    // The first so many of three backends. The third, fluidAudio, has no candidate in any row, so
    // it is the one the chooser is told is missing.
    int engines;  // of the three raced
    bool chooser;
    std::optional<TranscriptSelectionOutcome> choice;
    ModelStatus status;
    std::vector<std::string> inserted;
    // How many recognitions the take keeps. Agreeing or chosen texts keep those of both
    // candidates; a choice that was cancelled or could not be asked keeps none.
    std::size_t recognitions;
    bool asks;  // the chooser is asked
  };
  const std::vector<Case> cases = {
      {"no engine", {}, 0, true, std::nullopt, ModelStatus::notDownloaded(), {}, 0, false},
      {"no candidate", {}, 3, true, std::nullopt, ModelStatus::unknown(), {}, 0, false},
      {"agreed", {a, same}, 3, true, std::nullopt, ModelStatus::ready(), {a.text}, 2, false},
      {"diverged without a chooser", {a, other}, 3, false, std::nullopt, ModelStatus::ready(), {}, 0, false},
      {"diverged and cancelled", {a, other}, 3, true, std::nullopt, ModelStatus::ready(), {}, 0, true},
      {"diverged and chosen", {a, other}, 3, true, picked, ModelStatus::ready(), {"my pick"}, 2, true},
  };
  for (const auto& c : cases) {
    TakeRig take(plainConfiguration(), [&](Shell& shell) { shell.choice = c.choice; });
    // Removed after the rig has installed it, as the shell sets a chooser in every case.
    if (!c.chooser) take.rig.runtime->chooseTranscript = nullptr;
    take.recordAndHoldTranscription();
    take.rig.published.clear();
    std::vector<std::shared_ptr<Transcribing>> engines;
    for (auto backend : {Backend::appleSpeechAnalyzer, Backend::whisperKit, Backend::fluidAudio}) {
      // Stops adding once the row's number is reached: 0 leaves the list empty, 3 takes all.
      if (static_cast<int>(engines.size()) < c.engines) engines.push_back(std::make_shared<FakeEngine>(backend, backend));
    }

    take.rig.probe.resolveAndSend(c.candidates, engines, plainConfiguration(), take.rig.probe.sessionGeneration());
    take.rig.runtime->waitUntilIdle();
    // Read before the held engine is released, so that its own transcription cannot have any part
    // in the count.
    const auto recognitions = take.rig.probe.sessionRecognition().size();
    take.release();
    take.rig.probe.settleTake();

    // The first status after the clear is the one the resolution gave. Later ones come from the
    // engine set.
    EXPECT_EQ(take.rig.published.feature.front(), c.status) << c.name;
    EXPECT_EQ(take.inserted(), c.inserted) << c.name;
    EXPECT_EQ(recognitions, c.recognitions) << c.name;
    EXPECT_EQ(take.rig.probe.mode(), Mode::idle) << c.name;
    ASSERT_EQ(take.shell.chooserGroups.size(), c.asks ? 1u : 0u) << c.name;
    if (c.asks) {
      // Two groups, since the two texts differ. Agreeing texts would fall into one group, and the
      // chooser would not be asked.
      EXPECT_EQ(take.shell.chooserGroups[0].size(), 2u) << c.name;
      EXPECT_EQ(take.shell.chooserMissing[0], std::vector{Backend::fluidAudio}) << c.name;
    }
  }
}

TEST(SttRuntimeTake, AStaleRaceResolvesNothingAndSuspiciousEnginesAreLogged) {
  TakeRig take;
  take.recordAndHoldTranscription();
  const auto generation = take.rig.probe.sessionGeneration();
  const std::vector<std::shared_ptr<Transcribing>> engines = {
      std::make_shared<FakeEngine>(Backend::appleSpeechAnalyzer, Backend::appleSpeechAnalyzer),
      std::make_shared<FakeEngine>(Backend::whisperKit, Backend::whisperKit)};
  // The second text is the first five words of the other's fifteen, over the same audio. That is
  // how a transcript that stopped early looks next to a complete one.
  const std::vector<TranscriptCandidate> truncated = {
      {Backend::appleSpeechAnalyzer, "we met at the station and then walked along the river to the old bridge", 1,
       6, std::nullopt},
      {Backend::whisperKit, "we met at the station", 1, 6, std::nullopt}};
  take.rig.published.clear();

  // The wrong generation must stop the call before it reports or decides anything. The same
  // candidates then go through with the right one, so nothing else explains the difference.
  take.rig.probe.resolveAndSend(truncated, engines, plainConfiguration(), generation + 1);
  EXPECT_TRUE(take.rig.published.feature.empty());
  EXPECT_EQ(take.rig.probe.mode(), Mode::transcribing);

  take.rig.probe.resolveAndSend(truncated, engines, plainConfiguration(), generation);
  const auto lines = take.rig.logs->messages("stt.runtime");
  // Checks just the start of the line, as the reasons that follow the engine's name are not this
  // test's concern.
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           return line.starts_with("completeness sentry flagged whisperKit: ");
                         }),
            lines.end());
  take.release();
  take.rig.probe.settleTake();
}

// --- Insertion and delivery ---

TEST(SttRuntimeTake, AVoiceCommandRunsInsteadOfTheTextOnlyWhenTheShellTakesIt) {
  struct Case {
    const char* name;
    std::optional<bool> handled;
    // The expected lines carry a placeholder instead of the words: what was said must not get into
    // the log.
    std::string line;
    std::vector<std::string> inserted;
    // A handled command leaves no text to recover, so the recovery audio is given up. In the other
    // rows it is kept.
    int discards;
  };
  const std::vector<Case> cases = {
      {"handled", true, "consumed transcript: <private>", {}, 1},
      {"declined", false, "handler declined transcript: <private>", {"command maximize window"}, 0},
      {"no handler", std::nullopt, "parsed but no handler registered: <private>", {"command maximize window"}, 0},
  };
  for (const auto& c : cases) {
    TakeRig take(plainConfiguration(), [&](Shell& shell) { shell.commandHandled = c.handled; });
    take.engine().transcript = "command maximize window";

    take.recordAndRelease();
    take.rig.probe.settleTake();

    const auto lines = take.rig.logs->messages("voice.commands");
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.name;
    EXPECT_EQ(take.inserted(), c.inserted) << c.name;
    EXPECT_EQ(take.shell.discards, c.discards) << c.name;
    // A declined command was still offered, so it counts as well. Only the missing handler gives
    // 0.
    EXPECT_EQ(take.shell.commands, c.handled.has_value() ? 1 : 0) << c.name;
    EXPECT_EQ(take.shell.attempts.size(), c.inserted.size()) << c.name;
  }
}

// The same backend and model in every test that uses it, so that whether the rewrite is on is the
// only thing that varies.
TranscriptProcessingConfiguration rewriting(bool enabled) {
  TranscriptProcessingConfiguration processing;
  processing.enabled = enabled;
  processing.backend = TranscriptProcessingConfiguration::Backend::mlx;
  processing.modelID = "a/one";
  return processing;
}

// The ways are tried in a fixed order: a reviewer if there is one, then the post-processor, then
// the text as it was heard. Switching the rewrite off skips them all, even when both are
// installed.
TEST(SttRuntimeTake, TheRewriteTakesTheFirstWayAvailable) {
  TranscriptProcessingConfiguration unvalidated = rewriting(true);
  unvalidated.selectedPresetID = "no.such.preset";
  struct Case {
    const char* name;
    bool enabled;
    bool review;
    // An empty outcome is a dismissal: the text is not inserted at all, and the post-processor
    // does not step in for it.
    std::optional<TranscriptProcessingReviewOutcome> outcome;
    bool postProcessor;
    std::vector<std::string> inserted;
    // The notices of a running rewrite. Only the post-processor's way shows one, first up and then
    // down; a review has the user in front of it and shows none.
    std::vector<bool> processing;
  };
  const std::vector<Case> cases = {
      {"off", false, true, std::nullopt, true, {"hello there"}, {}},
      {"review dismissed", true, true, std::nullopt, true, {}, {}},
      {"review accepted", true, true, TranscriptProcessingReviewOutcome{"Reviewed.", unvalidated}, true, {"Reviewed."},
       {}},
      {"post-processor", true, false, std::nullopt, true, {"Done."}, {true, false}},
      {"neither", true, false, std::nullopt, false, {"hello there"}, {}},
  };
  for (const auto& c : cases) {
    SpeechToTextConfiguration configuration = plainConfiguration();
    configuration.transcriptProcessing = rewriting(c.enabled);
    // Declared before the processor and the rig, so it outlives both. The processor's models come
    // from its factory.
    testing::RecordingFactory models;
    auto processor = c.postProcessor ? std::make_shared<TranscriptPostProcessor>(models.factory(), nullptr, std::make_shared<ManualClock>())
                                     : nullptr;
    TakeRig take(
        configuration,
        [&](Shell& shell) {
          shell.installReview = c.review;
          shell.review = c.outcome;
        },
        std::nullopt, processor);
    take.engine().transcript = "hello there";
    take.rig.published.clear();

    take.recordAndRelease();
    take.rig.probe.settleTake();

    EXPECT_EQ(take.inserted(), c.inserted) << c.name;
    EXPECT_EQ(take.rig.published.processing, c.processing) << c.name;
    if (c.outcome) {
      ASSERT_EQ(take.shell.attempts.size(), 1u) << c.name;
      // The settings that came back with the review replace the take's own, and they are validated
      // first. The unknown preset is there to need that step.
      EXPECT_EQ(take.shell.attempts[0].second.transcriptProcessing, unvalidated.validated()) << c.name;
    }
  }
}

TEST(SttRuntimeTake, AFailedInsertionIsLoggedAndReportedOnceAfterTheRecoveryRecord) {
  TakeRig take;
  // The inserter answers that nothing went in. The transcript must still be delivered, so that the
  // user can get the words back from there.
  take.rig.inserter->outcome = InsertionOutcome::notInserted;
  take.engine().transcript = "hello there";
  take.rig.probe.setInterruptions(0);

  take.recordAndRelease();
  take.rig.probe.settleTake();

  EXPECT_TRUE(logged(take.rig, "dictation transcribed but text injection failed — nothing typed"));
  // A list of exactly one shows both the kind of failure and that it was told once.
  EXPECT_EQ(take.shell.failureKinds, std::vector<InsertionOutcome>{InsertionOutcome::notInserted});
  ASSERT_EQ(take.shell.attempts.size(), 1u);
  ASSERT_EQ(take.shell.deliveries.size(), 1u);
  const TranscriptDelivery& delivery = take.shell.deliveries[0];
  EXPECT_EQ(delivery.sanitizedText, "hello there");
  EXPECT_EQ(delivery.acceptedText, "hello there");
  ASSERT_EQ(delivery.sources.size(), 1u);
  EXPECT_EQ(delivery.sources[0].rawText, "hello there");
}

// Here the text reaches the inserter in every row. What differs is the answer, and with it what
// the shell is told and which line, if any, is logged.
TEST(SttRuntimeTake, TheTakesStrategyAndTargetReachTheInserterAndATextLeftOnTheClipboardIsTold) {
  struct Case {
    const char* name;
    bool reachable;
    InsertionOutcome outcome;  // what the inserter answers for a reachable target
    std::vector<InsertionOutcome> failures;
    const char* line;
  };
  const Case cases[] = {
      {"a window that takes the text, by the profile's strategy", true, InsertionOutcome::inserted, {}, nullptr},
      {"a text that waits (the user works elsewhere)", false, InsertionOutcome::inserted,
       {InsertionOutcome::waiting}, nullptr},
      {"a window the text could not be placed in", true, InsertionOutcome::leftOnClipboard,
       {InsertionOutcome::leftOnClipboard}, "dictated text could not be placed in its window — left on the clipboard"},
      // The inserter has said why in its own line.
      {"a write the window did not answer in time", true, InsertionOutcome::unconfirmed,
       {InsertionOutcome::unconfirmed}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeRig take(plainConfiguration(), [&](Shell& shell) { shell.target.reachable = c.reachable; });
    take.rig.inserter->outcome = c.outcome;
    take.engine().transcript = "hello there";
    // A profile of the target's class picked the accessibility strategy for the take.
    SpeechToTextConfiguration session = plainConfiguration();
    // Set on the take's own configuration and not on the runtime's, so the inserter can know it
    // only from the take.
    session.injectStrategy = Strategy::accessibility;
    take.rig.probe.beginTake(session, "XTerm");
    take.rig.clock->advance(2s);
    take.rig.probe.reduce(Event::recordingStopRequested(take.rig.clock->now()));
    take.rig.probe.settleTake();

    ASSERT_EQ(take.inserted(), std::vector<std::string>{"hello there"});
    // Taken after the call to inserted(), which locks the same mutex for itself. The other way
    // round the test would wait for itself.
    std::lock_guard lock(take.rig.inserter->mutex);
    const TextInsertion& how = take.rig.inserter->insertions.at(0);
    EXPECT_EQ(how.strategy, Strategy::accessibility);
    EXPECT_EQ(how.target.reachable, c.reachable);
    EXPECT_EQ(how.target.window, 0x400001u);
    // The key combination follows from the target, which is a terminal window here, and not from
    // the strategy.
    EXPECT_EQ(how.keystroke(), PasteKeystroke::shiftInsert);
    EXPECT_EQ(take.shell.failureKinds, c.failures);
    if (c.line) {
      EXPECT_TRUE(logged(take.rig, c.line));
    }
    // The general failure line belongs to a text that got nowhere. In all these rows the text was
    // placed, waits or is on the clipboard.
    EXPECT_FALSE(logged(take.rig, "dictation transcribed but text injection failed — nothing typed"));
  }
}

TEST(SttRuntimeTake, AChosenTranscriptIsDeliveredWithItsOwnRewriteSettings) {
  TranscriptProcessingConfiguration chosen = rewriting(false);
  // A preset that has to be validated, so the test can see that the settings chosen with the text
  // went through the same step as a review's.
  chosen.selectedPresetID = "no.such.preset";
  TakeRig take(plainConfiguration(), [&](Shell& shell) { shell.choice = TranscriptSelectionOutcome{"my pick", chosen}; });
  take.recordAndHoldTranscription();
  const std::vector<std::shared_ptr<Transcribing>> engines = {
      std::make_shared<FakeEngine>(Backend::appleSpeechAnalyzer, Backend::appleSpeechAnalyzer),
      std::make_shared<FakeEngine>(Backend::whisperKit, Backend::whisperKit)};
  const std::vector<TranscriptCandidate> diverging = {
      {Backend::appleSpeechAnalyzer, "please send the report to the whole team today", 1, 3, std::nullopt},
      {Backend::whisperKit, "we should paint the kitchen a warm yellow soon", 1, 3, std::nullopt}};

  // The chosen text matches neither candidate, so finding it at the attempt, the delivery and the
  // inserter shows that each of them used the choice.
  take.rig.probe.resolveAndSend(diverging, engines, plainConfiguration(), take.rig.probe.sessionGeneration());
  take.release();
  take.rig.probe.settleTake();

  ASSERT_EQ(take.shell.attempts.size(), 1u);
  EXPECT_EQ(take.shell.attempts[0].first, "my pick");
  EXPECT_EQ(take.shell.attempts[0].second.transcriptProcessing, chosen.validated());
  ASSERT_EQ(take.shell.deliveries.size(), 1u);
  EXPECT_EQ(take.shell.deliveries[0].sanitizedText, "my pick");
  EXPECT_EQ(take.inserted(), std::vector<std::string>{"my pick"});
}

// A rewrite that waits for its model until it is told to stop.
struct HeldRewrite {
  HeldRewrite() {
    models.reply = [this] { return testing::holding(hold, "Rewritten."); };
  }
  SpeechToTextConfiguration configuration() const {
    SpeechToTextConfiguration c = plainConfiguration();
    c.transcriptProcessing = rewriting(true);
    return c;
  }
  std::shared_ptr<testing::Hold> hold = std::make_shared<testing::Hold>();
  testing::RecordingFactory models;
  std::shared_ptr<TranscriptPostProcessor> processor =
      std::make_shared<TranscriptPostProcessor>(models.factory(), nullptr, std::make_shared<ManualClock>());
};

// The rewrite's notice comes down when its rewrite ends, unless a newer take owns it.
TEST(SttRuntimeTake, ARewriteCutShortTakesItsNoticeDownUnlessANewTakeBegan) {
  struct Case {
    const char* name;
    std::function<void(TakeRig&)> interrupt;
    // Stopping takes the notice down, so false follows true. After a new take the list ends at
    // true: the notice is the new take's business, and the old rewrite must not touch it.
    std::vector<bool> processing;
  };
  const std::vector<Case> cases = {
      {"the runtime stops", [](TakeRig& take) { take.rig.runtime->stop(); }, {true, false}},
      {"a new take begins", [](TakeRig& take) { take.rig.probe.beginTake(std::nullopt, std::nullopt); }, {true}},
  };
  for (const auto& c : cases) {
    HeldRewrite rewrite;
    // The rewrite is declared first and so outlives the rig, whose runtime uses its processor.
    TakeRig take(rewrite.configuration(), {}, std::nullopt, rewrite.processor);
    take.engine().transcript = "hello there";
    take.recordAndRelease();
    // Three waits bring the take to the middle of its rewrite: the notice is up, a model has been
    // made, and that model has been called. An interruption any earlier would have no rewrite to
    // stop.
    ASSERT_TRUE(take.rig.published.waitForProcessing(std::vector{true})) << c.name;
    ASSERT_TRUE(rewrite.models.madeOne.waitOpen()) << c.name;
    ASSERT_TRUE(rewrite.models.made(0)->called.waitOpen()) << c.name;

    c.interrupt(take);  // stop() drops the insertion task: nothing here can join it
    // Shows that the rewrite was really told to stop. Its hold opens for nothing else in this
    // test.
    ASSERT_TRUE(rewrite.hold->stopped.waitOpen()) << c.name;
    EXPECT_TRUE(take.rig.published.waitForProcessing(c.processing)) << c.name;
    take.rig.probe.settleTake();

    // Compared once more after settling, so that a notice taken down late, in the row where it
    // must stay, does not slip through.
    EXPECT_EQ(take.rig.published.processing, c.processing) << c.name;
    EXPECT_TRUE(take.inserted().empty()) << c.name;
    EXPECT_TRUE(take.shell.attempts.empty()) << c.name;
  }
}

TEST(SttRuntimeTake, ATakeDiscardedWhileItsReviewIsOpenRecordsNothing) {
  SpeechToTextConfiguration configuration = plainConfiguration();
  configuration.transcriptProcessing = rewriting(true);
  // Declared before the rig, so the reviewer below can still refer to them while the rig is taken
  // down.
  testing::Gate reviewing, answer;
  TakeRig take(configuration);
  take.rig.runtime->reviewTranscriptProcessing = [&](const std::string& text, const TranscriptProcessingConfiguration& c,
                                                     std::uint32_t) -> std::optional<TranscriptProcessingReviewOutcome> {
    // Tells the test that the review is open, then blocks until the test lets it answer. The
    // discard falls between the two.
    reviewing.open();
    answer.waitOpen();
    // Accepts the text unchanged. A dismissal would also leave nothing inserted, and the test
    // could not tell the discard's effect from it.
    return TranscriptProcessingReviewOutcome{text, c};
  };
  take.engine().transcript = "hello there";
  take.recordAndRelease();
  ASSERT_TRUE(reviewing.waitOpen());

  take.rig.runtime->cancelCurrentTake();
  // The discard is handled completely before the review may answer, so the accepted text comes
  // back to a take that is already gone.
  take.rig.runtime->waitUntilIdle();
  answer.open();
  take.rig.probe.settleTake();

  // No attempt and no delivery, not just no insertion: a discarded take must not leave its words
  // in any record either.
  EXPECT_TRUE(take.shell.attempts.empty());
  EXPECT_TRUE(take.shell.deliveries.empty());
  EXPECT_TRUE(take.inserted().empty());
}

}  // namespace
}  // namespace kestrova::stt_runtime_test

/*
 * Drives the speech-to-text runtime through a Rig whose engines, keyboard tap, capture, ticker and
 * clock are controlled by the test, and which records what the runtime publishes. Most tests build
 * a Rig from a configuration, bring it to idle with startSettled(), begin a take through rig.probe
 * and then read counters and recorded lists. Work runs on a queue, so a test that calls start(),
 * stop() or a cancel itself must drain it with waitUntilIdle() or a sync before it judges the
 * outcome. Records made during start-up are cleared, or their count remembered, where a test looks
 * only at later effects.
 */
#include "stt_runtime_rig.h"

namespace kestrova::stt_runtime_test {
namespace {

using namespace std::chrono_literals;

// --- Construction ---

TEST(SttRuntime, ConstructionMakesOneEngineAndStartsNothing) {
  SpeechToTextConfiguration configuration = plainConfiguration();
  configuration.backend = Backend::remoteAPI;
  configuration.api.baseURL = "http://127.0.0.1:9/v1";
  configuration.api.model = "m";
  configuration.language = "de";
  Rig rig(configuration);
  // Drained first, so that the zero counts below cannot merely mean that work is still queued.
  rig.runtime->waitUntilIdle();

  ASSERT_EQ(rig.engines.callCount(), 1u);
  EXPECT_EQ(rig.engines.calls[0].backend, Backend::remoteAPI);
  EXPECT_EQ(rig.engines.calls[0].api, configuration.api);
  EXPECT_EQ(rig.engines.calls[0].language, "de");
  EXPECT_EQ(rig.engines.last()->count(&FakeEngine::prepares), 0);
  EXPECT_EQ(rig.tap->starts, 0);
  EXPECT_FALSE(rig.ticker->handler);
  EXPECT_TRUE(rig.published.order.empty());
  // The snapshot sequence is seeded with the clock's raw tick count instead of zero; each
  // published snapshot then adds one.
  EXPECT_EQ(rig.probe.liveInfoSeq(), static_cast<std::uint64_t>(rig.clock->now().time_since_epoch().count()));
  EXPECT_EQ(rig.probe.mode(), SttStateMachine::Mode::Case::needsMicPermission);
}

TEST(SttRuntime, DoubleTapOnlyNeedsTheDoubleTapLock) {
  struct Case {
    bool lock, only, expected;
  };
  // Wanting double tap only has no effect by itself: {false, true} still gives a processor with
  // the option off.
  for (const auto& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    SpeechToTextConfiguration configuration = plainConfiguration();
    configuration.doubleTapLockEnabled = c.lock;
    configuration.useDoubleTapOnly = c.only;
    Rig rig(configuration);
    // gtest prints bools as words, so a failure of the second case reads "falsetrue".
    EXPECT_EQ(rig.probe.hotKey().useDoubleTapOnly, c.expected) << c.lock << c.only;
  }
}

// --- start() and stop() ---

TEST(SttRuntime, ARefusedTapLeavesTheRuntimeDisabled) {
  Rig rig;
  // Must be set before start(), which is where the tap is asked for and its refusal becomes the
  // false return value.
  rig.tap->accepts = false;

  EXPECT_FALSE(rig.runtime->start());
  rig.runtime->waitUntilIdle();

  EXPECT_TRUE(logged(rig, "stt keyboard tap failed to install"));
  EXPECT_FALSE(rig.ticker->handler);
  EXPECT_TRUE(rig.published.order.empty());
  // Still the mode from construction: a failed start must not move the machine to idle, nor start
  // the ticker or prepare an engine.
  EXPECT_EQ(rig.probe.mode(), SttStateMachine::Mode::Case::needsMicPermission);
  EXPECT_EQ(rig.engines.last()->count(&FakeEngine::prepares), 0);
}

TEST(SttRuntime, StartMakesTheMachineIdleAndPreparesTheEngine) {
  Rig rig;
  rig.startSettled();

  EXPECT_TRUE(logged(rig, "stt runtime started"));
  EXPECT_TRUE(rig.ticker->handler);
  EXPECT_EQ(rig.probe.mode(), SttStateMachine::Mode::Case::idle);
  // needsMicPermission and idle are one activity: no snapshot.
  EXPECT_TRUE(rig.published.live.empty());
  EXPECT_EQ(rig.engines.last()->count(&FakeEngine::prepares), 1);
  // Fatal on purpose, because back() on an empty vector is undefined.
  ASSERT_FALSE(rig.published.feature.empty());
  EXPECT_EQ(rig.published.feature.back(), ModelStatus::ready());
  // Start-up already stamps the last engine use with the clock's time, although no take has run
  // yet.
  EXPECT_EQ(rig.probe.lastEngineUseAt(), rig.clock->now());
}

TEST(SttRuntime, StopDuringARecordingCancelsTheTakeAndUnloadsWithoutProcessingNews) {
  Rig rig;
  rig.startSettled();
  // The first argument is an optional configuration for this take alone, with nullopt meaning the
  // base one; the second is the target application.
  rig.probe.beginTake(std::nullopt, "org.example.Editor");
  // Gives stop() pending work to get rid of; without it the task checks below would prove nothing.
  rig.probe.addPendingWork();
  const auto gate = rig.probe.sessionGate();
  rig.published.clear();
  // The detach list is compared entry by entry further down, so whatever start-up put there has to
  // go first.
  rig.capture->detached.clear();

  rig.runtime->stop();
  rig.runtime->waitUntilIdle();

  EXPECT_EQ(rig.ticker->stops, 1);
  EXPECT_EQ(rig.tap->stops, 1);
  EXPECT_GT(rig.probe.sessionGate(), gate);
  // The five handlers and the capture, then the discarded take's own cleanup (its preview
  // first), then the preview once more as the take ends.
  EXPECT_EQ(rig.capture->detached, (std::vector<std::string>{"level", "meter", "sample", "firstBuffer", "health",
                                                             "sample", "meter", "level", "health", "sample"}));
  // Ending a take by recordingCancelled cancels the capture once; stop() adds a cancel of its own.
  EXPECT_EQ(rig.capture->cancels, 2);
  EXPECT_EQ(rig.probe.mode(), SttStateMachine::Mode::Case::idle);
  const auto tasks = rig.probe.tasks();
  EXPECT_FALSE(tasks.pendingStart);
  EXPECT_TRUE(tasks.transcribeCleared);
  EXPECT_TRUE(tasks.insertionCleared);
  // This is where stopping differs from cancelCurrentTake(), which publishes a single false.
  EXPECT_TRUE(rig.published.processing.empty());
  EXPECT_TRUE(logged(rig, "stt engines unloaded after runtime stopped"));
  EXPECT_TRUE(logged(rig, "stt runtime stopped"));
  // Waits on the engine itself, so the check does not depend on the unload being finished when the
  // runtime's queue is idle.
  EXPECT_TRUE(rig.engines.last()->waitUntil([](const FakeEngine& e) { return e.unloads >= 1; }));
}

TEST(SttRuntime, TheFinalUnloadPublishesNoStatus) {
  Rig rig;
  rig.startSettled();
  // Start-up has already published statuses, so the test compares counts instead of expecting an
  // empty list.
  const auto before = rig.published.featureCount();

  rig.runtime->stop();
  rig.runtime->waitUntilIdle();

  EXPECT_EQ(rig.published.featureCount(), before);
  EXPECT_TRUE(rig.engines.last()->waitUntil([](const FakeEngine& e) { return e.unloads == 1; }));
}

TEST(SttRuntime, TheLastReferenceMayGoOnTheQueue) {
  Rig rig;
  rig.startSettled();
  // Fetched now because the test still needs the queue after it has given up its own reference to
  // the runtime.
  auto queue = rig.probe.queue();
  std::promise<void> release;
  // Holds the queue so that the cleanup posted by stop() has to wait behind this block, which
  // keeps the runtime alive for the first expired() check. The future is shared because a plain
  // one is move-only and would make the lambda uncopyable.
  queue->async([held = release.get_future().share()] { held.wait(); });
  std::weak_ptr<SttRuntime> weak = rig.runtime;

  rig.runtime->stop();    // its cleanup now holds the only other reference
  rig.runtime.reset();
  EXPECT_FALSE(weak.expired());
  release.set_value();
  // An empty sync returns only after the work queued before it, so by then the cleanup has run and
  // dropped the last reference.
  queue->sync([] {});

  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(logged(rig, "stt engines unloaded after runtime stopped"));
}

TEST(SttRuntime, SnapshotsFollowActivityChangesOnlyAfterTheEffects) {
  Rig rig;
  rig.startSettled();
  rig.published.clear();
  const auto seq = rig.probe.liveInfoSeq();

  rig.probe.beginTake(std::nullopt, std::nullopt);
  rig.probe.reduce(SttStateMachine::Event::recordingStartRequested(rig.clock->now()));  // ignored while recording

  ASSERT_EQ(rig.published.live.size(), 1u);
  // The order list names each publication by kind, so this also rules out any feature or
  // processing news.
  EXPECT_EQ(rig.published.order, (std::vector<std::string>{"live"}));
  EXPECT_EQ(rig.capture->starts, 1);
  const SttLiveInfo& info = rig.published.live[0];
  EXPECT_EQ(info.activity, SttActivity::recording);
  // One activity change takes one number; the ignored second request must not use up another.
  EXPECT_EQ(info.seq, seq + 1);
  EXPECT_EQ(info.startedAt, rig.clock->now());
  EXPECT_EQ(info.engineCount, 1);
  EXPECT_FALSE(info.isHyper);
  EXPECT_EQ(info.engines, std::vector<Backend>{Backend::appleSpeechAnalyzer});
  EXPECT_EQ(rig.probe.liveInfoSeq(), seq + 1);
}

TEST(SttRuntime, FirstRunLastsUntilATakeLeftTranscribing) {
  SpeechToTextConfiguration configuration = plainConfiguration();
  configuration.prewarmInstalledModels = false;  // no complete preparation sets it either
  Rig rig(configuration);
  rig.startSettled();
  // Records and releases; the take's empty clip then ends it by itself.
  auto transcribe = [&]() -> bool {
    // Remembered before the take, so that the second call cannot match a snapshot of the first.
    const auto from = rig.published.liveCount();
    rig.probe.beginTake(std::nullopt, std::nullopt);
    rig.clock->advance(2s);
    rig.probe.reduce(SttStateMachine::Event::recordingStopRequested(rig.clock->now()));
    const auto transcribing = rig.published.waitForLive(from, SttActivity::transcribing);
    // ADD_FAILURE records the failure without leaving the lambda; the comma expression then
    // supplies the false to return.
    if (!transcribing) return ADD_FAILURE() << "no transcribing snapshot", false;
    // The search begins after the transcribing snapshot. Waiting for idle also lets the next call
    // begin its take on a settled machine.
    EXPECT_TRUE(rig.published.waitForLive(*transcribing + 1, SttActivity::idle));
    return rig.published.liveAt(*transcribing).firstRun;
  };

  // The first take still reports a first run while it transcribes; having left transcribing, it
  // makes the second report false.
  EXPECT_TRUE(transcribe());
  EXPECT_FALSE(transcribe());
}

TEST(SttRuntime, ACompletePreparationEndsTheFirstRun) {
  Rig rig;
  // Prewarming stays as plainConfiguration() has it, so the preparation finished here is enough to
  // make even the very first take report firstRun false.
  rig.startSettled();
  const auto from = rig.published.liveCount();
  rig.probe.beginTake(std::nullopt, std::nullopt);
  rig.clock->advance(2s);
  rig.probe.reduce(SttStateMachine::Event::recordingStopRequested(rig.clock->now()));

  const auto transcribing = rig.published.waitForLive(from, SttActivity::transcribing);
  ASSERT_TRUE(transcribing);
  EXPECT_FALSE(rig.published.liveAt(*transcribing).firstRun);
}

TEST(SttRuntime, SnapshotsCountHyperEnginesOnlyWhenThereAreSome) {
  struct Case {
    const char* name;
    bool hyperMode;
    // nullopt skips the report altogether, whereas an empty set reports that no engine is
    // available.
    std::optional<std::set<Backend>> report;
    bool isHyper;
    int engineCount;
  };
  // Hyper mode shows only if it has engines: with an empty report the snapshot falls back to
  // isHyper false and a count of 1, while two reported backends give true and 2.
  const std::vector<Case> cases = {
      {"hyper mode off", false, std::nullopt, false, 1},
      {"hyper mode with no engine", true, std::set<Backend>{}, false, 1},
      {"hyper mode with two engines", true, std::set<Backend>{Backend::appleSpeechAnalyzer, Backend::fluidAudio},
       true, 2},
  };
  for (const auto& c : cases) {
    SpeechToTextConfiguration configuration = plainConfiguration();
    configuration.hyperMode = c.hyperMode;
    Rig rig(configuration);
    if (c.report) rig.runtime->updateAvailableSpeechBackends(*c.report, configuration.language);
    rig.startSettled();

    rig.probe.beginTake(std::nullopt, std::nullopt);

    ASSERT_FALSE(rig.published.live.empty()) << c.name;
    EXPECT_EQ(rig.published.live.back().isHyper, c.isHyper) << c.name;
    EXPECT_EQ(rig.published.live.back().engineCount, c.engineCount) << c.name;
  }
}

TEST(SttRuntime, AnEndedTakeGoesBackToTheBaseConfiguration) {
  Rig rig;
  rig.startSettled();
  SpeechToTextConfiguration profile = plainConfiguration();
  profile.language = "fr";
  profile.activationMode = SpeechToTextConfiguration::ActivationMode::tapToToggle;
  rig.probe.beginTake(profile, std::nullopt);
  rig.probe.settlePreparation();  // of the profile's engine
  // Proves that the profile is in force before the cancel; otherwise the checks for the base
  // values could pass without any switch back.
  ASSERT_EQ(rig.engines.calls.back().language, "fr");
  ASSERT_EQ(rig.probe.activation().mode, MicActivationPolicy::Mode::tapToToggle);
  rig.published.clear();

  rig.probe.reduce(SttStateMachine::Event::recordingCancelled());

  EXPECT_EQ(rig.capture->cancels, 1);
  // The preview is stopped.
  EXPECT_NE(std::find(rig.capture->detached.begin(), rig.capture->detached.end(), "sample"),
            rig.capture->detached.end());
  EXPECT_FALSE(rig.probe.hasSessionConfiguration());
  EXPECT_EQ(rig.probe.activation().mode, MicActivationPolicy::Mode::holdToTalk);
  // The base configuration's engine is in force.
  EXPECT_EQ(rig.engines.calls.back().language, std::nullopt);
}

// --- apply() ---

TEST(SttRuntime, ApplyRebuildsTheHotkeyOnlyWhenItsIdentityChanged) {
  Rig rig;
  rig.startSettled();
  // Puts the processor into pressAndHold. That state is the marker for the rest of the test: it
  // survives as long as the processor is kept and is lost when it is rebuilt.
  ASSERT_TRUE(rig.probe.pressHotKey(KeyEvent{std::nullopt, Modifier(0xC0000)}, rig.clock->now()));
  const int generation = rig.probe.pendingStartGeneration();

  SpeechToTextConfiguration sameHotkey = plainConfiguration();
  // The start delay is not part of the hotkey's identity, so the held key and the pending start's
  // generation both stay.
  sameHotkey.hotkeyStartDelay = 0.5;
  rig.apply(sameHotkey);
  EXPECT_EQ(rig.probe.hotKey().state().kind, HotKeyProcessor::State::Kind::pressAndHold);
  EXPECT_EQ(rig.probe.pendingStartGeneration(), generation);

  rig.probe.addPendingWork();
  SpeechToTextConfiguration newHotkey = sameHotkey;
  // The minimum key time is part of the identity: the processor is replaced and begins idle, and
  // the pending start is voided by raising its generation by one.
  newHotkey.minimumKeyTime = 0.4;
  rig.apply(newHotkey);
  EXPECT_EQ(rig.probe.hotKey().state().kind, HotKeyProcessor::State::Kind::idle);
  EXPECT_EQ(rig.probe.hotKey().minimumKeyTime(), 0.4);
  EXPECT_EQ(rig.probe.pendingStartGeneration(), generation + 1);
  EXPECT_FALSE(rig.probe.tasks().pendingStart);
}

TEST(SttRuntime, ApplyDuringARecordingWaitsForTheTakeToEnd) {
  Rig rig;
  rig.startSettled();
  rig.probe.beginTake(std::nullopt, std::nullopt);
  const auto factoryCalls = rig.engines.callCount();
  SpeechToTextConfiguration next = plainConfiguration();
  next.language = "de";
  next.activationMode = SpeechToTextConfiguration::ActivationMode::tapToToggle;

  rig.apply(next);

  // The machine sees the new configuration at once, but the activation mode and the engine belong
  // to the running take and must not change under it.
  EXPECT_EQ(rig.probe.machineConfiguration().language, "de");
  EXPECT_EQ(rig.probe.activation().mode, MicActivationPolicy::Mode::holdToTalk);
  EXPECT_EQ(rig.engines.callCount(), factoryCalls);

  rig.probe.reduce(SttStateMachine::Event::recordingCancelled());

  EXPECT_EQ(rig.probe.activation().mode, MicActivationPolicy::Mode::tapToToggle);
  // Exactly one new engine, made when the take ends and not when apply() was called.
  ASSERT_EQ(rig.engines.callCount(), factoryCalls + 1);
  EXPECT_EQ(rig.engines.calls.back().language, "de");
}

// --- Cancelling a take ---

TEST(SttRuntime, CancelCurrentTakeVoidsEverythingOfTheTake) {
  Rig rig;
  rig.startSettled();
  rig.probe.beginTake(std::nullopt, std::nullopt);
  rig.probe.addPendingWork();
  const auto gate = rig.probe.sessionGate();
  const int generation = rig.probe.pendingStartGeneration();

  rig.runtime->cancelCurrentTake();
  // Raising the gate before the queued part runs lets work that holds the older value be
  // recognised as outdated straight away.
  EXPECT_GT(rig.probe.sessionGate(), gate);  // already on the caller's thread
  rig.runtime->waitUntilIdle();

  EXPECT_EQ(rig.probe.mode(), SttStateMachine::Mode::Case::idle);
  EXPECT_EQ(rig.probe.pendingStartGeneration(), generation + 1);
  const auto tasks = rig.probe.tasks();
  EXPECT_FALSE(tasks.pendingStart);
  // stop() is expected to clear these two tasks; a cancel keeps them, marked as cancelled.
  EXPECT_TRUE(tasks.transcribeKeptCancelled);
  EXPECT_TRUE(tasks.insertionKeptCancelled);
  EXPECT_FALSE(rig.probe.activation().isRecording);
  EXPECT_EQ(rig.published.processing, std::vector<bool>{false});
}

TEST(SttRuntime, APracticeCancelReachesOnlyItsOwnApplication) {
  struct Case {
    const char* name;
    std::string target;
    SttStateMachine::Mode::Case after;
  };
  for (const auto& c : {Case{"another application keeps recording", "org.example.Editor",
                             SttStateMachine::Mode::Case::recording},
                        Case{"the practice target is cancelled", "kestrova", SttStateMachine::Mode::Case::idle}}) {
    Rig rig;
    rig.startSettled();
    rig.probe.beginTake(std::nullopt, c.target);
    // Taken before the cancel, because the recorded pair must carry the generation current at that
    // moment.
    const int generation = rig.probe.pendingStartGeneration();

    rig.runtime->cancelPracticeTake("kestrova");
    rig.runtime->waitUntilIdle();
    rig.runtime->waitUntilIdle();  // the cancel it may post

    EXPECT_EQ(rig.probe.mode(), c.after) << c.name;
    // Recorded in both cases, even when the running take belongs to another application and goes
    // on.
    EXPECT_EQ(rig.probe.cancelledPendingTarget(), (std::pair<int, std::string>{generation, "kestrova"})) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::stt_runtime_test

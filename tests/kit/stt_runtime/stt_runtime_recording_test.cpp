/*
 * Drives a dictation runtime from hotkey press to finished take, against a rig of fakes for the
 * clock, the input tap, the microphone capture, the speech engines and the text insertion. Tests
 * feed events through the tap or hand keys, hotkey outputs and state events straight to the probe,
 * then compare the mode, the pending-start generation, the published snapshots and the log lines.
 * Time moves only when a test advances the rig's clock, while queue and thread work has to be
 * settled before its result is read. HeldTarget, Supervised and Previewed freeze or prepare one
 * stage, so that a test can act in the middle of it.
 */
#include <cmath>

#include "stt_runtime_rig.h"

namespace kestrova::stt_runtime_test {
namespace {

using namespace std::chrono_literals;
using Output = HotKeyProcessor::Output;
using ModeCase = SttStateMachine::Mode::Case;
using Activation = SpeechToTextConfiguration::ActivationMode;

// A press is played as a key-less event carrying these modifiers, and the release as one with an
// empty Modifier().
const Modifier kHotkeyHeld = Modifier(0xC0000);  // the default hotkey's modifiers

// The delay is in seconds and goes in unchecked, so that a test can also pass NaN or infinity.
SpeechToTextConfiguration withStartDelay(Activation mode, double delay) {
  SpeechToTextConfiguration configuration = plainConfiguration();
  configuration.activationMode = mode;
  configuration.hotkeyStartDelay = delay;
  return configuration;
}

// Under this audio a start delay of 0.2 s becomes a wait of 600 ms, unless the configuration names
// an input device of its own.
MicStartDelayPolicy::AudioState bluetoothPlayback() {
  MicStartDelayPolicy::AudioState audio;
  audio.defaultInputIsBluetooth = true;
  audio.defaultOutputIsBluetooth = true;
  audio.outputAudioIsActive = true;
  return audio;
}

// Puts the machine in `mode` the way a take gets there. The take's recorder never hands
// over the clip, so a take that goes on to transcription stays transcribing.
void enter(Rig& rig, ModeCase mode) {
  // Returns before the finalization is held, so an idle rig keeps a recorder that answers
  // normally.
  if (mode == ModeCase::idle) return;
  // Must come before the stop below: a recorder that handed its clip over could carry the take
  // past transcribing before the test looks.
  rig.capture->holdFinalize(true);
  const TimePoint start = rig.clock->now();
  rig.probe.reduce(SttStateMachine::Event::recordingStartRequested(start));
  if (mode == ModeCase::transcribing) {
    // The event is stamped two seconds into the take while the rig's clock stays put, so the
    // caller's later times still count from the start of the take.
    rig.probe.reduce(SttStateMachine::Event::recordingStopRequested(start + 2s));
  }
}

// Waits until the runtime publishes `activity`; false when it never came.
bool waitForActivity(Rig& rig, SttActivity activity) {
  // Looks only at the newest snapshot: an activity that is already there counts at once, and one
  // replaced before the look goes unseen.
  return waitFor(rig.published.mutex, rig.published.changed,
                 [&] { return !rig.published.live.empty() && rig.published.live.back().activity == activity; });
}

// Both decision tables look for this line, since a race that ended early and a plain cancellation
// leave the machine equally idle.
const char* const kRaceEndedEarly = "hyper transcription finalized early by user — resolving from completed engines";

// --- From the hotkey to a start ---

TEST(SttRuntimeRecording, InputEventsReachTheHotkeyWithTheTapThreadsTimes) {
  // A hotkey with a key, so that key presses, releases and modifier changes all count.
  SpeechToTextConfiguration configuration = withStartDelay(Activation::holdToTalk, 5);
  // The configured delay of five seconds is never reached, as the test advances the clock by two
  // seconds before the press and not after it. A start that was requested is therefore still
  // pending when it is checked.
  configuration.hotkey = HotKey{KeyCode::space, Modifier::control};
  struct Case {
    const char* name;
    std::vector<InputEvent> events;
    HotKeyProcessor::State::Kind after;
    bool waiting;  // a start waits out its delay
  };
  const std::vector<Case> cases = {
      {"key down with the held modifiers starts", {InputEvent::keyDown(KeyCode::space, Modifier::control)},
       HotKeyProcessor::State::Kind::pressAndHold, true},
      {"key up without the key releases",
       {InputEvent::keyDown(KeyCode::space, Modifier::control), InputEvent::keyUp(KeyCode::space, Modifier())},
       HotKeyProcessor::State::Kind::idle, false},
      {"a modifier change is a key-less event", {InputEvent::modifiersChanged(Modifier::control, Point{3, 4})},
       HotKeyProcessor::State::Kind::idle, false},
      {"an interruption is Escape and cancels the hold",
       {InputEvent::keyDown(KeyCode::space, Modifier::control), InputEvent::inputInterrupted()},
       HotKeyProcessor::State::Kind::idle, false},
      {"mouse moves never arrive",
       {InputEvent::keyDown(KeyCode::space, Modifier::control), InputEvent::mouseMoved(Point{1, 1})},
       HotKeyProcessor::State::Kind::pressAndHold, true},
      {"the program's own posted key never arrives",
       {InputEvent::keyDown(KeyCode::space, Modifier::control).posted(7)}, HotKeyProcessor::State::Kind::idle, false},
      {"nor does a posted release",
       {InputEvent::keyDown(KeyCode::space, Modifier::control),
        InputEvent::keyUp(KeyCode::space, Modifier()).posted(8)},
       HotKeyProcessor::State::Kind::pressAndHold, true},
  };
  // A rig of its own for each case, because the hotkey state and a pending start would otherwise
  // carry over into the next one.
  for (const auto& c : cases) {
    Rig rig(configuration);
    ASSERT_TRUE(rig.runtime->start());
    // Separates the press from the runtime's start, so that a start time taken from anywhere but
    // the event would differ.
    rig.clock->advance(2s);
    const TimePoint pressedAt = rig.clock->now();

    for (const auto& event : c.events) rig.tap->deliver(event);
    // The tap only hands the events over; they are worked off on the runtime's queue, which has to
    // drain before the state is read.
    rig.runtime->waitUntilIdle();

    const HotKeyProcessor hotKey = rig.probe.hotKey();
    EXPECT_EQ(hotKey.state().kind, c.after) << c.name;
    // Only the cases that end in a hold have a press whose time can be compared; the others end
    // idle.
    if (c.after == HotKeyProcessor::State::Kind::pressAndHold) {
      EXPECT_EQ(hotKey.state().startTime, pressedAt) << c.name;
    }
    EXPECT_EQ(rig.probe.pendingStartDue().has_value(), c.waiting) << c.name;
  }
}

TEST(SttRuntimeRecording, AKeyReleasedDuringAModifierOnlyHoldIsNotAForeignKey) {
  // The tap maps a key-up to the modifiers still held, without the key: releasing a key
  // pressed before the hotkey leaves a modifier-only hold alone.
  Rig rig(withStartDelay(Activation::holdToTalk, 5));
  ASSERT_TRUE(rig.runtime->start());
  rig.clock->advance(2s);
  rig.tap->deliver(InputEvent::modifiersChanged(kHotkeyHeld, Point{0, 0}));
  // The key-up names the space key, yet what matters is that its modifiers are still the hotkey's.
  // Were it passed on as a space key, the hold would end as it does for a foreign key.
  rig.tap->deliver(InputEvent::keyUp(KeyCode::space, kHotkeyHeld));
  rig.runtime->waitUntilIdle();
  EXPECT_EQ(rig.probe.hotKey().state().kind, HotKeyProcessor::State::Kind::pressAndHold);
  EXPECT_TRUE(rig.probe.pendingStartDue().has_value()) << "the start still waits out its delay";
}

TEST(SttRuntimeRecording, TheStartGestureRemembersWhenTheTapThreadSawIt) {
  Rig rig(withStartDelay(Activation::holdToTalk, 5));
  ASSERT_TRUE(rig.runtime->start());
  rig.clock->advance(7s);

  rig.tap->deliver(InputEvent::modifiersChanged(kHotkeyHeld, Point{0, 0}));
  rig.runtime->waitUntilIdle();

  // The clock has not moved since the event was delivered, so the current time is still the
  // gesture's, and both sides are the same number of seconds since the clock's epoch.
  EXPECT_EQ(rig.probe.activationRequestedUptime(), toSeconds(rig.clock->now().time_since_epoch()));
}

TEST(SttRuntimeRecording, AMouseDownDuringAFreshModifierHoldDiscardsTheWaitingStart) {
  Rig rig(withStartDelay(Activation::holdToTalk, 5));
  ASSERT_TRUE(rig.runtime->start());
  rig.tap->deliver(InputEvent::modifiersChanged(kHotkeyHeld, Point{0, 0}));
  rig.runtime->waitUntilIdle();
  ASSERT_TRUE(rig.probe.pendingStartDue());
  // Read before both clicks, so that the check at the end counts what the two did together.
  const int generation = rig.probe.pendingStartGeneration();
  // Keeps the hold young, far inside the five seconds that the start waits.
  rig.clock->advance(50ms);

  // The program's own posted click is not the user's.
  rig.tap->deliver(InputEvent::mouseDown(Point{5, 5}).posted(3));
  rig.runtime->waitUntilIdle();
  EXPECT_TRUE(rig.probe.pendingStartDue());

  rig.tap->deliver(InputEvent::mouseDown(Point{5, 5}));
  rig.runtime->waitUntilIdle();

  EXPECT_FALSE(rig.probe.pendingStartDue());
  // Exactly one step for two clicks: had the posted click voided anything, the generation would be
  // two higher.
  EXPECT_EQ(rig.probe.pendingStartGeneration(), generation + 1);
  EXPECT_EQ(rig.probe.hotKey().state().kind, HotKeyProcessor::State::Kind::idle);
}

TEST(SttRuntimeRecording, AReleasedRuntimeIgnoresItsTap) {
  Rig rig(withStartDelay(Activation::holdToTalk, 0));
  ASSERT_TRUE(rig.runtime->start());
  // Taken out while the runtime still lives, because waitUntilIdle() goes with the runtime and the
  // queue must still be drained after that.
  auto queue = rig.probe.queue();
  bool started = false;
  rig.runtime->onDictationRecordingStarted = [&] { started = true; };
  std::weak_ptr<SttRuntime> weak = rig.runtime;
  // Work the start queued holds the runtime while it runs.
  rig.runtime->waitUntilIdle();
  rig.runtime.reset();
  // Proves that nothing else owns the runtime. Otherwise the event below would reach a living one
  // and the test would say nothing about a released one.
  ASSERT_TRUE(weak.expired());

  rig.tap->deliver(InputEvent::modifiersChanged(kHotkeyHeld, Point{0, 0}));
  // An empty block run synchronously gets its turn after what the tap may have queued, so started
  // is read only once that work is over.
  queue->sync([] {});

  EXPECT_FALSE(started);
}

TEST(SttRuntimeRecording, KeysAreIgnoredWhileTheRuntimeIsStopped) {
  Rig rig(withStartDelay(Activation::holdToTalk, 0));
  rig.startSettled();
  rig.runtime->stop();

  // Goes to the runtime directly instead of through the tap, so it is the runtime's own check that
  // has to drop the key. The delay is zero, so a press that got through would not be hidden behind
  // a wait.
  rig.probe.processKey(KeyEvent{std::nullopt, kHotkeyHeld}, rig.clock->now(), 0);

  EXPECT_EQ(rig.probe.hotKey().state().kind, HotKeyProcessor::State::Kind::idle);
}

// What the runtime does with each output of the hotkey processor.
TEST(SttRuntimeRecording, HotkeyOutputsFollowTheDecisionTable) {
  struct Case {
    const char* name;
    Output output;
    Activation activation;
    bool pendingStart;
    ModeCase mode;  // transcribing here always with a Hyper race present
    // The activation policy keeps a recording flag of its own beside the machine's mode, so the
    // test sets it separately and checks it separately.
    bool policyRecording;
    // Expected:
    ModeCase after;
    // How far the pending-start generation moves. Stopping or discarding a recording moves it by
    // one even with no start waiting, while ending a race early leaves it alone.
    int generationStep;
    bool pendingAfter;
    bool policyRecordingAfter;
    bool raceEndsEarly = false;  // the race resolves from the engines that finished (none: the take fails)
  };
  const auto hold = Activation::holdToTalk;
  const auto tap = Activation::tapToToggle;
  const std::vector<Case> cases = {
      {"hold release cancels a waiting start", Output::stopRecording, hold, true, ModeCase::idle, false,
       ModeCase::idle, 1, false, false},
      {"hold release stops a recording", Output::stopRecording, hold, false, ModeCase::recording, true,
       ModeCase::transcribing, 1, false, false},
      {"hold release with nothing recording", Output::stopRecording, hold, false, ModeCase::idle, false,
       ModeCase::idle, 0, false, false},
      {"toggle release keeps a waiting start", Output::stopRecording, tap, true, ModeCase::idle, false,
       ModeCase::idle, 0, true, false},
      {"toggle release keeps recording", Output::stopRecording, tap, false, ModeCase::recording, true,
       ModeCase::recording, 0, false, true},
      {"cancel voids a waiting start", Output::cancel, tap, true, ModeCase::idle, false, ModeCase::idle, 1, false,
       false},
      {"discard voids a waiting start", Output::discard, hold, true, ModeCase::idle, false, ModeCase::idle, 1, false,
       false},
      {"cancel during a race ends the race early", Output::cancel, hold, false, ModeCase::transcribing, false,
       ModeCase::idle, 0, false, false, true},
      {"discard ends a recording", Output::discard, hold, false, ModeCase::recording, true, ModeCase::idle, 1, false,
       false},
      {"cancel with nothing recording", Output::cancel, tap, false, ModeCase::idle, false, ModeCase::idle, 0, false,
       false},
  };
  for (const auto& c : cases) {
    SpeechToTextConfiguration configuration = withStartDelay(c.activation, 0.2);
    configuration.hyperMode = true;
    Rig rig(configuration);
    // Two backends have to be available before the runtime starts, or hyper mode has nothing to
    // race.
    rig.runtime->updateAvailableSpeechBackends({Backend::appleSpeechAnalyzer, Backend::fluidAudio},
                                               configuration.language);
    rig.startSettled();
    // With fewer than two engines the race case would pass through the single-engine path, so the
    // set-up is checked first.
    ASSERT_EQ(rig.probe.hyperEngines().size(), 2u) << c.name;
    enter(rig, c.mode);
    rig.probe.setPolicyRecording(c.policyRecording);
    if (c.pendingStart) rig.probe.addPendingStart();
    // Read after the take, the policy flag and the pending start are in place, so that steps made
    // by the set-up do not count.
    const int generation = rig.probe.pendingStartGeneration();

    // Three seconds on lies after everything enter() stamped: a recording has then been held for 3
    // s, and a transcribing take was stopped at 2 s.
    rig.probe.output(c.output, rig.clock->now() + 3s);

    EXPECT_EQ(logged(rig, kRaceEndedEarly), c.raceEndsEarly) << c.name;
    // The race is resolved away from this call, so the mode may be read only after idle has been
    // published. No clip was handed over, so no engine has finished and the take fails.
    if (c.raceEndsEarly) { EXPECT_TRUE(waitForActivity(rig, SttActivity::idle)) << c.name; }
    EXPECT_EQ(rig.probe.mode(), c.after) << c.name;
    EXPECT_EQ(rig.probe.pendingStartGeneration(), generation + c.generationStep) << c.name;
    EXPECT_EQ(rig.probe.pendingStartDue().has_value(), c.pendingAfter) << c.name;
    EXPECT_EQ(rig.probe.activation().isRecording, c.policyRecordingAfter) << c.name;
  }
}

TEST(SttRuntimeRecording, EscapeWhileTranscribingNeverReachesTheHotkey) {
  // The cases separate who handles Escape: a transcribing take uses it up, while a recording or
  // idle one leaves it to the hotkey.
  struct Case {
    const char* name;
    bool hyperRace;
    ModeCase mode;
    bool holding;  // the hotkey processor holds a press
    ModeCase after;  // once a race ended early has been resolved
    HotKeyProcessor::State::Kind hotKeyAfter;
  };
  const std::vector<Case> cases = {
      {"single engine: the take is cancelled", false, ModeCase::transcribing, true, ModeCase::idle,
       HotKeyProcessor::State::Kind::pressAndHold},
      {"a race ends early from the engines that finished", true, ModeCase::transcribing, true, ModeCase::idle,
       HotKeyProcessor::State::Kind::pressAndHold},
      {"while recording the hotkey cancels", false, ModeCase::recording, true, ModeCase::idle,
       HotKeyProcessor::State::Kind::idle},
      {"while idle nothing happens", false, ModeCase::idle, false, ModeCase::idle,
       HotKeyProcessor::State::Kind::idle},
  };
  for (const auto& c : cases) {
    SpeechToTextConfiguration configuration = withStartDelay(Activation::holdToTalk, 0);
    configuration.hyperMode = c.hyperRace;
    Rig rig(configuration);
    if (c.hyperRace) {
      rig.runtime->updateAvailableSpeechBackends({Backend::appleSpeechAnalyzer, Backend::fluidAudio},
                                                 configuration.language);
    }
    rig.startSettled();
    enter(rig, c.mode);
    if (c.mode == ModeCase::recording) rig.probe.setPolicyRecording(true);
    // Puts only the hotkey processor into a hold. What the press would lead to is not run by it,
    // which is why tests that want a start issue that output themselves.
    if (c.holding) rig.probe.pressHotKey(KeyEvent{std::nullopt, kHotkeyHeld}, rig.clock->now());

    rig.probe.processKey(KeyEvent{KeyCode::escape, Modifier()}, rig.clock->now(), 0);

    EXPECT_EQ(logged(rig, kRaceEndedEarly), c.hyperRace) << c.name;
    if (c.hyperRace) { EXPECT_TRUE(waitForActivity(rig, SttActivity::idle)) << c.name; }
    EXPECT_EQ(rig.probe.mode(), c.after) << c.name;
    // A hold still in place shows that the processor never got the Escape. In the recording case
    // it did get it, and went idle.
    EXPECT_EQ(rig.probe.hotKey().state().kind, c.hotKeyAfter) << c.name;
  }
}

TEST(SttRuntimeRecording, TheReleaseHopIsMeasured) {
  Rig rig(withStartDelay(Activation::holdToTalk, 0));
  rig.startSettled();
  rig.probe.pressHotKey(KeyEvent{std::nullopt, kHotkeyHeld}, rig.clock->now());
  rig.clock->advance(1s);
  const double uptime = toSeconds(rig.clock->now().time_since_epoch());

  // The last argument is when the tap saw the release, in seconds: 0.0125 s before now, which the
  // runtime has to log as a hop of 12.5 ms.
  rig.probe.processKey(KeyEvent{std::nullopt, Modifier()}, rig.clock->now(), uptime - 0.0125);

  EXPECT_TRUE(logged(rig, "stt release queue ms=12.500000"));
}

// --- The start delay ---

TEST(SttRuntimeRecording, TheStartDelayFollowsTheRouteAndTheMode) {
  struct Case {
    const char* name;
    Activation activation;
    double delay;
    bool bluetooth;
    std::optional<std::string> inputDevice;
    // Expected:
    int snapshots;
    std::optional<std::chrono::milliseconds> wait;  // none: commits at once
    bool atGestureTime;                               // else at the current time
    // (a take that starts at the gesture has its microphone opened then: one start, at once)
    bool protectedStart;
    // Null means that no line starting with "bluetooth mic" may be logged, whatever numbers it
    // carries.
    const char* logLine;
  };
  // 0.600 s is the configured 0.2 s times the factor 3.00 that the line names.
  const char* protectedLine =
      "bluetooth mic + bluetooth output audio active; delaying mic start 0.600s (adaptive ×3.00)";
  // A take starts at the gesture, whenever it commits: its microphone opened then. Only a
  // start that waits for a Bluetooth headset's playback starts when its delay is over.
  const std::vector<Case> cases = {
      {"no delay: at once, at the gesture, no route query", Activation::holdToTalk, 0, true, std::nullopt, 0,
       std::nullopt, true, false, nullptr},
      {"a NaN delay counts as none", Activation::holdToTalk, std::nan(""), true, std::nullopt, 0, std::nullopt, true,
       false, nullptr},
      {"hold waits the delay", Activation::holdToTalk, 0.25, false, std::nullopt, 1, 250ms, true, false, nullptr},
      {"toggle without protection starts now", Activation::tapToToggle, 0.25, false, std::nullopt, 1, std::nullopt,
       true, false, nullptr},
      {"hold under protection waits three times", Activation::holdToTalk, 0.2, true, std::nullopt, 1, 600ms, false,
       true, protectedLine},
      {"toggle under protection waits too", Activation::tapToToggle, 0.2, true, std::nullopt, 1, 600ms, false, true,
       protectedLine},
      {"a chosen microphone replaces the input side", Activation::tapToToggle, 0.2, true, "usb-mic", 1, std::nullopt,
       true, false, nullptr},
      {"half milliseconds round away from zero", Activation::holdToTalk, 0.0015, false, std::nullopt, 1, 2ms, true,
       false, nullptr},
      {"an endless delay waits the longest a setting holds", Activation::holdToTalk,
       std::numeric_limits<double>::infinity(), false, std::nullopt, 1, std::chrono::milliseconds(3'600'000), true,
       false, nullptr},
  };
  for (const auto& c : cases) {
    SpeechToTextConfiguration configuration = withStartDelay(c.activation, c.delay);
    configuration.inputDeviceUID = c.inputDevice;
    Rig rig(configuration);
    // Set before the runtime starts, so that the route query made for the gesture already sees the
    // headset.
    if (c.bluetooth) rig.audio = bluetoothPlayback();
    rig.startSettled();
    const TimePoint gestureAt = rig.clock->now();
    rig.probe.pressHotKey(KeyEvent{std::nullopt, kHotkeyHeld}, gestureAt);
    // Pulls the gesture and the handling of its output 40 ms apart, so that the checks can tell
    // which of the two times was used.
    rig.clock->advance(40ms);

    rig.probe.output(Output::startRecording, gestureAt);

    EXPECT_EQ(rig.audioSnapshots.load(), c.snapshots) << c.name;
    EXPECT_EQ(rig.selectedInputs, c.inputDevice ? std::vector<std::string>{*c.inputDevice}
                                                 : std::vector<std::string>{})
        << c.name;
    if (c.wait) {
      // The wait counts from the handling of the output, not from the gesture: with 0.25 s the
      // start is due 290 ms after the gesture.
      ASSERT_EQ(rig.probe.pendingStartDue(), rig.clock->now() + *c.wait) << c.name;
      // One millisecond short of the due time nothing may have started; the millisecond added
      // below makes it due.
      rig.clock->advance(*c.wait - 1ms);
      rig.probe.settleStart();
      EXPECT_EQ(rig.probe.mode(), ModeCase::idle) << c.name;
      rig.clock->advance(1ms);
    }
    rig.probe.settleStart();
    ASSERT_EQ(rig.probe.mode(), ModeCase::recording) << c.name;
    // With 0.25 s the take starts 290 ms after the gesture but is dated to the gesture itself.
    // Under protection it is dated 40 + 600 = 640 ms after it.
    EXPECT_EQ(rig.probe.recordingStartedAt(), c.atGestureTime ? gestureAt : rig.clock->now()) << c.name;
    EXPECT_FALSE(rig.probe.pendingStartDue()) << c.name;
    EXPECT_EQ(rig.probe.startedUnderProtection(), c.protectedStart) << c.name;
    const auto lines = rig.logs->messages("stt.runtime");
    // Searches by the line's beginning, so that a protection line with unexpected numbers is also
    // noticed in cases that should have none.
    const bool hasLine = std::any_of(lines.begin(), lines.end(),
                                     [](const std::string& line) { return line.starts_with("bluetooth mic"); });
    EXPECT_EQ(hasLine, c.logLine != nullptr) << c.name;
    if (c.logLine) {
      EXPECT_TRUE(logged(rig, c.logLine)) << c.name;
    }
  }
}

TEST(SttRuntimeRecording, ASecondGestureReplacesTheWaitingStart) {
  Rig rig(withStartDelay(Activation::holdToTalk, 0.25));
  rig.startSettled();
  rig.probe.pressHotKey(KeyEvent{std::nullopt, kHotkeyHeld}, rig.clock->now());
  rig.probe.output(Output::startRecording, rig.clock->now());
  rig.clock->advance(200ms);

  const TimePoint secondAt = rig.clock->now();
  // The new gesture starts the wait over: the first start was due at 250 ms, this one is due at
  // 200 + 250 = 450 ms.
  rig.probe.output(Output::startRecording, secondAt);
  rig.clock->advance(100ms);  // the first wait would have ended here
  rig.probe.settleStart();
  EXPECT_EQ(rig.probe.mode(), ModeCase::idle);

  // Brings the clock to 200 + 100 + 150 = 450 ms after the first gesture, exactly when the second
  // start is due.
  rig.clock->advance(150ms);
  rig.probe.settleStart();
  EXPECT_EQ(rig.probe.mode(), ModeCase::recording);
  // Recorded from the gesture that started it; the first one's microphone was let go.
  EXPECT_EQ(rig.probe.recordingStartedAt(), secondAt);
  // Starts minus cancels is the number of microphone openings still in use, so this holds only if
  // the opening made for the first gesture was cancelled.
  EXPECT_EQ(rig.capture->startCount() - rig.capture->cancelCount(), 1);
}

TEST(SttRuntimeRecording, AHoldReleasedDuringTheWaitStartsNothing) {
  Rig rig(withStartDelay(Activation::holdToTalk, 0.25));
  rig.startSettled();
  int started = 0;
  rig.runtime->onDictationRecordingStarted = [&] { ++started; };
  rig.tap->deliver(InputEvent::modifiersChanged(kHotkeyHeld, Point{0, 0}));
  // The release comes at 100 ms of a 250 ms wait.
  rig.clock->advance(100ms);
  rig.tap->deliver(InputEvent::modifiersChanged(Modifier(), Point{0, 0}));
  rig.runtime->waitUntilIdle();

  // Far past the moment the start was due, so a wait that had merely been forgotten instead of
  // voided would show up as a take.
  rig.clock->advance(1s);
  rig.probe.settleStart();

  EXPECT_EQ(rig.probe.mode(), ModeCase::idle);
  EXPECT_EQ(started, 0);
  EXPECT_FALSE(rig.probe.activation().isRecording);
}

TEST(SttRuntimeRecording, ASecondToggleStopsTheTakeAfterTheProtectedDelay) {
  Rig rig(withStartDelay(Activation::tapToToggle, 0.2));
  rig.startSettled();
  // A toggle without protection starts at once, so no clock step is needed before the take
  // records.
  rig.probe.output(Output::startRecording, rig.clock->now());
  rig.probe.settleStart();
  ASSERT_EQ(rig.probe.mode(), ModeCase::recording);
  // The headset's playback begins only after the take started, so that protection applies to the
  // second press and not to the first.
  rig.audio = bluetoothPlayback();
  rig.clock->advance(2s);
  const int generation = rig.probe.pendingStartGeneration();
  rig.capture->holdFinalize(true);  // the stopped take stays transcribing

  // A toggle's second press arrives as the same output as its first. It goes through the start
  // delay as well, and becomes a stop only when that delay is over.
  rig.probe.output(Output::startRecording, rig.clock->now());
  rig.probe.output(Output::stopRecording, rig.clock->now());  // the release does nothing
  EXPECT_EQ(rig.probe.mode(), ModeCase::recording);
  // The protected wait again: three times the configured 0.2 s.
  rig.clock->advance(600ms);
  rig.probe.settleStart();

  EXPECT_EQ(rig.probe.mode(), ModeCase::transcribing);
  EXPECT_FALSE(rig.probe.activation().isRecording);
  // Scheduling the start and the stop command each void what was on its way.
  EXPECT_EQ(rig.probe.pendingStartGeneration(), generation + 2);
}

// --- Confirming a start ---

// A target lookup the test answers when it likes.
struct HeldTarget {
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool released = false;
  // Filled in before the look-up is asked for, since the asking thread reads it as soon as it is
  // released.
  DictationTarget answer;

  // The answer is held only until release() is called. The flag stays set after that, so later
  // look-ups return at once.
  std::function<DictationTarget()> callback() {
    return [this] {
      std::unique_lock lock(mutex);
      asked = true;
      changed.notify_all();
      // The wait has a limit: without a release the look-up still returns its answer after
      // kPatience, so a failing test ends instead of hanging.
      changed.wait_for(lock, kPatience, [&] { return released; });
      return answer;
    };
  }
  void waitUntilAsked() {
    std::unique_lock lock(mutex);
    // A failed assertion here leaves only this helper; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return asked; }));
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(SttRuntimeRecording, AStartIsConfirmedOnlyWhileItStillCounts) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> meanwhile;  // while the target is looked up
    bool confirmed;
    ModeCase after;
    // The policy flag outlives most refused starts, because releasing the key in the processor or
    // stopping the runtime issues no stop output. Cancelling the practice take of this application
    // does clear it.
    bool policyRecordingAfter;
  };
  // Each function runs after the start was announced and before its target is known. The target
  // always belongs to org.example.Editor, which is why cancelling a practice take for another
  // application changes nothing.
  const std::vector<Case> cases = {
      {"confirmed", [](Rig&) {}, true, ModeCase::recording, true},
      {"the key was released", [](Rig& rig) { rig.probe.releaseHotKey(); }, false, ModeCase::idle, true},
      {"the runtime stopped", [](Rig& rig) { rig.runtime->stop(); }, false, ModeCase::idle, true},
      {"a newer gesture came", [](Rig& rig) { rig.probe.addPendingStart(); }, false, ModeCase::idle, true},
      {"a practice take for this application was cancelled",
       [](Rig& rig) { rig.runtime->cancelPracticeTake("org.example.Editor"); }, false, ModeCase::idle, false},
      {"a practice take elsewhere was cancelled",
       [](Rig& rig) { rig.runtime->cancelPracticeTake("org.example.Other"); }, true, ModeCase::recording, true},
      {"the previous take still transcribes", [](Rig& rig) { enter(rig, ModeCase::transcribing); }, true,
       ModeCase::recording, true},
      {"a take records already",
       [](Rig& rig) { rig.probe.reduce(SttStateMachine::Event::recordingStartRequested(rig.clock->now())); }, false,
       ModeCase::recording, true},
  };
  for (const auto& c : cases) {
    Rig rig(withStartDelay(Activation::holdToTalk, 0));
    HeldTarget target;
    target.answer = DictationTarget{0x400001, DictationTargetContext("org.example.Editor", "Editor")};
    rig.runtime->resolveDictationTarget = target.callback();
    int started = 0;
    rig.runtime->onDictationRecordingStarted = [&] { ++started; };
    rig.startSettled();
    rig.probe.pressHotKey(KeyEvent{std::nullopt, kHotkeyHeld}, rig.clock->now());
    rig.probe.output(Output::startRecording, rig.clock->now());
    // Makes sure that the look-up is under way, so that what follows really happens between the
    // request and the answer.
    target.waitUntilAsked();
    // The start is announced without waiting for the target, so it counts as one even in the cases
    // that are refused afterwards.
    EXPECT_EQ(started, 1) << c.name;

    c.meanwhile(rig);
    // What the case did has to be worked off before the answer comes, or the answer could overtake
    // it and confirm the start.
    rig.runtime->waitUntilIdle();
    target.release();
    rig.probe.settleStart();

    EXPECT_EQ(rig.probe.mode(), c.after) << c.name;
    EXPECT_EQ(rig.probe.activation().isRecording, c.policyRecordingAfter) << c.name;
    // The mode alone cannot tell the last case apart: it ends recording because another take does.
    // Only a confirmed start sets a session target.
    EXPECT_EQ(rig.probe.sessionTarget().has_value(), c.confirmed) << c.name;
  }
}

// The take before is still being finalized (its clip resampled, transcribed): the press
// records at once all the same. (The microphone's lease makes the start wait only until
// the recorder has let the microphone go.)
TEST(SttRuntimeRecording, APressDuringTranscriptionRecordsAtOnce) {
  Rig rig(withStartDelay(Activation::tapToToggle, 0));
  rig.startSettled();
  enter(rig, ModeCase::transcribing);  // its capture is still being finalized
  // Waits until the first take's finalization has been entered, so that the press below surely
  // falls into it.
  ASSERT_TRUE(rig.capture->waitForFinalizes(1));
  // Counted here rather than assumed, so that the check below sees only the opening made for the
  // new press.
  const int starts = rig.capture->startCount();

  rig.probe.output(Output::startRecording, rig.clock->now());
  rig.probe.settleStart();

  EXPECT_EQ(rig.probe.mode(), ModeCase::recording);
  EXPECT_EQ(rig.capture->startCount(), starts + 1);
  rig.clock->advance(2s);
  rig.probe.output(Output::startRecording, rig.clock->now());  // the toggle's second press
  rig.probe.settleStart();
  // Two finalizations are entered while both are still held: the earlier take does not keep the
  // new one from being stopped either.
  EXPECT_TRUE(rig.capture->waitForFinalizes(2)) << "the new take stopped";
  rig.capture->holdFinalize(false);
}

TEST(SttRuntimeRecording, AConfirmedStartTakesTheTargetsProfile) {
  SpeechToTextConfiguration configuration = withStartDelay(Activation::holdToTalk, 0.2);
  DictationAppProfile profile;
  profile.name = "Editor notes";
  profile.match.bundleIdentifier = "org.example.Editor";
  profile.overrides.language = "fr";
  configuration.appProfiles = {profile};
  Rig rig(configuration);
  rig.runtime->resolveDictationTarget = [] {
    return DictationTarget{0x400001, DictationTargetContext("org.example.Editor", "Editor")};
  };
  rig.audio = bluetoothPlayback();
  rig.startSettled();
  rig.probe.pressHotKey(KeyEvent{std::nullopt, kHotkeyHeld}, rig.clock->now());

  rig.probe.output(Output::startRecording, rig.clock->now());
  // The protected wait is 3 × 0.2 s = 600 ms, as the playing headset applies to this press.
  rig.clock->advance(600ms);
  rig.probe.settleStart();

  ASSERT_EQ(rig.probe.mode(), ModeCase::recording);
  EXPECT_EQ(rig.probe.sessionTarget(), "org.example.Editor");
  EXPECT_EQ(rig.probe.sessionProfileName(), "Editor notes");
  EXPECT_TRUE(rig.probe.startedUnderProtection());
  EXPECT_TRUE(rig.probe.activation().isRecording);
  // The language comes from the profile's override, which shows that the engine was called with
  // the profile applied and not with the plain configuration.
  EXPECT_EQ(rig.engines.calls.back().language, "fr");
  EXPECT_TRUE(logged(rig, "dictation profile resolved: Editor notes"));
}

// --- The microphone opened at the press ---

// A take's audio starts at the press: the microphone opens on a thread of its own at once,
// not after the start delay or the look-up of the take's window (which may wait for a busy
// main thread), and the engine that hears the take hears it from the press, in order.
TEST(SttRuntimeRecording, TheMicrophoneOpensAtThePressAndTheTakeHearsItFromThere) {
  // The engine is told to listen while the rig is being built, because the take's engine has to be
  // able to hear the microphone from its first samples on.
  Rig rig(withStartDelay(Activation::holdToTalk, 0.25),
          [](EngineFactory& engines) { engines.setUp = [](FakeEngine& engine) { engine.listens = true; }; });
  HeldTarget target;
  rig.runtime->resolveDictationTarget = target.callback();
  rig.startSettled();
  const TimePoint pressedAt = rig.clock->now();
  rig.probe.pressHotKey(KeyEvent{std::nullopt, kHotkeyHeld}, pressedAt);
  rig.probe.output(Output::startRecording, pressedAt);
  // The clock has not moved since the press, so a microphone that waited for the 250 ms would
  // never open here.
  ASSERT_TRUE(rig.capture->waitForStarts(1)) << "the microphone waited for the start delay";
  rig.probe.settlePress();
  rig.capture->firstBuffer();
  rig.capture->sample(CapturedAudioChunk{std::vector<float>(1000, 0.1f), 16000});

  rig.clock->advance(250ms);
  rig.runtime->waitUntilIdle();
  target.waitUntilAsked();
  // Arrives after the delay is over but while the window is still being looked up, so it has to be
  // kept for a take that does not exist yet.
  rig.capture->sample(CapturedAudioChunk{std::vector<float>(500, 0.1f), 16000});
  EXPECT_EQ(rig.probe.mode(), ModeCase::idle) << "the take starts once its window is known";
  target.release();
  rig.probe.settleStart();

  ASSERT_EQ(rig.probe.mode(), ModeCase::recording);
  EXPECT_EQ(rig.probe.recordingStartedAt(), pressedAt);
  rig.capture->sample(CapturedAudioChunk{std::vector<float>(300, 0.1f), 16000});
  // 1,000 samples from the start delay, 500 from the look-up and 300 from the running take make
  // 1,800; a smaller number would mean that a stage was lost.
  EXPECT_EQ(rig.engines.last()->samplesHeard(), 1800u);
  // One opening and no cancel: the microphone opened at the press is the one the take goes on
  // using.
  EXPECT_EQ(rig.capture->startCount(), 1);
  EXPECT_EQ(rig.capture->cancelCount(), 0);
}

TEST(SttRuntimeRecording, APressThatBecomesNoTakeLetsTheMicrophoneGo) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> meanwhile;  // after the press, before the start would commit
  };
  const std::vector<Case> cases = {
      {"let go within the start delay",
       [](Rig& rig) { rig.probe.output(Output::stopRecording, rig.clock->now()); }},
      {"Escape", [](Rig& rig) { rig.probe.output(Output::cancel, rig.clock->now()); }},
      {"a key of another shortcut", [](Rig& rig) { rig.probe.output(Output::discard, rig.clock->now()); }},
      {"the runtime stopped", [](Rig& rig) { rig.runtime->stop(); }},
  };
  for (const auto& c : cases) {
    Rig rig(withStartDelay(Activation::holdToTalk, 0.25));
    rig.startSettled();
    rig.probe.pressHotKey(KeyEvent{std::nullopt, kHotkeyHeld}, rig.clock->now());
    rig.probe.output(Output::startRecording, rig.clock->now());
    rig.probe.settlePress();
    c.meanwhile(rig);
    // Well past the 250 ms, so a start that was not voided would have committed by now.
    rig.clock->advance(1s);
    rig.probe.settleStart();
    // The microphone is let go away from the test's thread, so the cancel is waited for and not
    // just counted.
    EXPECT_TRUE(rig.capture->waitForCancels(1)) << c.name;
    EXPECT_EQ(rig.probe.mode(), ModeCase::idle) << c.name;
    // Still the one opening made at the press: the elapsed delay opened no second microphone.
    EXPECT_EQ(rig.capture->startCount(), 1) << c.name;
  }
}

// The take's window is the one in front at the press: it is read (onDictationPressed, then
// the look-up of its application and keyboard holder) before the microphone opens and before
// the start delay is over. The window in front changes meanwhile (the user closed the
// take's window, another client's window got its id and the focus): the take keeps the
// window of its press, never the one in front later.
TEST(SttRuntimeRecording, TheTakesWindowIsTheOneReadAtThePress) {
  // The look-up notes window ids in decimal: 0x400001 appears in the order as 4194305, and kLater,
  // 0x600003, as 6291459.
  constexpr std::uint32_t kPressed = 0x400001;
  constexpr std::uint32_t kLater = 0x600003;
  struct Case {
    const char* name;
    Activation activation;
    double delay;
    bool bluetoothPlayback;  // the microphone opens only once the delay is over
  };
  const std::vector<Case> cases = {
      {"no start delay", Activation::holdToTalk, 0, false},
      {"a hold's start delay", Activation::holdToTalk, 0.25, false},
      {"a toggle", Activation::tapToToggle, 0.25, false},
      {"a delay for a Bluetooth headset's playback", Activation::holdToTalk, 0.2, true},
  };
  for (const auto& c : cases) {
    Rig rig(withStartDelay(c.activation, c.delay));
    if (c.bluetoothPlayback) rig.audio = bluetoothPlayback();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> order;
    // Atomic, because the look-up reads it on whatever thread it runs while the test changes it.
    std::atomic<std::uint32_t> front{kPressed};
    // The callbacks report from different threads, so the list is filled under the lock, and every
    // entry wakes the wait below.
    const auto note = [&](std::string what) {
      std::lock_guard lock(mutex);
      order.push_back(std::move(what));
      changed.notify_all();
    };
    rig.runtime->onDictationPressed = [&](std::optional<std::uint32_t>) { note("pressed"); };
    rig.runtime->onDictationRecordingStarted = [&] { note("started"); };
    rig.capture->whileStarting = [&] { note("microphone"); };
    rig.runtime->resolveDictationTarget = [&] {
      DictationTarget target{front.load(), DictationTargetContext("org.example.Editor", "Editor")};
      note("read " + std::to_string(target.window));
      return target;
    };
    rig.startSettled();
    rig.probe.pressHotKey(KeyEvent{std::nullopt, kHotkeyHeld}, rig.clock->now());
    rig.probe.output(Output::startRecording, rig.clock->now());
    // The window in front may change only after this read, or the look-up could rightly have seen
    // the later one. The clock has not moved yet, so the read cannot be the work of an elapsed
    // delay.
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return std::count(order.begin(), order.end(), "read 4194305") == 1; }))
        << c.name << ": the window was not read at the press";
    front = kLater;
    // One second covers the longest wait of the table, the protected 3 × 0.2 s = 600 ms.
    rig.clock->advance(1s);
    rig.probe.settleStart();

    EXPECT_EQ(rig.probe.mode(), ModeCase::recording) << c.name;
    EXPECT_EQ(rig.probe.sessionWindow(), kPressed) << c.name;
    std::lock_guard lock(mutex);
    ASSERT_FALSE(order.empty()) << c.name;
    // The press is announced before anything else, the opening of the microphone included, even
    // where there is no delay between them.
    EXPECT_EQ(order.front(), "pressed") << c.name << ": read after the microphone opened";
    for (const char* once : {"pressed", "started", "microphone"}) {
      EXPECT_EQ(std::count(order.begin(), order.end(), once), 1) << c.name << ": " << once;
    }
    EXPECT_EQ(std::count(order.begin(), order.end(), "read 6291459"), 0) << c.name << ": read again later";
  }
}

// Let go after the start delay while the take's window is still being looked up (a busy
// main thread): what was said since the press is the take, transcribed as any. Unless the
// answer says only after the release whether another program held the keyboard (another
// client held the X server at the press): then nothing is sent, and the press is told.
TEST(SttRuntimeRecording, AHoldLetGoWhileItsWindowIsLookedUpKeepsItsTakeUnlessTheKeyboardWasAnsweredLate) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "the keyboard's holder answered late" : "looked up late");
    Rig rig(withStartDelay(Activation::holdToTalk, 0.25));
    HeldTarget target;
    // The only difference between the two runs: the same late look-up once counts as an answer and
    // once does not.
    target.answer.keyboardAnsweredLate = late;
    rig.runtime->resolveDictationTarget = target.callback();
    std::vector<std::string> told;
    rig.runtime->onPressNotRecorded = [&](const std::string& message) { told.push_back(message); };
    rig.startSettled();
    rig.probe.pressHotKey(KeyEvent{std::nullopt, kHotkeyHeld}, rig.clock->now());
    rig.probe.output(Output::startRecording, rig.clock->now());
    // Ends the start delay, so that only the missing answer still keeps the take from starting.
    rig.clock->advance(250ms);
    rig.runtime->waitUntilIdle();
    target.waitUntilAsked();
    // The key is then let go 650 ms after the press, by which time the start delay has long
    // passed.
    rig.clock->advance(400ms);
    rig.capture->holdFinalize(true);  // the take stays transcribing while it is looked at
    rig.probe.releaseHotKey();
    // Issued by hand, since releasing the processor alone does not run the stop that a real
    // release brings.
    rig.probe.output(Output::stopRecording, rig.clock->now());
    target.release();
    rig.probe.settleStart();

    EXPECT_FALSE(rig.probe.activation().isRecording);
    if (!late) {
      EXPECT_EQ(rig.probe.mode(), ModeCase::transcribing);
      EXPECT_TRUE(rig.capture->waitForFinalizes(1)) << "the take's audio was never finalized";
      EXPECT_EQ(rig.capture->cancelCount(), 0);
      EXPECT_TRUE(told.empty());
    } else {
      EXPECT_EQ(rig.probe.mode(), ModeCase::idle);
      // Nothing was handed to the recorder for a clip, so what was said since the press cannot
      // reach an engine.
      EXPECT_EQ(rig.capture->finalizeCount(), 0) << "a take was made of it";
      EXPECT_EQ(told, std::vector<std::string>{"This press did not record: the X server did not say in time whether "
                                               "another program holds the keyboard"});
    }
    rig.capture->holdFinalize(false);
  }
}

// The microphone started late: the indicator says how much of the take was missed; a start
// in time says nothing, nor does audio that the server kept from the start and handed on late.
TEST(SttRuntimeRecording, AMicrophoneThatStartedLateSaysHowMuchWasMissed) {
  struct Case {
    const char* name;
    std::chrono::milliseconds starting;  // the microphone's start takes
    std::chrono::milliseconds firstSampleAfter;
    std::size_t firstSamples;  // at 16 kHz
    // The "late" case: 800 ms of starting plus 10 ms give a first chunk at 810 ms. Its 160 samples
    // last 10 ms at 16 kHz, so hearing began at 800 ms and 0.8 s is told. In the backlog case
    // 12,800 samples last 800 ms, so audio that arrives at 810 ms reaches back to 10 ms.
    std::optional<double> told;
  };
  const std::vector<Case> cases = {
      {"in time", 100ms, 20ms, 160, std::nullopt},
      {"late", 800ms, 10ms, 160, 0.8},
      {"a backlog handed on late", 0ms, 810ms, 12800, std::nullopt},
      {"handed on late all along", 0ms, 810ms, 160, std::nullopt},
  };
  for (const auto& c : cases) {
    Rig rig(withStartDelay(Activation::holdToTalk, 0));
    // Moves the clock from inside the microphone's start, which makes the start itself appear to
    // take that long.
    rig.capture->whileStarting = [&rig, starting = c.starting] { rig.clock->advance(starting); };
    rig.startSettled();
    const TimePoint pressedAt = rig.clock->now();
    // The tap's time and the handling time are the same here, so no queueing delay mixes into what
    // is measured.
    rig.probe.processKey(KeyEvent{std::nullopt, kHotkeyHeld}, pressedAt, toSeconds(pressedAt.time_since_epoch()));
    rig.probe.settleStart();
    rig.clock->advance(c.firstSampleAfter);
    rig.capture->firstBuffer();
    rig.capture->sample(CapturedAudioChunk{std::vector<float>(c.firstSamples, 0.1f), 16000});
    rig.runtime->waitUntilIdle();
    EXPECT_FALSE(rig.published.liveAt(rig.published.liveCount() - 1).lateStart) << c.name << ": told too soon";
    rig.clock->advance(100ms);
    // 1,600 samples are 100 ms at 16 kHz, exactly the time just advanced: the audio keeps pace,
    // and the runtime can now judge the first chunk.
    rig.capture->sample(CapturedAudioChunk{std::vector<float>(1600, 0.1f), 16000});
    rig.runtime->waitUntilIdle();
    const SttLiveInfo shown = rig.published.liveAt(rig.published.liveCount() - 1);
    EXPECT_TRUE(shown.micLive) << c.name;
    EXPECT_FALSE(rig.capture->hasSampleHandler()) << c.name << ": nobody hears the take once its start is timed";
    EXPECT_EQ(shown.lateStart.has_value(), c.told.has_value()) << c.name;
    if (c.told) {
      EXPECT_NEAR(*shown.lateStart, *c.told, 1e-6) << c.name;
    }
    // It stays with the take's outcome after the release.
    rig.clock->advance(2s);
    // Held so that the transcribing snapshot is published and stays the subject of the check
    // before the take ends.
    rig.capture->holdFinalize(true);
    rig.probe.processKey(KeyEvent{std::nullopt, Modifier()}, rig.clock->now(),
                         toSeconds(rig.clock->now().time_since_epoch()));
    const auto transcribing = rig.published.waitForLive(0, SttActivity::transcribing);
    ASSERT_TRUE(transcribing) << c.name;
    EXPECT_EQ(rig.published.liveAt(*transcribing).lateStart, shown.lateStart) << c.name;
    rig.capture->holdFinalize(false);
    rig.probe.settleTake();
    const auto lines = rig.logs->messages("stt.runtime");
    // One line for the whole take, although two chunks arrived.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("stt press to audio ms="); }),
              1)
        << c.name;
  }
}

// --- Capture supervision ---

struct Supervised {
  // With no delay the take starts without the clock moving. A test can pass another configuration
  // or have the engines set up before the runtime makes them.
  explicit Supervised(SpeechToTextConfiguration configuration = withStartDelay(Activation::holdToTalk, 0),
                      const std::function<void(EngineFactory&)>& setUpEngines = {})
      : rig(configuration, setUpEngines) {
    rig.runtime->onMicrophoneLevelChanged = [this](const MicrophoneLevelReading& reading) {
      // The readings are stored under the same lock as the published snapshots.
      std::lock_guard lock(rig.published.mutex);
      levels.push_back(reading);
    };
    rig.startSettled();
    // Puts a second between the runtime's start and the press, so that the take's start time
    // cannot be mistaken for the runtime's.
    rig.clock->advance(1s);
    rig.probe.processKey(KeyEvent{std::nullopt, kHotkeyHeld}, rig.clock->now(),
                         toSeconds(rig.clock->now().time_since_epoch()));
    rig.probe.settleStart();
    startedAt = rig.probe.recordingStartedAt().value();
    // Drops what the start itself published, so that tests count and index only the snapshots that
    // follow.
    rig.published.clear();
  }
  // Microphone starts after the take's own.
  int restarts() { return rig.capture->startCount() - 1; }
  // Runs what the recorder's reports posted.
  void settle() { rig.runtime->waitUntilIdle(); }
  // An interruption and the restart it leads to.
  void interrupt() {
    interruptWithoutWaiting();
    rig.probe.settleRecovery();
  }
  // Leaves the restart unfinished. With the finalization held beforehand, the take stays in the
  // middle of its recovery.
  void interruptWithoutWaiting() {
    rig.capture->health(CaptureHealth::interrupted);
    settle();
  }
  // A second recorded, "what was said before" heard in it, and every restart refused.
  void restartsRefused(const std::string& refusal) {
    // The 16,000 samples at 16 kHz set below are the "1.0 s recorded before" that the outcomes
    // name.
    rig.engines.last()->answer("what was said before");
    rig.capture->setFinalClip(CapturedAudio(std::vector<float>(16000, 0.1f), 16000));
    rig.capture->failStarts(refusal);
  }
  std::vector<SttLiveInfo> snapshots() {
    // Returns a copy made under the lock, so a test can walk it while the runtime goes on
    // publishing.
    std::lock_guard lock(rig.published.mutex);
    return rig.published.live;
  }

  Rig rig;
  std::vector<MicrophoneLevelReading> levels;
  TimePoint startedAt;
};

// A key or an extra modifier while the modifier-only hotkey is held: the hotkey's modifiers
// serve another shortcut and the recording stops there (the rule stands); the take's
// outcome says so, from the stop on.
TEST(SttRuntimeRecording, AStrayKeyEndsTheTakeAndItsOutcomeSaysWhere) {
  Supervised take;
  // Keeps the take transcribing, so that the note can be read while the text is still being made
  // and not only in the final outcome.
  take.rig.capture->holdFinalize(true);
  take.rig.clock->advance(1500ms);
  // The hotkey's modifiers are all still down. It is the added Shift that makes the combination a
  // different one, and the note names Shift for that reason.
  take.rig.probe.processKey(KeyEvent{std::nullopt, kHotkeyHeld | Modifier::shift}, take.rig.clock->now(),
                            toSeconds(take.rig.clock->now().time_since_epoch()));
  EXPECT_FALSE(take.rig.probe.activation().isRecording);
  const auto transcribing = take.rig.published.waitForLive(0, SttActivity::transcribing);
  ASSERT_TRUE(transcribing);
  const std::vector<std::string> stray{
      "Recording stopped at Shift: Ctrl+Alt became another shortcut \u2014 what you said after it was not recorded"};
  EXPECT_EQ(take.rig.published.liveAt(*transcribing).notes, stray);
  take.rig.capture->holdFinalize(false);
  take.rig.probe.settleTake();

  // Transcribed while Ctrl+Alt stay down (Shift let go): why it stopped is told on.
  take.rig.probe.processKey(KeyEvent{std::nullopt, kHotkeyHeld}, take.rig.clock->now(),
                            toSeconds(take.rig.clock->now().time_since_epoch()));
  take.settle();
  auto snapshots = take.snapshots();
  ASSERT_FALSE(snapshots.empty());
  EXPECT_EQ(snapshots.back().activity, SttActivity::idle);
  EXPECT_EQ(snapshots.back().notes, stray);
  // Let go: no longer.
  take.rig.probe.processKey(KeyEvent{std::nullopt, Modifier()}, take.rig.clock->now(),
                            toSeconds(take.rig.clock->now().time_since_epoch()));
  take.settle();
  snapshots = take.snapshots();
  EXPECT_EQ(snapshots.back().activity, SttActivity::idle);
  EXPECT_EQ(snapshots.back().notes, std::vector<std::string>{});
}

// A microphone the sound server muted (or turned to 0 %) records zeros: the take's outcome
// says what was not heard and why; a microphone that is heard says nothing of zeros.
TEST(SttRuntimeRecording, AMutedMicrophoneIsToldWithTheTakesOutcome) {
  using Hold = MicrophoneHold;
  // Takes seconds and fills the heard part with 0.1 and the silent part with zeros: clip(1.5, 1.5)
  // has 24,000 samples of each.
  const auto clip = [](double heard, double silent) {
    std::vector<float> samples(static_cast<std::size_t>(heard * 16000), 0.1f);
    // Growing the vector fills only the new places, so the heard samples in front stay as they
    // are.
    samples.resize(samples.size() + static_cast<std::size_t>(silent * 16000), 0.0f);
    return CapturedAudio(std::move(samples), 16000);
  };
  const struct {
    const char* name;
    Hold atStart;
    Hold atEnd;
    // No value means that the recorder has no samples at all, which is told differently from a
    // clip full of zeros.
    std::optional<CapturedAudio> recorded;
    std::vector<std::string> notes;
    std::optional<std::string> whileRecording = std::nullopt;
  } cases[] = {
      {"muted throughout", Hold::muted, Hold::muted, clip(0, 3),
       {"Nothing was heard: the microphone \u201cDesk Mic\u201d is muted"},
       "The microphone \u201cDesk Mic\u201d is muted: nothing you say is heard"},
      {"turned to 0 % halfway", Hold::none, Hold::zeroVolume, clip(1.5, 1.5),
       {"Nothing was heard after the first 1.5 s: the microphone \u201cDesk Mic\u201d is at 0 %"}},
      {"heard", Hold::none, Hold::none, clip(3, 0), {}},
      {"silenced by the microphone's own switch", Hold::none, Hold::none, clip(0, 3),
       {"Nothing was heard from the microphone \u201cDesk Mic\u201d: it sent only silence \u2014 is its own mute "
        "switch on?"}},
      {"no sound from the microphone at all", Hold::none, Hold::none, std::nullopt,
       {"Nothing was heard from the microphone \u201cDesk Mic\u201d: it sent no sound at all"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(withStartDelay(Activation::holdToTalk, 0));
    std::mutex mutex;
    Hold hold = c.atStart;
    // Asked from the runtime whenever it wants to know, so the state that the test changes halfway
    // is read under a lock.
    rig.runtime->microphones = [&] {
      std::lock_guard lock(mutex);
      MicrophoneAvailability now{MicrophoneAvailability::Server::running, {{"desk", "Desk Mic", 4}}, "desk"};
      // A microphone that is heard has no entry in the map.
      if (hold != Hold::none) now.heldBack["desk"] = hold;
      return now;
    };
    rig.startSettled();
    rig.probe.processKey(KeyEvent{std::nullopt, kHotkeyHeld}, rig.clock->now(),
                         toSeconds(rig.clock->now().time_since_epoch()));
    rig.probe.settleStart();
    // Has to be in place before the release, which is when the recorder hands the clip over.
    rig.capture->setFinalClip(c.recorded);
    {
      std::lock_guard lock(mutex);
      hold = c.atEnd;
    }
    // Matches the three seconds that the clips of the table last.
    rig.clock->advance(3s);
    rig.probe.processKey(KeyEvent{std::nullopt, Modifier()}, rig.clock->now(),
                         toSeconds(rig.clock->now().time_since_epoch()));
    rig.probe.settleTake();
    std::vector<std::string> told;
    bool transcribed = false;
    bool toldBeforeTheEnd = true;
    bool recorded = false;
    // The list is copied under the lock by the lambda and then walked without it, in the order of
    // publishing.
    for (const auto& snapshot : [&] {
           std::lock_guard lock(rig.published.mutex);
           return rig.published.live;
         }()) {
      // Only the first snapshot of the recording is compared, as the microphone's state changes
      // later in the "halfway" case.
      if (snapshot.activity == SttActivity::recording && !recorded) {
        recorded = true;
        EXPECT_EQ(snapshot.microphoneHeldBack, c.whileRecording) << "named while the keys are held";
      }
      if (snapshot.activity != SttActivity::transcribing) {
        // A snapshot after the transcription while no note has been seen means that the reason
        // came too late, even if it is told afterwards.
        if (transcribed && told.empty() && !c.notes.empty()) toldBeforeTheEnd = false;
        continue;
      }
      transcribed = true;
      if (!snapshot.notes.empty()) told = snapshot.notes;
    }
    EXPECT_EQ(told, c.notes);
    EXPECT_TRUE(toldBeforeTheEnd) << "told while the take is transcribed";
  }
}

TEST(SttRuntimeRecording, TheFirstBufferMakesTheMicrophoneLive) {
  Supervised take;
  // The take starts at the press, so 30 ms from there to the first buffer is the figure expected
  // in the log.
  take.rig.clock->advance(30ms);

  take.rig.capture->firstBuffer();
  take.rig.capture->health(CaptureHealth::listening);  // the recorder's own report follows
  take.settle();

  const auto snapshots = take.snapshots();
  // One snapshot for the first buffer and one for the recorder's own report, although both say
  // that it is listening.
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(snapshots[0].micLive);
  EXPECT_EQ(snapshots[0].captureHealth, CaptureHealth::listening);
  EXPECT_EQ(snapshots[0].startedAt, take.startedAt);
  EXPECT_EQ(snapshots[0].activity, SttActivity::recording);
  // Consecutive numbers show that nothing was published between the two.
  EXPECT_EQ(snapshots[1].seq, snapshots[0].seq + 1);
  EXPECT_TRUE(logged(take.rig, "stt hotkey to mic-live ms=30.000000"));

  take.interrupt();
  // Cleared after the restart, so that only lines caused by the new input's first buffer would be
  // found. The time from the hotkey to the microphone belongs to the take's first input alone.
  take.rig.logs->clear();
  take.rig.capture->firstBuffer();
  take.settle();
  EXPECT_TRUE(take.rig.logs->messages("stt.runtime").empty());
  // A first buffer does not prove that a restarted input has recovered; metered buffers do that.
  EXPECT_EQ(take.rig.probe.supervision().health, CaptureHealth::recovering);
}

TEST(SttRuntimeRecording, LevelsGoOutWhileTheTakeRecords) {
  Supervised take;
  take.rig.clock->advance(10ms);

  take.rig.capture->meter(0.25f);
  take.settle();
  ASSERT_EQ(take.levels.size(), 1u);
  // A reading carries the time at which it was taken and the start of its take.
  EXPECT_EQ(take.levels[0], (MicrophoneLevelReading{0.25f, take.rig.clock->now(), take.startedAt}));

  // Ends the recording through the machine while the capture's meter handler is still in place,
  // which is how a late buffer comes about.
  take.rig.probe.reduce(SttStateMachine::Event::recordingStopRequested(take.rig.clock->now() + 2s));
  take.rig.capture->meter(0.5f);  // a late buffer
  take.settle();
  EXPECT_EQ(take.levels.size(), 1u);
}

// Two restarts are the limit for one take. The loop uses them up, each with a full recovery, so
// the third interruption shows that a recovery does not reset the count.
TEST(SttRuntimeRecording, TwoInterruptionsRestartTheInputAndTheThirdEndsTheRecording) {
  Supervised take;
  take.rig.capture->firstBuffer();
  take.settle();
  // Every restart first finalizes the input so far. With a clip to hand over, each interruption
  // adds one segment.
  take.rig.capture->setFinalClip(CapturedAudio(std::vector<float>(1600, 0.1f), 16000));

  for (int interruption = 1; interruption <= 2; ++interruption) {
    take.rig.published.clear();
    take.interrupt();
    auto supervision = take.rig.probe.supervision();
    EXPECT_EQ(supervision.interruptions, interruption);
    EXPECT_EQ(supervision.segments, static_cast<std::size_t>(interruption));
    EXPECT_FALSE(supervision.recoveryPending);
    EXPECT_EQ(take.restarts(), interruption);
    auto snapshots = take.snapshots();
    // Cleared just before the interruption, so finding one snapshot means that a restart is
    // published once.
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].captureHealth, CaptureHealth::recovering);
    EXPECT_EQ(snapshots[0].inputInterruptionCount, interruption);
    EXPECT_FALSE(snapshots[0].micLive);

    // The restarted input is healthy again at its second metered buffer, not earlier.
    take.rig.capture->health(CaptureHealth::listening);
    // The recorder's report of listening together with one metered buffer is not yet enough.
    take.rig.capture->meter(0.1f);
    take.settle();
    EXPECT_EQ(take.rig.probe.supervision().health, CaptureHealth::recovering);
    take.rig.capture->meter(0.1f);
    take.settle();
    EXPECT_EQ(take.rig.probe.supervision().health, CaptureHealth::listening);
    snapshots = take.snapshots();
    EXPECT_TRUE(snapshots.back().micLive);
    EXPECT_EQ(snapshots.back().inputInterruptionCount, interruption);
  }

  take.rig.clock->advance(5s);  // long enough a hold to be transcribed
  // Holds the last finalization, so that the take is still transcribing when it is looked at.
  take.rig.capture->holdFinalize(true);
  take.rig.capture->health(CaptureHealth::interrupted);
  take.settle();

  EXPECT_EQ(take.rig.probe.supervision().health, CaptureHealth::failed);
  EXPECT_EQ(take.rig.probe.mode(), ModeCase::transcribing);
  EXPECT_FALSE(take.rig.probe.activation().isRecording);
  EXPECT_EQ(take.rig.probe.supervision().segments, 0u) << "the two segments went to the take's finalization";
  EXPECT_EQ(take.snapshots().back().inputLost, "the microphone kept dropping out");
}

TEST(SttRuntimeRecording, TheEngineThatHearsTheTakeHearsItAcrossAnInputRestart) {
  const struct {
    const char* name;
    // The segment as its finalization makes it (none: no samples) after 1,000 were heard.
    std::optional<std::size_t> segment;
    // What the engine has heard once the restarted input gave 800 more.
    std::size_t heard;
    // After 1,000 samples heard, a segment of 1,600 still has 600 to give, and with the next 800
    // that makes 2,400. One of 1,000 adds nothing, which gives 1,800. One of 500 or none cannot be
    // matched to what was heard, so the listener is let go and stays at 1,000.
    bool letGo;
  } cases[] = {
      {"its end, not yet heard, is heard before the next segment", 1600, 2400, false},
      {"a segment ending where it was heard", 1000, 1800, false},
      {"a segment shorter than heard: the take is decoded whole at its end", 500, 1000, true},
      {"no samples in a segment that was heard", std::nullopt, 1000, true},
  };
  for (const auto& c : cases) {
    Supervised take(withStartDelay(Activation::holdToTalk, 0),
                    [](EngineFactory& engines) { engines.setUp = [](FakeEngine& engine) { engine.listens = true; }; });
    FakeEngine& engine = *take.rig.engines.last();
    take.rig.capture->sample(CapturedAudioChunk{std::vector<float>(1000, 0.1f), 16000});
    // Set before the interruption, since the restart asks the recorder for exactly this clip.
    take.rig.capture->setFinalClip(c.segment ? std::optional(CapturedAudio(std::vector<float>(*c.segment, 0.1f), 16000))
                                             : std::nullopt);
    take.interrupt();
    take.rig.capture->sample(CapturedAudioChunk{std::vector<float>(800, 0.1f), 16000});
    EXPECT_EQ(engine.samplesHeard(), c.heard) << c.name;
    EXPECT_EQ(engine.count(&FakeEngine::listenersLetGo), c.letGo ? 1 : 0) << c.name;
    // One listener for the whole take: the restarted input goes on with the first one and opens no
    // second.
    EXPECT_EQ(engine.count(&FakeEngine::listeners), 1) << c.name;
    // Cancelled, so the capture lets the listener go before the engine goes.
    take.rig.probe.reduce(SttStateMachine::Event::recordingCancelled());
    take.settle();
    EXPECT_FALSE(take.rig.capture->hasSampleHandler()) << c.name;
  }
}

TEST(SttRuntimeRecording, StaleReportsAreDropped) {
  Supervised take;
  take.rig.capture->firstBuffer();
  take.settle();
  // The handlers of the first input, kept to report after the restart.
  const auto oldMeter = take.rig.capture->meterHandler();
  const auto oldHealth = take.rig.capture->healthHandler();
  take.interrupt();
  const auto before = take.rig.probe.supervision();

  // Two metered buffers would make the restarted input healthy if they were its own, so the old
  // input's two must not count.
  oldMeter(0.1f);
  oldMeter(0.1f);
  // From the current input this report would be serious; from the replaced one it must leave the
  // health at recovering.
  oldHealth(CaptureHealth::failed);
  take.settle();

  EXPECT_EQ(take.rig.probe.supervision().health, CaptureHealth::recovering);
  EXPECT_EQ(take.rig.probe.supervision().healthyBuffers, before.healthyBuffers);
  EXPECT_TRUE(take.levels.empty());

  // A report of an earlier take's generation.
  take.rig.probe.beginCapture();
  take.rig.published.clear();
  oldHealth(CaptureHealth::failed);
  take.settle();
  EXPECT_TRUE(take.snapshots().empty());
}

TEST(SttRuntimeRecording, AnInterruptionDuringTheFinalizationIsIgnored) {
  Supervised take;
  // The first interruption then stops inside the finalization of its segment, which is where the
  // second one has to arrive.
  take.rig.capture->holdFinalize(true);
  take.rig.capture->health(CaptureHealth::interrupted);
  take.settle();
  // Makes sure that the recorder has entered the finalization before the second interruption is
  // reported.
  take.rig.capture->waitForFinalizes(1);

  take.rig.capture->health(CaptureHealth::interrupted);
  take.settle();
  EXPECT_EQ(take.rig.probe.supervision().interruptions, 1);
  EXPECT_TRUE(take.rig.probe.supervision().recoveryPending);

  take.rig.capture->holdFinalize(false);
  take.rig.probe.settleRecovery();
  EXPECT_EQ(take.rig.probe.supervision().interruptions, 1);
  EXPECT_EQ(take.rig.capture->finalizeCount(), 1);
  // Two reports led to one finalization and one restart. Had the second been counted, the take
  // would have lost one of its two restarts for nothing.
  EXPECT_EQ(take.restarts(), 1);
}

TEST(SttRuntimeRecording, ATakeThatEndsDuringARestartLeavesTheFinalizationToTheTranscription) {
  Supervised take;
  take.rig.capture->setFinalClip(CapturedAudio(std::vector<float>(1600, 0.1f), 16000));
  // Held before the interruption, so that the restart is still waiting for its segment when the
  // take ends.
  take.rig.capture->holdFinalize(true);
  take.interruptWithoutWaiting();

  // The stop goes straight to the machine, dated two seconds on, while the restart has its
  // finalization under way.
  take.rig.probe.reduce(SttStateMachine::Event::recordingStopRequested(take.rig.clock->now() + 2s));
  take.rig.capture->holdFinalize(false);
  take.rig.probe.settleRecovery();

  const auto supervision = take.rig.probe.supervision();
  EXPECT_TRUE(supervision.recoveryPending);  // its clip is neither lost nor added twice
  EXPECT_EQ(supervision.segments, 0u);
  // The microphone is not opened again: the recovery finds the recording over once its clip
  // arrives.
  EXPECT_EQ(take.restarts(), 0);
}

// An input that is gone is waited for a few seconds (a headset reconnecting); then, or at
// once for an input that is there but refuses, the recording ends, says why and how much
// was kept, and what was recorded before goes in.
TEST(SttRuntimeRecording, ARestartThatFailsEndsTheRecordingSaysWhyAndTheTakeGoesIn) {
  // restartsRefused() sets a clip of 16,000 samples at 16 kHz, hence 1.0 s in every case, however
  // long the key was held.
  const std::string kept = " \u2014 the 1.0 s recorded before it are transcribed";
  const struct {
    const char* refusal;  // why the restarted input did not start
    bool waited;          // the input is gone: it is waited for first
    std::string told;
  } cases[] = {
      {"no microphone is connected", true, "the microphone was disconnected" + kept},
      {"the chosen microphone is not connected", true, "the microphone was disconnected" + kept},
      {"the sound server is not running", true, "the sound server stopped" + kept},
      {"window search is listening", false, "window search is listening" + kept},
      {"", false, "the microphone could not be started again" + kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    Supervised take;
    // The refusal has to be in place before the interruption, because the first restart is tried
    // right away.
    take.restartsRefused(c.refusal);
    take.rig.clock->advance(5s);

    take.interrupt();
    if (c.waited) {
      EXPECT_EQ(take.rig.probe.supervision().health, CaptureHealth::recovering) << "the microphone is waited for";
      // Thirteen steps of 250 ms are 3.25 s, one step more than the three seconds of waiting.
      for (int poll = 0; poll < 13; ++poll) {
        take.rig.clock->advance(250ms);
        take.settle();
      }
      // One try at the interruption and twelve more at 250 ms to 3,000 ms make thirteen.
      EXPECT_EQ(take.restarts(), 13) << "looked for every quarter second for three seconds";
    }

    EXPECT_EQ(take.rig.probe.supervision().health, CaptureHealth::failed);
    EXPECT_FALSE(take.rig.probe.activation().isRecording);
    const auto transcribing = take.rig.published.waitForLive(0, SttActivity::transcribing);
    ASSERT_TRUE(transcribing);
    EXPECT_EQ(take.rig.published.liveAt(*transcribing).inputLost, c.told);
    // Transcribed while the hotkey is still held: the text waits, and the reason is told on.
    const auto held = take.rig.published.waitForLive(*transcribing + 1, SttActivity::idle);
    // The search begins after the transcribing snapshot, so an idle one from before it cannot
    // satisfy the wait.
    ASSERT_TRUE(held);
    EXPECT_EQ(take.rig.published.liveAt(*held).inputLost, c.told);
    // The transcription is done, but the text is held back as long as the hotkey's modifiers are
    // down.
    EXPECT_TRUE(take.rig.inserter->inserted.empty());

    take.rig.probe.processKey(KeyEvent{std::nullopt, Modifier()}, take.rig.clock->now(),
                              toSeconds(take.rig.clock->now().time_since_epoch()));
    ASSERT_TRUE(take.rig.inserter->waitForInsertion());
    EXPECT_EQ(take.rig.inserter->inserted, std::vector<std::string>{"what was said before"});
    // Again searched only behind the last hit: the idle snapshot that still carried the reason
    // must not be taken for the one after the release.
    const auto letGo = take.rig.published.waitForLive(*held + 1, SttActivity::idle);
    ASSERT_TRUE(letGo) << "the release is told";
    EXPECT_EQ(take.rig.published.liveAt(*letGo).inputLost, std::nullopt);
    take.rig.probe.settleTake();
  }
}

// A microphone gone for a second (a headset reconnecting, a loose plug) is back before the
// take gives up on it: the take goes on with it, and every segment goes in. What was said
// while it was gone is not in the take, and its outcome says so: from its last audio (the
// loss is reported later) until its audio comes back (a stalled source runs again only
// then), or to the release when it never does.
TEST(SttRuntimeRecording, AMicrophoneBackWithinSecondsKeepsTheTakeGoing) {
  const struct {
    const char* name;
    // The last audio is at 1.5 s, the loss is reported at 2.0 s and the restart succeeds at 3.5 s.
    // Audio back at once gives 3.5 - 1.5 = 2.0 s, audio 1.2 s later gives 3.2 s, and without any
    // the gap lasts to the release at 13.5 s, which is 12.0 s.
    std::optional<Duration> audioBackAfter;  // from the restart; none: never
    std::string told;
  } cases[] = {
      {"its audio back at once", 0ms,
       "The microphone dropped out for 2.0 s after the first 1.5 s: what you said then was not recorded"},
      {"a stalled source that runs again later", 1200ms,
       "The microphone dropped out for 3.2 s after the first 1.5 s: what you said then was not recorded"},
      {"a source that sends nothing again", std::nullopt,
       "The microphone sent nothing after the first 1.5 s, for the last 12.0 s: what you said then was not "
       "recorded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Supervised take;
    take.rig.engines.last()->answer("the whole take");
    take.rig.capture->setFinalClip(CapturedAudio(std::vector<float>(16000, 0.1f), 16000));
    take.rig.clock->advance(1500ms);
    take.rig.capture->meter(0.1f);  // its last audio
    take.settle();
    take.rig.capture->failStarts(AudioCapturing::noMicrophoneRefusal);
    take.rig.clock->advance(500ms);  // the loss reported
    take.interrupt();
    // Five failed looks take 1.25 s, well inside the three seconds after which the take would give
    // up.
    for (int poll = 0; poll < 5; ++poll) {
      take.rig.clock->advance(250ms);
      take.settle();
    }
    {
      std::lock_guard lock(take.rig.capture->mutex);
      // Changed under the capture's own lock, as the runtime's next look for the microphone may
      // read it on another thread.
      take.rig.capture->startSucceeds = true;
    }
    take.rig.clock->advance(250ms);
    take.settle();
    EXPECT_TRUE(take.rig.probe.activation().isRecording) << "the take goes on";
    // The refused restarts add no segments: what came before the loss is kept once.
    EXPECT_EQ(take.rig.probe.supervision().segments, 1u);
    if (c.audioBackAfter) {
      take.rig.clock->advance(*c.audioBackAfter);
      take.rig.capture->meter(0.1f);
      take.settle();
    }
    // Long past the end of the waiting time, so a look left over from the search would end the
    // take here if it had not been called off.
    take.rig.clock->advance(10s);
    take.settle();
    EXPECT_TRUE(take.rig.probe.activation().isRecording) << "no late look ends it";

    take.rig.probe.processKey(KeyEvent{std::nullopt, Modifier()}, take.rig.clock->now(),
                              toSeconds(take.rig.clock->now().time_since_epoch()));
    ASSERT_TRUE(take.rig.inserter->waitForInsertion());
    take.rig.probe.settleTake();
    EXPECT_EQ(take.rig.inserter->inserted, std::vector<std::string>{"the whole take"});
    std::vector<std::string> told;
    for (const auto& snapshot : take.snapshots()) {
      EXPECT_EQ(snapshot.inputLost, std::nullopt);
      // Keeps the notes of the last transcribing snapshot, which are the ones shown with the
      // outcome.
      if (snapshot.activity == SttActivity::transcribing) told = snapshot.notes;
    }
    EXPECT_EQ(told, std::vector<std::string>{c.told});
  }
}

// An input that falters and runs again at once lost nothing worth telling.
TEST(SttRuntimeRecording, AnInputRestartedAtOnceTellsNoDropOut) {
  Supervised take;
  take.rig.engines.last()->answer("the whole take");
  take.rig.capture->setFinalClip(CapturedAudio(std::vector<float>(16000, 0.1f), 16000));
  take.rig.clock->advance(2s);
  // The clock stands still from the interruption to the release, so the first restart succeeds
  // with no time lost.
  take.interrupt();
  EXPECT_EQ(take.restarts(), 1);
  take.rig.probe.processKey(KeyEvent{std::nullopt, Modifier()}, take.rig.clock->now(),
                            toSeconds(take.rig.clock->now().time_since_epoch()));
  ASSERT_TRUE(take.rig.inserter->waitForInsertion());
  take.rig.probe.settleTake();
  for (const auto& snapshot : take.snapshots()) {
    EXPECT_EQ(snapshot.notes, std::vector<std::string>{});
    EXPECT_EQ(snapshot.inputLost, std::nullopt);
  }
}

// The hotkey let go while the take waits for its microphone to come back (a headset still
// reconnecting): the take ends there, what was recorded before the input went goes in, and
// the take says why and how much was kept, as one whose microphone never came back does.
TEST(SttRuntimeRecording, ATakeLetGoWhileItsMicrophoneIsWaitedForSaysHowMuchWasKept) {
  const struct {
    const char* refusal;
    std::string told;
  } cases[] = {
      {AudioCapturing::noMicrophoneRefusal,
       "the microphone was disconnected \u2014 the 1.0 s recorded before it are transcribed"},
      {AudioCapturing::noSoundServerRefusal,
       "the sound server stopped \u2014 the 1.0 s recorded before it are transcribed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    Supervised take;
    take.restartsRefused(c.refusal);
    take.interrupt();
    // One second is less than the three for which a missing microphone is waited for, so the
    // release falls into the wait.
    take.rig.clock->advance(1s);
    take.settle();
    EXPECT_EQ(take.rig.probe.supervision().health, CaptureHealth::recovering);

    take.rig.probe.processKey(KeyEvent{std::nullopt, Modifier()}, take.rig.clock->now(),
                              toSeconds(take.rig.clock->now().time_since_epoch()));
    ASSERT_TRUE(take.rig.inserter->waitForInsertion());
    EXPECT_EQ(take.rig.inserter->inserted, std::vector<std::string>{"what was said before"});
    take.rig.probe.settleTake();
    std::optional<std::string> told;
    for (const auto& snapshot : take.snapshots()) {
      // Takes the reason only from transcribing snapshots, so one that came with the final outcome
      // alone would not count.
      if (snapshot.activity == SttActivity::transcribing && snapshot.inputLost) told = snapshot.inputLost;
    }
    EXPECT_EQ(told, c.told);
    const int restarts = take.restarts();
    // Longer than the whole waiting time. An unchanged count shows that the release also ended the
    // search.
    take.rig.clock->advance(5s);
    take.settle();
    EXPECT_EQ(take.restarts(), restarts) << "the microphone is no longer looked for";
  }
}

// The microphone or the sound server goes just before the user lets go, too late for the
// take to hear of it while recording (or while its input restarts): the recorder finds the
// input gone as the capture ends, and the take says why while it is transcribed, as a take
// still held does; what was recorded goes in.
TEST(SttRuntimeRecording, ATakeReleasedJustAsItsInputWentSaysWhyAsAHeldTakeDoes) {
  const struct {
    const char* name;
    const char* loss;  // what the recorder found as the capture ended
    bool restarting;   // the input was being restarted as the hotkey was let go
    std::optional<std::string> told;
    // A take has two restarts. After one, a further falter could still be restarted and is not
    // told; after two, it is the one that ends a held take, so its reason is told here as well.
    int restartsBefore = 0;  // the input had been restarted this often before
  } cases[] = {
      {"the microphone", "no microphone is connected", false, "the microphone was disconnected"},
      {"the chosen microphone, during a restart", "the chosen microphone is not connected", true,
       "the microphone was disconnected"},
      {"the sound server", "the sound server is not running", false, "the sound server stopped"},
      {"an input still there", "", true, std::nullopt},
      // An input that faltered but is there ends a held take's recording only with no
      // restart left.
      {"a falter, with restarts left", AudioCapturing::inputFaltered, false, std::nullopt, 1},
      {"a third falter", AudioCapturing::inputFaltered, false, "the microphone kept dropping out", 2},
      {"a second falter, being restarted", AudioCapturing::inputFaltered, true, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Supervised take;
    take.rig.engines.last()->answer("what was said before");
    take.rig.capture->setFinalClip(CapturedAudio(std::vector<float>(16000, 0.1f), 16000));
    // These restarts run to their end, so they have to come before the finalization is held.
    for (int restart = 0; restart < c.restartsBefore; ++restart) take.interrupt();
    take.rig.clock->advance(5s);
    take.rig.capture->holdFinalize(true);
    // The segment's finalization is now held, so the release below arrives in the middle of the
    // restart.
    if (c.restarting) take.interruptWithoutWaiting();
    {
      std::lock_guard lock(take.rig.capture->mutex);
      // Set under the capture's lock, before the release that makes the recorder finish and report
      // what it found.
      take.rig.capture->lostInput = c.loss;
    }

    take.rig.probe.processKey(KeyEvent{std::nullopt, Modifier()}, take.rig.clock->now(),
                              toSeconds(take.rig.clock->now().time_since_epoch()));
    // Let go only after the release: the loss becomes known when the take is already over.
    take.rig.capture->holdFinalize(false);
    ASSERT_TRUE(take.rig.inserter->waitForInsertion());
    EXPECT_EQ(take.rig.inserter->inserted, std::vector<std::string>{"what was said before"});
    take.rig.probe.settleTake();

    std::optional<std::string> told;
    bool toldBeforeTheText = true;
    for (const auto& snapshot : take.snapshots()) {
      if (snapshot.activity == SttActivity::transcribing && snapshot.inputLost) told = snapshot.inputLost;
      // An idle snapshot before any reason was seen means that the take's end was shown without
      // it.
      if (snapshot.activity == SttActivity::idle && !told) toldBeforeTheText = false;
    }
    EXPECT_EQ(told, c.told);
    EXPECT_TRUE(!c.told || toldBeforeTheText) << "told while the take is transcribed";
    EXPECT_EQ(take.restarts(), c.restartsBefore) << "the input is not started again for a take that ended";
  }
}

TEST(SttRuntimeRecording, VoiceActivityStopsOnlyAToggledTake) {
  struct Case {
    const char* name;
    Activation activation;
    bool vad;
    // Whether the detector is expected to run. A held key decides for itself when the take ends,
    // so detection stays off for a hold even when it is enabled.
    bool armed;
  };
  for (const auto& c : {Case{"toggle with detection", Activation::tapToToggle, true, true},
                        Case{"toggle without detection", Activation::tapToToggle, false, false},
                        Case{"hold never", Activation::holdToTalk, true, false}}) {
    SpeechToTextConfiguration configuration = withStartDelay(c.activation, 0);
    configuration.vad.enabled = c.vad;
    configuration.vad.dictationMaxDuration = 30;
    Supervised take(configuration);

    EXPECT_EQ(take.rig.probe.supervision().vad, c.armed) << c.name;
    // The capture delivers levels only when a detector wants them.
    EXPECT_EQ(static_cast<bool>(take.rig.capture->levelHandler()), c.armed) << c.name;
    if (!c.armed) continue;

    // Silence all along ends the clip at its length limit.
    take.rig.capture->holdFinalize(true);
    // One second past the limit of 30 s set above. The level report that follows gives the
    // detector the occasion to notice it.
    take.rig.clock->advance(31s);
    take.rig.capture->level(0.0f);
    take.settle();
    EXPECT_EQ(take.rig.probe.mode(), ModeCase::transcribing) << c.name;
    // The detector goes with the recording, so it cannot stop the take a second time.
    EXPECT_FALSE(take.rig.probe.supervision().vad) << c.name;
  }
}

TEST(SttRuntimeRecording, ARestartGivesTheDetectorAFreshStart) {
  SpeechToTextConfiguration configuration = withStartDelay(Activation::tapToToggle, 0);
  configuration.vad.enabled = true;
  Supervised take(configuration);
  // Kept to show that the time really changed: the restart comes five seconds later.
  const auto first = take.rig.probe.vadStartedAt();
  take.rig.clock->advance(5s);

  take.interrupt();

  EXPECT_TRUE(take.rig.probe.supervision().vad);
  // Silence and length are measured from the restart on, so the time before the interruption does
  // not count against the new input.
  EXPECT_EQ(take.rig.probe.vadStartedAt(), take.rig.clock->now());
  EXPECT_NE(take.rig.probe.vadStartedAt(), first);
}

// --- Live partial preview ---

// A recording take whose engines may stream; the preview starts as the capture start starts it.
struct Previewed {
  // The set of streaming engines is handed to the factory while the rig is built, because it
  // decides what kind of engine is made for a backend.
  Previewed(SpeechToTextConfiguration configuration, std::set<Backend> streaming,
            std::optional<std::set<Backend>> available = std::nullopt)
      : rig(configuration, [streaming](EngineFactory& engines) { engines.streaming = streaming; }) {
    // Reported before the start, so that the engines prepared by it are those of the available
    // backends.
    if (available) rig.runtime->updateAvailableSpeechBackends(*available, configuration.language);
    rig.startSettled();
  }
  // Starts a recording, whose capture start opens the preview.
  void record() {
    // Starts the take through the machine alone. The hotkey and the activation policy stay idle,
    // as the preview needs neither.
    rig.probe.reduce(SttStateMachine::Event::recordingStartRequested(rig.clock->now()));
    startedAt = rig.probe.recordingStartedAt().value();
    rig.published.clear();
  }
  std::vector<SttLiveInfo> partials() {
    std::lock_guard lock(rig.published.mutex);
    std::vector<SttLiveInfo> found;
    // Snapshots without a partial, such as those for the microphone's state, are left out.
    for (const auto& info : rig.published.live) {
      if (info.partialPresentation) found.push_back(info);
    }
    return found;
  }
  // A partial from the engine, run on the queue.
  void partial(FakeStreamingEngine& engine, const std::string& text) {
    // The engine only reports the text; what the runtime makes of it is visible after its queue
    // has drained.
    engine.partial(text);
    rig.runtime->waitUntilIdle();
  }

  Rig rig;
  TimePoint startedAt;
};

SpeechToTextConfiguration withLivePartials(bool on, bool hyper = false) {
  SpeechToTextConfiguration configuration = withStartDelay(Activation::holdToTalk, 0);
  configuration.livePartialTranscription = on;
  configuration.hyperMode = hyper;
  return configuration;
}

TEST(SttRuntimeRecording, APreviewNeedsTheSettingAndAStreamingEngine) {
  struct Case {
    const char* name;
    bool setting;
    std::set<Backend> streaming;
  };
  for (const auto& c : {Case{"the setting is off", false, {Backend::appleSpeechAnalyzer}},
                        Case{"the engine cannot stream", true, {}}}) {
    Previewed take(withLivePartials(c.setting), c.streaming);

    take.record();
    // Waits for the attempt to open a preview to be over. Without it, a preview missing only
    // because it was not there yet would pass.
    take.rig.probe.settlePreview();

    EXPECT_FALSE(take.rig.probe.hasPreview()) << c.name;
    EXPECT_FALSE(take.rig.capture->hasSampleHandler()) << c.name;
    for (const auto& engine : take.rig.engines.streamingMade) EXPECT_EQ(engine->asked(), 0) << c.name;
  }
}

TEST(SttRuntimeRecording, TheFirstStreamingEngineHearsTheMicrophone) {
  Previewed take(withLivePartials(true, true), {Backend::whisperKit, Backend::fluidAudio},
                 std::set<Backend>{Backend::appleSpeechAnalyzer, Backend::whisperKit, Backend::fluidAudio});
  // The order decides who is asked: the first engine is not in the streaming set, so the second is
  // the first that can stream.
  ASSERT_EQ(take.rig.probe.activeEngineBackends(),
            (std::vector<Backend>{Backend::appleSpeechAnalyzer, Backend::whisperKit, Backend::fluidAudio}));
  const auto whisper = take.rig.engines.streamingFor(Backend::whisperKit);
  const auto fluid = take.rig.engines.streamingFor(Backend::fluidAudio);

  take.record();
  take.rig.probe.settlePreview();

  ASSERT_TRUE(take.rig.probe.hasPreview());
  EXPECT_EQ(whisper->asked(), 1);
  // One session is enough: the later streaming engine is not even asked.
  EXPECT_EQ(fluid->asked(), 0);
  take.rig.capture->sample(CapturedAudioChunk{std::vector<float>(160, 0.1f), 16000});
  // The chunk reaches the session on another thread, so its arrival is waited for.
  EXPECT_TRUE(whisper->session(0)->waitUntil(&FakeSession::appends, 1));

  take.rig.probe.takePreview();
  EXPECT_TRUE(whisper->session(0)->waitUntil(&FakeSession::cancels, 1));
}

TEST(SttRuntimeRecording, ARacedEngineStreamsOnlyWhenReadyWithoutADownload) {
  struct Case {
    const char* name;
    SpeechEngineReadiness::Assets assets;
    bool silent;  // the readiness probe never answers
    bool previews;
  };
  for (const auto& c : {Case{"ready", SpeechEngineReadiness::Assets::present, false, true},
                        Case{"would download", SpeechEngineReadiness::Assets::missing, false, false},
                        Case{"silent for five seconds", SpeechEngineReadiness::Assets::present, true, false}}) {
    Previewed take(withLivePartials(true, true), {Backend::whisperKit},
                   std::set<Backend>{Backend::whisperKit, Backend::fluidAudio});
    const auto engine = take.rig.engines.streamingFor(Backend::whisperKit);
    {
      std::lock_guard lock(engine->mutex);
      engine->assets = c.assets;
    }
    // The first argument keeps back the readiness answer, the second the opened session.
    engine->hold(c.silent, false);
    // Preparing the engines has already asked for readiness, so the preview's own question is
    // recognised only as one more than this count.
    const int asked = [&] {
      std::lock_guard lock(engine->mutex);
      return engine->readinessAsked;  // the engines' preparation asked already
    }();

    take.record();
    if (c.silent) {
      // The clock may move only when the question is out. Advanced earlier, the five seconds would
      // be over before the wait for an answer had begun.
      ASSERT_TRUE(engine->waitUntilReadinessAsked(asked + 1)) << c.name;  // the five seconds run from here
      take.rig.clock->advance(5s);
    }
    take.rig.probe.settlePreview();

    EXPECT_EQ(take.rig.probe.hasPreview(), c.previews) << c.name;
    // An engine that is not ready is not asked for a session at all, so nothing starts a download
    // for a preview.
    EXPECT_EQ(engine->asked(), c.previews ? 1 : 0) << c.name;
  }
}

// Opening a session takes time, and its reason may be gone when it arrives. The session exists by
// then, so dropping it is not enough: it has to be cancelled.
TEST(SttRuntimeRecording, ASessionReadyTooLateIsCancelledAndNeverInstalled) {
  struct Case {
    const char* name;
    std::function<void(Previewed&)> meanwhile;
  };
  const std::vector<Case> cases = {
      {"the recording ended",
       [](Previewed& take) {
         take.rig.probe.reduce(SttStateMachine::Event::recordingStopRequested(take.startedAt + 2s));
       }},
      {"the preview was taken for a restart", [](Previewed& take) { take.rig.probe.takePreview(); }},
  };
  for (const auto& c : cases) {
    Previewed take(withLivePartials(true), {Backend::appleSpeechAnalyzer});
    const auto engine = take.rig.engines.streamingFor(Backend::appleSpeechAnalyzer);
    // Keeps the session back while leaving readiness alone, so the request is out and unanswered
    // when the case acts.
    engine->hold(false, true);
    take.record();
    ASSERT_TRUE(engine->waitUntilAsked(1)) << c.name;

    c.meanwhile(take);
    // Answers only after the recording or the preview has gone, which makes the session the late
    // one.
    engine->hold(false, false);
    take.rig.probe.settlePreview();

    EXPECT_FALSE(take.rig.probe.hasPreview()) << c.name;
    EXPECT_FALSE(take.rig.capture->hasSampleHandler()) << c.name;
    ASSERT_TRUE(engine->session(0)) << c.name;
    EXPECT_TRUE(engine->session(0)->waitUntil(&FakeSession::cancels, 1)) << c.name;
  }
}

// The first partial goes out at once. Those within the next 100 ms are held, and only the newest
// of them is sent when the time is up.
TEST(SttRuntimeRecording, PartialsReachTheIndicatorAtMostEveryTenthOfASecond) {
  Previewed take(withLivePartials(true), {Backend::appleSpeechAnalyzer});
  const auto engine = take.rig.engines.streamingFor(Backend::appleSpeechAnalyzer);
  take.record();
  take.rig.probe.settlePreview();

  take.partial(*engine, "  hello\n");
  ASSERT_EQ(take.partials().size(), 1u);
  take.partial(*engine, "hello");   // the same text once trimmed
  take.partial(*engine, " \t ");    // nothing to show
  take.rig.clock->advance(50ms);
  // At 50 ms, so it is held. The next one replaces it at 80 ms, and at 100 ms only "hello there
  // all" goes out.
  take.partial(*engine, "hello there");
  take.rig.clock->advance(30ms);
  take.partial(*engine, "hello there all");  // replaces the held one
  EXPECT_EQ(take.partials().size(), 1u);

  take.rig.clock->advance(20ms);  // a tenth of a second after the first
  take.rig.runtime->waitUntilIdle();

  const auto partials = take.partials();
  ASSERT_EQ(partials.size(), 2u);
  EXPECT_EQ(partials[0].partialTranscript, "hello");
  const SttLiveInfo& last = partials[1];
  EXPECT_EQ(last.partialTranscript, "hello there all");
  EXPECT_EQ(last.partialPresentation->hypothesis, "hello there all");
  EXPECT_EQ(last.startedAt, take.startedAt);
  // A partial is proof of audio: the microphone counts as live although the capture reported
  // neither a buffer nor its health here, which is why the health still says starting.
  EXPECT_TRUE(last.micLive);
  EXPECT_EQ(last.captureHealth, CaptureHealth::starting);
  // No snapshot lies between the two, so the repeated, blank and replaced texts published nothing.
  EXPECT_EQ(last.seq, partials[0].seq + 1);
  EXPECT_EQ(take.rig.probe.latestPartialTranscript(), "hello there all");
}

TEST(SttRuntimeRecording, TakingThePreviewCancelsAHeldPartial) {
  Previewed take(withLivePartials(true), {Backend::appleSpeechAnalyzer});
  const auto engine = take.rig.engines.streamingFor(Backend::appleSpeechAnalyzer);
  take.record();
  take.rig.probe.settlePreview();
  take.partial(*engine, "one");
  take.rig.clock->advance(40ms);
  // Comes 40 ms after the first, so it would be due at 100 ms.
  take.partial(*engine, "one two");

  ASSERT_TRUE(take.rig.probe.takePreview());
  // Far past the moment the held text was due; it must not appear for a preview that is gone.
  take.rig.clock->advance(1s);
  take.rig.runtime->waitUntilIdle();

  EXPECT_EQ(take.partials().size(), 1u);
  EXPECT_FALSE(take.rig.capture->hasSampleHandler());
  EXPECT_EQ(take.rig.probe.latestPartialTranscript(), "one");  // kept until the take ends
}

}  // namespace
}  // namespace kestrova::stt_runtime_test

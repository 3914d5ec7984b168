/*
 * Checks the speech-to-text state machine and the rule that decides whether a finished recording
 * is worth transcribing. Events go into `reduce`, which moves the mode and returns the effects as
 * plain values, so the tests compare those values without a microphone or a transcriber. Small
 * builders supply hotkeys, settings and a machine already driven into a wanted mode. A table then
 * covers each event from each mode, and later tests cover what a table cell can't show: sequences
 * of events, late answers and blank text. The last test calls the decision rule directly with
 * edge-case times.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kit/stt/recording_decision_engine.h"
#include "kit/stt/stt_state_machine.h"

namespace kestrova {
namespace {

using Case = SttStateMachine::Mode::Case;
using Decision = RecordingDecisionEngine::Decision;
using Event = SttStateMachine::Event;
using Mode = SttStateMachine::Mode;
using std::chrono::milliseconds;

// Not the clock's zero point, so a default-constructed time can't be mistaken for a real start.
const TimePoint t0 = TimePoint(std::chrono::hours(2));

// The two hotkeys differ in whether a key code is present, and the short-press rule turns on that:
// `keyed` takes pass at any length here, `modifierOnly` takes must last long enough.
HotKey keyed() { return HotKey{KeyCode{49}, Modifier(0x40000)}; }
HotKey modifierOnly() { return HotKey{std::nullopt, Modifier(0xC0000)}; }

// `minimumKeyTime` is in seconds. The default of 0 leaves only the built-in 0.3 s floor for
// modifier-only takes.
SpeechToTextConfiguration settings(HotKey hotkey, double minimumKeyTime = 0) {
  SpeechToTextConfiguration configuration;
  configuration.hotkey = hotkey;
  configuration.minimumKeyTime = minimumKeyTime;
  return configuration;
}

// Two calls with the same text must give equal outcomes, because the tests build one for the event
// and another for the expected effect.
TranscriptSelectionOutcome picked(std::string text) {
  TranscriptSelectionOutcome outcome{std::move(text), TranscriptProcessingConfiguration{}};
  outcome.processingConfiguration.enabled = true;
  outcome.processingConfiguration.systemPrompt = "Fix the grammar.";
  return outcome;
}

// A machine brought into `mode` by the events its owner would send; a recording starts
// at t0 and a stop one second later passes the short-press rule of a keyed hotkey.
SttStateMachine machineIn(Case mode) {
  SttStateMachine machine(settings(keyed()));
  // Relies on a new machine waiting for permission before it has seen any event.
  if (mode == Case::needsMicPermission) return machine;
  machine.reduce(Event::started(true));
  if (mode == Case::idle) return machine;
  machine.reduce(Event::recordingStartRequested(t0));
  if (mode == Case::recording) return machine;
  // The keyed hotkey matters here: a stop that failed the short-press rule would leave the machine
  // idle instead of transcribing.
  machine.reduce(Event::recordingStopRequested(t0 + std::chrono::seconds(1)));
  return machine;
}

// The mode `machineIn` should have reached for the same case. Recording carries t0 in both, so the
// two compare equal.
Mode modeOf(Case c) {
  switch (c) {
    case Case::needsMicPermission: return Mode::needsMicPermission();
    case Case::idle: return Mode::idle();
    case Case::recording: return Mode::recording(t0);
    case Case::transcribing: return Mode::transcribing();
  }
  // Reached only if the value is none of the enumerators; it keeps every path returning a mode.
  return Mode::idle();
}

// Twelve events from four modes give 48 cells, each with the exact mode and effects expected.
TEST(SttStateMachine, TransitionTable) {
  struct Outcome {
    std::optional<Mode> mode;  // absent: the mode stays
    std::vector<SttEffect> effects;
  };
  // The event is ignored: no effects, and the mode the machine was in.
  const Outcome same{};
  // Later than t0, so a start that is accepted shows as recording(t1), while one ignored during a
  // recording must still show recording(t0).
  const TimePoint t1 = t0 + std::chrono::seconds(5);
  const Mode idle = Mode::idle();
  const Mode needs = Mode::needsMicPermission();
  const SttEffect discard = SttEffect::discardCapture();
  // Differs from the machine's initial settings in hotkey and minimum time, so the comparison
  // after configChanged fails if the new settings were not stored.
  SpeechToTextConfiguration other = settings(modifierOnly(), 1.5);
  other.backend = SpeechToTextConfiguration::Backend::remoteAPI;

  const struct {
    const char* name;
    Event event;
    // The expected outcome for each starting mode, in the order permission needed, idle,
    // recording, transcribing.
    Outcome fromN, fromI, fromR, fromT;
  } rows[] = {
      {"started(true)", Event::started(true), {idle, {}}, {idle, {}}, {idle, {}}, {idle, {}}},
      {"started(false)",
       Event::started(false),
       {needs, {SttEffect::requestMicPermission()}},
       {needs, {SttEffect::requestMicPermission()}},
       {needs, {SttEffect::requestMicPermission()}},
       {needs, {SttEffect::requestMicPermission()}}},
      {"micPermissionChanged(true)", Event::micPermissionChanged(true), {idle, {}}, same, same, same},
      {"micPermissionChanged(false)",
       Event::micPermissionChanged(false),
       {needs, {}},
       {needs, {}},
       {needs, {discard}},
       {needs, {discard}}},
      {"recordingStartRequested",
       Event::recordingStartRequested(t1),
       same,
       {Mode::recording(t1), {SttEffect::startCapture()}},
       same,
       // The take being transcribed goes on behind the new one.
       {Mode::recording(t1), {SttEffect::startCapture()}}},
      {"recordingStopRequested",
       Event::recordingStopRequested(t1),
       same,
       same,
       {Mode::transcribing(), {SttEffect::transcribeCapturedAudio()}},
       same},
      {"transcriptReady", Event::transcriptReady("hello"), same, same, same, {idle, {SttEffect::injectText("hello")}}},
      {"transcriptChosen",
       Event::transcriptChosen(picked("picked")),
       same,
       same,
       same,
       {idle, {SttEffect::injectSelectedTranscript(picked("picked"))}}},
      {"configChanged", Event::configChanged(other), same, same, same, same},
      {"recordingStartFailed", Event::recordingStartFailed(), same, same, {idle, {}}, same},
      {"recordingCancelled", Event::recordingCancelled(), same, same, {idle, {discard}}, {idle, {discard}}},
      {"transcriptFailed", Event::transcriptFailed(), same, same, same, {idle, {}}},
  };
  for (const auto& row : rows) {
    // Pairs each starting mode with its column; the pointers refer into `row`, which outlives the
    // inner loop.
    const std::pair<Case, const Outcome*> columns[] = {{Case::needsMicPermission, &row.fromN},
                                                       {Case::idle, &row.fromI},
                                                       {Case::recording, &row.fromR},
                                                       {Case::transcribing, &row.fromT}};
    for (const auto& [from, expected] : columns) {
      SCOPED_TRACE(std::string(row.name) + " from case " + std::to_string(static_cast<int>(from)));
      // A new machine for each cell, so no event leaks into the next one.
      SttStateMachine machine = machineIn(from);
      const std::vector<SttEffect> effects = machine.reduce(row.event);
      EXPECT_LE(effects.size(), 1u);
      EXPECT_EQ(effects, expected->effects);
      // An absent mode falls back to the starting one. For a start request during a recording that
      // means recording(t0), which also proves that the start time was not replaced.
      EXPECT_EQ(machine.mode(), expected->mode.value_or(modeOf(from)));
      // New settings are stored in every mode, even though neither the mode nor the effects show
      // it.
      if (std::holds_alternative<Event::ConfigChanged>(row.event.value)) {
        EXPECT_EQ(machine.configuration(), other);
      }
    }
  }
}

TEST(SttStateMachine, BusyAndActivityFollowTheMode) {
  const struct {
    Case mode;
    bool busy;
    SttActivity activity;
  } cases[] = {
      {Case::needsMicPermission, false, SttActivity::idle},
      {Case::idle, false, SttActivity::idle},
      {Case::recording, true, SttActivity::recording},
      {Case::transcribing, true, SttActivity::transcribing},
  };
  for (const auto& c : cases) {
    const SttStateMachine machine = machineIn(c.mode);
    EXPECT_EQ(machine.mode().kind(), c.mode);
    EXPECT_EQ(machine.isBusy(), c.busy);
    EXPECT_EQ(machine.activity(), c.activity);
  }
}

// Equality of modes includes the start time, which the transition table depends on to tell t0 from
// t1.
TEST(SttStateMachine, RecordingModesDifferByStartTime) {
  EXPECT_NE(Mode::recording(t0), Mode::recording(t0 + milliseconds(1)));
  EXPECT_EQ(Mode::recording(t0).startedAt(), t0);
  EXPECT_EQ(Mode::idle().startedAt(), std::nullopt);
}

TEST(SttStateMachine, AStopIsDecidedOnTheSettingsOfItsStart) {
  // Started keyed, switched to modifier-only: an immediate stop still transcribes.
  SttStateMachine keyedStart(settings(keyed()));
  keyedStart.reduce(Event::started(true));
  keyedStart.reduce(Event::recordingStartRequested(t0));
  keyedStart.reduce(Event::configChanged(settings(modifierOnly())));
  // The take lasts 0 s. Under the modifier-only settings now in force it would be discarded, so
  // transcribing it shows that the keyed hotkey from the start was used.
  EXPECT_EQ(keyedStart.reduce(Event::recordingStopRequested(t0)),
            std::vector<SttEffect>{SttEffect::transcribeCapturedAudio()});

  // The new settings hold from the next start on.
  keyedStart.reduce(Event::transcriptFailed());
  // The failed transcript put the machine back in idle, so this start picks up the modifier-only
  // hotkey. The take again lasts 0 s, now below 0.3 s, and is discarded.
  keyedStart.reduce(Event::recordingStartRequested(t0 + std::chrono::seconds(10)));
  EXPECT_EQ(keyedStart.reduce(Event::recordingStopRequested(t0 + std::chrono::seconds(10))),
            std::vector<SttEffect>{SttEffect::discardCapture()});
  // A discarded take goes straight to idle and never passes through transcribing.
  EXPECT_EQ(keyedStart.mode(), Mode::idle());

  // Started modifier-only with a 1 s minimum, switched to keyed: a 0.5 s take discards.
  SttStateMachine modifierStart(settings(modifierOnly(), 1.0));
  modifierStart.reduce(Event::started(true));
  modifierStart.reduce(Event::recordingStartRequested(t0));
  modifierStart.reduce(Event::configChanged(settings(keyed())));
  // 0.5 s is above the 0.3 s floor but below the 1.0 s minimum in force at the start, so both the
  // old hotkey and the old minimum must have been kept.
  EXPECT_EQ(modifierStart.reduce(Event::recordingStopRequested(t0 + milliseconds(500))),
            std::vector<SttEffect>{SttEffect::discardCapture()});
}

TEST(SttStateMachine, BlankTranscriptsEndTheTakeWithoutInsertingAndOthersStayUntrimmed) {
  // Text counts as blank when it holds nothing but whitespace, Unicode spaces included. Any other
  // text must arrive with its outer spaces and line breaks intact.
  const struct {
    std::string text;
    bool inserted;
  } cases[] = {
      {"  \n", false},
      {"", false},
      {"\u2003\u00A0\u3000\t", false},  // em space, no-break space, ideographic space
      {" hello ", true},
      {"line\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SttStateMachine ready = machineIn(Case::transcribing);
    const auto readyEffects = ready.reduce(Event::transcriptReady(c.text));
    EXPECT_EQ(ready.mode(), Mode::idle());
    EXPECT_EQ(readyEffects,
              c.inserted ? std::vector<SttEffect>{SttEffect::injectText(c.text)} : std::vector<SttEffect>{});

    SttStateMachine chosen = machineIn(Case::transcribing);
    const auto chosenEffects = chosen.reduce(Event::transcriptChosen(picked(c.text)));
    EXPECT_EQ(chosen.mode(), Mode::idle());
    EXPECT_EQ(chosenEffects, c.inserted ? std::vector<SttEffect>{SttEffect::injectSelectedTranscript(picked(c.text))}
                                        : std::vector<SttEffect>{});
    // An earlier take, answered outside the machine, follows the same rule.
    EXPECT_EQ(SttStateMachine::delivery(Event::transcriptReady(c.text)), readyEffects);
    // `delivery` is static and needs no mode, so an answer for a take that a newer recording has
    // overtaken can still yield its effect.
    EXPECT_EQ(SttStateMachine::delivery(Event::transcriptChosen(picked(c.text))), chosenEffects);
  }
}

TEST(SttStateMachine, AnswersAfterTheTakeEndedAreDropped) {
  SttStateMachine machine = machineIn(Case::transcribing);
  // Losing permission ends the take, so the transcript that follows finds no take to finish and
  // must not insert text or change the mode.
  EXPECT_EQ(machine.reduce(Event::micPermissionChanged(false)), std::vector<SttEffect>{SttEffect::discardCapture()});
  EXPECT_TRUE(machine.reduce(Event::transcriptReady("late")).empty());
  EXPECT_EQ(machine.mode(), Mode::needsMicPermission());

  SttStateMachine twice = machineIn(Case::transcribing);
  // The first answer returns the machine to idle; a second of either kind must not insert text
  // again.
  twice.reduce(Event::transcriptReady("first"));
  EXPECT_TRUE(twice.reduce(Event::transcriptReady("second")).empty());
  EXPECT_TRUE(twice.reduce(Event::transcriptChosen(picked("second"))).empty());
  EXPECT_EQ(twice.mode(), Mode::idle());
}

// A modifier-only take must last at least the larger of 0.3 s and the configured minimum, with the
// limit itself passing: a minimum of 0.5 rejects 0.4 s and accepts 0.5 s, while 0.1 still rejects
// 0.2 s. Without a usable start time it is discarded. A keyed take goes ahead even with a stop
// before its start or no start at all.
TEST(RecordingDecisionEngine, ShortPressRule) {
  // Comparisons with NaN are false, so whether the floor survives depends on how the larger value
  // is picked; one row pins that down.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    HotKey hotkey;
    double minimumKeyTime;
    std::optional<Duration> startOffset;  // from t0; absent: no start time
    Duration stopOffset;
    Decision expected;
  } cases[] = {
      {"modifier-only at exactly 0.3 s", modifierOnly(), 0, Duration::zero(), durationFromSeconds(0.3),
       Decision::proceedToTranscription},
      {"modifier-only at 0.2999 s", modifierOnly(), 0, Duration::zero(), durationFromSeconds(0.2999),
       Decision::discardShortRecording},
      {"minimum 0.5 s, take 0.4 s", modifierOnly(), 0.5, Duration::zero(), durationFromSeconds(0.4),
       Decision::discardShortRecording},
      {"minimum 0.5 s, take exactly 0.5 s", modifierOnly(), 0.5, Duration::zero(), durationFromSeconds(0.5),
       Decision::proceedToTranscription},
      {"minimum below 0.3 s does not lower the floor", modifierOnly(), 0.1, Duration::zero(),
       durationFromSeconds(0.2), Decision::discardShortRecording},
      {"NaN minimum keeps the floor", modifierOnly(), nan, Duration::zero(), durationFromSeconds(0.3),
       Decision::proceedToTranscription},
      {"modifier-only stop before its start", modifierOnly(), 0, durationFromSeconds(5), durationFromSeconds(1),
       Decision::discardShortRecording},
      {"modifier-only without a start time", modifierOnly(), 0, std::nullopt, durationFromSeconds(100),
       Decision::discardShortRecording},
      {"keyed at the start's own timestamp", keyed(), 0, Duration::zero(), Duration::zero(),
       Decision::proceedToTranscription},
      {"keyed stop before its start", keyed(), 2, durationFromSeconds(5), Duration::zero(),
       Decision::proceedToTranscription},
      {"keyed without a start time", keyed(), 0, std::nullopt, Duration::zero(), Decision::proceedToTranscription},
  };
  for (const auto& c : cases) {
    std::optional<TimePoint> start;
    // Without an offset, `start` stays empty, which is how the engine is told that no start time
    // is known.
    if (c.startOffset) start = t0 + *c.startOffset;
    EXPECT_EQ(RecordingDecisionEngine::decide({c.hotkey, c.minimumKeyTime, start, t0 + c.stopOffset}), c.expected)
        << c.name;
  }
  // Instants at the ends of time neither overflow nor pass a modifier-only take.
  EXPECT_EQ(RecordingDecisionEngine::decide({modifierOnly(), 0, TimePoint::max(), TimePoint::min()}),
            Decision::discardShortRecording);
  // The distance from min to max is too large for a signed duration, so plain subtraction would
  // overflow; the take must still count as long enough.
  EXPECT_EQ(RecordingDecisionEngine::decide({modifierOnly(), 0, TimePoint::min(), TimePoint::max()}),
            Decision::proceedToTranscription);
}

}  // namespace
}  // namespace kestrova

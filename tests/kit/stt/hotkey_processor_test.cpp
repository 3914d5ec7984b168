/*
 * Drives the hotkey state machine with scripted key, modifier and click events at made-up times
 * and checks the answer to each one. A Scenario holds the settings, the steps and the state
 * expected at the end; run() feeds the steps in order to a fresh processor, so no state passes
 * between scenarios. The times are chosen close to the processor's limits, and shifting one by a
 * few milliseconds can turn a case into a different one. Side-specific modifiers and the message
 * about a stray key have tests of their own, with smaller tables.
 */
#include "kit/stt/hotkey_processor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Output = HotKeyProcessor::Output;
using Kind = HotKeyProcessor::State::Kind;

// As the modifiers of an event without a key, this means that everything is up: the bare release
// that many scenarios wait for.
constexpr Modifier kNone{};
constexpr Modifier kOption = Modifier::option;
constexpr Modifier kOptionShift = Modifier::option | Modifier::shift;
constexpr KeyCode kSpace = KeyCode::space;
constexpr KeyCode kA = KeyCode::a;

const HotKey kOptionSpace{kSpace, kOption};
// Without a key, the modifiers alone are the hotkey. The processor treats such hotkeys differently
// from keyed ones, so both sorts appear in the tables.
const HotKey kControlOption{std::nullopt, Modifier::control | Modifier::option};
const HotKey kFn{std::nullopt, Modifier::fn};

// Times count from one hour rather than zero, so at(0) differs from a default-constructed
// TimePoint.
TimePoint at(int milliseconds) { return TimePoint(std::chrono::hours(1) + std::chrono::milliseconds(milliseconds)); }

// One input to the processor and what it must answer.
struct Step {
  // The kind decides which entry point run() calls: click goes to processMouseClick(), the other
  // two to process().
  enum class What { key, modifiers, click };
  What what;
  // Empty for a modifiers step, which is how the processor tells a change of modifiers from a key
  // press.
  std::optional<KeyCode> key;
  // The full set held down at that moment, not the one that changed.
  Modifier modifiers;
  int ms;
  // Empty means the processor must answer nothing, so a step without an expected output is still
  // checked.
  std::optional<Output> expected;
};

Step down(KeyCode key, Modifier modifiers, int ms, std::optional<Output> expected = std::nullopt) {
  return {Step::What::key, key, modifiers, ms, expected};
}
// Also used for releases: a step with fewer modifiers than the one before, or with kNone, is a key
// let go. For a keyed hotkey, held(kOption) after down(kSpace, kOption) is the space key going up
// while the modifier stays down.
Step held(Modifier modifiers, int ms, std::optional<Output> expected = std::nullopt) {
  return {Step::What::modifiers, std::nullopt, modifiers, ms, expected};
}
// The modifiers are filler here, because run() passes only the time of a click.
Step click(int ms, std::optional<Output> expected = std::nullopt) {
  return {Step::What::click, std::nullopt, kNone, ms, expected};
}

struct Scenario {
  const char* name;
  HotKey hotkey;
  bool doubleTapOnly;
  bool lockEnabled;
  // In seconds, while the steps are in milliseconds: 0.2 here is a step time of 200.
  double minimumKeyTime;
  std::vector<Step> steps;
  Kind finalState;
  // Whether the processor is still waiting for a bare release after the last step; a scenario that
  // ends before one can be idle and dirty at once.
  bool finalDirty;
};

void run(const Scenario& scenario) {
  HotKeyProcessor processor(scenario.hotkey, scenario.doubleTapOnly, scenario.lockEnabled, scenario.minimumKeyTime);
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    // One processor takes all steps in order, so a step's answer depends on the ones before it,
    // and the times in a scenario must not go backwards.
    const auto output = step.what == Step::What::click
                            ? processor.processMouseClick(at(step.ms))
                            : processor.process(KeyEvent{step.key, step.modifiers}, at(step.ms));
    EXPECT_EQ(output, step.expected) << scenario.name << ", step " << i;
  }
  EXPECT_EQ(processor.state().kind, scenario.finalState) << scenario.name;
  EXPECT_EQ(processor.isDirty(), scenario.finalDirty) << scenario.name;
  // Matched must agree with the state: true for both pressAndHold and doubleTapLock, false only
  // for idle.
  EXPECT_EQ(processor.isMatched(), scenario.finalState != Kind::idle) << scenario.name;
}

TEST(HotKeyProcessor, HoldToTalkAndItsBackOuts) {
  // With minimumKeyTime at 0.2, a keyed hold discards on a foreign key at 100 ms, stops at 250 or
  // 500 ms and ignores it from 1000 ms on. A modifier-only hold has a floor of 0.3 s: 250 ms still
  // discards although it is past 0.2, and 300 ms exactly stops. Clicks use the larger of the two
  // limits, so with 0.5 a click at 450 ms discards.
  const Scenario scenarios[] = {
      {"modifier-only hold to talk",
       kControlOption, false, true, 0.2,
       {held(Modifier::control, 0), held(Modifier::control | Modifier::option, 10, Output::startRecording),
        held(Modifier::control | Modifier::option, 20), held(Modifier::control, 500, Output::stopRecording),
        held(kNone, 510)},
       Kind::idle, false},
      {"key repeat while held is nothing",
       kOptionSpace, false, true, 0.2,
       {down(kSpace, kOption, 0, Output::startRecording), down(kSpace, kOption, 30), down(kSpace, kOption, 60)},
       Kind::pressAndHold, false},
      {"escape while idle is a foreign key until a bare release",
       kOptionSpace, false, true, 0.2,
       {down(KeyCode::escape, kNone, 0), down(kSpace, kOption, 10), held(kOption, 20), held(kNone, 30),
        down(kSpace, kOption, 40, Output::startRecording)},
       Kind::pressAndHold, false},
      {"escape cancels even while dirty and leaves the processor dirty",
       kOptionSpace, false, true, 0.2,
       {down(kSpace, kOption, 0, Output::startRecording), down(kA, kOption, 1000),
        down(KeyCode::escape, kNone, 1100, Output::cancel), down(kSpace, kOption, 1200), held(kNone, 1300),
        down(kSpace, kOption, 1400, Output::startRecording)},
       Kind::pressAndHold, false},
      {"the hotkey's own modifier alone neither matches nor dirties; an extra one dirties until all is up",
       kOptionSpace, false, true, 0.2,
       {held(kOption, 0), down(kSpace, kOptionShift, 10), down(kSpace, kOption, 20), held(kOption, 30),
        held(kNone, 40), down(kSpace, kOption, 50, Output::startRecording)},
       Kind::pressAndHold, false},
      {"the hotkey's key with too few modifiers does not dirty",
       kOptionSpace, false, true, 0.2,
       {down(kSpace, kNone, 0), down(kSpace, kOption, 10, Output::startRecording)},
       Kind::pressAndHold, false},
      {"a keyed hotkey held 1.0 s ignores a foreign key but stops only at the bare release",
       kOptionSpace, false, true, 0.2,
       {down(kSpace, kOption, 0, Output::startRecording), down(kA, kOption, 1000), held(kOption, 1100),
        held(kNone, 1200, Output::stopRecording)},
       Kind::idle, false},
      {"a keyed hotkey held below minimumKeyTime discards on a foreign key",
       kOptionSpace, false, true, 0.2,
       {down(kSpace, kOption, 0, Output::startRecording), down(kA, kOption, 100, Output::discard)},
       Kind::idle, true},
      {"a keyed hotkey held past minimumKeyTime stops on a foreign key",
       kOptionSpace, false, true, 0.2,
       {down(kSpace, kOption, 0, Output::startRecording), down(kA, kOption, 500, Output::stopRecording)},
       Kind::idle, true},
      {"a keyed hotkey's extra modifier below 0.3 s only discards under minimumKeyTime",
       kOptionSpace, false, true, 0.2,
       {down(kSpace, kOption, 0, Output::startRecording), down(kSpace, kOptionShift, 250, Output::stopRecording)},
       Kind::idle, true},
      {"a modifier-only hotkey discards a foreign key within 0.3 s even past minimumKeyTime",
       kControlOption, false, true, 0.2,
       {held(Modifier::control | Modifier::option, 0, Output::startRecording),
        down(kA, Modifier::control | Modifier::option, 250, Output::discard)},
       Kind::idle, true},
      {"a modifier-only hotkey stops on an extra modifier at 0.3 s exactly",
       kControlOption, false, true, 0.2,
       {held(Modifier::control | Modifier::option, 0, Output::startRecording),
        held(Modifier::control | Modifier::option | Modifier::shift, 300, Output::stopRecording)},
       Kind::idle, true},
      {"fn+click within 0.3 s discards",
       kFn, false, true, 0.2,
       {held(Modifier::fn, 0, Output::startRecording), click(250, Output::discard), held(kNone, 300)},
       Kind::idle, false},
      {"fn+click after the window is ignored and the take goes on",
       kFn, false, true, 0.2,
       {held(Modifier::fn, 0, Output::startRecording), click(300), held(kNone, 400, Output::stopRecording)},
       Kind::idle, false},
      {"a longer minimumKeyTime widens the click window",
       kFn, false, true, 0.5,
       {held(Modifier::fn, 0, Output::startRecording), click(450, Output::discard)},
       Kind::idle, true},
      {"a hotkey with a key ignores clicks",
       kOptionSpace, false, true, 0.2,
       {down(kSpace, kOption, 0, Output::startRecording), click(10)},
       Kind::pressAndHold, false},
      {"a NaN minimumKeyTime counts as 0: a modifier-click still discards",
       kFn, false, true, std::numeric_limits<double>::quiet_NaN(),
       {held(Modifier::fn, 0, Output::startRecording), click(100, Output::discard)},
       Kind::idle, true},
      {"a hotkey without key or modifier matches nothing",
       HotKey{}, false, true, 0.2,
       {held(kNone, 0), down(kA, kNone, 10), held(kNone, 20), held(kNone, 30)},
       Kind::idle, false},
  };
  // Dirty means that presses of the hotkey are ignored until everything is up. After the Escape at
  // 1100 ms the press at 1200 does nothing, the bare release at 1300 clears the flag and the press
  // at 1400 starts. That is also why the fn+click case that goes on to a release ends clean, while
  // the one that stops at the click ends dirty.
  for (const Scenario& scenario : scenarios) run(scenario);
}

TEST(HotKeyProcessor, SideBits) {
  // The side bit comes on top of the general option bit; events carry both in the same way.
  const HotKey rightOption{kSpace, Modifier::option | Modifier::rightOption};
  const struct {
    HotKey hotkey;
    Modifier held;
    // A hotkey that names a side needs that side held, and the other side held as well does no
    // harm. A hotkey with only the general bit accepts either side.
    bool starts;
  } cases[] = {
      {rightOption, Modifier::option | Modifier::leftOption, false},
      {rightOption, Modifier::option | Modifier::rightOption, true},
      {rightOption, Modifier::option | Modifier::leftOption | Modifier::rightOption, true},
      {kOptionSpace, Modifier::option | Modifier::leftOption, true},
      {kOptionSpace, Modifier::option | Modifier::rightOption, true},
  };
  for (const auto& c : cases) {
    // A new processor for each case, since a started take would change the answer to the next
    // press. minimumKeyTime is left at its default, as one press at time zero does not depend on
    // it.
    HotKeyProcessor processor(c.hotkey, false, true);
    EXPECT_EQ(processor.process(KeyEvent{kSpace, c.held}, at(0)) == Output::startRecording, c.starts)
        << c.hotkey.modifiers.rawValue << " held " << c.held.rawValue;
    EXPECT_FALSE(processor.isDirty());  // a missing side bit is not another shortcut
  }
}

TEST(HotKeyProcessor, DoubleTaps) {
  // The lock depends on the time between two releases, not two presses: releases at 100 and 350 ms
  // are 250 apart and lock, while 100 and 400 are exactly 300 apart and give two takes. On
  // locking, the second release answers nothing, as the take simply goes on. With tap only, the
  // time runs from press to bare release instead: 290 ms starts a locked take, 310 ms forgets the
  // tap, and letting go of the key alone at 100 ms decides nothing.
  const Scenario scenarios[] = {
      {"releases 0.25 s apart lock the take on until the next press",
       kOptionSpace, false, true, 0.2,
       {down(kSpace, kOption, 0, Output::startRecording), held(kOption, 100, Output::stopRecording),
        down(kSpace, kOption, 200, Output::startRecording), held(kOption, 350), held(kNone, 400),
        down(kSpace, kOption, 2000, Output::stopRecording), held(kNone, 2100)},
       Kind::idle, false},
      {"releases 0.3 s apart are two short takes",
       kOptionSpace, false, true, 0.2,
       {down(kSpace, kOption, 0, Output::startRecording), held(kOption, 100, Output::stopRecording),
        down(kSpace, kOption, 200, Output::startRecording), held(kOption, 400, Output::stopRecording)},
       Kind::idle, false},
      {"without the lock a quick second tap is a second take",
       kOptionSpace, false, false, 0.2,
       {down(kSpace, kOption, 0, Output::startRecording), held(kOption, 100, Output::stopRecording),
        down(kSpace, kOption, 150, Output::startRecording), held(kOption, 200, Output::stopRecording)},
       Kind::idle, false},
      {"modifier-only double tap locks",
       kControlOption, false, true, 0.2,
       {held(Modifier::control | Modifier::option, 0, Output::startRecording),
        held(Modifier::option, 100, Output::stopRecording), held(kNone, 110),
        held(Modifier::control | Modifier::option, 200, Output::startRecording), held(Modifier::control, 250),
        held(kNone, 260), held(Modifier::control | Modifier::option, 900, Output::stopRecording)},
       Kind::idle, false},
      {"tap only: a bare release 0.29 s after the press starts a locked take",
       kOptionSpace, true, true, 0.2,
       {down(kSpace, kOption, 0), held(kOption, 100), held(kNone, 290, Output::startRecording)},
       Kind::doubleTapLock, false},
      {"tap only: a bare release at 0.31 s forgets the tap",
       kOptionSpace, true, true, 0.2,
       {down(kSpace, kOption, 0), held(kNone, 310), held(kNone, 320)},
       Kind::idle, false},
      {"tap only: the next press stops the locked take",
       kOptionSpace, true, true, 0.2,
       {down(kSpace, kOption, 0), held(kNone, 100, Output::startRecording),
        down(kSpace, kOption, 3000, Output::stopRecording), held(kNone, 3100)},
       Kind::idle, false},
      {"tap only: another key pressed and released while locked stops at its bare release",
       kOptionSpace, true, true, 0.2,
       {down(kSpace, kOption, 0), held(kNone, 100, Output::startRecording), down(kA, kNone, 2000),
        held(kNone, 2100, Output::stopRecording)},
       Kind::idle, false},
      {"tap only needs the lock: without it the gesture is hold to talk",
       kOptionSpace, true, false, 0.2,
       {down(kSpace, kOption, 0, Output::startRecording), held(kNone, 100, Output::stopRecording)},
       Kind::idle, false},
      {"tap only changes nothing for a modifier-only hotkey",
       kFn, true, true, 0.2,
       {held(Modifier::fn, 0, Output::startRecording), held(kNone, 100, Output::stopRecording)},
       Kind::idle, false},
  };
  // In the modifier-only case letting go of one modifier already counts as the release, so 100 and
  // 250 ms are the two that lock the take; the bare release at 260 must then leave it running. A
  // locked take ends with the next press of the hotkey, or, as the tap-only case shows, at the
  // bare release after another key.
  for (const Scenario& scenario : scenarios) run(scenario);
}

// A stop because the hotkey's modifiers became another shortcut names the key that did it
// and the hotkey; every other way a hold ends names nothing.
TEST(HotKeyProcessor, AStrayKeyStopSaysWhichKeyAndWhy) {
  const Modifier controlOption = Modifier::control | Modifier::option;
  // Shared by the cases that expect a message, and put together with the names shown to the user:
  // control and option read as Ctrl and Alt.
  const char* const after = " became another shortcut \u2014 what you said after it was not recorded";
  const struct {
    const char* name;
    HotKey hotkey;
    Step start;
    Step end;
    // Empty when nothing should be told. That covers an ordinary release, and also a discard: at
    // 250 ms the take is thrown away whole, so no speech was cut off partway.
    std::optional<std::string> told;
  } cases[] = {
      {"Shift 1.5 s into a modifier-only hold", kControlOption, held(controlOption, 0, Output::startRecording),
       held(controlOption | Modifier::shift, 1500, Output::stopRecording),
       std::string("Recording stopped at Shift: Ctrl+Alt") + after},
      {"a letter into a modifier-only hold", kControlOption, held(controlOption, 0, Output::startRecording),
       down(KeyCode::t, controlOption, 1500, Output::stopRecording),
       std::string("Recording stopped at T: Ctrl+Alt") + after},
      {"a letter into a keyed hotkey's short hold", kOptionSpace, down(kSpace, kOption, 0, Output::startRecording),
       down(kA, kOption, 500, Output::stopRecording), std::string("Recording stopped at A: Alt+Space") + after},
      {"a stray key soon enough discards: nothing to tell", kControlOption,
       held(controlOption, 0, Output::startRecording), down(kA, controlOption, 250, Output::discard), std::nullopt},
      {"a release", kControlOption, held(controlOption, 0, Output::startRecording),
       held(Modifier::control, 1500, Output::stopRecording), std::nullopt},
  };
  for (const auto& c : cases) {
    // Uses the default settings, so the 500 ms case also relies on the default minimumKeyTime
    // being short enough for a stop rather than a discard.
    HotKeyProcessor processor(c.hotkey);
    // Exactly two events, the press and whatever ends the hold, so the message read afterwards
    // belongs to the second.
    for (const Step& step : {c.start, c.end}) {
      EXPECT_EQ(processor.process(KeyEvent{step.key, step.modifiers}, at(step.ms)), step.expected) << c.name;
    }
    // Has to be read before another event is processed, because that event clears it.
    EXPECT_EQ(processor.strayStop(), c.told) << c.name;
    // The next event forgets it.
    processor.process(KeyEvent{std::nullopt, kNone}, at(3000));
    // Holds for each case, including those that had no message to begin with.
    EXPECT_EQ(processor.strayStop(), std::nullopt) << c.name;
  }
}

}  // namespace
}  // namespace kestrova

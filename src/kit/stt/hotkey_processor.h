#pragma once
// The dictation hotkey's gestures: turns the stream of key, modifier and mouse-click
// events into recording decisions (start, stop, cancel, or discard a take that should not
// count). One hotkey serves hold to talk, double-tap lock and, for a hotkey with a key,
// double tap only. It backs out when the hotkey's modifiers are really used for another
// shortcut (a foreign key, an extra modifier, a modifier-click).
//
// A plain value with no clock, timer or thread: the dictation runtime owns one as part of
// its state, calls it from its one serial queue, and passes every event's time.
#include <optional>
#include <string>

#include "kit/keys/hotkey.h"
#include "kit/support/clock.h"

namespace kestrova {

class HotKeyProcessor {
 public:
  struct State {
    enum class Kind {
      idle,
      pressAndHold,   // recording while the hotkey is held, since startTime
      doubleTapLock,  // recording locked on until the hotkey is pressed again
    };

    Kind kind = Kind::idle;
    TimePoint startTime{};  // pressAndHold only; zero otherwise

    static State idle() { return {}; }
    static State pressAndHold(TimePoint start) { return {Kind::pressAndHold, start}; }
    static State doubleTapLock() { return {Kind::doubleTapLock, TimePoint{}}; }

    bool operator==(const State&) const = default;
  };

  enum class Output { startRecording, stopRecording, cancel, discard };

  static constexpr double defaultMinimumKeyTime = 0.2;         // seconds
  static constexpr double doubleTapThreshold = 0.3;            // seconds
  static constexpr double pressAndHoldCancelThreshold = 1.0;   // seconds

  // Idle, no tap seen, not dirty. A NaN or negative minimumKeyTime counts as 0, as the
  // settings' validation makes it.
  explicit HotKeyProcessor(HotKey hotkey, bool useDoubleTapOnly = false, bool doubleTapLockEnabled = true,
                           double minimumKeyTime = defaultMinimumKeyTime);

  // The settings; the runtime may change them between events. A hotkey with neither a
  // key nor a modifier matches nothing.
  HotKey hotkey;
  bool useDoubleTapOnly = false;
  bool doubleTapLockEnabled = true;

  // One keyboard event at `now`: a key press (key and the held modifiers), a key release
  // or modifier change (no key, the held modifiers), or an interruption of the input
  // stream (Escape, no modifiers). None when the runtime has nothing to do.
  std::optional<Output> process(const KeyEvent& event, TimePoint now);
  // One mouse-button press at `now`: discards a modifier-only hotkey's fresh recording,
  // since the modifier was held for a modifier-click.
  std::optional<Output> processMouseClick(TimePoint now);

  // The key or modifier that ended the last hold because the hotkey's modifiers became
  // another shortcut ("Shift", "T"), said as the user is told it: "Recording stopped at
  // Shift: Ctrl+Alt became another shortcut — what you said after it was not recorded".
  // None when the last stop was no such stop (a release, a discard, a new start).
  const std::optional<std::string>& strayStop() const { return strayStop_; }
  static std::string strayStopText(const KeyEvent& stray, const HotKey& hotkey);

  const State& state() const { return state_; }
  bool isMatched() const { return state_.kind != State::Kind::idle; }
  bool isDirty() const { return isDirty_; }
  const std::optional<TimePoint>& lastTapAt() const { return lastTapAt_; }
  double minimumKeyTime() const { return minimumKeyTime_; }

 private:
  std::optional<Output> handleNonmatchingChord(const KeyEvent& event, TimePoint now);
  // Back to idle with the tap forgotten.
  void reset(bool markDirty);

  double minimumKeyTime_;
  State state_;
  std::optional<TimePoint> lastTapAt_;
  bool isDirty_ = false;
  std::optional<std::string> strayStop_;
};

}  // namespace kestrova

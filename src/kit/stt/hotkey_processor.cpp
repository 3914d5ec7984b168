#include "kit/stt/hotkey_processor.h"

#include <algorithm>

#include "kit/keys/key_names.h"

namespace kestrova {

namespace {

using Output = HotKeyProcessor::Output;
using Kind = HotKeyProcessor::State::Kind;

double seconds(TimePoint from, TimePoint to) { return toSeconds(to - from); }

// Device-independent flags of the event that the hotkey lacks.
bool hasExtraModifier(const KeyEvent& event, const HotKey& hotkey) {
  return !(event.modifiers.kindsOnly() - hotkey.modifiers.kindsOnly()).isEmpty();
}

bool isBareRelease(const KeyEvent& event) { return !event.key && event.modifiers.kindsOnly().isEmpty(); }

bool matches(const KeyEvent& event, const HotKey& hotkey) {
  if (!hotkey.key && hotkey.modifiers.kindsOnly().isEmpty()) return false;  // an empty hotkey
  return event.modifiers.satisfies(hotkey.modifiers) && event.key == hotkey.key;
}

// The held hotkey let go: for a hotkey with a key, no key and no extra modifier; for a
// modifier-only hotkey, no key and one of its flags up.
bool isReleaseOfHeld(const KeyEvent& event, const HotKey& hotkey) {
  if (event.key) return false;
  if (hotkey.key) return !hasExtraModifier(event, hotkey);
  return !(hotkey.modifiers.kindsOnly() - event.modifiers.kindsOnly()).isEmpty();
}

}  // namespace

HotKeyProcessor::HotKeyProcessor(HotKey hotkey, bool useDoubleTapOnly, bool doubleTapLockEnabled,
                                 double minimumKeyTime)
    : hotkey(hotkey),
      useDoubleTapOnly(useDoubleTapOnly),
      doubleTapLockEnabled(doubleTapLockEnabled),
      minimumKeyTime_(minimumKeyTime > 0 ? minimumKeyTime : 0) {}

void HotKeyProcessor::reset(bool markDirty) {
  state_ = State::idle();
  lastTapAt_.reset();
  if (markDirty) isDirty_ = true;
}

std::string HotKeyProcessor::strayStopText(const KeyEvent& stray, const HotKey& hotkey) {
  const std::string key = stray.key ? KeyNames::of(*stray.key)
                                    : KeyNames::of(stray.modifiers.kindsOnly() - hotkey.modifiers.kindsOnly());
  const std::string chord = hotkey.key ? KeyNames::of(hotkey.modifiers, *hotkey.key) : KeyNames::of(hotkey.modifiers);
  return "Recording stopped at " + key + ": " + chord +
         " became another shortcut \u2014 what you said after it was not recorded";
}

std::optional<Output> HotKeyProcessor::process(const KeyEvent& event, TimePoint now) {
  strayStop_.reset();
  if (event.key == KeyCode::escape && isMatched()) {
    reset(true);
    return Output::cancel;
  }
  if (isDirty_) {
    if (event.key || !event.modifiers.kindsOnly().isEmpty()) return std::nullopt;
    isDirty_ = false;
  }
  if (!matches(event, hotkey)) {
    const bool foreignKey = event.key && event.key != hotkey.key;
    if (foreignKey || hasExtraModifier(event, hotkey)) isDirty_ = true;
    return handleNonmatchingChord(event, now);
  }
  switch (state_.kind) {
    case Kind::pressAndHold: return std::nullopt;  // key repeat, or the same chord again
    case Kind::doubleTapLock: reset(false); return Output::stopRecording;
    case Kind::idle:
      if (useDoubleTapOnly && doubleTapLockEnabled && hotkey.key) {
        lastTapAt_ = now;  // the tap is judged on its release
        return std::nullopt;
      }
      state_ = State::pressAndHold(now);
      return Output::startRecording;
  }
  return std::nullopt;
}

std::optional<Output> HotKeyProcessor::handleNonmatchingChord(const KeyEvent& event, TimePoint now) {
  const bool doubleTapOnly = useDoubleTapOnly && doubleTapLockEnabled && hotkey.key;
  switch (state_.kind) {
    case Kind::idle:
      if (!doubleTapOnly || !isBareRelease(event) || !lastTapAt_) return std::nullopt;
      if (seconds(*lastTapAt_, now) < doubleTapThreshold) {
        state_ = State::doubleTapLock();
        return Output::startRecording;
      }
      lastTapAt_.reset();
      return std::nullopt;
    case Kind::doubleTapLock:
      if (!doubleTapOnly || !isBareRelease(event)) return std::nullopt;
      reset(false);
      return Output::stopRecording;
    case Kind::pressAndHold: break;
  }

  if (isReleaseOfHeld(event, hotkey)) {
    if (!doubleTapLockEnabled) {
      reset(false);
    } else if (lastTapAt_ && seconds(*lastTapAt_, now) < doubleTapThreshold) {
      state_ = State::doubleTapLock();  // the second tap: the recording goes on, locked
      return std::nullopt;
    } else {
      state_ = State::idle();
      lastTapAt_ = now;
    }
    return Output::stopRecording;
  }

  // A key or an extra modifier: the hotkey's modifiers serve another shortcut, and the
  // recording stops there (a take that counts says so).
  const double held = seconds(state_.startTime, now);
  if (hotkey.key && held >= pressAndHoldCancelThreshold) return std::nullopt;  // a long take survives a stray key
  reset(true);
  const double counts = hotkey.key ? minimumKeyTime_ : std::max(minimumKeyTime_, doubleTapThreshold);
  if (held < counts) return Output::discard;
  strayStop_ = strayStopText(event, hotkey);
  return Output::stopRecording;
}

std::optional<Output> HotKeyProcessor::processMouseClick(TimePoint now) {
  strayStop_.reset();
  if (hotkey.key || state_.kind != Kind::pressAndHold) return std::nullopt;
  if (seconds(state_.startTime, now) >= std::max(minimumKeyTime_, doubleTapThreshold)) return std::nullopt;
  reset(true);
  return Output::discard;
}

}  // namespace kestrova

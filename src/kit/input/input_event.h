#pragma once
// One delivered input event. Points are global coordinates (origin at the top-left of
// the primary display, y down, in points).
#include <cstdint>
#include <type_traits>
#include <variant>

#include "kit/geometry/point.h"
#include "kit/input/event_kinds.h"
#include "kit/keys/key_code.h"
#include "kit/keys/modifier.h"

namespace kestrova {

struct InputEvent {
  enum class Kind : std::uint8_t { modifiersChanged, mouseDown, mouseMoved, keyDown, keyUp, inputInterrupted };

  // The held modifier set changed; `at` is where the pointer is.
  struct ModifiersChanged {
    Modifier modifiers;
    Point at;
    bool operator==(const ModifiersChanged&) const = default;
  };
  struct MouseDown {
    Point point;
    bool operator==(const MouseDown&) const = default;
  };
  struct MouseMoved {
    Point point;
    bool operator==(const MouseMoved&) const = default;
  };
  struct KeyDown {
    KeyCode keyCode;
    Modifier modifiers;
    bool operator==(const KeyDown&) const = default;
  };
  struct KeyUp {
    KeyCode keyCode;
    Modifier modifiers;
    bool operator==(const KeyUp&) const = default;
  };
  // The input source was interrupted; every subscriber hears it.
  struct InputInterrupted {
    bool operator==(const InputInterrupted&) const = default;
  };

  // Alternatives in the order of Kind.
  using Payload = std::variant<ModifiersChanged, MouseDown, MouseMoved, KeyDown, KeyUp, InputInterrupted>;
  Payload payload;
  // The sequence of the program's own synthesized input this event was matched to; 0 for
  // the user's (and every other client's) input. Such events reach every subscriber; the
  // dictation hotkey, the window chords and the held-modifier state ignore them.
  std::uint64_t postedSequence = 0;

  static InputEvent modifiersChanged(Modifier modifiers, Point at) { return {ModifiersChanged{modifiers, at}}; }
  static InputEvent mouseDown(Point point) { return {MouseDown{point}}; }
  static InputEvent mouseMoved(Point point) { return {MouseMoved{point}}; }
  static InputEvent keyDown(KeyCode keyCode, Modifier modifiers) { return {KeyDown{keyCode, modifiers}}; }
  static InputEvent keyUp(KeyCode keyCode, Modifier modifiers) { return {KeyUp{keyCode, modifiers}}; }
  static InputEvent inputInterrupted() { return {InputInterrupted{}}; }

  Kind kind() const { return static_cast<Kind>(payload.index()); }
  bool isPosted() const { return postedSequence != 0; }
  // This event marked as the program's own input with `sequence`.
  InputEvent posted(std::uint64_t sequence) const {
    InputEvent marked = *this;
    marked.postedSequence = sequence;
    return marked;
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&payload);
  }

  // Whether a subscriber asking for `kinds` receives this event (an interruption
  // reaches every subscriber).
  bool isDeliveredTo(EventKinds kinds) const {
    switch (kind()) {
      case Kind::modifiersChanged: return kinds.contains(EventKinds::flags);
      case Kind::mouseDown: return kinds.contains(EventKinds::clicks);
      case Kind::mouseMoved: return kinds.contains(EventKinds::mouse);
      case Kind::keyDown:
      case Kind::keyUp: return kinds.contains(EventKinds::keys);
      case Kind::inputInterrupted: return true;
    }
    return false;
  }

  bool operator==(const InputEvent&) const = default;
};

}  // namespace kestrova

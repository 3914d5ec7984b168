#pragma once
// One delivered input event. Points are global coordinates (origin at the top-left of
// the primary display, y down, in points).
#include <cstdint>
#include <optional>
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
  // The window system's stamp on the event (X server time, milliseconds, wrapping at 2^32):
  // where it stands in the server's order with what other clients heard, such as a
  // window's title change. None where the source tells none. It says when, not what: two
  // events that differ only in it are equal.
  std::optional<std::uint32_t> serverTime;

  static InputEvent modifiersChanged(Modifier modifiers, Point at) { return {ModifiersChanged{modifiers, at}, 0, std::nullopt}; }
  static InputEvent mouseDown(Point point) { return {MouseDown{point}, 0, std::nullopt}; }
  static InputEvent mouseMoved(Point point) { return {MouseMoved{point}, 0, std::nullopt}; }
  static InputEvent keyDown(KeyCode keyCode, Modifier modifiers) { return {KeyDown{keyCode, modifiers}, 0, std::nullopt}; }
  static InputEvent keyUp(KeyCode keyCode, Modifier modifiers) { return {KeyUp{keyCode, modifiers}, 0, std::nullopt}; }
  static InputEvent inputInterrupted() { return {InputInterrupted{}, 0, std::nullopt}; }

  Kind kind() const { return static_cast<Kind>(payload.index()); }
  bool isPosted() const { return postedSequence != 0; }
  // This event marked as the program's own input with `sequence`.
  InputEvent posted(std::uint64_t sequence) const {
    InputEvent marked = *this;
    marked.postedSequence = sequence;
    return marked;
  }
  // This event as the server stamped it.
  InputEvent stamped(std::optional<std::uint32_t> time) const {
    InputEvent marked = *this;
    marked.serverTime = time;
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

  bool operator==(const InputEvent& other) const {
    return payload == other.payload && postedSequence == other.postedSequence;
  }
};

}  // namespace kestrova

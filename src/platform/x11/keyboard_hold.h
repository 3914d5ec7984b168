#pragma once
// The keyboard hold on X (KeyboardHolding): keys typed right after a hotkey wait in the
// X server until the surface the hotkey opens has the input focus, then go to it.
//
//  - A reserved hotkey is a passive grab of its key on the root window in synchronous
//    keyboard mode: at the hotkey's press the server itself takes the keyboard for this
//    client and freezes it, queueing every later key event, so no key slips past however
//    late the program gets round to it. The hotkey's press goes to no window. A reserved
//    hotkey must name its modifiers unambiguously in the server's modifier map (each
//    wanted kind alone on one modifier bit, no side bits); one that cannot is not
//    reserved and is held only by holdNow().
//  - holdNow() takes the keyboard the same way, by an active grab.
//  - Letting go is ungrabbing: the server then hands the queued key events on as if they
//    were typed now, to the window with the focus. That happens once the watched window
//    has the focus (by the server's answer, not by a toolkit's idea of the active
//    window), on release() (once holdNow() has owned up to the hold), when no hotkey is
//    reserved any more (a hold nothing owned up to), when this object goes, and in any
//    case one second after the hold was taken, owned up to or not (logged once).
//  - The watched window gets the focus: once the window manager has mapped it (taken it as
//    its client) without focusing it, the manager is asked as a pager asks, with the
//    hotkey's own time; a manager that focuses no new window and drops a program's own
//    request (herbstluftwm without its rules) grants that. One that has still not focused
//    it 300 ms later is passed over: this client, which holds the keyboard, sets the focus
//    on the window itself and lets go, so the keys typed since the hotkey reach it.
//  - A press of the hotkey's key while that key is already down (the keyboard's
//    autorepeat) is let through at once, to the window with the focus: the server sends
//    this client a release of the key right before each repeated press, at the same time.
//  - A hotkey another client has grabbed, or a keyboard another client holds, is logged
//    once and left alone: the hotkey is then only read, as before. A keyboard refused the
//    same way at press after press is logged once, until a hold is had again.
//  - Clashes: the watched hotkeys (HotkeyClashWatching) are checked for a grab another
//    client holds by grabbing clashGrabsFor() on the root, checked, and ungrabbing at once
//    (BadAccess means taken); the reserved hotkey's own grabs tell it for that one. A
//    hotkey found taken is logged once, until it is found free or changes. A key the user
//    presses while such a test grab stands (a bare Ctrl, for a modifier-only hotkey) is
//    caught with the keyboard frozen, as by the hotkey's own grabs, and replayed to the
//    window with the focus once the grabs are gone: no key is lost to the check.
//
// A thread of its own over a connection of its own, started by the first call: it sleeps
// until the server writes to it (only about these grabs) or a call wakes it. Calls return
// at once; any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/input/hotkey_clash_watching.h"
#include "kit/input/keyboard_holding.h"
#include "kit/input/keysym.h"

namespace kestrova::x11 {

struct KeyboardMap;

// The passive grabs that hold a hotkey: one (key code, modifier mask) per key that types
// its key and per combination of Caps Lock and Num Lock. Empty when the hotkey has no
// key, has side bits, or its modifier kinds do not each sit alone on one modifier bit.
// `modifierMap` holds the key codes of the eight modifier bits, `perModifier` each.
struct KeyGrab {
  std::uint8_t keycode = 0;
  std::uint16_t modifiers = 0;
  friend bool operator==(const KeyGrab&, const KeyGrab&) = default;
};
std::vector<KeyGrab> passiveGrabsFor(const HotKey& hotkey, const KeyboardMap& keyboard,
                                     std::span<const std::uint8_t> modifierMap, int perModifier);

// The grabs another client would hold if it had taken the hotkey, in every combination of
// Caps Lock and Num Lock: with a key, each key code that types it under the modifier bits
// of the hotkey's kinds; modifier-only, each key of each of its kinds (of its side, when
// the hotkey names one) under the bits of each set of its other kinds, as the server sees
// that key go down after those, whatever the order the modifiers are pressed in. A kind's
// bits are every modifier bit that holds one of its keys.
// Empty when the hotkey has no modifier, or one of its kinds sits on no modifier bit (the
// server's state never shows it held): no clash can be told then.
std::vector<KeyGrab> clashGrabsFor(const HotKey& hotkey, const KeyboardMap& keyboard,
                                   std::span<const std::uint8_t> modifierMap, int perModifier);

class KeyboardHold final : public KeyboardHolding, public HotkeyClashWatching {
 public:
  static constexpr std::chrono::milliseconds kLongestHold{1000};

  // Nothing when the display cannot be reached.
  static std::shared_ptr<KeyboardHold> open(const std::string& display = {});
  ~KeyboardHold() override;
  KeyboardHold(const KeyboardHold&) = delete;
  KeyboardHold& operator=(const KeyboardHold&) = delete;

  void reserve(std::optional<HotKey> hotkey) override;
  void holdNow() override;
  void releaseWhenFocused(std::uint64_t window) override;
  void release() override;

  void watchForClashes(std::vector<HotKey> hotkeys) override;
  std::vector<HotKey> clashes() const override;
  void setOnClashesChanged(std::function<void()> changed) override;

  // Waits until every call made so far has been carried out, at the server too; true unless
  // the thread ended.
  bool settle(std::chrono::milliseconds deadline);
  // Whether the hold is taken now, as this client last learned (for checks).
  bool isHolding() const;
  // For checks: called on the hold's thread while a clash check's test grabs stand, once
  // the server has answered them and before they are let go.
  void setWhileClashGrabsStand(std::function<void()> hook);

 private:
  struct State;
  explicit KeyboardHold(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace kestrova::x11

#pragma once
// Keeps the keyboard for the program between a hotkey and the surface the hotkey opens, so
// that keys typed right after the hotkey reach that surface and nothing else, however
// long the surface takes to come up.
//
// A hold is taken at the hotkey's press (a reserved hotkey) or when asked (holdNow), and
// let go when the surface has the keyboard focus, when asked, or one second after it was
// taken, whichever comes first: every hold ends by then, whether anything owned up to it
// or not. The hotkey's key repeating while it is held down takes no hold. Keys typed
// while it lasts wait, in order, and go where the focus is once it ends. Every call
// returns at once and may come from any thread; the work is done in the order of the
// calls.
#include <cstdint>
#include <optional>

#include "kit/keys/hotkey.h"

namespace kestrova {

class KeyboardHolding {
 public:
  virtual ~KeyboardHolding() = default;

  // The hotkey whose press takes the hold before anything else sees the next key; none
  // (or a hotkey without a key) reserves nothing. Replaces the previous one. None also
  // lets go of a hold a press took that no holdNow() owned up to.
  virtual void reserve(std::optional<HotKey> hotkey) = 0;
  // Takes the hold now, when it is not already held, and owns up to it: the caller that
  // handles a reserved hotkey's press calls this too.
  virtual void holdNow() = 0;
  // Lets the hold go once the window with this native id has the keyboard focus.
  virtual void releaseWhenFocused(std::uint64_t window) = 0;
  // Lets go now of the hold the last holdNow() owned up to, if it still lasts. A hold a
  // reserved hotkey's press took is left alone until a holdNow() owns up to it: a release
  // meant for the hold before it may arrive after that press.
  virtual void release() = 0;
};

}  // namespace kestrova

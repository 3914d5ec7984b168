#pragma once
// Whether another program has already taken one of the program's hotkeys. The hotkeys are
// read from the input stream, which no other program's grab hides, so a hotkey another
// program has grabbed does both: what that program does and what the hotkey does here.
// Where the platform can tell such a grab apart, it says which hotkeys are taken, so the
// log and the settings can say so.
//
// Every call returns at once and may come from any thread; the checks are done in the
// order of the calls.
#include <functional>
#include <vector>

#include "kit/keys/hotkey.h"

namespace kestrova {

class HotkeyClashWatching {
 public:
  virtual ~HotkeyClashWatching() = default;

  // The hotkeys to check (hotkeys without modifiers are off and never taken); checks them
  // now, also when the list is the one given before. Replaces the previous list.
  virtual void watchForClashes(std::vector<HotKey> hotkeys) = 0;
  // The watched hotkeys that the last check found taken, in the order given.
  virtual std::vector<HotKey> clashes() const = 0;
  // Called after a check changed clashes(), on the checking thread; none: nobody.
  virtual void setOnClashesChanged(std::function<void()> changed) = 0;
};

}  // namespace kestrova

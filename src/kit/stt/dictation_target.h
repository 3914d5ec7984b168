#pragma once
// Where a take's text goes, as the take's start resolves it: the window that had the input
// focus then (an X window id; 0: none known) and that window's application, when known.
// A take carries it from its start to its delivery, so that takes that overlap (one
// recorded while the one before it is still transcribed) each reach their own window.
#include <cstdint>
#include <optional>

#include "kit/dictation_settings/dictation_app_profile.h"

namespace kestrova {

struct DictationTarget {
  std::uint32_t window = 0;
  std::optional<DictationTargetContext> application;
  // Another program held the keyboard as the take was to start (a launcher, a menu or a
  // screen locker whose grab took the focus from the window): the press records nothing.
  bool keyboardTakenAway = false;

  bool operator==(const DictationTarget&) const = default;
};

}  // namespace kestrova

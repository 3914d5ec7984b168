#include "kit/stt/text_place.h"

#include "kit/stt/typing_pause.h"

namespace kestrova {

bool TextPlace::holds(const std::optional<WindowPresence>& presence) const {
  if (!presence) return true;
  // It never lands inside the user's word.
  if (!TypingPause::paused(*presence)) return false;
  if (!place) return !keyFirstCounts || presence->input.keys == keys;
  TakePlace now = *place;
  now.follow(*presence);
  return now.userThere() && (!keyFirstCounts || !now.keyFirst(*presence));
}

}  // namespace kestrova

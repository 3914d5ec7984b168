#include "kit/stt/text_place.h"

namespace kestrova {

bool TextPlace::holds(const std::optional<WindowPresence>& presence) const {
  if (!presence) return true;
  if (!place) return !keyFirstCounts || presence->input.keys == keys;
  TakePlace now = *place;
  now.follow(*presence);
  return now.userThere() && (!keyFirstCounts || !now.keyFirst(*presence));
}

}  // namespace kestrova

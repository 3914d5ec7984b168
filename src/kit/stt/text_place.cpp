/*
 * Decides whether a text may still go in, checking the user's typing first, then the place or key
 * count.
 */
#include "kit/stt/text_place.h"

#include "kit/stt/typing_pause.h"

namespace kestrova {

std::optional<TextPlace::Refusal> TextPlace::refused(const std::optional<WindowPresence>& presence) const {
  if (!presence) return std::nullopt;
  // It never lands inside the user's word.
  if (!TypingPause::paused(*presence)) return Refusal::typing;
  if (!place) {
    // Without a place the count must match exactly: 5 against 5 passes, 6 is refused.
    if (!keyFirstCounts || presence->input.keys == keys) return std::nullopt;
    return Refusal::notThePlace;
  }
  // Followed up on a copy, so the stored place stays unchanged between checks.
  TakePlace now = *place;
  now.follow(*presence);
  if (now.userThere() && (!keyFirstCounts || !now.keyFirst(*presence))) return std::nullopt;
  return Refusal::notThePlace;
}

}  // namespace kestrova

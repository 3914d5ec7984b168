#pragma once
// Where a text that goes in by itself may still go, carried with the text itself to the
// last look before its keys go out (with the X server held): its window shows the place its
// take was spoken in, the user's typing there has paused, and, for a text that waited, no
// key of the user's came there since the user's return. Each text carries its own: nothing is kept per window that another
// text's way in (Paste Previous Dictation, a reprocessed take) could change or clear.
//
// A text the user asked for (Paste Previous Dictation, Quit, a reprocessed take) carries
// none: it goes where the user is in its window.
//
// A plain value: the caller hands it what the window's follower published.
#include <cstdint>
#include <optional>

#include "kit/stt/take_place.h"
#include "kit/stt/window_presence.h"

namespace kestrova {

struct TextPlace {
  // The tab or file the take was spoken in, followed up to the moment the text was handed
  // on; none: its window was not followed, and the user's keys there must still number
  // `keys`.
  std::optional<TakePlace> place;
  std::uint64_t keys = 0;
  // A text that waited: a key of the user's there since the return holds it back. A take's
  // first text goes in whatever the user typed there while it was transcribed.
  bool keyFirstCounts = true;

  // Whether it still holds as the window's follower published it (none: the window is not
  // followed, and nothing is known against it).
  bool holds(const std::optional<WindowPresence>& presence) const { return !refused(presence); }
  // Why it does not: the user types there now (the text would land inside a word), or the
  // window no longer shows the place (another tab, or a key of the user's came first there).
  enum class Refusal : std::uint8_t { typing, notThePlace };
  std::optional<Refusal> refused(const std::optional<WindowPresence>& presence) const;

  bool operator==(const TextPlace&) const = default;
};

}  // namespace kestrova

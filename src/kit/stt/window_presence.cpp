#include "kit/stt/window_presence.h"

namespace kestrova {

WindowPresence::Since WindowPresence::eventsAfter(std::uint64_t serial) const {
  Since since;
  for (const WindowEvent& e : events) {
    if (e.serial > serial) since.events.push_back(e);
  }
  // The first one kept is not the one that came right after `serial`: some were let go.
  if (!since.events.empty() && since.events.front().serial != serial + 1) since.complete = false;
  return since;
}

bool WindowPresence::holdsKeyboard() const {
  return inside == true && !destroyed && !keyboardTakenAway();
}

}  // namespace kestrova

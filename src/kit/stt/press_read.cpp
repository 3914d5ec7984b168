/*
 * Keeps at most one press owed: pressed() opens it, look() tells when it can be read, and read()
 * settles it. A recording may start before or after the reading, and its place is answered by
 * whichever comes second.
 */
#include "kit/stt/press_read.h"

#include <utility>

namespace kestrova {

PressRead::Press PressRead::pressed(TimePoint now, Duration wait) {
  Press press;
  // Taken before owed_ is set below, or each press would seem to drop one.
  press.droppedEarlier = owed_;
  press.number = ++presses_;
  owed_ = true;
  pressTold_ = true;
  startedWhileOwed_ = false;
  place_ = 0;
  deadline_ = saturatingDeadline(now, wait);
  return press;
}

TakePlaces::Id PressRead::recordingStarted() {
  pressTold_ = false;
  if (owed_) {
    startedWhileOwed_ = true;
    return 0;
  }
  return place_;
}

PressRead::Look PressRead::look(std::uint64_t number, bool read, TimePoint now) const {
  if (number != presses_ || !owed_) return Look::stale;
  if (read) return Look::known;
  return now < deadline_ ? Look::again : Look::notKnown;
}

TakePlaces::Id PressRead::read(bool frontKnown, TakePlaces::Id place) {
  owed_ = false;
  frontUnknown_ = !frontKnown;
  place_ = place;
  // The exchange clears the flag, so the place begins once.
  return std::exchange(startedWhileOwed_, false) ? place : 0;
}

PressRead::Source PressRead::source(bool known, std::optional<std::uint32_t> front, bool ownInFront,
                                    bool atPress) {
  if (!known) return Source::notKnown;
  if (front) return Source::front;
  return atPress && !ownInFront ? Source::nowhere : Source::lastWindow;
}

}  // namespace kestrova

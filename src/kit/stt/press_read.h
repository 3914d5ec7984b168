#pragma once
// The dictation press that is owed: the window in front at a press, and the place there,
// are read only once the window system's events from before the press are read (its server
// stamp), since a window the user clicked into right before the hotkey may not be read yet
// on a loaded machine; they are read within a wait, after which the window in front at the
// press is not known (the take's text then goes where the keys go, never into the window
// before). A press that comes before the last one was read leaves that one's take without
// a window. A recording that starts while its press is owed begins its take's place once
// the press is read; a recording whose press was never told is a press of its own.
//
// A plain value: the caller says what was read, and when.
#include <cstdint>
#include <optional>

#include "kit/stt/take_places.h"
#include "kit/support/clock.h"

namespace kestrova {

class PressRead {
 public:
  // A press, stamped `serverTime` by the X server (none: as read so far), at `now`: answers
  // its number, and whether a press still owed was dropped for it (its take knows no
  // window, and whoever asked for it is answered so).
  struct Press {
    std::uint64_t number = 0;
    bool droppedEarlier = false;
  };
  Press pressed(TimePoint now, Duration wait);
  // A recording started: whether a press is to be made for it first (none was told since
  // the last recording).
  bool recordingNeedsPress() const { return !pressTold_; }
  // A recording started from the press told: answers the place that begins now (0: none
  // now: its press is owed, and its place begins once read, or it read none).
  TakePlaces::Id recordingStarted();

  // What a look at press `number` does, with the events up to its stamp `read` or not, at
  // `now`: nothing (a newer press reads its own, or it was read already), look again later,
  // or read it now, the window in front at the press known or not.
  enum class Look { stale, again, known, notKnown };
  Look look(std::uint64_t number, bool read, TimePoint now) const;
  // Press `number` was read: the window in front known or not, and its place numbered
  // `place` (0: none). Answers the place that begins now (its recording started while it
  // was owed; 0: none).
  TakePlaces::Id read(bool frontKnown, TakePlaces::Id place);

  // A press is owed now.
  bool owed() const { return owed_; }
  // The last press read found the window in front not known.
  bool frontUnknown() const { return frontUnknown_; }
  // The place the last press read (0: none).
  TakePlaces::Id place() const { return place_; }

  // Whose a take is, from the window in front as read: `known` false while its answer is
  // owed; `front` none when no window is in front or one of this program's is, `ownInFront`
  // telling which; `atPress` when read for a press. Not known: the take knows no window,
  // never the one before. Nowhere (a press with no window in front, none of this program's:
  // an empty desktop, a locked screen without one): its text waits for Paste Previous
  // Dictation, never going in by itself. The user's last window: one of this program's
  // windows is in front, or none outside a press. Else the window in front.
  enum class Source { notKnown, nowhere, lastWindow, front };
  static Source source(bool known, std::optional<std::uint32_t> front, bool ownInFront, bool atPress);

 private:
  std::uint64_t presses_ = 0;
  bool owed_ = false;
  bool pressTold_ = false;
  bool startedWhileOwed_ = false;
  bool frontUnknown_ = false;
  TakePlaces::Id place_ = 0;
  TimePoint deadline_{};
};

}  // namespace kestrova

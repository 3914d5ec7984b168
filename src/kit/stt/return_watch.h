#pragma once
// The user's return to a window texts wait for, as the delivery watches it: a return is a
// new arrival of the keys in that window (counted from its own events), and from it on a
// key of the user's there comes before any text that waits, which then waits for the next
// return. A text held back again as it was to go in is looked at again only after a pause.
// What the user is told at a return that finds the text's place not shown, or a key first,
// is told once for that return.
//
// A plain value: the caller says where the user is, with the counts it read, and the time.
#include <cstdint>
#include <optional>

#include "kit/support/clock.h"

namespace kestrova {

class ReturnWatch {
 public:
  using Window = std::uint32_t;

  // One look: the user is back in `back` (none: in no window a text waits for), whose keys
  // arrived `arrivals` times so far; the user has pressed `presses` keys there so far.
  void look(std::optional<Window> back, std::uint64_t arrivals, std::uint64_t presses);
  // The user dictates in the window again: as good as a return, the keys before it pressed
  // to dictate.
  void dictatesIn(Window window, std::uint64_t arrivals, std::uint64_t presses);
  // The window closed.
  void closed(Window window);
  // The window the user came back to; none while in none.
  std::optional<Window> backIn() const { return backIn_; }
  // The user's presses as they numbered at the return.
  std::uint64_t pressesAtReturn() const { return presses_; }
  // A key of the user's came since the return.
  bool keyFirst(std::uint64_t presses) const { return backIn_ && presses != presses_; }
  // Whether what this return found is still to be told; told from now on.
  bool tellOnce();

  // A text was held back as it went in: nothing goes in before `pause` has passed.
  void heldBack(TimePoint now, Duration pause) { retryAfter_ = now + pause; }
  void clearPause() { retryAfter_.reset(); }
  // How long the pause still lasts; none when it is over.
  std::optional<Duration> pauseLeft(TimePoint now) const;

 private:
  std::optional<Window> backIn_;
  std::uint64_t arrivals_ = 0;
  std::uint64_t presses_ = 0;
  bool told_ = false;
  std::optional<TimePoint> retryAfter_;
};

}  // namespace kestrova

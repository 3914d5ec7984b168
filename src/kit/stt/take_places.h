#pragma once
// Where each take still on its way was spoken, by the number its press gave it: takes that
// overlap (one spoken while the one before it is still transcribed) may be spoken in one
// window showing two places (tab A, then tab B), and each text goes in against the place
// read at its own press, never the window's newer one.
//
// A press reads a place and numbers it; once a recording starts from it, it is that take's
// place and the window's last take's. A press that started nothing is forgotten at the
// next press. A take's place is held until the take lets its number go (its text went in,
// moved to wait with its own copy of the place, or the take ended without text, was
// cancelled, or the program quits); at most `kHeld`, the oldest dropped first.
//
// A plain value: the caller hands it what the window's follower published.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kit/stt/take_place.h"
#include "kit/stt/window_presence.h"

namespace kestrova {

class TakePlaces {
 public:
  using Id = std::uint64_t;  // from 1; 0 names no place
  using Window = std::uint32_t;
  static constexpr std::size_t kHeld = 16;

  // A press read `place` in `window`; a place read at an earlier press that started no take
  // is forgotten. Answers the place's number.
  Id pressed(Window window, TakePlace place);
  // A take began from the press that numbered `id`: the window's last take is spoken there.
  void began(Id id);
  // The take of `id` lets its place go.
  void ended(Id id);
  void clear() { held_.clear(); }

  // The place numbered `id`, followed so far; none when not held.
  std::optional<TakePlace> of(Id id) const;
  // The window's newest place that a take began with; none when none is held.
  std::optional<TakePlace> lastIn(Window window) const;
  // The places held in `window` read what its follower published since their last look.
  void follow(Window window, const WindowPresence& presence);
  std::size_t size() const { return held_.size(); }

 private:
  struct Held {
    Id id = 0;
    Window window = 0;
    TakePlace place;
    bool began = false;
  };
  std::vector<Held> held_;  // the oldest first
  Id next_ = 0;
};

}  // namespace kestrova

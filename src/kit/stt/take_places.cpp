/*
 * Keeps places in one vector in press order: a press appends an entry, a recording's start marks
 * it, and lookups and window events scan it by number or window.
 */
#include "kit/stt/take_places.h"

#include <algorithm>

namespace kestrova {

TakePlaces::Id TakePlaces::pressed(Window window, TakePlace place) {
  // Goes before the size check, so an unused press never pushes out a take's place.
  std::erase_if(held_, [](const Held& h) { return !h.began; });
  // With 16 begun takes held, the next press drops the oldest, whose number then finds nothing.
  if (held_.size() >= kHeld) held_.erase(held_.begin());
  held_.push_back(Held{++next_, window, std::move(place), false});
  return next_;
}

void TakePlaces::began(Id id) {
  for (Held& h : held_) {
    if (h.id == id) h.began = true;
  }
}

void TakePlaces::ended(Id id) {
  std::erase_if(held_, [&](const Held& h) { return h.id == id; });
}

std::optional<TakePlace> TakePlaces::of(Id id) const {
  for (const Held& h : held_) {
    if (h.id == id) return h.place;
  }
  return std::nullopt;
}

std::optional<TakePlace> TakePlaces::lastIn(Window window) const {
  // Newest first, passing over a press whose recording has not begun.
  for (auto h = held_.rbegin(); h != held_.rend(); ++h) {
    if (h->window == window && h->began) return h->place;
  }
  return std::nullopt;
}

void TakePlaces::follow(Window window, const WindowPresence& presence) {
  for (Held& h : held_) {
    if (h.window == window) h.place.follow(presence);
  }
}

}  // namespace kestrova

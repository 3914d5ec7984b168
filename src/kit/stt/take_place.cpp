#include "kit/stt/take_place.h"

#include <algorithm>

namespace kestrova {

namespace {
// Keys pressed now reach the window, as far as its events have told: where no event has
// told who holds the keyboard since it became active, that is not known.
bool keysReach(const WindowPresence& presence) { return presence.holdsKeyboard() && !presence.holderAssumed; }
}  // namespace

TakePlace TakePlace::begin(std::optional<std::string> title, const std::optional<WindowPresence>& presence,
                           std::optional<std::uint32_t> pressedAt) {
  TakePlace place;
  place.pressedAt_ = pressedAt;
  // The window shows what it showed as the take began: the place, by its definition.
  if (title) {
    place.title_ = std::move(title);
    place.shown_ = true;
  }
  if (presence) {
    place.here_ = keysReach(*presence);
    place.serial_ = presence->lastSerial();
    // The user dictates there: keys count from the take on.
    place.keysAtReturn_ = presence->input.keys;
    place.counted_ = presence->input;
    place.settled_ = false;
    place.settle(*presence);
  }
  return place;
}

std::optional<bool> TakePlace::shown() const {
  if (!settled_ || moveUnanswered_) return std::nullopt;
  return shownByEvents();
}

std::optional<bool> TakePlace::shownByEvents() const {
  if (titlePending_) return std::nullopt;
  return shown_;
}

void TakePlace::settle(const WindowPresence& presence) {
  if (!settled_) settled_ = !pressedAt_ || presence.readUpTo(*pressedAt_);
  moveUnanswered_ = presence.moveUnanswered && keysReach(presence);
}

void TakePlace::countInput(const UserInputCount& input) {
  if (shown_ != false) inputThere_ += input.since(counted_);
  counted_ = input;
}

void TakePlace::mark(bool wasThere, std::uint64_t keys) {
  if (wasThere || !there()) return;
  ++returns_;
  keysAtReturn_ = keys;
}

void TakePlace::title(const WindowEvent& event, const TitleDrift& drift) {
  if (!event.title) return;
  // Sent before the press (or in its millisecond), read after it: what the window showed at
  // the press, the place's own title, whatever came before it.
  if (pressedAt_ && event.changedAt && atOrAfter(*pressedAt_, *event.changedAt)) {
    title_ = *event.title;
    shown_ = true;
    return;
  }
  title(*event.title, TitleChange::Cause{event.afterUserInput, false, event.afterTyping}, drift);
}

void TakePlace::title(const std::string& title, const TitleChange::Cause& cause, const TitleDrift& drift) {
  if (!title_) {
    // None was known at the take: the first one read names it.
    title_ = title;
    shown_ = true;
  } else if (TitleChange::keepsPlace(cause, shown_ == true, *title_, title, drift)) {
    // The window's own program changed it where the place is shown, it differs from the
    // place's only where the window changes it by itself, or only by the modified mark the
    // user's typing there gave: still the place, named so now.
    title_ = title;
    shown_ = true;
  } else {
    shown_ = false;
  }
}

void TakePlace::follow(const WindowPresence& presence) {
  const std::uint64_t returnsBefore = returns_;
  followEvents(presence);
  settle(presence);
  // The user's keys reach the count after their events (the input tap runs on a thread of
  // its own): a key the count had not told when the return was read was pressed before it.
  if (returns_ != returnsBefore) keysAtReturn_ = std::max(keysAtReturn_, presence.input.keys);
  // A return with a title change: the keys the server sent before that change are the
  // return's own (the shortcut back to the tab), whenever the tap tells them.
  const auto& through = presence.keysThroughLastTitle;
  if (returnTitleSerial_ != 0 && through && through->serial == returnTitleSerial_) {
    keysAtReturn_ = std::max(keysAtReturn_, through->keys);
  }
}

void TakePlace::followEvents(const WindowPresence& presence) {
  const WindowPresence::Since since = presence.eventsAfter(serial_);
  if (!since.complete) {
    // Events were let go unread: the place is what the window shows now, and whatever the
    // user did meanwhile may have been done there.
    inputThere_ += presence.input.since(counted_);
    counted_ = presence.input;
    const bool wasThere = there();
    here_ = keysReach(presence);
    if (presence.title) {
      if (!title_) title_ = presence.title;
      shown_ = presence.titleDrift.samePlace(*title_, *presence.title);
      if (*shown_) title_ = presence.title;
    }
    titlePending_ = !presence.title;
    const std::uint64_t returnsBefore = returns_;
    mark(wasThere, presence.input.keys);
    if (returns_ != returnsBefore) returnTitleSerial_ = 0;
    serial_ = presence.lastSerial();
    return;
  }
  for (const WindowEvent& event : since.events) {
    // Keys that come to reach the window again are a return, also where they were taken to
    // reach it before (who held the keyboard was not known).
    const bool wasThere = there() && event.kind != WindowEvent::Kind::arrival;
    // What the user did up to this event was done where the window showed what it showed
    // before it.
    const bool wasShown = shown_ == true;
    countInput(event.input);
    switch (event.kind) {
      case WindowEvent::Kind::arrival: here_ = true; break;
      case WindowEvent::Kind::departure: here_ = false; break;
      case WindowEvent::Kind::title:
        title(event, presence.titleDrift);
        if (wasShown && shown_ == false && event.afterUserInput) ++leftByUser_;
        break;
    }
    titlePending_ = false;
    const std::uint64_t returnsBefore = returns_;
    mark(wasThere, event.input.keys);
    if (returns_ != returnsBefore) returnTitleSerial_ = event.kind == WindowEvent::Kind::title ? event.serial : 0;
    serial_ = event.serial;
  }
  countInput(presence.input);
  const bool wasThere = there();
  // None was known at the take and none changed since: the one read now names it.
  if (!title_ && presence.title && !presence.destroyed) {
    title_ = presence.title;
    shown_ = true;
  }
  // A title change not read yet: which place it shows is not known until it is.
  titlePending_ = !presence.title || presence.destroyed;
  here_ = keysReach(presence);
  const std::uint64_t returnsBefore = returns_;
  mark(wasThere, presence.input.keys);
  if (returns_ != returnsBefore) returnTitleSerial_ = 0;
}

}  // namespace kestrova

#pragma once
// A window's published state, built as its follower would: events in order, the user's
// input counted as it came.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kit/stt/window_presence.h"

namespace kestrova {

struct FollowedWindow {
  WindowPresence presence;

  explicit FollowedWindow(const char* title, std::uint32_t window = 7) {
    presence.window = window;
    presence.inside = true;
    presence.holderAssumed = false;
    presence.title = title;
  }
  void push(WindowEvent::Kind kind, std::optional<std::string> title = std::nullopt, bool afterInput = false) {
    presence.events.push_back(
        WindowEvent{presence.lastSerial() + 1, kind, std::move(title), afterInput, presence.input});
  }
  // The window's own program changed its title (a clock, a paste, a modified mark), which
  // its follower learns from.
  void ticks(const char* title) {
    if (presence.title) presence.titleDrift.changedByItself(*presence.title, title);
    push(WindowEvent::Kind::title, title);
    presence.title = title;
  }
  // The user moved it to another tab by a shortcut there (Ctrl+PageDown).
  void switches(const char* title) {
    ++presence.input.shortcuts;
    ++presence.input.keys;
    push(WindowEvent::Kind::title, title, true);
    presence.title = title;
  }
  // The same by a click on the tab's header.
  void clicksTab(const char* title) {
    ++presence.input.clicks;
    push(WindowEvent::Kind::title, title, true);
    presence.title = title;
  }
  // The user typed there, after a click into its text when `clicked`, and its program
  // answered with `title` (an editor's modified mark).
  void typesOn(const char* title, bool clicked = false) {
    if (clicked) ++presence.input.clicks;
    ++presence.input.keys;
    presence.events.push_back(WindowEvent{presence.lastSerial() + 1, WindowEvent::Kind::title, title, clicked,
                                          presence.input, std::nullopt, true});
    presence.title = title;
  }
  void leaves() {
    push(WindowEvent::Kind::departure);
    presence.inside = false;
  }
  void comesBack() {
    push(WindowEvent::Kind::arrival);
    presence.inside = true;
    ++presence.arrivals;
  }
  // The user came back by a click inside it, which gave it the focus.
  void clickedBack() {
    comesBack();
    ++presence.input.clicks;
    ++presence.input.focusingClicks;
  }
  void types() { ++presence.input.keys; }
  // A shortcut that moved no tab (Ctrl+Z, Ctrl+V).
  void shortcut() {
    ++presence.input.keys;
    ++presence.input.shortcuts;
  }
  void clicks() { ++presence.input.clicks; }
};

}  // namespace kestrova

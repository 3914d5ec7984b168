#pragma once
// What sets a dictated text apart from what its window shows before it: the program's last
// text in each place, while the user did nothing there since (LastTextMemory), and the
// user's typing there, which a text waits to pause and may follow (TypingPause). Read from
// the one follower's view of the windows.
//
// Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/followed_windows.h"
#include "kit/stt/last_text_memory.h"
#include "kit/stt/take_places.h"
#include "kit/stt/text_inserting.h"
#include "kit/stt/typing_pause.h"
#include "kit/support/clock.h"

namespace kestrova::app {

class TextSpacing {
 public:
  struct Dependencies {
    std::shared_ptr<Clock> clock;
    std::shared_ptr<FollowedWindows> windows;
    std::function<void(const std::string&)> notice;
  };
  explicit TextSpacing(Dependencies dependencies) : deps_(std::move(dependencies)) {}

  // What sets `text`, about to go into the target, apart from the program's own last text
  // in the place its window shows.
  std::string separatorBefore(const InsertionTarget& target, const std::string& text);
  // A take's text (of place `spokenAt`) is handed on to go into the target: it is the last
  // text there from now on.
  void goingIn(const InsertionTarget& target, const std::string& text, TakePlaces::Id spokenAt);
  // A text went into `window` (none: where the focus was).
  void wentIn(std::optional<WindowID> window, const std::string& text);
  // A take's text did not go into `window`: its place still ends with whatever went in
  // before (its place `spokenAt` not known, 0: what the window ends with is not known).
  void notIn(WindowID window, TakePlaces::Id spokenAt);
  // The user typed in `window` less than TypingPause::pause ago (its keys reach it): a text
  // for it waits. Told once when it waits longer than TypingPause::told.
  bool typingIn(WindowID window);
  // A text for `window` goes in now: its wait for the user's typing is over.
  void typingOver(WindowID window) { typing_.over(window); }
  // What any window shows after the program's last text there is not known.
  void unknown();
  // The places of the last texts read what their windows told: which tab each shows.
  void follow();
  // The last texts' windows closed since are forgotten (a new window may have their id).
  void forgetClosed();
  void closed(WindowID window) { lastText_.closed(window); }

 private:
  Dependencies deps_;
  TypingPause typing_;
  LastTextMemory lastText_;
};

}  // namespace kestrova::app

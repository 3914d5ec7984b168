#pragma once
// The last text the program put in each place, while nothing of the user's happened there
// since: a take's text that goes in right after it there is set apart from it as typed
// text would be (TakeSpacing). The user's key or click in that window forgets it, and so
// does its closing (a new window may get its id) or a text that did not go in there; the
// user leaving the window and coming back does not (a taskbar, a pager, the window
// manager's switch keys, a Reprocess that brings the window back).
//
// In a window the program follows, the place is the tab or file it showed as the text went
// in (TakePlace): each of its places keeps its own last text, and only what the user did
// while the window showed that place counts. The click or shortcut that left it for another
// tab (Ctrl+PageDown, another tab's header) moved no caret there, nor did anything done in
// the other tab or the shortcut back; any other key or click there forgets it, but for a
// click that gave a terminal the focus back (a terminal's caret never moves by a click).
//
// The user's input in a window is what its follower counted there (WindowPresence), or for
// a window not followed the user's input anywhere; where it is not known, nothing tells
// that nothing happened there since, and nothing is set apart.
//
// A plain value: the caller says what happened.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/stt/take_place.h"
#include "kit/stt/window_presence.h"

namespace kestrova {

class LastTextMemory {
 public:
  using Window = std::uint32_t;
  static constexpr std::size_t kRemembered = 16;

  // A text went into `window` (none or 0: where the focus was, not known). `presence`: what
  // its follower published then; none when it is not followed, and `input` is then the
  // user's input anywhere (none: not known).
  void wentIn(std::optional<Window> window, const std::string& text, const std::optional<WindowPresence>& presence,
              std::optional<UserInputCount> input = {}) {
    remember(window, text, presence, input, 0);
  }
  // The same for the text of the take numbered `take` (from 1), about to go in, which may
  // still be held back right before its keys go out: `notIn` then says so.
  void goingIn(std::optional<Window> window, const std::string& text, const std::optional<WindowPresence>& presence,
               std::optional<UserInputCount> input, std::uint64_t take) {
    remember(window, text, presence, input, take);
  }
  // The text of the take numbered `take`, the last said to be going into `window`, did not
  // go in after all (it waits): its place ends with the text that was there before it again.
  void notIn(Window window, std::uint64_t take);
  // The places of `window` read what its follower published since their last look.
  void follow(Window window, const WindowPresence& presence);
  // The window's carets may have moved, or what follows its last texts is not known.
  void forget(Window window);
  // The window closed: a new window may get its id.
  void closed(Window window) { forget(window); }
  // What goes between the last text of the place the window shows now and `text`, about
  // to go in there now (reachable): TakeSpacing's answer while nothing of the user's happened
  // there since, else nothing. `presence` and `input` as for `wentIn`; the window's places
  // read `presence` first.
  std::string separatorBefore(Window window, bool reachable, const std::string& text,
                              const std::optional<WindowPresence>& presence, std::optional<UserInputCount> input = {});
  // The windows that have a last text, each once, the newest last.
  std::vector<Window> windows() const;

 private:
  struct Last {
    Window window = 0;
    std::string text;
    std::optional<UserInputCount> input;
    // Followed windows: the place it went into, and what the user did there since.
    std::optional<TakePlace> place;
    // Its window is a terminal, whose caret no click moves.
    bool terminal = false;
    // Said to be going in, the take's number (0: it went in): what it took the place of comes
    // back, should it not go in.
    std::uint64_t goingFor = 0;
    std::vector<Last> replaced;
  };
  void remember(std::optional<Window> window, const std::string& text, const std::optional<WindowPresence>& presence,
                std::optional<UserInputCount> input, std::uint64_t goingFor);
  // Takes the window's texts that `which` names out of the memory.
  std::vector<Last> takeOut(Window window, const std::function<bool(const Last&)>& which);
  // Nothing of the user's there since the text but the clicks and shortcuts that left it.
  static bool untouched(const Last& last, const std::optional<UserInputCount>& now);
  std::vector<Last> last_;  // the newest last
};

}  // namespace kestrova

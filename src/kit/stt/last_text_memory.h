#pragma once
// The last text the program put in each window, while nothing of the user's happened there
// since: a take's text that goes in right after it there is set apart from it as typed
// text would be (TakeSpacing). The user's key or click in that window forgets it, and so
// does its closing (a new window may get its id) or a text that did not go in there; the
// user leaving the window and coming back does not (a taskbar, a pager, the window
// manager's switch keys, a Reprocess that brings the window back).
//
// The user's input in a window is what its follower counted there (WindowPresence), or for
// a window not followed the user's input anywhere; where it is not known, nothing tells
// that nothing happened there since, and nothing is set apart.
//
// A plain value: the caller says what happened.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/stt/window_presence.h"

namespace kestrova {

class LastTextMemory {
 public:
  using Window = std::uint32_t;
  static constexpr std::size_t kRemembered = 16;

  // A text went into `window` (none or 0: where the focus was, not known), whose user input
  // numbered `input` then (none: not known).
  void wentIn(std::optional<Window> window, const std::string& text, std::optional<UserInputCount> input = {});
  // The window's caret may have moved, or what follows its last text is not known.
  void forget(Window window);
  // The window closed: a new window may get its id.
  void closed(Window window) { forget(window); }
  // What goes between the window's last text and `text`, about to go in there now
  // (reachable), with the window's user input numbering `input` now: TakeSpacing's answer
  // while nothing of the user's happened there since (both counts known), else nothing.
  std::string separatorBefore(Window window, bool reachable, const std::string& text,
                              std::optional<UserInputCount> input = {}) const;
  // The windows that have a last text, the newest last.
  std::vector<Window> windows() const;

 private:
  struct Last {
    Window window = 0;
    std::string text;
    std::optional<UserInputCount> input;
  };
  std::vector<Last> last_;  // the newest last
};

}  // namespace kestrova

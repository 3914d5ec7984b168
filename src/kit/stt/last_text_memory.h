#pragma once
// The last text the program put in and its window, while nothing happened there since: a
// take's text that goes in right after it there is set apart from it as typed text would be
// (TakeSpacing). A key or click of the user's (not the dictation hotkey) since, another
// window in front, a text that did not go in or a closed window forget it: the next text
// then goes in as spoken.
//
// A plain value: the caller says what happened, and hands it the user's input as counted
// off the main thread, so that no key needs to wake the program to be told.
#include <cstdint>
#include <optional>
#include <string>

#include "kit/stt/window_presence.h"

namespace kestrova {

class LastTextMemory {
 public:
  using Window = std::uint32_t;

  // A text went into `window` (none or 0: where the focus was, not known), the user's input
  // numbering `input` then.
  void wentIn(std::optional<Window> window, const std::string& text, const UserInputCount& input = {});
  // The caret of the last text's window may have moved, or what follows it is not known.
  void forget() { last_.reset(); }
  // Another window came in front.
  void otherInFront(Window window);
  // The window closed: a new window may get its id.
  void closed(Window window);
  // What goes between the last text and `text`, about to go into `window` (reachable: it
  // goes in now), the user's input numbering `input` now: TakeSpacing's answer while
  // nothing happened there since, else nothing.
  std::string separatorBefore(Window window, bool reachable, const std::string& text,
                              const UserInputCount& input = {}) const;
  std::optional<Window> window() const;

 private:
  struct Last {
    Window window = 0;
    std::string text;
    UserInputCount input;  // the user's input as it numbered when the text went in
  };
  std::optional<Last> last_;
};

}  // namespace kestrova

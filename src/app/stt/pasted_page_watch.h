#pragma once
// Follows, for a short while after a paste into a browser's page is over, whether that
// page stayed (PastedPage): a page the browser left for the next one as it loaded took the
// text with it, and the user is told that the text may not have arrived. Paste Previous
// Dictation has it, as the last text tried.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kit/support/main_executor.h"

namespace kestrova::app {

class PastedPageWatch {
 public:
  // The notice that tells the user.
  static constexpr const char* kNotice =
      "The text may not have arrived: the page it went into was left \u2014 Paste Previous Dictation has it";

  // Main thread: the paste into `window` is over, its text in its page: that page is
  // watched from now on (an earlier watch of the window ends).
  static void pasteOver(std::uint32_t window, const std::shared_ptr<MainExecutor>& main);
  // Main thread: the application of the paste into `window` read its text again, to insert
  // it: the page's answer to the paste comes after this.
  static void fetchedAgain(std::uint32_t window);
  // Any thread: the program's own keys go into `window` next. What its title does after
  // them is their answer, not the page left: its watch ends.
  static void ownKeysInto(std::uint32_t window);
  // Calls `left` on the main thread when a page was left under a text. Empty: not told.
  static void setOnLeft(std::function<void()> left);
};

}  // namespace kestrova::app

#pragma once
// Input tapped to keep a paste alive: a page that has not fetched its paste drops it a few
// seconds after the last input it saw, and a click of a button no application uses, over its
// window, keeps it waiting (no event of it reaches the page; a key, even one that types
// nothing, would reach the page's keydown listeners).
#include <cstdint>
#include <functional>

namespace kestrova::x11 {

// What came of input tapped to keep a paste alive.
enum class KeyTap {
  tapped,
  notFocused,  // the paste's window no longer has the input focus
  pointerElsewhere,  // the pointer is not over the paste's window, where the click would land
  notSent,     // the X server did not take the key
  nobody,      // nothing here taps keys: the program has ended, or is ending
};

// Clicks a button no application uses over the window while it has the input focus.
using KeyTapper = std::function<KeyTap(std::uint32_t window)>;

}  // namespace kestrova::x11

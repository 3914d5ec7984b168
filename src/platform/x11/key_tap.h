#pragma once
// A key tapped to keep a paste alive: a page that has not fetched its paste drops it a few
// seconds after the last key it saw, and a key that types nothing keeps it waiting.
#include <cstdint>
#include <functional>

namespace kestrova::x11 {

// What came of a key tapped to keep a paste alive.
enum class KeyTap {
  tapped,
  notFocused,  // the paste's window no longer has the input focus
  noSpareKey,  // every key of the keyboard map types something or is a modifier
  notSent,     // the X server did not take the key
  nobody,      // nothing here taps keys: the program has ended, or is ending
};

// Taps a key that types nothing into the window while it has the input focus.
using KeyTapper = std::function<KeyTap(std::uint32_t window)>;

}  // namespace kestrova::x11

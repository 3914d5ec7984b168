#pragma once
// Writing into the focused text element of another application through AT-SPI2: the
// accessibility bus of the session, the focused object of the active window, and its
// EditableText interface.
//
// Threads: AT-SPI's client library is not thread-safe, so every call of it runs on one
// thread of its own; any thread may call this, and waits for that thread.
#include <chrono>
#include <string>

namespace kestrova::atspi {

// The whole search for the focused object and the write get this long by default.
inline constexpr std::chrono::milliseconds kDefaultWriteDeadline{1000};

// Replaces the focused editable object's selection (its caret position when nothing is
// selected) with `text`. False without an accessibility bus (looked for again at every
// call), without a focused editable object found before `deadline`, or when a call
// fails. No call begins after the deadline and each is bounded by the time left, so a
// false answer never comes with a late write.
bool replaceFocusedSelection(const std::string& text, std::chrono::steady_clock::time_point deadline);

}  // namespace kestrova::atspi

#pragma once
// Writing into the focused text element of another application through AT-SPI2: the
// accessibility bus of the session, the focused object of the active window, and its
// EditableText interface.
//
// Threads: AT-SPI's client library is not thread-safe; call from the main thread only.
#include <chrono>
#include <string>

namespace kestrova::atspi {

// Replaces the focused editable object's selection (its caret position when nothing is
// selected) with `text`. False without an accessibility bus, without a focused editable
// object, or when a call fails; each bus call waits at most `timeout`.
bool replaceFocusedSelection(const std::string& text,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

}  // namespace kestrova::atspi

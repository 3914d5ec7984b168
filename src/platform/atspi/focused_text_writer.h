#pragma once
// Writing into the focused text element of another application through AT-SPI2: the
// accessibility bus of the session, the focused object of the active window, and its
// EditableText interface, spoken over D-Bus with sd-bus.
//
// Threads: every write runs on one thread of its own, over connections of its own that no
// other thread and no main loop ever serves, and every call on the bus is given until the
// write's deadline and no longer. Call it from any thread.
//
// The bus is looked for once per process, at the first write (and at the writes after it
// while the session bus has not yet named it, for at most 25 s): a session without one
// pastes every take, and a bus that appears later is used from the next start of the
// program.
#include <chrono>
#include <string>

namespace kestrova::atspi {

// The whole search for the focused object and the write get this long by default.
inline constexpr std::chrono::milliseconds kDefaultWriteDeadline{1000};

// What a write into the focused element came to.
enum class WriteOutcome {
  written,     // the element took the text
  notSent,     // no write went out, or the application refused it: pasting instead is safe
  unanswered,  // a write went out and no answer came in time: it may still land, so the
               // text must not be pasted as well
};

// Replaces the focused editable object's selection (its caret position when nothing is
// selected) with `text`. Not sent without an accessibility bus, without a focused editable
// object found in time, or when a call fails. Every application is asked at once, so one
// that does not answer holds up no other; the search ends a little before the deadline,
// keeping time for the write's answer, and once a write has gone out its answer is waited
// for until the deadline and never abandoned before it.
WriteOutcome replaceFocusedSelection(const std::string& text, std::chrono::steady_clock::time_point deadline);

}  // namespace kestrova::atspi

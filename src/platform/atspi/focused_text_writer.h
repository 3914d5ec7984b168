#pragma once
// Writing into the focused text element of another application through AT-SPI2: the
// accessibility bus of the session, the focused object of the active window, and its
// EditableText interface.
//
// Threads: AT-SPI's client library is not thread-safe, so every call of it runs on one
// thread of its own, and that thread alone dispatches the messages of its connections
// (they are taken off GLib's default main context, which Qt's main thread runs). Call it
// from any thread but the one that runs GLib's default main context.
//
// The bus is looked for once per process, at the first write: the library never looks
// again after a failed first look (and aborts the program when asked for the desktop
// then), so a bus that appears later is used from the next start of the program.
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
// object found in time, or when a call fails. No search call begins after the deadline and
// the write keeps time of its own for its answer; once a write has gone out its answer is
// waited for (within the deadline) and never abandoned.
WriteOutcome replaceFocusedSelection(const std::string& text, std::chrono::steady_clock::time_point deadline);

}  // namespace kestrova::atspi

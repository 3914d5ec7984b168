#pragma once
// Writing into the focused text element of another application through AT-SPI2: the
// accessibility bus of the session, the focused object of the active window, and its
// EditableText interface, spoken over D-Bus with sd-bus.
//
// Threads: every write runs on one thread of its own, over connections of its own that no
// other thread and no main loop ever serves, and every call on the bus is given until the
// write's deadline and no longer, but for the write itself and the reads of the field after
// it, each given five seconds for its answer once sent. Call it from any thread.
//
// The bus is looked for at the first write (and at the writes after it while the session
// bus has not yet named it, for at most 25 s): a session that never had one pastes every
// take, and a bus that appears later is used from the next start of the program. A bus the
// writer was connected to and lost (the accessibility bus was restarted) is looked up again
// at every write from then on, until it is found.
//
// Only the application of the target window's process is written to: the peers on the bus
// whose process (as the bus daemon tells it) is the target's. Another application that
// claims the focus is never asked; an application behind a proxy, whose connection the bus
// counts as the proxy's, is not found, and its take is pasted.
#include <chrono>
#include <cstdint>
#include <string>

namespace kestrova::atspi {

// The whole search for the focused object and the sending of the write get this long by
// default.
inline constexpr std::chrono::milliseconds kDefaultWriteDeadline{1000};

// What a write into the focused element came to.
enum class WriteOutcome {
  written,     // the element took the text and shows it
  notSent,     // no write went out, the application refused it, or it answered and does not
               // show the text: pasting instead is safe
  unanswered,  // a write went out and no answer came in time, or the element stopped
               // answering before it was seen to show the text: it may still land, so the
               // text must not be pasted as well
};

// Replaces the selection (the caret position when nothing is selected) of the one focused
// editable object of the application of `process` with `text`. Not sent without an
// accessibility bus, for process 0 (not known), when no peer of that process is on the bus,
// when its application has no focused object, or more than one, in an active window, when
// that object is not editable, or when a call fails. The peers of that process are asked at
// once, so one that does not answer holds up no other; the search ends a little before the
// deadline (it goes on after a first focused object, looking for a second; when its time
// runs out with one found, that one is written to), and once a write has gone out its
// answer is waited for five seconds, or until the deadline when that is later, and never
// abandoned before: an application on a busy machine answers late. A write answered as
// done counts once the element shows the text (read back where it went, or its character
// count grown by it for a field that shows other characters): it is read back for up to a
// second more, each read given five seconds for its answer, and is notSent when it never
// shows.
WriteOutcome replaceFocusedSelection(const std::string& text, std::uint32_t process,
                                     std::chrono::steady_clock::time_point deadline);

}  // namespace kestrova::atspi

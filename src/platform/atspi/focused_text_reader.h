#pragma once
// Reading the text of the focused element of another application through AT-SPI2, over the
// same accessibility bus, thread and search as the writer (focused_text_writer.h): what a
// field holds before a paste and after it, to tell whether the paste went in.
//
// Threads: every read runs on the AT-SPI thread, each call on the bus given until the
// read's deadline and no longer; the caller waits until that deadline at most and then
// gives the read up (it is dropped unrun when it had not begun). Call it from any thread but
// one that must never wait (the main thread): a read waits for the bus.
//
// A browser is on the bus only where its accessibility is on (chromium where a screen
// reader asked for it or it was started with its accessibility forced, firefox whenever the
// bus is there): elsewhere nothing is known.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::atspi {

// The whole text of the one focused editable object, in any window, of the application of
// `process`, read by `deadline`; none when it is not known: no accessibility bus, process 0,
// no peer of that process on the bus, no focused editable object or more than one, one
// without text, or no answer in time.
std::optional<std::string> readFocusedText(std::uint32_t process, std::chrono::steady_clock::time_point deadline);

}  // namespace kestrova::atspi

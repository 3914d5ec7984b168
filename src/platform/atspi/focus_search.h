#pragma once
// The accessibility bus as this process knows it, the one thread that speaks on it, and the
// search for the focused object of an application there: what the AT-SPI writer and reader
// share. Internal to them.
//
// Threads: the connection and everything found on it belong to the AT-SPI thread; work
// handed to onAtspiThread() runs there, one piece after another.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/atspi/bus_calls.h"

namespace kestrova::atspi {

// AT-SPI's names.
inline constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
inline constexpr const char* kApplication = "org.a11y.atspi.Application";
inline constexpr const char* kText = "org.a11y.atspi.Text";
inline constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// The numbers of the states in an AT-SPI state set.
inline constexpr unsigned kActive = 1, kEditable = 7, kFocused = 12, kManagesDescendants = 31;
inline bool has(std::uint64_t states, unsigned state) { return ((states >> state) & 1U) != 0; }

// The accessibility bus's connection, kept for the life of the program. AT-SPI thread only.
class Connection;
// The connection once it is up, waiting for it until `until` at most; none while it is not
// up yet (it is waited for again at the next use), none without a bus (a session that never
// had one has none until the program starts again), and none while a bus that went away is
// not back (it is looked up again at every use).
sd_bus* readyBus(Connection& connection, SteadyClock::time_point until);

// Runs `work` on the AT-SPI thread with the connection; false when it cannot run.
bool onAtspiThread(std::function<void(Connection&)> work);

// An object that holds the focus, its states, and whether its application counts text in
// Qt's unit (none: its application did not say in time).
struct Focused {
  BusObject object;
  std::uint64_t states = 0;
  std::optional<bool> qt;
};

// What the search for the focused object found.
struct Found {
  // The peers on the bus of the process.
  std::size_t applications = 0;
  // The objects of theirs that hold the focus in an active window.
  std::vector<Focused> claimants;
};

// Which windows the focus is looked for in: the active ones, or every window, where only an
// editable object counts (chromium marks none of its windows active under some window
// managers, and keeps a focused document in windows it never shows).
enum class Windows { active, anyEditable };

// The focused objects of the windows of the applications of `process` (the peers on the bus
// whose process the bus daemon names so), searched until `until`: every call goes out as
// soon as the answer it follows comes in, so a peer that does not answer holds up no other,
// and a second claimant ends the search.
Found findFocused(sd_bus* bus, SteadyClock::time_point until, std::uint32_t process,
                  Windows windows = Windows::active);

}  // namespace kestrova::atspi

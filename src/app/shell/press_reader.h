#pragma once
// Reads a dictation press: the window in front at the press is the take's window (its
// source), and the tab or file it shows there the take's place, read once the window
// system's events from before the press are read (PressRead), from the one follower's view
// of the windows (FollowedWindows). A press with no window in front and none of this
// program's is spoken nowhere: its text waits for Paste Previous Dictation. The places of
// the takes on their way are held here until each take ends (TakePlaces).
//
// Main thread only. Timers posted hold this object weakly; every completion handed to it
// runs exactly once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/shell/followed_windows.h"
#include "kit/stt/press_read.h"
#include "kit/stt/take_place.h"
#include "kit/stt/take_places.h"
#include "kit/support/clock.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {

class PressReader : public std::enable_shared_from_this<PressReader> {
 public:
  // A press whose window system's events from before it are not all read yet (a loaded
  // machine) waits for them this long, looking this often, before the window in front at
  // the press counts as not known.
  static constexpr std::chrono::milliseconds wait{1000};
  static constexpr std::chrono::milliseconds poll{5};

  // The take's window, and the number of the place in it where the take is spoken (0: none).
  struct Target {
    std::optional<WindowID> window;
    TakePlaces::Id place = 0;
  };

  struct Dependencies {
    std::shared_ptr<MainExecutor> main;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<FollowedWindows> windows;
    // Whether the window system's events are read up to a press the server stamped so.
    // Empty: always.
    std::function<bool(std::uint32_t)> readUpTo;
    // Right before a press chooses its window (a new window may have a closed one's id).
    std::function<void()> beforeChoosing;
  };
  static std::shared_ptr<PressReader> make(Dependencies dependencies);

  // A press, stamped `serverTime` by the server (none: as read so far).
  void pressed(std::optional<std::uint32_t> serverTime);
  // A recording started: a start whose press was not told is a press of its own; the
  // window's last take is this one from now on.
  void recordingStarted();
  // The take's window and place, as the last press read them.
  Target target();
  // The same, answered once the press is read (at once, unless it is owed).
  void target(std::function<void(Target)> answer);
  // `explicit_`, else the take's source, else the window in front now (chosen).
  std::optional<WindowID> source(std::optional<WindowID> explicit_);
  // The take's source as the press chose it; none after it was used up.
  std::optional<WindowID> current() const { return current_; }
  // The take's source was taken for its text.
  void useUp() { current_.reset(); }
  // The frontmost window when it is not one of this program (remembered as the last
  // external one), else the last external one.
  std::optional<WindowID> recoverySource();
  std::optional<WindowID> lastExternal() const { return lastExternal_; }
  void externalFrontmost(WindowID window) { lastExternal_ = window; }

  // The place of take `spokenAt` (0, or a place no longer held: the last take's in `window`),
  // followed up to now; none when not known.
  std::optional<TakePlace> place(std::optional<WindowID> window, TakePlaces::Id spokenAt);
  // The take of place `place` was spoken with no window in front, and its text has not
  // waited yet.
  bool spokenNowhere(TakePlaces::Id place) const;
  // Its text waits from now on.
  void waitsNowhere(TakePlaces::Id place) { std::erase(spokenNowhere_, place); }
  // The take whose place is `place` ended: its place is forgotten.
  void ended(TakePlaces::Id place) { places_.ended(place); }
  std::size_t placesHeld() const { return places_.size(); }
  void clear() { places_.clear(); }

 private:
  explicit PressReader(Dependencies dependencies) : deps_(std::move(dependencies)) {}
  // Press `press` reads its source and place, once the events are read up to its stamp or
  // its wait is over.
  void read(std::uint64_t press, std::optional<std::uint32_t> serverTime);
  // A terminal's own dialog in front (xfce4-terminal's "Potentially Unsafe Paste") is not
  // its shell: the take is the terminal's (the window the dialog belongs to), and its text
  // goes in once the user is back there. Any other window is itself.
  std::optional<WindowID> terminalBehind(std::optional<WindowID> front) const;
  // The window in front now, as `source` says whose it is.
  std::optional<WindowID> choose(PressRead::Source source, std::optional<WindowID> front);
  // The place in the press's source (0: none), numbered.
  TakePlaces::Id readPlace(std::optional<std::uint32_t> serverTime);
  TakePlaces::Id placeNowhere();

  Dependencies deps_;
  PressRead press_;
  std::optional<WindowID> current_;
  std::optional<WindowID> lastExternal_;
  // No window was in front at the last press, and none of this program's.
  bool nowhere_ = false;
  // The places of the takes spoken nowhere whose texts have not waited yet.
  std::vector<TakePlaces::Id> spokenNowhere_;
  std::vector<std::function<void(Target)>> asks_;
  // Where each take on its way was spoken.
  TakePlaces places_;
};

}  // namespace kestrova::app

#pragma once
// The windows of dictated texts as the window system's events told them, read at once and
// never asked of the window system: the window in front, each followed window's presence
// (where its keys go, who holds the keyboard, its title, the user's input there), which
// windows were destroyed since they were chosen, and the names the user knows them by.
// The press reader, the waiting texts and the delivery all read the same view.
//
// Main thread only.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/accessibility/running_applications.h"
#include "kit/stt/delivery_rule.h"
#include "kit/stt/known_windows.h"
#include "kit/stt/take_place.h"
#include "kit/stt/text_inserting.h"
#include "kit/stt/window_presence.h"

namespace kestrova::app {

class FollowedWindows {
 public:
  // Who has the focus now, when it is not a known window: this program, nobody, or another
  // program.
  enum class FocusOwner { own, none, other };
  // The frontmost window: `known` false while the answer after its change is owed (another
  // client holds the X server), never the window before; `window` none when no window is
  // frontmost or it is one of this program's.
  struct Frontmost {
    bool known = true;
    std::optional<WindowID> window;
  };
  // Where keys pressed now go, seen from a window's own focus events.
  enum class Keyboard {
    here,         // the focus is on it or inside it, and no other program's grab holds the keyboard
    grabbedAway,  // another program's grab took the keyboard from it (a launcher, a menu, a locker)
    elsewhere,    // the focus is elsewhere
    // The focus is on it, but no event of it has told who holds the keyboard since it became
    // active (it was so as the program started): a launcher or a locker open then would get
    // every key.
    notKnown,
  };

  struct Dependencies {
    std::shared_ptr<RunningApplications> applications;
    // The frontmost window as the window system's events last told it; empty: known, none.
    std::function<Frontmost()> frontmost;
    // Who has the focus when it is not the take's window; empty: nobody.
    std::function<FocusOwner()> focusOwner;
    // A followed window as its own events tell it; none when it is not followed. May be empty.
    std::function<std::optional<WindowPresence>(WindowID)> presence;
    // The user's keys and clicks so far, wherever they went; may be empty.
    std::function<UserInputCount()> userInput;
    // Starts following a window's focus events and destruction; may be empty.
    std::function<void(WindowID)> followFocus;
  };
  explicit FollowedWindows(Dependencies dependencies) : deps_(std::move(dependencies)) {}

  Frontmost frontmost() const { return deps_.frontmost ? deps_.frontmost() : Frontmost{}; }
  FocusOwner focusOwner() const { return deps_.focusOwner ? deps_.focusOwner() : FocusOwner::none; }
  // The window as its follower published it; none when it is not followed.
  std::optional<WindowPresence> presenceOf(std::optional<WindowID> window) const;
  // The user's input in the window so far (a window not followed: anywhere); none when not
  // counted.
  std::optional<UserInputCount> inputOf(std::optional<WindowID> window) const;
  // Where keys go now for `window`: its own focus events, else the active window.
  Keyboard keyboardOf(WindowID window) const;
  // Keys reach the window (its own events; one not followed: it is the active window).
  bool inFront(WindowID window) const;
  // Where the focus is now, seen from `window` (none: the take knew no window), and whether
  // the window shows `place` (none: any place will do).
  DeliveryRule::FocusPlace focusPlace(std::optional<WindowID> window,
                                      const std::optional<TakePlace>& place = std::nullopt) const;

  // The X server said the window is gone since it was chosen (a new window may have its id
  // since).
  bool closed(WindowID window) const;
  // The follower told the window destroyed: closed for every text and take that chose it.
  void destroyed(WindowID window);
  // The window in front was chosen for a take: a window of its id from now on is this one,
  // and its own focus events are followed.
  void chosen(WindowID window);

  // A window as the user knows it: its title (its first 40 characters), else its
  // application; remembered, so that a window closed since is still named.
  std::optional<std::string> name(std::optional<WindowID> window);
  // The name known, without reading anything.
  std::optional<std::string> known(WindowID window) const { return known_.known(window); }
  // The window's application, for the keystroke; whether it can take input.
  InsertionTarget target(std::optional<WindowID> window, bool reachable) const;

 private:
  Dependencies deps_;
  // The windows the follower told destroyed, newest last, until one of their ids is chosen
  // again (a new window's).
  std::vector<WindowID> closed_;
  static constexpr std::size_t kClosedKept = 256;
  KnownWindows known_;
};

}  // namespace kestrova::app

#pragma once
// Where the user is, seen from each window, as the window's own events tell it, without
// ever taking the keyboard to find out: whether the input focus is on it, who holds the
// keyboard, the title it shows and whether it is gone.
//
// A keyboard grab moves the focus, for the events, from where it was to the grab's window.
// A launcher, a menu or a screen locker that grabs on its own window or on the root makes
// the focused window hear FocusOut with mode Grab, and FocusIn with mode Ungrab once it
// lets go. A grab that the window's own client takes on the window or inside it (a
// full-screen remote desktop or VM viewer, a game) makes it hear FocusIn with mode Grab
// (or FocusOut with mode Grab towards an inferior): the user is there. A focus that moves
// while a grab holds comes with mode WhileGrabbed, and whose grab that is follows from the
// events before it. X tells a menu of the window's own client from another program by
// nothing: both take the focus away with FocusOut, mode Grab.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/stt/window_presence.h"
#include "kit/support/main_executor.h"

namespace kestrova::x11 {

class Connection;
class PostedInputFifo;

// One window's focus, from its FocusIn and FocusOut events: a plain value, not thread-safe.
struct WindowFocus {
  // The focus is on the window or inside it; none: not known.
  std::optional<bool> inside;
  KeyboardHolder holder = KeyboardHolder::none;
  // No event has told the holder yet.
  bool holderAssumed = true;
  // How many times keys came to reach the window again after they did not.
  std::uint64_t arrivals = 0;

  // Whether keys pressed now reach the window.
  bool holdsKeyboard() const;
  // One FocusIn or FocusOut event of the window: `type` XCB_FOCUS_IN or XCB_FOCUS_OUT (the
  // send-event bit ignored), with its detail and mode. A synthetic event (sent by a client,
  // not the server) tells nothing and is passed over by the caller. Answers whether keys
  // came to reach the window, or stopped reaching it.
  enum class Moved { no, arrived, departed };
  Moved apply(std::uint8_t type, std::uint8_t detail, std::uint8_t mode);

  bool operator==(const WindowFocus&) const = default;
};

// The program's one follower of windows on a display: each window is followed once, from
// its activation (every window _NET_ACTIVE_WINDOW names) or from follow(), on a connection
// of its own with a thread of its own that reads its events as they come (FocusIn and
// FocusOut, DestroyNotify, the title's PropertyNotify), and its state is published: any
// thread reads it at once (presence()), never waiting for the main thread or the X server.
// The input poster sends its keys on the same connection and makes its last check there,
// with the server held (lastCheck()): every event a window had before the hold is in by
// then, in order with the replies.
//
// A window gets the focus before the manager names it active: the follower hears the focus
// events of every window on the root (a client's frame, or a client where the manager adds
// none) from its creation, so that a window followed from its activation knows who held
// the keyboard as it came. Of a window there already as the follower started, or one whose
// first events were missed, the server is asked whether a grab is held (keyboardGrab()):
// with none, its keys go where its focus is; with one, that is not known (holderAssumed)
// until its next focus event, or until a later answer finds none held; a grab whose start
// the follower heard tells it at once (a launcher's, held as the window came up).
//
// What the user does in a window comes from the input tap's record (PostedInputFifo),
// counted for the window that holds the keyboard as it comes: keys, shortcuts, clicks.
// A click that gives a window the focus counts for it, when the pointer is over it; one
// pressed while a window holds the keys, with the pointer over another window (a taskbar,
// the window the user goes to), is not that window's. Nor is a key that began a grab set on
// the root (the window manager's Alt+Tab): it went to that grab, not to the window.
//
// Nothing is polled: the thread sleeps until the server or a caller has something.
class WindowFollower {
 public:
  // Its own connection to `display` (empty: $DISPLAY) and its thread; none without a
  // server. `fifo` none: the shared one.
  static std::shared_ptr<WindowFollower> open(const std::string& display = {}, PostedInputFifo* fifo = nullptr);
  // The program's one follower on $DISPLAY, opened on first use and never closed; none
  // without a server.
  static std::shared_ptr<WindowFollower> shared();
  ~WindowFollower();
  WindowFollower(const WindowFollower&) = delete;
  WindowFollower& operator=(const WindowFollower&) = delete;

  // The connection the follower reads, which the input poster sends on.
  Connection& connection();

  // Follows `window` from now on (as soon as the follower's thread gets to it; its presence
  // is none until then). Following a window again changes nothing, unless it was destroyed
  // (its id may be a new window's). Any thread; it never waits. At most kFollowed windows,
  // the one activated or followed longest ago let go first.
  void follow(WindowID window);
  static constexpr std::size_t kFollowed = 64;
  // The same, done now on the caller's thread (the input poster's, about to check a window
  // it is to send keys to): answers the window as its focus and title were read (none when
  // the follower's connection broke). It waits for the X server, a short while at most.
  std::optional<WindowPresence> followNow(WindowID window);
  // The window as its events have told so far; none when it is not followed (yet).
  std::optional<WindowPresence> presence(WindowID window) const;
  // The active window as _NET_ACTIVE_WINDOW last named it: `known` false while the read
  // after its change has not been answered (another client holds the server), or while it
  // names none with the input focus in a window (the manager has not named it yet), never
  // the window before; `window` none when none is active. Where no window manager is there to
  // name one, the child of the root that holds the input focus, as its focus events told it
  // (a change of it is told as a change of the active window).
  struct Active {
    bool known = false;
    std::optional<WindowID> window;
    bool operator==(const Active&) const = default;
  };
  Active active() const;
  // Whether a keyboard grab holds the keyboard, whatever window has the input focus (the
  // manager's own focus window, the program's own windows, none): a launcher, a menu, a
  // screen locker, a viewer. Asked of the X server without taking the keyboard, so no window
  // hears a focus change: a grab on a window never shown fails with AlreadyGrabbed while
  // another client holds the keyboard and with GrabNotViewable while nobody does.
  struct KeyboardGrab {
    // The server answered in time.
    bool known = false;
    bool held = false;
    // The window the grab went to, as the focus events the follower hears told it (the
    // root, a menu's or a launcher's window, a top-level a grab went inside of); none when
    // its start was not heard (it was held before the follower started).
    std::optional<WindowID> window;
    // Held since the follower started, with no grab's start or end heard since (a
    // full-screen viewer up before the program): whose it is cannot be told.
    bool sinceStart = false;
    // Its start came right after the press of a key still down: a passive grab on that key
    // (another program's on a modifier alone, the manager's Alt+Tab), which the key's press
    // began and its release ends.
    bool begunByKey = false;
    bool operator==(const KeyboardGrab&) const = default;
  };
  // Asks the server now: any thread; waits for its answer (a short while at most, or up to
  // `within`).
  KeyboardGrab keyboardGrab(std::optional<std::chrono::milliseconds> within = std::nullopt);
  // As last asked by the follower, whenever a focus event told a grab's start or end: at
  // once, from what it published.
  KeyboardGrab lastKeyboardGrab() const;
  // Whether a grab held is the client's of `window` (its own menu, a viewer's or a game's
  // grab): the user is there. A grab whose window is not known is another program's.
  bool grabOfClientOf(const KeyboardGrab& grab, WindowID window);
  // Whether every event the server sent before a press it stamped `press` is read: the
  // active window is then the one at that press, or a newer one. Always true where the
  // follower hears no presses.
  bool readUpTo(std::uint32_t press) const;

  // One change of where the user is, as the follower read it.
  struct Change {
    enum class Kind {
      active,     // _NET_ACTIVE_WINDOW was read anew: `window` is the window it names (0: none,
                  // or the read came late: active() says which)
      followed,   // `window` is followed from now on (its presence is there), or anew after a
                  // new window took a destroyed one's id
      focus,      // where keys go for the followed `window` changed: its focus, or who holds
                  // the keyboard
      title,      // the followed `window`'s title changed, or is to be read again
      destroyed,  // the X server said the followed `window` is gone
      lost,       // the follower's connection broke: nothing more is heard
      keyboard,   // whether a grab holds the keyboard changed: lastKeyboardGrab() tells
    };
    Kind kind = Kind::active;
    WindowID window = 0;
    bool operator==(const Change&) const = default;
  };
  // A subscriber's hold on the changes: dropping it ends them (a batch posted already then
  // runs nothing).
  class Subscription;
  // Tells every change from now on: `changed` runs on `main`'s thread with the changes read
  // since its last call, oldest first (presence() and active() then tell how things stand).
  // Any thread; never waits.
  [[nodiscard]] std::shared_ptr<Subscription> subscribe(std::shared_ptr<MainExecutor> main,
                                                        std::function<void(const std::vector<Change>&)> changed);

  // The last look before keys go out: called on the poster's thread while the poster holds
  // the server on this connection and a reply to a request made with the server held has
  // come. Every event of the window from before the hold is read then. None when the window
  // is not followed.
  std::optional<WindowPresence> lastCheck(WindowID window);
  // The program's own keys go into `window` right after this (its paste keystroke, its
  // typed text), sent on this connection with the server held since lastCheck(): a title
  // change that follows them shortly, with no key or click of the user's since, is the
  // window's answer to them (an editor's modified mark), not the user going elsewhere.
  void ownKeysInto(WindowID window);
  // Whether the keyboard map changed since the last ask (every client hears it).
  bool takeKeyboardMapChanged();
  // Another user of the connection waited for a reply, which may have brought events in
  // that nobody reads: the follower reads them now. Any thread; it never waits.
  void wake();

 private:
  struct Core;
  explicit WindowFollower(std::unique_ptr<Core> core);
  std::unique_ptr<Core> core_;
};

}  // namespace kestrova::x11

#include "platform/x11/window_focus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <unordered_map>

#include "kit/support/log.h"
#include "kit/support/thread_name.h"
#include "platform/x11/connection.h"
#include "platform/x11/desktop_properties.h"
#include "platform/x11/window_properties.h"
#include "platform/x11/xtest_input_poster.h"

namespace kestrova::x11 {

bool WindowFocus::holdsKeyboard() const {
  return inside == true && holder != KeyboardHolder::menuOrOtherProgram && holder != KeyboardHolder::unknown;
}

WindowFocus::Moved WindowFocus::apply(std::uint8_t type, std::uint8_t detail, std::uint8_t mode) {
  // Only the root hears of the focus set to PointerRoot or None.
  if (detail == XCB_NOTIFY_DETAIL_POINTER_ROOT || detail == XCB_NOTIFY_DETAIL_NONE) return Moved::no;
  const std::uint8_t kind = type & 0x7f;
  if (kind != XCB_FOCUS_IN && kind != XCB_FOCUS_OUT) return Moved::no;
  const bool held = holdsKeyboard();
  // Between the window and something inside it, the focus stays inside. A FocusIn of detail
  // Pointer tells a window under the pointer that the focus went to the root, not to it
  // (a full-screen viewer minimised: openbox passes the focus by the root on its way to the
  // next window, and the viewer, unmapped by then, hears nothing after it).
  const bool nowInside =
      (kind == XCB_FOCUS_IN && detail != XCB_NOTIFY_DETAIL_POINTER) || detail == XCB_NOTIFY_DETAIL_INFERIOR;
  switch (mode) {
    // Events come with mode Normal only while no grab holds the keyboard; Ungrab: it let go.
    case XCB_NOTIFY_MODE_NORMAL:
    case XCB_NOTIFY_MODE_UNGRAB: holder = KeyboardHolder::none; break;
    // A grab began: its window is the window or inside it (its own client's: a viewer, a
    // game), or it took the focus away (a launcher, a menu, a locker).
    case XCB_NOTIFY_MODE_GRAB:
      holder = nowInside ? KeyboardHolder::ownClient : KeyboardHolder::menuOrOtherProgram;
      break;
    // The focus moved while a grab holds: the grab is whoever the events before named. One
    // the window never heard begin was taken outside it (a grab on it comes as FocusIn, mode
    // Grab), unless it was already held when the window began to be followed.
    case XCB_NOTIFY_MODE_WHILE_GRABBED:
      if (holder == KeyboardHolder::none) {
        holder = holderAssumed ? KeyboardHolder::unknown : KeyboardHolder::menuOrOtherProgram;
      }
      break;
    default: return Moved::no;
  }
  holderAssumed = false;
  inside = nowInside;
  if (!held && holdsKeyboard()) {
    ++arrivals;
    return Moved::arrived;
  }
  return held && !holdsKeyboard() ? Moved::departed : Moved::no;
}

namespace {

constexpr std::chrono::milliseconds kReadDeadline{2000};
// A read that came late is asked again this long after.
constexpr std::chrono::milliseconds kReadAgain{1000};
// A title that changes this long after the user's click or shortcut is not taken for its
// effect: a clock that ticks long after a click in the window moves no place. So long
// after the program's own keys, a change is theirs.
constexpr std::chrono::milliseconds kTitleFollowsInput = TitleChange::kFollows;
// The program's own keys into a window kept for its next title changes.
constexpr std::size_t kOwnKeysKept = 4;
// A title change waits this long at most for the input tap to tell the presses the server
// sent before it, which may be the click or shortcut that made it.
constexpr std::chrono::milliseconds kTapCatchUp{300};
// The presses before keys left a window are counted for it as late as this.
constexpr std::chrono::milliseconds kTapSettles{2000};
// While it waits, it is looked at again this often.
constexpr std::chrono::milliseconds kTapLookAgain{20};
// A click this shortly before a window gets the focus, over that window, gave it the focus.
constexpr std::chrono::milliseconds kClickFocuses{1000};
// How long the server is given to say whether a grab holds the keyboard: asked at a press.
constexpr std::chrono::milliseconds kGrabAnswer{500};
// How long a follower whose connection broke waits before it says so.
constexpr std::chrono::milliseconds kBrokenTold{1500};

const Logger& log() { return Log::category("x11.follower"); }

}  // namespace

class WindowFollower::Subscription {
 public:
  std::shared_ptr<MainExecutor> main;
  std::function<void(const std::vector<Change>&)> changed;
  std::mutex mutex;
  std::vector<Change> pending;
  bool posted = false;
};

struct WindowFollower::Core {
  std::unique_ptr<Connection> connection;
  PostedInputFifo& fifo;
  int wakeFd = -1;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> keyboardMapChanged{false};
  xcb_atom_t activeAtom = XCB_ATOM_NONE, netNameAtom = XCB_ATOM_NONE, managerAtom = XCB_ATOM_NONE;
  // A window never shown, on which a keyboard grab is tried to learn whether another client
  // holds the keyboard: it never succeeds, so nobody hears a focus change.
  std::atomic<xcb_window_t> probe{XCB_WINDOW_NONE};
  // The last window a grab's start was heard on (its FocusIn, mode Grab): the deepest one
  // heard, the grab's own window where it is heard; none after a grab's end. A focus event
  // that told a grab's start or end asks the server again. On the thread that holds `apply`.
  std::optional<WindowID> grabWindow;
  bool grabMoved = false;
  // The grab heard last began right after the press of a key still down (a passive grab on
  // that key). On the thread that holds `apply`.
  bool grabByKey = false;
  // A grab was held as the follower started, and no grab's start or end was heard since.
  bool grabSinceStart = false;
  // Published under `state`.
  KeyboardGrab grab;
  // The input extension's events come under this opcode (0: not heard).
  std::uint8_t inputOpcode = 0;
  // The server's stamp on the last key or button press read here, in the server's order
  // with the focus events: every press up to it came before what is read next. None before
  // the first. With it, how many presses of that millisecond were read: a later one of the
  // same millisecond came after. On the thread that holds `apply`.
  std::optional<std::uint32_t> lastPress;
  std::uint32_t lastPressOrdinal = 0;
  // The child of the root the pointer was over as the last click was read (right after the
  // press): a window that gets the focus after it was clicked in only when that was it, not
  // when the click was on a window over it that has closed since (a dialog's button). None
  // when the server did not say. On the thread that holds `apply`.
  std::optional<WindowID> lastClickOver;
  // The server's stamp on that click, and the followed window that held the keys as it was
  // read (none: none did).
  std::optional<std::uint32_t> lastClickAt;
  std::optional<WindowID> lastClickHolder;
  // The last press read, when it was a key still held down: a grab that takes the keys
  // from the focused window right after it, before its release, was begun by it (a passive
  // grab on it, the window manager's Alt+Tab), and the key went to that grab. On the thread
  // that holds `apply`.
  struct KeyDown {
    std::uint32_t stamp = 0;
    std::uint32_t ordinal = 0;
    std::uint8_t keycode = 0;
  };
  std::optional<KeyDown> keyDown;
  // The same, published under `state`: how far in the server's order the follower has read.
  // `pressesHeard` false: it hears no presses.
  bool pressesHeard = false;
  std::optional<std::uint32_t> publishedPress;

  // Where the user's input stood as keys came to reach a window: through the last press
  // read before that; or, with none read yet, the tap's count then.
  struct InputMark {
    std::optional<std::uint32_t> through;
    std::uint32_t ordinal = 0;
    UserInputCount count;
  };

  struct Followed {
    WindowID window = 0;
    WindowFocus focus;
    std::optional<std::string> title;
    // Its WM_CLASS, read once as it began to be followed (none: not read, or late).
    std::optional<WindowClass> windowClass;
    // Its WM_TRANSIENT_FOR, read with its WM_CLASS.
    std::optional<WindowID> transientFor;
    // Its title is to be read (again): a change came, or the read came late.
    bool titleOwed = false;
    // A change owed came right after the user's click or shortcut there.
    bool titleAfterInput = false;
    // The server's stamp on the latest change owed, and on the last press read before it.
    std::optional<std::uint32_t> titleTime;
    std::optional<std::uint32_t> pressBeforeTitle;
    std::uint32_t pressBeforeTitleOrdinal = 0;
    // The server's stamp on the change of its latest title event, and that event's serial.
    std::optional<std::pair<std::uint64_t, std::uint32_t>> lastTitleEvent;
    // Since when the change owed waits for the input tap to tell that press.
    std::optional<std::chrono::steady_clock::time_point> waitsForTap;
    // When the latest change owed was heard.
    std::chrono::steady_clock::time_point titleHeardAt{};
    // What its title was seen to change by itself.
    TitleDrift drift;
    // The program's own keys into it lately (its paste keystroke, its typed text): when,
    // and where the user's input stood in the server's order as they went out; oldest first.
    struct OwnKeys {
      std::chrono::steady_clock::time_point at;
      InputMark mark;
    };
    std::deque<OwnKeys> ownKeys;
    bool destroyed = false;
    // The user's input while keys reached it, up to `insideFrom`; the tap's count when keys
    // came to reach it (none while they do not).
    UserInputCount input;
    std::optional<InputMark> insideFrom;
    // Keys stopped reaching it here (through the last press read before): a press up to it
    // that the input tap, on a thread of its own, tells only later is still counted, and
    // none after it, however early the tap tells it (the user's keys in the window gone to).
    // Until the tap has told that press, or for kTapSettles at most; `input` then takes the
    // count.
    std::optional<InputMark> insideUntil;
    std::chrono::steady_clock::time_point leftAt{};
    // The presses read while keys reached it that did not reach it: a click that landed in
    // another window (the click that leaves it for another), the key that began another
    // client's grab (the window manager's Alt+Tab). By the server's stamp and order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pressesElsewhere;
    // The child of the root it is shown in (its frame), once asked.
    std::optional<WindowID> topLevel;
    // Its input at its last title change or arrival: what came since may move its place.
    // With the server's stamp on that change (none: an arrival, or not known), through
    // which the presses are its own, however late the input tap tells them.
    UserInputCount placeMark;
    std::optional<std::uint32_t> placeMarkTime;
    // The reading of its focus answered the request of this sequence: events from before
    // it tell only who holds the keyboard.
    unsigned int readAt = 0;
    std::deque<WindowEvent> events;
    std::uint64_t serial = 0;
    std::uint64_t lastUse = 0;
  };

  // Serializes whoever consumes the connection's events and the follower's round trips.
  std::mutex apply;
  // Guards what is published below.
  mutable std::mutex state;
  std::vector<Followed> followed;
  std::vector<WindowID> requests;
  Active activeWindow;
  bool activeOwed = false;
  // The manager named no window while the input focus was in one: read again at the next
  // focus event heard (where the focus went), not only after a quiet while. On the thread
  // that holds `apply`.
  bool activeUnnamed = false;
  // Whether a window manager is there (its check window names itself): without one, no
  // window is named active, and the window in front is the child of the root that holds the
  // input focus, as the focus events heard on the root's children tell it (read once at the
  // start).
  bool managed = true;
  std::optional<WindowID> focusedTop;
  // The focus left the window that held it, or a window was shown before its focus events
  // were selected: where the focus went may not come as an event heard, and is read again.
  // On the thread that holds `apply`.
  bool focusAgain = false;
  // The typed changes not yet handed to the subscribers, oldest first.
  std::vector<Change> news;
  std::vector<std::weak_ptr<Subscription>> subscribers;
  std::uint64_t uses = 0;
  // The focus of each window on the root (a client's frame, or a client where the manager
  // adds none), heard from before anyone follows it: a window gets the focus before the
  // manager names it active, so who held the keyboard as it became active is known only
  // from here. One created while the follower runs is heard from before it is shown, once
  // the server took the selection before it mapped or reparented the window (only a shown
  // window takes the focus); one there already is not known until its next focus event.
  // Guarded by `apply`.
  struct Heard {
    WindowFocus focus;
    // The request that selected its events, while its first showing is awaited.
    std::optional<unsigned int> selectedAt;
  };
  std::unordered_map<WindowID, Heard> heard;
  static constexpr std::size_t kHeard = 4096;
  // What a followed window's events are selected for; a window only heard on, its focus.
  static constexpr std::uint32_t kFollowedMask =
      XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;

  Core(std::unique_ptr<Connection> c, PostedInputFifo& f) : connection(std::move(c)), fifo(f) {}

  // ---- Published state (stateMutex) ----

  // A change for the subscribers, with `state` held.
  void note(Change::Kind kind, WindowID window) {
    if (!subscribers.empty()) news.push_back(Change{kind, window});
  }

  // The mark of now, as far as this thread has read.
  InputMark inputMark() const { return InputMark{lastPress, lastPressOrdinal, fifo.userInput()}; }

  // A press under another program's grab (the Return that closed a launcher) came before the
  // focus events that told the grab's end: it is not the user's in the window, also when the
  // tap, on its own thread, counts it after they were read.
  UserInputCount liveInput(const Followed& f) const {
    UserInputCount input = f.input;
    if (f.insideFrom) {
      // Asked before the count: a press the tap tells in between counts for a moment.
      const UserInputCount away = pressesAway(f, std::nullopt);
      const UserInputCount now = f.insideUntil ? countAt(*f.insideUntil) : fifo.userInput();
      input += now.since(countAt(*f.insideFrom)).since(away);
    }
    return input;
  }

  // The same, counting only what the server stamped `serverTime` or earlier.
  UserInputCount inputThrough(const Followed& f, std::uint32_t serverTime) const {
    UserInputCount input = f.input;
    if (f.insideFrom) {
      const UserInputCount away = pressesAway(f, serverTime);
      UserInputCount through = fifo.userInputThrough(serverTime);
      // Counts only grow: the earlier of the two moments counts less in each.
      if (f.insideUntil) {
        const UserInputCount until = countAt(*f.insideUntil);
        through = {std::min(through.keys, until.keys), std::min(through.shortcuts, until.shortcuts),
                   std::min(through.clicks, until.clicks)};
      }
      input += through.since(countAt(*f.insideFrom)).since(away);
    }
    return input;
  }

  // Keys that left windows: their count is taken once the tap has told every press read
  // before they left, or after a while. With `state` held.
  void settleDepartures() {
    const auto now = std::chrono::steady_clock::now();
    for (Followed& f : followed) {
      if (!f.insideUntil) continue;
      if (!tapCaughtUp(f.insideUntil->through, f.insideUntil->ordinal) && now - f.leftAt < kTapSettles) continue;
      left(f);
    }
  }
  // The count of the keys' stay in the window taken: nothing counts for it from here.
  void left(Followed& f) {
    f.input = liveInput(f);
    f.insideFrom.reset();
    f.insideUntil.reset();
    f.pressesElsewhere.clear();
  }

  // What the presses that did not reach the window counted as, of those the tap has told
  // (through `serverTime`).
  UserInputCount pressesAway(const Followed& f, std::optional<std::uint32_t> serverTime) const {
    UserInputCount away;
    for (const auto& [stamp, ordinal] : f.pressesElsewhere) {
      if (serverTime && !atOrAfter(*serverTime, stamp)) continue;
      away += pressCounted(stamp, ordinal);
    }
    return away;
  }
  // What one press counted as (a key, a shortcut, a click, or nothing: a modifier, the
  // hotkey's key, anyone's scroll step); nothing while the tap has not told it.
  UserInputCount pressCounted(std::uint32_t stamp, std::uint32_t ordinal) const {
    if (ordinal == 0 || !fifo.noted(stamp, ordinal)) return {};
    return fifo.userInputThrough(stamp, ordinal).since(fifo.userInputThrough(stamp, ordinal - 1));
  }

  // The user's input counted up to a mark: through its last press (those of that
  // millisecond it had read), or as the tap counted then.
  UserInputCount countAt(const InputMark& mark) const {
    return mark.through ? fifo.userInputThrough(*mark.through, mark.ordinal) : mark.count;
  }

  // Whether the title change owed came after the user's click or shortcut in the window, in
  // the server's order: one stamped before the change and after the place's mark, shortly
  // before it, while the window held the keys. None while the input tap, on a thread of its
  // own, has not told the last press the server sent before the change (for a while).
  std::optional<bool> changedByUser(Followed& f) const {
    if (f.titleAfterInput || movedByUser(f)) return true;
    if (!f.titleTime || !f.pressBeforeTitle || !f.focus.holdsKeyboard()) return false;
    // A press long before the change moved no place.
    if (!atOrAfter(*f.pressBeforeTitle + static_cast<std::uint32_t>(kTitleFollowsInput.count()), *f.titleTime)) {
      return false;
    }
    // Whether the tap has told every press the follower read before the change, asked before
    // the count is: the presses of one millisecond (Ctrl, then the PageDown it holds) by their
    // order, as the tap may have told the first and not yet the second.
    const auto told = fifo.toldThrough();
    const bool caughtUp = fifo.tapped() ? fifo.noted(*f.pressBeforeTitle, f.pressBeforeTitleOrdinal)
                                        : told && atOrAfter(*told, *f.pressBeforeTitle);
    // A click or shortcut long before the change (the click into the text before the user
    // typed on) moved no place: only those shortly before it count.
    const UserInputCount atChange = inputThrough(f, *f.titleTime);
    const UserInputCount sincePlace = atChange.since(f.placeMark);
    const UserInputCount shortlyBefore =
        atChange.since(inputThrough(f, *f.titleTime - static_cast<std::uint32_t>(kTitleFollowsInput.count())));
    if (std::min(sincePlace.shortcuts, shortlyBefore.shortcuts) + std::min(sincePlace.clicks, shortlyBefore.clicks) > 0) {
      return true;
    }
    if (caughtUp) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!f.waitsForTap) f.waitsForTap = now;
    if (now - *f.waitsForTap >= kTapCatchUp) {
      log().notice("the input tap had not told the press before window {}'s title change within {} ms: "
                   "the change is taken as the window's own",
                   f.window, kTapCatchUp.count());
      return false;
    }
    return std::nullopt;
  }

  WindowPresence presenceOf(const Followed& f) const {
    WindowPresence p;
    p.window = f.window;
    p.inside = f.focus.inside;
    p.holder = f.focus.holder;
    p.holderAssumed = f.focus.holderAssumed;
    p.title = f.titleOwed ? std::nullopt : f.title;
    if (f.windowClass) {
      p.instance = f.windowClass->instance;
      p.applicationClass = f.windowClass->applicationClass;
    }
    p.transientFor = f.transientFor;
    p.titleDrift = f.drift;
    p.destroyed = f.destroyed;
    p.arrivals = f.focus.arrivals;
    p.input = liveInput(f);
    p.events.assign(f.events.begin(), f.events.end());
    p.readsPresses = pressesHeard;
    p.readThrough = publishedPress;
    p.moveUnanswered = moveUnanswered(f);
    // The user's last input anywhere is this window's when it came since keys came here.
    if (f.focus.holdsKeyboard() && f.insideFrom) {
      if (const auto last = fifo.lastInput()) {
        const UserInputCount atArrival = countAt(*f.insideFrom);
        if (last->count.keys + last->count.clicks > atArrival.keys + atArrival.clicks) {
          p.lastInput = WindowPresence::LastInput{
              last->typed,
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last->at)};
        }
      }
    }
    if (f.lastTitleEvent) {
      p.keysThroughLastTitle =
          WindowPresence::KeysThrough{f.lastTitleEvent->first, inputThrough(f, f.lastTitleEvent->second).keys};
    }
    return p;
  }

  Followed* find(WindowID window) {
    for (Followed& f : followed) {
      if (f.window == window && !f.destroyed) return &f;
    }
    return nullptr;
  }

  void push(Followed& f, WindowEvent event) {
    event.serial = ++f.serial;
    f.events.push_back(std::move(event));
    while (f.events.size() > WindowPresence::kKeptEvents) f.events.pop_front();
  }

  // ---- On the thread that holds `apply` ----

  // Starts following a window: its events selected, then its focus and title read.
  void followNow(WindowID window) {
    if (window == XCB_WINDOW_NONE || connection->broken()) return;
    {
      std::lock_guard lock(state);
      if (Followed* f = find(window)) {
        f->lastUse = ++uses;
        return;
      }
    }
    const auto selected =
        xcb_change_window_attributes_checked(connection->raw(), window, XCB_CW_EVENT_MASK, &kFollowedMask);
    // Whether a grab holds the keyboard, asked right before its focus: the events between the
    // two tell only who holds it, as those before the focus read do.
    const auto grabAsked = askGrabLater();
    // Asked after the selection: every change after this answer comes as an event.
    const auto focusCookie = xcb_get_input_focus(connection->raw());
    const auto focus = connection->wait<xcb_get_input_focus_reply_t>(focusCookie.sequence, kReadDeadline);
    Followed f;
    f.window = window;
    f.readAt = focusCookie.sequence;
    // Only an error says the window is gone; a late answer says nothing.
    if (connection->checkDone(selected) == ReplyStatus::error) f.destroyed = true;
    if (focus.ok()) {
      const bool none = focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT;
      f.focus.inside = !none && isWithin(*connection, focus->focus, window, kReadDeadline);
    }
    // Who held the keyboard as its focus came, from its own events or its frame's. The events
    // still queued come after what was heard, and are applied to it below.
    if (const WindowFocus* before = heardOf(window); before && !before->holderAssumed) {
      f.focus.holder = before->holder;
      f.focus.holderAssumed = false;
    }
    // Its first events were missed (there already as the follower started, or shown before
    // its selection was in): asked whether a grab holds the keyboard, which takes nothing.
    const KeyboardGrab grabAtFollow = grabAnswer(grabAsked);
    if (f.focus.holderAssumed) settleAssumed(f.focus, grabAtFollow);
    if (f.focus.holderAssumed && grabAtFollow.held) settleByHeardGrab(f.focus, window);
    f.titleOwed = !f.destroyed;
    std::vector<WindowID> letGo;
    {
      std::lock_guard lock(state);
      std::erase_if(followed, [&](const Followed& old) { return old.window == window; });
      while (followed.size() >= kFollowed) {
        const auto oldest = std::min_element(followed.begin(), followed.end(), [](const Followed& a, const Followed& b) {
          return a.lastUse < b.lastUse;
        });
        if (!oldest->destroyed) letGo.push_back(oldest->window);
        followed.erase(oldest);
      }
      f.lastUse = ++uses;
      if (f.focus.holdsKeyboard()) f.insideFrom = inputMark();
      followed.push_back(std::move(f));
      note(Change::Kind::followed, window);
    }
    // Let go: this connection's mask on it only; other clients keep theirs.
    for (const WindowID w : letGo) {
      // A window on the root is heard on.
      const std::uint32_t kept = heard.contains(w) ? XCB_EVENT_MASK_FOCUS_CHANGE : XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(connection->raw(), w, XCB_CW_EVENT_MASK, &kept);
    }
    readTitle(window);
    readClass(window);
  }

  // Its WM_CLASS and WM_TRANSIENT_FOR, which a client sets before it shows the window and
  // keeps: read once.
  void readClass(WindowID window) {
    const auto started = std::chrono::steady_clock::now();
    WindowClass read = readWindowClass(*connection, window, kReadDeadline);
    const bool late = read.instance.empty() && read.applicationClass.empty() &&
                      std::chrono::steady_clock::now() - started >= kReadDeadline;
    if (late) return;
    const std::optional<WindowID> owner = readTransientFor(*connection, window, kReadDeadline);
    std::lock_guard lock(state);
    if (Followed* f = find(window)) {
      f->windowClass = std::move(read);
      f->transientFor = owner;
    }
  }

  // Whether a grab holds the keyboard now, in the server's order with the events read later.
  KeyboardGrab askGrab(std::chrono::milliseconds within = kGrabAnswer) { return grabAnswer(askGrabLater(), within); }
  // The question sent, its answer read later: the request's sequence, none without one.
  std::optional<unsigned int> askGrabLater() {
    const xcb_window_t window = probe;
    if (window == XCB_WINDOW_NONE || connection->broken()) return std::nullopt;
    return xcb_grab_keyboard(connection->raw(), 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)
        .sequence;
  }
  KeyboardGrab grabAnswer(std::optional<unsigned int> sequence, std::chrono::milliseconds within = kGrabAnswer) {
    if (!sequence) return {};
    const auto reply = connection->wait<xcb_grab_keyboard_reply_t>(*sequence, within);
    if (!reply.ok()) return {};
    switch (reply->status) {
      case XCB_GRAB_STATUS_ALREADY_GRABBED:
      case XCB_GRAB_STATUS_FROZEN: return KeyboardGrab{true, true, std::nullopt};
      case XCB_GRAB_STATUS_NOT_VIEWABLE: return KeyboardGrab{true, false, std::nullopt};
      case XCB_GRAB_STATUS_SUCCESS:
        // Not expected of a window never shown: let go at once.
        xcb_ungrab_keyboard(connection->raw(), XCB_CURRENT_TIME);
        connection->flush();
        return KeyboardGrab{true, false, std::nullopt};
      default: return {};
    }
  }

  // Asks again after a focus event told a grab's start or end, and publishes the answer.
  void refreshGrab(bool always = false) {
    if (!std::exchange(grabMoved, false) && !always) return;
    KeyboardGrab now = askGrab();
    // The events from before the answer first (a grab's end among them is the window's own
    // news, with what it says of the keys pressed under it): a window still without a holder
    // heard no focus event up to the answer.
    drain(false);
    if (now.held) {
      now.window = grabWindow;
      now.begunByKey = grabByKey;
    }
    if (now.known && !now.held) grabSinceStart = false;
    now.sinceStart = now.held && grabSinceStart;
    std::lock_guard lock(state);
    // With none held, a window that knew no holder has its keyboard where its focus is.
    if (now.known && !now.held) {
      for (auto& [window, h] : heard) settleAssumed(h.focus, now);
      for (Followed& f : followed) {
        if (f.destroyed || !f.focus.holderAssumed) continue;
        settleAssumed(f.focus, now);
        if (f.focus.holdsKeyboard() && !f.insideFrom) f.insideFrom = inputMark();
        note(Change::Kind::focus, f.window);
      }
    }
    if (now == grab) return;
    grab = now;
    note(Change::Kind::keyboard, 0);
  }

  // A focus event on any window heard: a grab's start names its window; an end forgets it.
  void grabEvent(const xcb_focus_in_event_t& event) {
    const std::uint8_t kind = event.response_type & 0x7f;
    if (event.mode == XCB_NOTIFY_MODE_GRAB) {
      // Down to the grab's own window; those told after it (detail Pointer) are the windows
      // under the pointer, not the grab's.
      const bool towardGrab = event.detail != XCB_NOTIFY_DETAIL_POINTER &&
                              event.detail != XCB_NOTIFY_DETAIL_POINTER_ROOT && event.detail != XCB_NOTIFY_DETAIL_NONE;
      if (kind == XCB_FOCUS_IN && towardGrab) grabWindow = event.event;
      // A grab inside the focused window (a viewer's, a terminal's secure keyboard on a
      // window of its own within), whose own window is not heard: it is within that one.
      if (kind == XCB_FOCUS_OUT && event.detail == XCB_NOTIFY_DETAIL_INFERIOR) grabWindow = event.event;
      // A passive grab begins as its key's press is processed: its focus events come right
      // after that press, with the key still down.
      grabByKey = keyDown.has_value();
      grabMoved = true;
      grabSinceStart = false;
    } else if (event.mode == XCB_NOTIFY_MODE_UNGRAB) {
      grabWindow.reset();
      grabByKey = false;
      grabMoved = true;
      grabSinceStart = false;
    }
  }

  // A window heard with a grab held as its focus events began (the follower started, or
  // its selection came after it was shown) knows no holder until its next focus event: with
  // none held now, keys go where the focus is, and nobody else holds its keyboard.
  void settleAssumed(WindowFocus& focus, const KeyboardGrab& now) {
    if (!focus.holderAssumed || !now.known || now.held) return;
    focus.holder = KeyboardHolder::none;
    focus.holderAssumed = false;
  }

  // A window whose first focus events were missed (shown before its selection was in) knows
  // no holder; a grab whose start was heard since the follower began tells it: the keyboard
  // is that grab's, its own client's only where the grab lies on the window or inside it (a
  // launcher's on the root took it away).
  void settleByHeardGrab(WindowFocus& focus, WindowID window) {
    if (!focus.holderAssumed || !grabWindow) return;
    const bool within = *grabWindow == window || (*grabWindow != connection->root() &&
                                                  isWithin(*connection, *grabWindow, window, kReadDeadline));
    focus.holder = within ? KeyboardHolder::ownClient : KeyboardHolder::menuOrOtherProgram;
    focus.holderAssumed = false;
  }
  // The same, before a focus event told under a grab is applied to what was heard of its
  // window and to the window followed.
  void settleByHeardGrab(const xcb_focus_in_event_t& event) {
    if (event.mode != XCB_NOTIFY_MODE_WHILE_GRABBED || !grabWindow) return;
    if (const auto found = heard.find(event.event); found != heard.end()) {
      settleByHeardGrab(found->second.focus, event.event);
    }
    std::optional<WindowFocus> focus;
    {
      std::lock_guard lock(state);
      if (const Followed* f = find(event.event); f && f->focus.holderAssumed) focus = f->focus;
    }
    if (!focus) return;
    // Asked without `state` held: the server may be asked whether the grab lies within.
    settleByHeardGrab(*focus, event.event);
    std::lock_guard lock(state);
    if (Followed* f = find(event.event); f && f->focus.holderAssumed) {
      f->focus.holder = focus->holder;
      f->focus.holderAssumed = false;
    }
  }

  // Hears a window on the root from now on: `created` now (no grab's start escapes it), or
  // there already (its holder not known until its next focus event).
  void hear(WindowID window, bool created) {
    if (heard.size() >= kHeard && !heard.contains(window)) return;
    // Followed already: the manager named it active before its creation was read here (the
    // active window is read as it is now). Its selection stays whole: its title changes and
    // its destruction would no longer come.
    bool followedAlready = false;
    {
      std::lock_guard lock(state);
      followedAlready = find(window) != nullptr;
    }
    const std::uint32_t mask = followedAlready ? kFollowedMask : std::uint32_t{XCB_EVENT_MASK_FOCUS_CHANGE};
    const auto selected = xcb_change_window_attributes(connection->raw(), window, XCB_CW_EVENT_MASK, &mask);
    // Out at once: the window may be shown and given the focus right after.
    connection->flush();
    heard[window] = Heard{WindowFocus{}, created ? std::optional(selected.sequence) : std::nullopt};
  }

  // Every key and button press, from any device, also under another program's grab: only
  // their order with the focus events is read (the tap counts them).
  void hearPresses() {
    if (!connection->hasXInput2()) return;
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(connection->raw(), &xcb_input_id);
    if (!input || !input->present) return;
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    xcb_input_xi_select_events(connection->raw(), connection->root(), 1, &mask.head);
    inputOpcode = input->major_opcode;
    std::lock_guard lock(state);
    pressesHeard = true;
  }

  // A window on the root was shown (mapped, or taken into a manager's frame, which comes
  // first): when the selection was in by then, every focus it had is heard.
  void shown(WindowID window, unsigned int sequence) {
    const auto found = heard.find(window);
    if (found == heard.end() || !found->second.selectedAt) return;
    Heard& h = found->second;
    const bool selectedBefore = static_cast<int>(sequence - *h.selectedAt) >= 0;
    if (h.focus.holderAssumed && selectedBefore) {
      h.focus.inside = false;
      h.focus.holderAssumed = false;
    }
    if (!selectedBefore) {
      std::lock_guard lock(state);
      focusAgain = !managed;
    }
    h.selectedAt.reset();
  }

  // What was heard of a window's focus: its own, or its frame's (the child of the root
  // that holds it).
  const WindowFocus* heardOf(WindowID window) {
    auto found = heard.find(window);
    if (found == heard.end()) {
      const auto top = topLevelOf(*connection, window, kReadDeadline);
      if (top) found = heard.find(*top);
    }
    return found == heard.end() ? nullptr : &found->second.focus;
  }

  void readTitle(WindowID window) {
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::string> read = x11::readTitle(*connection, window, kReadDeadline);
    // No title read within the deadline came late (a server another client holds); one
    // answered in time is the window's own "no title".
    const bool late = !read && std::chrono::steady_clock::now() - started >= kReadDeadline;
    std::lock_guard lock(state);
    Followed* f = find(window);
    if (!f || late) return;
    const std::string title = read.value_or("");
    const bool changed = f->title != title;
    // Asked again as the read comes: the input tap, on a thread of its own, may tell the
    // click or shortcut that moved the window only after its PropertyNotify came; one the
    // server sent before the change is waited for, and the title stays owed meanwhile.
    const std::optional<bool> byUser = f->title ? changedByUser(*f) : std::optional<bool>(false);
    if (!byUser) return;
    const std::optional<std::uint32_t> changedAt = f->titleTime;
    const TitleChange::Cause cause = TitleChange::of(
        {*byUser, inputShortlyBefore(*f, changedAt), ownKeysAlone(*f, changedAt), typedShortlyBefore(*f, changedAt)});
    const bool afterInput = cause.userMoved;
    f->titleOwed = false;
    f->titleAfterInput = false;
    f->titleTime.reset();
    f->pressBeforeTitle.reset();
    f->waitsForTap.reset();
    // The first title read is what the window shows, not a change.
    const bool first = !f->title.has_value();
    if (changed && !first && TitleChange::teaches(cause, *f->title, title)) f->drift.changedByItself(*f->title, title);
    f->title = title;
    if (!changed || first) return;
    const UserInputCount input = liveInput(*f);
    f->placeMark = input;
    f->placeMarkTime = changedAt;
    push(*f, WindowEvent{0, WindowEvent::Kind::title, title, afterInput, input, changedAt, cause.typedOn});
    if (changedAt) {
      f->lastTitleEvent = std::pair{f->serial, *changedAt};
    } else {
      f->lastTitleEvent.reset();
    }
    note(Change::Kind::title, window);
  }

  void readActive() {
    const auto value = connection->cardinals(connection->root(), activeAtom, XCB_ATOM_WINDOW, kReadDeadline, 1);
    std::optional<WindowID> window;
    bool known = value.has_value();
    if (value && !value->empty() && (*value)[0] != XCB_WINDOW_NONE) window = (*value)[0];
    if (!value) {
      // No property is no active window, which only an answer in time tells.
      known = connection->sync(kReadDeadline) == ReplyStatus::ok;
    }
    // No window named: whether a manager is there that names none, or none is there at all.
    const std::optional<xcb_window_t> check =
        window || !known ? std::nullopt : windowManagerCheckWindow(*connection);
    const bool withManager = window || !known || check.has_value();
    // A manager names no window for a moment as the focus passes from one window to another
    // (openbox at a click: it hears the focus leave before it hears where it went). With the
    // input focus in a window by then, the manager has not named it yet: where the user is
    // is not known until it does, never "no window" (a text would be brought back to the
    // window the user just left). Only a focus on nothing, or on the manager's own window,
    // is no window.
    activeUnnamed = known && !window && check && focusInAWindow(*check);
    if (activeUnnamed) known = false;
    {
      std::lock_guard lock(state);
      activeOwed = !known;
      activeWindow = Active{known, known ? window : std::nullopt};
      managed = withManager;
      note(Change::Kind::active, window.value_or(0));
    }
    if (window) followNow(*window);
  }

  // Whether the input focus is in a window shown on the root other than the manager's own
  // (`check`): a window the user is in. Not known in time counts as in one.
  bool focusInAWindow(xcb_window_t check) {
    const auto focus = connection->wait<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection->raw()).sequence,
                                                                     kReadDeadline);
    if (!focus.ok()) return true;
    if (focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == connection->root() || focus->focus == check) {
      return false;
    }
    const auto top = topLevelOf(*connection, focus->focus, kReadDeadline);
    return !top || *top != check;
  }

  // Without a manager: the child of the root that holds the input focus now, read once at the
  // start (its focus events, selected before, tell every change after it).
  void readFocusedTop() {
    const auto focus = connection->wait<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection->raw()).sequence,
                                                                     kReadDeadline);
    std::optional<WindowID> top;
    if (focus.ok() && focus->focus != XCB_WINDOW_NONE && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT &&
        focus->focus != connection->root()) {
      top = topLevelOf(*connection, focus->focus, kReadDeadline);
    }
    std::lock_guard lock(state);
    if (!managed && activeWindow.known && !activeWindow.window && focusedTop != top) {
      note(Change::Kind::active, top.value_or(0));
    }
    focusedTop = top;
  }

  // A focus event of a child of the root: where the input focus is. A grab's start or end
  // moves the keyboard, not the focus; the windows under the pointer hear of a focus on
  // PointerRoot, which names no window.
  void topFocusEvent(const xcb_focus_in_event_t& event) {
    if (!heard.contains(event.event)) return;
    if (event.mode != XCB_NOTIFY_MODE_NORMAL && event.mode != XCB_NOTIFY_MODE_WHILE_GRABBED) return;
    if (event.detail == XCB_NOTIFY_DETAIL_POINTER || event.detail == XCB_NOTIFY_DETAIL_POINTER_ROOT ||
        event.detail == XCB_NOTIFY_DETAIL_NONE) {
      return;
    }
    const bool in = (event.response_type & 0x7f) == XCB_FOCUS_IN;
    if (!in && event.detail == XCB_NOTIFY_DETAIL_INFERIOR) return;
    std::lock_guard lock(state);
    const std::optional<WindowID> before = focusedTop;
    if (in) {
      focusedTop = event.event;
    } else if (focusedTop == event.event) {
      focusedTop.reset();
      focusAgain = !managed;
    }
    if (!managed && activeWindow.known && !activeWindow.window && focusedTop != before) {
      note(Change::Kind::active, focusedTop.value_or(0));
    }
  }

  void focusEvent(const xcb_focus_in_event_t& event, unsigned int sequence) {
    bool clickCheck = false;
    {
      std::lock_guard lock(state);
      Followed* f = find(event.event);
      if (!f) return;
      if (static_cast<int>(sequence - f->readAt) < 0) {
        // From before its focus was read: only who holds the keyboard is news.
        WindowFocus told = f->focus;
        told.apply(event.response_type, event.detail, event.mode);
        f->focus.holder = told.holder;
        f->focus.holderAssumed = told.holderAssumed;
        note(Change::Kind::focus, f->window);
        return;
      }
      // A grab's end is the first the window hears of who held its keyboard since it was
      // followed: the keys pressed meanwhile went to that grab (a launcher open as the program
      // started), never to the window. What the input tap told of them stays counted (counts
      // never go down); what it tells later is not, however late: counted from here.
      if (f->focus.holderAssumed && event.mode == XCB_NOTIFY_MODE_UNGRAB && f->insideFrom) {
        f->input = liveInput(*f);
        f->insideFrom = inputMark();
      }
      keyBeganGrab(*f, event);
      const UserInputCount before = liveInput(*f);
      switch (f->focus.apply(event.response_type, event.detail, event.mode)) {
        case WindowFocus::Moved::arrived:
          f->insideFrom = inputMark();
          f->insideUntil.reset();
          f->pressesElsewhere.clear();
          f->input = before;
          f->placeMark = before;
          f->placeMarkTime.reset();
          push(*f, WindowEvent{0, WindowEvent::Kind::arrival, std::nullopt, false, before});
          clickCheck = event.mode == XCB_NOTIFY_MODE_NORMAL;
          break;
        case WindowFocus::Moved::departed: {
          // Every press read so far came before the keys left.
          f->insideUntil = inputMark();
          f->leftAt = std::chrono::steady_clock::now();
          const UserInputCount atDeparture = liveInput(*f);
          if (tapCaughtUp(f->insideUntil->through, f->insideUntil->ordinal)) left(*f);
          push(*f, WindowEvent{0, WindowEvent::Kind::departure, std::nullopt, false, atDeparture});
          break;
        }
        case WindowFocus::Moved::no: break;
      }
      note(Change::Kind::focus, f->window);
    }
    if (clickCheck) clickGaveFocus(event.event);
  }

  // A grab on a window the focused one lies in (the root: the window manager's Alt+Tab, a
  // hotkey program's launcher key, each a grab set on a key that begins when it is pressed)
  // takes the keys from it right after a key pressed while it had them, still held: that
  // key began the grab and went to it, never to the window. It is kept as pressed elsewhere.
  // A grab elsewhere (a menu the window's own client opened for that key, which the key
  // reached) leaves it the window's. With `state` held.
  void keyBeganGrab(Followed& f, const xcb_focus_in_event_t& event) {
    if ((event.response_type & 0x7f) != XCB_FOCUS_OUT || event.mode != XCB_NOTIFY_MODE_GRAB || !f.insideFrom ||
        !f.focus.holdsKeyboard()) {
      return;
    }
    // The last press read as the keys came is from before them.
    const bool keyDownSince =
        keyDown && !(f.insideFrom->through == keyDown->stamp && f.insideFrom->ordinal == keyDown->ordinal);
    const bool above = event.detail == XCB_NOTIFY_DETAIL_ANCESTOR || event.detail == XCB_NOTIFY_DETAIL_VIRTUAL;
    if (InputAttribution::keyWentToGrab(keyDownSince, above)) f.pressesElsewhere.emplace_back(keyDown->stamp, keyDown->ordinal);
  }

  // The child of the root the pointer is over now; none when the server does not answer.
  std::optional<WindowID> pointerOverRootChild() {
    xcb_connection_t* raw = connection->raw();
    const auto over = connection->wait<xcb_query_pointer_reply_t>(xcb_query_pointer(raw, connection->root()).sequence,
                                                                 kReadDeadline);
    if (!over.ok()) return std::nullopt;
    return over->child;
  }

  // Where the pointer is now, for a click about `window`, shown in `top` (its frame under a
  // reparenting manager, else itself): the child of the root it is over, and whether it is
  // within the window's own area there, not on what the manager drew around it (its title
  // bar, its border), which moves no caret in it. Nothing when the server does not answer.
  struct PointerAt {
    WindowID under = XCB_WINDOW_NONE;
    bool inside = false;
  };
  std::optional<PointerAt> pointerAt(WindowID window, WindowID top) {
    xcb_connection_t* raw = connection->raw();
    const unsigned int atRoot = xcb_query_pointer(raw, connection->root()).sequence;
    const unsigned int atWindow = xcb_query_pointer(raw, window).sequence;
    const unsigned int size = xcb_get_geometry(raw, window).sequence;
    // One deadline for the three: what has not come by then is dropped.
    const auto until = std::chrono::steady_clock::now() + kReadDeadline;
    const auto left = [&] {
      return std::max(std::chrono::milliseconds{0},
                      std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    };
    const auto overRoot = connection->wait<xcb_query_pointer_reply_t>(atRoot, left());
    const auto overWindow = connection->wait<xcb_query_pointer_reply_t>(atWindow, left());
    const auto geometry = connection->wait<xcb_get_geometry_reply_t>(size, left());
    if (!overRoot.ok()) return std::nullopt;
    PointerAt at{overRoot->child, false};
    if (at.under == top && overWindow.ok() && overWindow->same_screen && geometry.ok()) {
      const int border = geometry->border_width;
      const int x = overWindow->win_x, y = overWindow->win_y;
      at.inside = x >= -border && y >= -border && x < geometry->width + border && y < geometry->height + border;
    }
    return at;
  }

  // A click read while keys reach a followed window: where the pointer is as it is read
  // (right after the press) is where it landed. One in another window (the click that
  // leaves for it) or on the manager's frame around this one is not the user's in this
  // one; one in a popup of its own client (its context menu) is. The child of the root the
  // pointer was over, when it was read here.
  std::optional<WindowID> clickLanded(std::uint32_t stamp, std::uint32_t ordinal) {
    std::optional<WindowID> window;
    std::optional<WindowID> top;
    {
      std::lock_guard lock(state);
      for (const Followed& f : followed) {
        if (!f.destroyed && f.insideFrom && f.focus.holdsKeyboard()) {
          window = f.window;
          top = f.topLevel;
        }
      }
    }
    lastClickHolder = window;
    if (!window) return std::nullopt;
    if (!top) top = topLevelOf(*connection, *window, kReadDeadline);
    if (!top) return std::nullopt;
    const auto pointer = pointerAt(*window, *top);
    if (!pointer) return std::nullopt;
    const std::uint32_t mask = xcb_get_setup(connection->raw())->resource_id_mask;
    const WindowID under = pointer->under;
    ClickFacts click;
    click.inWindowArea = pointer->inside;
    click.overOwnClient = under != XCB_WINDOW_NONE && under != *top && (under & ~mask) == (*window & ~mask);
    if (click.overOwnClient && !click.inWindowArea) click.overridesManager = overridesManager(under);
    const bool there = InputAttribution::clickInWindow(click);
    std::lock_guard lock(state);
    Followed* f = find(*window);
    if (!f) return under;
    f->topLevel = top;
    if (there || !f->insideFrom) return under;
    f->pressesElsewhere.emplace_back(stamp, ordinal);
    if (f->pressesElsewhere.size() > WindowPresence::kKeptEvents) f->pressesElsewhere.erase(f->pressesElsewhere.begin());
    return under;
  }

  // Whether the window is one no manager handles (a popup); false when the server does not say.
  bool overridesManager(WindowID window) {
    const auto attributes = connection->wait<xcb_get_window_attributes_reply_t>(
        xcb_get_window_attributes(connection->raw(), window).sequence, kReadDeadline);
    return attributes.ok() && attributes->override_redirect;
  }

  // A click just before a window got the focus, with the pointer inside it, was a click in
  // it (on a tab's header, in its text): it counts for it. One on the manager's frame (its
  // title bar) only brought it to the front, as the manager's pager does.
  void clickGaveFocus(WindowID window) {
    const auto click = fifo.lastClick();
    if (!click || std::chrono::steady_clock::now() - *click > kClickFocuses) return;
    const auto top = topLevelOf(*connection, window, kReadDeadline);
    if (!top) return;
    // Where the pointer is now tells only where the click was when nothing over the window
    // closed in between: the click read over another window was not in this one.
    if (lastClickOver && *lastClickOver != *top) return;
    const auto pointer = pointerAt(window, *top);
    if (!pointer || !pointer->inside) return;
    std::lock_guard lock(state);
    if (Followed* f = find(window)) {
      ++f->input.clicks;
      ++f->input.focusingClicks;
    }
  }

  // A click or a shortcut of the user's in the window came since its place was last marked,
  // shortly before now, while it holds the keys.
  bool movedByUser(const Followed& f) const {
    const auto moved = fifo.lastPlaceMove();
    return f.focus.holdsKeyboard() && liveInput(f).since(f.placeMark).movesPlace() && moved &&
           std::chrono::steady_clock::now() - *moved <= kTitleFollowsInput;
  }

  // A click or shortcut of the user's in the window after its last title change (in the
  // server's order: the presses the server sent before that change are the change's own,
  // whenever the tap tells them) or the return of its keys, shortly before now, while it
  // holds the keys: no title change answered it yet.
  bool moveUnanswered(const Followed& f) const {
    const auto moved = fifo.lastPlaceMove();
    const UserInputCount live = liveInput(f);
    return InputAttribution::moveUnanswered(
        {f.focus.holdsKeyboard(), moved && std::chrono::steady_clock::now() - *moved <= kTitleFollowsInput,
         live.since(f.placeMark),
         f.placeMarkTime ? std::optional(live.since(inputThrough(f, *f.placeMarkTime))) : std::nullopt});
  }

  // Whether the input tap has told every press this connection read: the user's input it
  // counts is then complete up to what the follower read.
  // Where no tap feeds the record, nothing is to wait for.
  bool tapCaughtUp(std::optional<std::uint32_t> read, std::uint32_t ordinal) const {
    return !read || !fifo.tapped() || fifo.noted(*read, ordinal);
  }

  // Whether the last click read, shortly before a title change of `window` stamped `time`,
  // landed in the window while it did not hold the keys: the click that brings it back (on
  // a tab's header), which its program may answer before the manager hands it the focus, or
  // before the input tap tells the click.
  bool clickBroughtBack(WindowID window, std::uint32_t time) {
    if (!lastClickAt || !lastClickOver || lastClickHolder == window || !atOrAfter(time, *lastClickAt) ||
        atOrAfter(time, *lastClickAt + static_cast<std::uint32_t>(kTitleFollowsInput.count()))) {
      return false;
    }
    std::optional<WindowID> top;
    {
      std::lock_guard lock(state);
      Followed* f = find(window);
      if (!f) return false;
      top = f->topLevel;
    }
    if (!top) top = topLevelOf(*connection, window, kReadDeadline);
    return top && *top == *lastClickOver;
  }

  void titleEvent(WindowID window, std::uint32_t time) {
    const bool clickedBack = clickBroughtBack(window, time);
    {
      std::lock_guard lock(state);
      Followed* f = find(window);
      if (!f) return;
      // Right after the user's click or shortcut there, as the window holds the keys, or a
      // click that lands in it and brings it back: the user moved it to another tab or
      // file. Said now, whenever its read comes.
      if (movedByUser(*f) || clickedBack) f->titleAfterInput = true;
      // In the server's order: every press before the change was read before it.
      f->titleTime = time;
      f->pressBeforeTitle = lastPress;
      f->pressBeforeTitleOrdinal = lastPressOrdinal;
      f->titleOwed = true;
      f->titleHeardAt = std::chrono::steady_clock::now();
      note(Change::Kind::title, window);
    }
    readTitle(window);
  }

  // A key or click of the user's in the window shortly before its title change owed, in the
  // server's order where the change's stamp is known.
  bool inputShortlyBefore(const Followed& f, std::optional<std::uint32_t> changedAt) const {
    if (changedAt) {
      const std::uint32_t from = *changedAt - static_cast<std::uint32_t>(kTitleFollowsInput.count());
      const UserInputCount there = inputThrough(f, *changedAt).since(inputThrough(f, from));
      return there.keys + there.clicks > 0;
    }
    const auto last = fifo.lastInput();
    return f.focus.holdsKeyboard() && f.insideFrom && last &&
           f.titleHeardAt - last->at <= kTitleFollowsInput && last->count.since(countAt(*f.insideFrom)) != UserInputCount{};
  }

  // A key of the user's that types (no Ctrl, Alt or Super) in the window shortly before its
  // title change owed, in the server's order where the change's stamp is known.
  bool typedShortlyBefore(const Followed& f, std::optional<std::uint32_t> changedAt) const {
    if (changedAt) {
      const std::uint32_t from = *changedAt - static_cast<std::uint32_t>(kTitleFollowsInput.count());
      const UserInputCount there = inputThrough(f, *changedAt).since(inputThrough(f, from));
      return there.keys > there.shortcuts;
    }
    const auto last = fifo.lastInput();
    return f.focus.holdsKeyboard() && f.insideFrom && last && last->typed != 0 &&
           f.titleHeardAt - last->at <= kTitleFollowsInput && last->count.since(countAt(*f.insideFrom)).keys > 0;
  }

  // The program's own keys went into the window shortly before its title change owed, and
  // no key or click of the user's came since them, up to the change.
  bool ownKeysAlone(Followed& f, std::optional<std::uint32_t> changedAt) const {
    std::erase_if(f.ownKeys, [&](const Followed::OwnKeys& k) { return f.titleHeardAt - k.at > kTitleFollowsInput; });
    // The latest of them before the change.
    for (auto k = f.ownKeys.rbegin(); k != f.ownKeys.rend(); ++k) {
      if (k->at > f.titleHeardAt) continue;
      const UserInputCount now = changedAt ? fifo.userInputThrough(*changedAt) : fifo.userInput();
      const UserInputCount since = now.since(countAt(k->mark));
      return since.keys + since.clicks == 0;
    }
    return false;
  }

  // A new window took the id of a destroyed one (the server hands a closed client's ids to
  // the next client): what was told of the destroyed one is no longer what the id names.
  // Where the manager names the id active, the new window is followed at once: a manager
  // that still names a closed window active while a new one of the same id comes up, and
  // is then activated, may not change the name in between.
  void idTaken(WindowID window) {
    bool active = false;
    {
      std::lock_guard lock(state);
      const auto erased =
          std::erase_if(followed, [&](const Followed& f) { return f.window == window && f.destroyed; });
      if (erased == 0) return;
      note(Change::Kind::followed, window);
      active = activeWindow.known && activeWindow.window == window;
    }
    if (active) followNow(window);
  }

  void destroyEvent(WindowID window) {
    std::lock_guard lock(state);
    Followed* f = find(window);
    if (!f) return;
    left(*f);
    f->destroyed = true;
    f->focus = WindowFocus{false, KeyboardHolder::none, false, f->focus.arrivals};
    note(Change::Kind::destroyed, window);
  }

  void handle(const xcb_generic_event_t& event) {
    const std::uint8_t type = event.response_type & 0x7f;
    // Sent by a client, not the server: it says nothing of where the focus is.
    const bool synthetic = (event.response_type & 0x80) != 0;
    switch (type) {
      case XCB_MAPPING_NOTIFY:
        if (reinterpret_cast<const xcb_mapping_notify_event_t&>(event).request == XCB_MAPPING_KEYBOARD) {
          keyboardMapChanged = true;
        }
        break;
      case XCB_PROPERTY_NOTIFY: {
        const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (property.window == connection->root()) {
          if (property.atom == activeAtom || property.atom == managerAtom) readActive();
        } else if (property.atom == netNameAtom || property.atom == XCB_ATOM_WM_NAME) {
          titleEvent(property.window, property.time);
        }
        break;
      }
      case XCB_FOCUS_IN:
      case XCB_FOCUS_OUT: {
        if (synthetic) break;
        const auto& focus = reinterpret_cast<const xcb_focus_in_event_t&>(event);
        grabEvent(focus);
        settleByHeardGrab(focus);
        topFocusEvent(focus);
        if (const auto found = heard.find(focus.event); found != heard.end()) {
          found->second.focus.apply(focus.response_type, focus.detail, focus.mode);
        }
        focusEvent(focus, event.full_sequence);
        if (activeUnnamed) readActive();
        break;
      }
      case XCB_CREATE_NOTIFY: {
        const auto& created = reinterpret_cast<const xcb_create_notify_event_t&>(event);
        if (synthetic || created.parent != connection->root()) break;
        // Menus and popups that take no focus from the manager are not heard; only the start
        // of a grab on them is (a menu's, a launcher's).
        if (!created.override_redirect) {
          hear(created.window, true);
        } else {
          const std::uint32_t focusOnly = XCB_EVENT_MASK_FOCUS_CHANGE;
          xcb_change_window_attributes(connection->raw(), created.window, XCB_CW_EVENT_MASK, &focusOnly);
          connection->flush();
        }
        idTaken(created.window);
        break;
      }
      case XCB_MAP_NOTIFY: {
        const auto& mapped = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        if (!synthetic && mapped.event == connection->root()) shown(mapped.window, event.full_sequence);
        break;
      }
      case XCB_REPARENT_NOTIFY: {
        const auto& moved = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
        if (!synthetic && moved.event == connection->root()) shown(moved.window, event.full_sequence);
        break;
      }
      case XCB_GE_GENERIC: {
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
        if (inputOpcode == 0 || generic.extension != inputOpcode) break;
        if (generic.event_type == XCB_INPUT_RAW_KEY_RELEASE) {
          const auto keycode = reinterpret_cast<const xcb_input_raw_key_release_event_t&>(event).detail;
          if (keyDown && keyDown->keycode == keycode) keyDown.reset();
          break;
        }
        if (generic.event_type == XCB_INPUT_RAW_KEY_PRESS || generic.event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
          const std::uint32_t stamp = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event).time;
          lastPressOrdinal = lastPress == stamp ? lastPressOrdinal + 1 : 1;
          lastPress = stamp;
          keyDown.reset();
          if (generic.event_type == XCB_INPUT_RAW_KEY_PRESS) {
            const auto keycode = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event).detail;
            keyDown = KeyDown{stamp, lastPressOrdinal, static_cast<std::uint8_t>(keycode)};
          }
          const bool click = generic.event_type == XCB_INPUT_RAW_BUTTON_PRESS &&
                             reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event).detail >= 1 &&
                             reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event).detail <= 3;
          if (click) {
            // Read once: where a window that holds the keys was clicked tells it too.
            lastClickOver = clickLanded(stamp, lastPressOrdinal);
            if (!lastClickOver) lastClickOver = pointerOverRootChild();
            lastClickAt = stamp;
          }
          std::lock_guard lock(state);
          publishedPress = stamp;
          settleDepartures();
          // A click or key while a window knows no holder: asked again whether a grab holds
          // the keyboard (the user clicking into the window makes it known).
          if (std::any_of(followed.begin(), followed.end(),
                          [](const Followed& f) { return !f.destroyed && f.focus.holderAssumed; })) {
            grabMoved = true;
          }
        }
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto& destroyed = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        if (synthetic) break;
        if (destroyed.event == destroyed.window) destroyEvent(destroyed.window);
        if (destroyed.event == connection->root()) {
          heard.erase(destroyed.window);
          std::lock_guard lock(state);
          if (focusedTop == destroyed.window) focusedTop.reset();
        }
        break;
      }
      default: break;
    }
  }

  // Reads what came: the connection's queue only, or the socket too.
  void drain(bool socket) {
    while (auto* event = socket ? xcb_poll_for_event(connection->raw()) : xcb_poll_for_queued_event(connection->raw())) {
      XcbPtr<xcb_generic_event_t> owned(event);
      handle(*owned);
    }
  }

  void takeRequests() {
    std::vector<WindowID> asked;
    {
      std::lock_guard lock(state);
      asked.swap(requests);
    }
    for (const WindowID window : asked) followNow(window);
  }

  // Whether a title change waits for the input tap.
  bool anyWaitingForTap() const {
    std::lock_guard lock(state);
    return std::any_of(followed.begin(), followed.end(), [](const Followed& f) { return f.waitsForTap.has_value(); });
  }

  // Whether a read came late and is owed.
  bool anyOwed() const {
    std::lock_guard lock(state);
    return activeOwed ||
           std::any_of(followed.begin(), followed.end(), [](const Followed& f) { return f.titleOwed && !f.destroyed; });
  }

  // Reads asked again after they came late.
  void retryOwed() {
    std::vector<WindowID> titles;
    bool active = false;
    {
      std::lock_guard lock(state);
      for (const Followed& f : followed) {
        if (f.titleOwed && !f.destroyed) titles.push_back(f.window);
      }
      active = activeOwed;
    }
    if (active) readActive();
    for (const WindowID window : titles) readTitle(window);
  }

  // Hands the news to each subscriber, posted to its thread once per batch.
  void tellSubscribers() {
    std::vector<Change> batch;
    std::vector<std::shared_ptr<Subscription>> live;
    {
      std::lock_guard lock(state);
      if (news.empty()) return;
      batch.swap(news);
      std::erase_if(subscribers, [](const std::weak_ptr<Subscription>& s) { return s.expired(); });
      for (const auto& weak : subscribers) {
        if (auto s = weak.lock()) live.push_back(std::move(s));
      }
    }
    for (const auto& s : live) {
      std::shared_ptr<MainExecutor> executor;
      {
        std::lock_guard lock(s->mutex);
        s->pending.insert(s->pending.end(), batch.begin(), batch.end());
        if (s->posted) continue;
        executor = s->main;
        if (!executor) continue;
        s->posted = true;
      }
      executor->post([weak = std::weak_ptr(s)] {
        const auto s = weak.lock();
        if (!s) return;
        std::vector<Change> changes;
        {
          std::lock_guard lock(s->mutex);
          changes.swap(s->pending);
          s->posted = false;
        }
        if (!changes.empty() && s->changed) s->changed(changes);
      });
    }
  }

  void tell() { tellSubscribers(); }

  void start() {
    connection->preload({"_NET_ACTIVE_WINDOW", "_NET_WM_NAME", "_NET_SUPPORTING_WM_CHECK"});
    activeAtom = connection->atom("_NET_ACTIVE_WINDOW");
    netNameAtom = connection->atom("_NET_WM_NAME");
    managerAtom = connection->atom("_NET_SUPPORTING_WM_CHECK");
    // The root's children come and go as its substructure's events: each is heard from its
    // creation on.
    // Its focus events tell a grab on the root (a locker's) begin and end.
    const std::uint32_t mask =
        XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(connection->raw(), connection->root(), XCB_CW_EVENT_MASK, &mask);
    for (const xcb_window_t window : readChildren(*connection, connection->root(), kReadDeadline)) {
      hear(window, false);
    }
    const xcb_window_t unshown = xcb_generate_id(connection->raw());
    xcb_create_window(connection->raw(), 0, unshown, connection->root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    probe = unshown;
    // Whether a grab held the keyboard as the windows there already began to be heard: with
    // none, each of them has its keyboard where its focus is (the window the user is in as
    // the program starts is known), without taking the keyboard to learn it. Their events
    // queued meanwhile follow it in order.
    grabSinceStart = true;
    refreshGrab(true);
    {
      KeyboardGrab now;
      {
        std::lock_guard lock(state);
        now = grab;
      }
      for (auto& [window, h] : heard) settleAssumed(h.focus, now);
      if (now.sinceStart) {
        log().notice("a program holds the keyboard since the start (whose is not known: a full-screen viewer, a "
                     "locked screen); a dictation press under it records nothing until its end or a new grab is "
                     "heard");
      }
    }
    hearPresses();
    readFocusedTop();
    readActive();
    drain(true);
  }

  void run() {
    setCurrentThreadName("windowfollower");
    {
      std::lock_guard hold(apply);
      start();
    }
    tell();
    bool owed = anyOwed();
    bool waiting = anyWaitingForTap();
    while (!stopping && !connection->broken()) {
      pollfd fds[2] = {{connection->fileDescriptor(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      // Nothing is polled: a read that came late is asked again after a pause, a title change
      // that waits for the input tap soon, else the thread sleeps until the server or a
      // caller has something.
      const int ready = ::poll(fds, 2, waiting  ? static_cast<int>(kTapLookAgain.count())
                                       : owed ? static_cast<int>(kReadAgain.count())
                                              : -1);
      if (ready < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(wakeFd, &count, sizeof count);
      }
      if (stopping) break;
      {
        std::lock_guard hold(apply);
        takeRequests();
        drain(true);
        if (std::exchange(focusAgain, false)) readFocusedTop();
        if (ready == 0 || waiting) retryOwed();
        refreshGrab();
        // The replies waited for meanwhile may have brought more in.
        drain(false);
        refreshGrab();
      }
      owed = anyOwed();
      waiting = anyWaitingForTap();
      tell();
    }
    if (stopping) return;
    // The X server gone ends the program from the toolkit's own thread, whose exit tears
    // down the globals a log line or a post to the main thread would use: only a follower
    // whose connection broke alone, with the program still there a moment later, says so.
    {
      pollfd stop{wakeFd, POLLIN, 0};
      ::poll(&stop, 1, static_cast<int>(kBrokenTold.count()));
      if (stopping) return;
    }
    log().error("the connection that follows windows broke: where the user is is not known from now on");
    {
      std::lock_guard lock(state);
      for (Followed& f : followed) {
        f.focus.inside.reset();
        f.titleOwed = true;
      }
      // Nothing more is read: what was is all there is.
      pressesHeard = false;
      activeWindow = Active{};
      note(Change::Kind::lost, 0);
    }
    tell();
  }
};

WindowFollower::WindowFollower(std::unique_ptr<Core> core) : core_(std::move(core)) {}

std::shared_ptr<WindowFollower> WindowFollower::open(const std::string& display, PostedInputFifo* fifo) {
  auto connection = Connection::open(display);
  if (!connection) return nullptr;
  // Its thread reads the events; whoever waits for a reply on it meanwhile looks often.
  connection->setReadElsewhere(true);
  auto core = std::make_unique<Core>(std::move(connection), fifo ? *fifo : PostedInputFifo::shared());
  core->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (core->wakeFd < 0) return nullptr;
  std::shared_ptr<WindowFollower> follower(new WindowFollower(std::move(core)));
  Core* c = follower->core_.get();
  c->thread = std::thread([c] { c->run(); });
  return follower;
}

std::shared_ptr<WindowFollower> WindowFollower::shared() {
  static std::mutex mutex;
  // Never destroyed: callers may ask until the program's last moment.
  static auto* instance = new std::shared_ptr<WindowFollower>();
  std::lock_guard lock(mutex);
  if (!*instance) *instance = open();
  return *instance;
}

WindowFollower::~WindowFollower() {
  core_->stopping = true;
  wake();
  if (core_->thread.joinable()) core_->thread.join();
  ::close(core_->wakeFd);
}

Connection& WindowFollower::connection() { return *core_->connection; }

void WindowFollower::follow(WindowID window) {
  if (window == XCB_WINDOW_NONE) return;
  {
    std::lock_guard lock(core_->state);
    core_->requests.push_back(window);
  }
  wake();
}

std::optional<WindowPresence> WindowFollower::followNow(WindowID window) {
  if (window == XCB_WINDOW_NONE) return std::nullopt;
  {
    std::lock_guard hold(core_->apply);
    core_->followNow(window);
    // The replies waited for may have brought events in that the follower's thread reads.
    core_->drain(false);
  }
  core_->tell();
  return presence(window);
}

std::optional<WindowPresence> WindowFollower::presence(WindowID window) const {
  std::lock_guard lock(core_->state);
  // The newest of that id: one destroyed stays told until a new window takes the id.
  for (auto it = core_->followed.rbegin(); it != core_->followed.rend(); ++it) {
    if (it->window == window) return core_->presenceOf(*it);
  }
  return std::nullopt;
}

WindowFollower::Active WindowFollower::active() const {
  std::lock_guard lock(core_->state);
  Active active = core_->activeWindow;
  if (active.known && !active.window && !core_->managed) active.window = core_->focusedTop;
  return active;
}

WindowFollower::KeyboardGrab WindowFollower::keyboardGrab(std::optional<std::chrono::milliseconds> within) {
  KeyboardGrab now = within ? core_->askGrab(*within) : core_->askGrab();
  if (now.held) {
    // Where it went and how it began, as far as its start was heard: every event from before
    // the answer is read first (a grab the press itself began comes right before it).
    std::lock_guard hold(core_->apply);
    core_->drain(false);
    now.window = core_->grabWindow;
    now.sinceStart = core_->grabSinceStart;
    now.begunByKey = core_->grabByKey;
  }
  // The answer may have brought events in that the follower's thread has not seen.
  wake();
  return now;
}

WindowFollower::KeyboardGrab WindowFollower::lastKeyboardGrab() const {
  std::lock_guard lock(core_->state);
  return core_->grab;
}

bool WindowFollower::grabOfClientOf(const KeyboardGrab& grab, WindowID window) {
  if (!grab.held || !grab.window || *grab.window == core_->connection->root()) return false;
  // The server numbers each client's resources from a base of its own.
  const std::uint32_t mask = xcb_get_setup(core_->connection->raw())->resource_id_mask;
  return (*grab.window & ~mask) == (window & ~mask);
}

bool WindowFollower::readUpTo(std::uint32_t press) const {
  std::lock_guard lock(core_->state);
  return readThroughPress(core_->pressesHeard, core_->publishedPress, press);
}

std::shared_ptr<WindowFollower::Subscription> WindowFollower::subscribe(
    std::shared_ptr<MainExecutor> main, std::function<void(const std::vector<Change>&)> changed) {
  auto subscription = std::make_shared<Subscription>();
  subscription->main = std::move(main);
  subscription->changed = std::move(changed);
  std::lock_guard lock(core_->state);
  core_->subscribers.push_back(subscription);
  return subscription;
}

std::optional<WindowPresence> WindowFollower::lastCheck(WindowID window) {
  std::optional<std::uint32_t> read;
  std::uint32_t ordinal = 0;
  {
    std::lock_guard hold(core_->apply);
    // Every event from before the hold came ahead of the reply the caller had.
    core_->drain(false);
    read = core_->lastPress;
    ordinal = core_->lastPressOrdinal;
    // A grab's start or end read here is asked about on the follower's thread.
    if (core_->grabMoved || core_->focusAgain) wake();
  }
  core_->tell();
  // A press the server sent before the hold (the user's Ctrl+PageDown) may not be counted
  // yet by the input tap, on a thread of its own: waited for a short while, the server held
  // (the tap reads what the server sent already). Not told by then, whether it moved the
  // window's place is not known.
  const auto until = std::chrono::steady_clock::now() + kTapCatchUp;
  bool caughtUp = core_->tapCaughtUp(read, ordinal);
  while (!caughtUp && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    caughtUp = core_->tapCaughtUp(read, ordinal);
  }
  std::optional<WindowPresence> now = presence(window);
  if (now && !caughtUp && now->holdsKeyboard()) now->moveUnanswered = true;
  return now;
}

void WindowFollower::ownKeysInto(WindowID window) {
  std::lock_guard hold(core_->apply);
  std::lock_guard lock(core_->state);
  Core::Followed* f = core_->find(window);
  if (!f) return;
  f->ownKeys.push_back(Core::Followed::OwnKeys{std::chrono::steady_clock::now(), core_->inputMark()});
  while (f->ownKeys.size() > kOwnKeysKept) f->ownKeys.pop_front();
}

bool WindowFollower::takeKeyboardMapChanged() { return core_->keyboardMapChanged.exchange(false); }

void WindowFollower::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(core_->wakeFd, &one, sizeof one);
}

}  // namespace kestrova::x11

#pragma once
// Synthesized input through XTest, and the record that tells the program's own posted
// events from everyone else's.
//
// XTest events carry no data of their sender. Every key or button event a poster sends
// first goes on one process-wide FIFO (PostedInputFifo::shared()) with a sequence number
// and the caller's user data (the audit stamp, or 0); the event tap, seeing a raw event
// of an XTEST device, matches it against that FIFO in order and so knows it is ours and
// reads its user data back. Pointer motion is not recorded. Entries no event matched
// within a few seconds are dropped, so another client's XTest input never lines up with
// a stale entry. The tap also notes there which keys are held by anyone but the program
// (the user's keyboard, another client's XTest input), so a poster that released them
// can tell whether to press them again.
//
// Threads: the FIFO is safe from any thread. A poster owns its connection; any thread
// may call it, a mutex serializes the calls (planTyping() holds it through its settle
// time, typeText() through the typing).
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kit/geometry/point.h"
#include "kit/input/keysym.h"
#include "kit/stt/paste_keystroke.h"
#include "kit/stt/window_presence.h"
#include "platform/x11/keyboard_map.h"
#include "platform/x11/server_hold.h"
#include "platform/x11/window_focus.h"

namespace kestrova::x11 {

class PostedInputFifo {
 public:
  enum class Action : std::uint8_t { keyPress, keyRelease, buttonPress, buttonRelease };

  struct Entry {
    std::uint64_t sequence = 0;
    Action action = Action::keyPress;
    std::uint8_t detail = 0;    // X key code or button number
    std::int64_t userData = 0;  // what the poster attached (an audit stamp, or 0)
    std::chrono::steady_clock::time_point postedAt;
  };

  // Entries older than this are dropped unmatched.
  static constexpr std::chrono::seconds kLifetime{3};

  static PostedInputFifo& shared();

  // Appends an entry; its sequence number (from 1).
  std::uint64_t record(Action action, std::uint8_t detail, std::int64_t userData,
                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Takes back the entry of an event that could not be sent.
  void withdraw(std::uint64_t sequence);
  // For an event of an XTEST device: the oldest live entry for this action and detail,
  // consumed together with the older entries before it (events that never arrived);
  // nothing, and the FIFO unchanged, when no entry is this event (someone else's input).
  std::optional<Entry> match(Action action, std::uint8_t detail,
                             std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  std::size_t pendingCount();

  // What a key the user pressed does: a modifier alone (Shift, Ctrl, …), a key with Ctrl,
  // Alt or Super held (a shortcut: Ctrl+Tab, Ctrl+PageDown, Ctrl+L), or any other key.
  enum class KeyKind : std::uint8_t { modifier, plain, shortcut };
  // A key event that was not the program's own, as the tap saw it; `virtualKey` is the
  // key's code as the program's hotkeys name it, `serverTime` the server's stamp on the
  // event (every client that hears the event reads the same one).
  // `typed`: the character a plain key typed (0: none, as a caret key, Return or BackSpace).
  void notePhysicalKey(std::uint8_t keycode, bool pressed, KeyKind kind = KeyKind::plain,
                       std::optional<std::uint16_t> virtualKey = std::nullopt,
                       std::optional<std::uint32_t> serverTime = std::nullopt, char32_t typed = 0,
                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // A press of one of the first three mouse buttons that was not the program's own.
  void notePhysicalClick(std::optional<std::uint32_t> serverTime = std::nullopt,
                         std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Any other press the tap saw (the program's own key or button, a scroll step, a button
  // past the third): it counts as nothing, but takes its place in the server's order, so
  // that the presses of one millisecond are told apart by their order (userInputThrough).
  void notePress(std::optional<std::uint32_t> serverTime);
  // The dictation hotkey's key (none: a chord of modifiers alone): its presses are neither
  // keys nor shortcuts of the user's below.
  void setHotkeyKey(std::optional<std::uint16_t> virtualKey);
  // How many such key presses the tap has seen so far, modifiers included.
  std::uint64_t physicalPresses();
  // The user's keys (modifiers alone and the hotkey's key left out), shortcuts and clicks
  // so far, wherever they went.
  UserInputCount userInput();
  // Those of them the server stamped `serverTime` or earlier: what came before a moment
  // another client heard in the server's order (the last press it read before a grab let
  // go). The tap reads its events on a thread of its own, and may count such a press only
  // after that client heard of the moment: it still counts here, whenever it comes. The
  // stamps are milliseconds, which two presses may share (the Return that closed a
  // launcher and the user's next key): `ordinal` is how many presses of that millisecond
  // that client had read (every key and button press, anyone's, as the tap notes them
  // all), and the later ones of it are after the moment. Told from the last kStamped
  // presses; before them, all were earlier.
  UserInputCount userInputThrough(std::uint32_t serverTime,
                                  std::uint32_t ordinal = std::numeric_limits<std::uint32_t>::max());
  static constexpr std::size_t kStamped = 4096;
  // The server's stamp on the latest key event or click the tap told (the user's keys,
  // modifiers and the hotkey's included, once counted; the program's own once matched):
  // every such event the server sent before it is told too. None before the first.
  std::optional<std::uint32_t> toldThrough();
  // Whether the tap noted the press another client read as the `ordinal`th (from 1) the
  // server stamped `serverTime`, or a later one: the presses of one millisecond (Ctrl and
  // the PageDown pressed with it) are told apart by their order. Anyone's presses count
  // (notePhysicalKey, notePhysicalClick, notePress).
  bool noted(std::uint32_t serverTime, std::uint32_t ordinal);
  // A tap notes every press here from now on; before, nothing is to wait for.
  void setTapped();
  bool tapped();
  // The tap matched one of the program's own events, which the server stamped so.
  void noteOwnTold(std::uint32_t serverTime);
  // When the user last pressed a shortcut or clicked; none before the first.
  std::optional<std::chrono::steady_clock::time_point> lastPlaceMove();
  // When the user last clicked; none before the first.
  std::optional<std::chrono::steady_clock::time_point> lastClick();
  // The user's last key (modifiers alone and the hotkey's key left out) or click: the
  // character it typed (0: a key that types none, a shortcut, or a click), when, and the
  // user's input as counted with it.
  struct LastInput {
    char32_t typed = 0;
    std::chrono::steady_clock::time_point at;
    UserInputCount count;
  };
  std::optional<LastInput> lastInput();
  bool isPhysicallyHeld(std::uint8_t keycode);
  // Every key held so, by key code.
  std::array<bool, 256> physicallyHeldKeys();
  // The tap lost track of the keys (a device hierarchy change, a lost connection).
  void forgetPhysicalKeys();

 private:
  void dropExpiredLocked(std::chrono::steady_clock::time_point now);
  // Keeps the count after an input the server stamped.
  void stampLocked(std::optional<std::uint32_t> serverTime);

  std::mutex mutex_;
  std::deque<Entry> entries_;
  std::uint64_t nextSequence_ = 1;
  std::array<bool, 256> physicallyHeld_{};
  std::optional<std::uint32_t> toldThrough_;
  bool tapped_ = false;
  std::uint64_t physicalPresses_ = 0;
  UserInputCount userInput_;
  // The count after each of the latest stamped inputs, oldest first, and the count before
  // the oldest of them.
  std::deque<std::pair<std::uint32_t, UserInputCount>> stamped_;
  UserInputCount beforeStamped_;
  std::optional<std::uint16_t> hotkeyKey_;
  std::optional<std::chrono::steady_clock::time_point> lastPlaceMove_;
  std::optional<std::chrono::steady_clock::time_point> lastClick_;
  std::optional<LastInput> lastInput_;
};

class XTestInputPoster {
 public:
  // Its own connection to `display` (empty: $DISPLAY), or with `follower` the follower's
  // (whose display it is then): the keys go out on the connection whose events tell where
  // the user is, so that the last check before them, made with the server held, has every
  // event from before the hold (pasteKeystrokeInto(), typeText()). Nothing without a server
  // or XTEST.
  static std::unique_ptr<XTestInputPoster> open(const std::string& display = {},
                                                PostedInputFifo& fifo = PostedInputFifo::shared(),
                                                std::shared_ptr<WindowFollower> follower = nullptr);
  ~XTestInputPoster();
  XTestInputPoster(const XTestInputPoster&) = delete;
  XTestInputPoster& operator=(const XTestInputPoster&) = delete;

  // One key or button event, recorded on the FIFO with `userData` first; false when it
  // could not be sent (its entry is then withdrawn).
  bool key(std::uint8_t keycode, bool press, std::int64_t userData = 0);
  bool button(std::uint8_t button, bool press, std::int64_t userData = 0);
  // Absolute pointer motion to a point in root coordinates (rounded to whole pixels).
  bool moveTo(Point point);
  // Waits until the server has handled every request sent so far; false on a broken
  // connection or no answer within the deadline.
  bool sync(std::chrono::milliseconds deadline = std::chrono::seconds(2));

  // The key typing `keysym` at the first level of the first layout group, or at its second
  // level with shift, as shortcuts name keys; the keyboard map is read again first when it
  // changed.
  struct Stroke {
    std::uint8_t keycode = 0;
    bool shift = false;
    bool operator==(const Stroke&) const = default;
  };
  std::optional<Stroke> strokeFor(Keysym keysym);

  // How long clients are given to read a changed keyboard map before the first key that
  // needs the change goes out. A client reads the map again only when it handles the
  // change's notice, and a busy one (a toolkit writing each change of its field to disk, a
  // loaded machine) handles its queue in bursts; a key pressed within that window can be
  // read with the map from before and lost.
  static constexpr std::chrono::milliseconds kLendSettle{300};
  // The characters typed in one hold of the server: a short text goes out in one, a long
  // one in pieces, between which the user's key, a stop or a focus that moved ends the
  // typing (a hold lets no other client's request in, so the focus cannot move within it).
  static constexpr std::size_t kTypedPerHold = 32;

  // How a text is typed: the key of each character in the keyboard's active layout group,
  // with its locks as they are now (a letter's key under Caps Lock gives the capital
  // without Shift), or with Lock cleared for the typing, and whether Shift goes with it.
  struct TypingPlan {
    std::vector<Stroke> strokes;  // one for each character, in order
    std::uint8_t shiftKeycode = 0;
    std::size_t lent = 0;      // keys lent for this text
    bool lockCleared = false;  // the strokes type the text only once Lock is cleared
    std::string why;           // why the text cannot be typed; then there are no strokes
  };
  // Finds each character's key (a line break is Return, a tab Tab). Characters the active
  // group has no key for get keys lent to them (keys without symbols, each given a
  // character and its other case), all before the first character goes out, and then
  // kLendSettle passes. Lent keys stay lent after the typing, so that a client still
  // reading its queue reads them right: a later text reuses them, or lends them again
  // once no free key is left (the least recently used first); giveBackLentKeys() and the
  // poster's end give them back. While lent they are recorded on the root window
  // (lent_key_record.h). Under Lock (Caps Lock, Shift Lock) some characters have no key
  // at all, on the keyboard or lent (ß gives ẞ under Caps Lock in most toolkits): with
  // `mayClearLock` the text is then planned as the keys type with Lock cleared, and the
  // typist clears it around the strokes. Nothing is lent when the text cannot be typed
  // whole (a control character other than tab and line breaks, more characters missing
  // than free keys, a character no lent key types either), and keys lent for it are given
  // back.
  TypingPlan planTyping(const std::vector<char32_t>& characters, bool mayClearLock = false);
  // Gives every key this poster lent its empty map back (those someone has mapped since
  // are left alone).
  void giveBackLentKeys();
  // How many keys this poster has lent now.
  std::size_t lentKeyCount();

  // What typing a text came to: how many of its characters went out, of how many, and
  // why not all.
  struct Typing {
    std::size_t typed = 0;
    std::size_t total = 0;
    std::string why;
    // The typing stopped because the user works elsewhere: the window lost the input focus,
    // or another client holds the keyboard.
    bool elsewhere = false;
  };
  // Types UTF-8 text as a keyboard would, by planTyping() (a CR LF is one line break),
  // clearing Lock for the typing where the plan needs it and locking it again afterwards.
  // Nothing goes out when the plan finds a reason. Modifier keys held at the time are
  // released first and come back afterwards, as with the paste keystroke. Before the keys
  // `stop` is read, `stillFocused` asked and the FIFO's tap consulted: nothing is typed
  // once the stop is requested, the window lost the focus, another client holds the
  // keyboard (see pasteKeystrokeInto(); `window` 0: none is looked at), or someone pressed a
  // key since the call (a modifier held would turn the characters into shortcuts: the
  // user's chord that starts the next take, for one). The input focus `stillFocused`
  // approved is checked again with the server held, and the keys go out in that one hold
  // (kTypedPerHold characters at most, the checks made again before each further piece),
  // so a focus moving meanwhile never lets a character into the window it moved to; the
  // server's confirmation is awaited once the hold has ended. A window whose own client
  // held the keyboard as the typing began (a full-screen viewer) gets each further piece
  // only while it still holds it. Stopped for where the keys go, the typing says so
  // (Typing::elsewhere), and the rest is the caller's to type on the user's return.
  // `lastLook`: what the text itself says must still hold of the window at the last check
  // (its place, TextPlace), asked with the server held; empty: nothing more.
  // It answers whether the text may go in, and why not: the user types there (userTyping),
  // or the window no longer shows its place.
  enum class Look : std::uint8_t { holds, userTyping, notThePlace };
  using LastLook = std::function<Look(const WindowPresence&)>;
  Typing typeText(std::string_view text, std::uint32_t window, const std::function<bool()>& stillFocused,
                  std::stop_token stop = {}, const LastLook& lastLook = {});

  // The paste keystroke: Control+V (or Control+Shift+V) on the key that types "v" in the
  // current keymap, else on the V key of a US layout (55); Shift+Insert on the Insert key.
  // Modifier keys held at the time (Shift, Control, Alt, Super, level shifts; not the
  // locks) are first released through XTest, so the target sees the keystroke alone, and
  // afterwards pressed again when the FIFO's tap still sees them physically held. True
  // once the keystroke was sent and the server has handled it.
  bool pasteKeystroke(PasteKeystroke keystroke = PasteKeystroke::controlV);
  // The same into the window that has the input focus as `stillFocused` approves it: the
  // focus is checked again with the server held (ServerHold: the keys held are read before
  // it, the server's confirmation awaited after it), and the keystroke goes out before the
  // server is let go, so a window the user clicks or focuses meanwhile never gets it
  // (notFocused: nothing was sent). Nor does it go out while a grab of a menu or another
  // program took the keyboard from `window` as its focus events tell, or one not known holds
  // it (the follower's; keyboardGrabbed: nothing was sent): a launcher, a menu or a screen
  // locker that grabbed it would get every key, whatever window the focus names. `window`
  // 0, or no follower: no grab is looked for. With the follower, where the focus is comes
  // from the window's own events as they stand at the hold (the follower is the one reader
  // of focus; a window it does not follow yet is followed first); only `window` 0, or a
  // poster without one, has the input focus read from the server. `lastLook` as for
  // typeText().
  // userTyping: the text's last look found the user typing in the window (nothing sent).
  enum class Paste { posted, notFocused, keyboardGrabbed, userTyping, failed };
  Paste pasteKeystrokeInto(PasteKeystroke keystroke, std::uint32_t window, const std::function<bool()>& stillFocused,
                           const LastLook& lastLook = {});

 private:
  XTestInputPoster(std::unique_ptr<Connection> connection, std::shared_ptr<WindowFollower> follower,
                   PostedInputFifo& fifo);
  bool send(std::uint8_t type, std::uint8_t detail, PostedInputFifo::Action action, std::int64_t userData);
  bool sendLocked(std::uint8_t type, std::uint8_t detail, PostedInputFifo::Action action, std::int64_t userData);
  bool keyLocked(std::uint8_t keycode, bool press);
  // The keystroke's keys (modifiers held around the key); false when the keyboard has none.
  bool pasteKeysLocked(PasteKeystroke keystroke, std::vector<std::uint8_t>& modifiers, std::uint8_t& key);
  // Sends the keystroke, awaiting no answer: the modifier keys `held` released first, those
  // still held pressed again afterwards.
  bool sendPasteLocked(const std::vector<std::uint8_t>& held, const std::vector<std::uint8_t>& modifiers,
                       std::uint8_t key);
  void reloadKeyboardMapIfChangedLocked();
  std::vector<std::uint8_t> heldModifierKeysLocked();
  bool loadKeyboardMapLocked();
  std::optional<Stroke> strokeForLocked(Keysym keysym) const;
  // The lent keys that still hold what they were given; the others are forgotten.
  void forgetRemappedKeysLocked();
  // The keys a text whose own lent keys are `inUse` may be given, in the order they are
  // taken: keys without symbols, the highest first, then the other lent keys, the least
  // recently used first.
  std::vector<std::uint8_t> lendableKeysLocked(const std::set<std::uint8_t>& inUse) const;
  // Lends the first of `lendable` (at least as many) to these (lower, upper) pairs; false
  // when the server refused.
  bool lendLocked(const std::vector<std::pair<Keysym, Keysym>>& pairs, const std::vector<std::uint8_t>& lendable);
  void giveBackLentKeysLocked();
  // Gives these keys their empty map back and drops them from the lent ones.
  void giveBackLocked(const std::vector<std::uint8_t>& keycodes);
  // The input focus as the server has it: the focus window, and for PointerRoot the
  // top-level under the pointer; nothing when the server did not answer.
  struct FocusMark {
    std::uint32_t focus = 0;
    std::uint32_t pointerChild = 0;
    bool operator==(const FocusMark&) const = default;
  };
  std::optional<FocusMark> focusMarkLocked();
  // Takes the server into `hold` while the input focus is where `stillFocused` approved
  // it and no other client holds the keyboard; otherwise `hold` stays empty, and the
  // answer says why.
  enum class Hold { held, notFocused, keyboardGrabbed, userTyping };
  // Whether the window's own client held the keyboard (a full-screen viewer's grab) at the
  // first piece of a typing: every later piece goes out only while it still does.
  struct OwnGrab {
    bool known = false;
    bool held = false;
  };
  Hold holdFocusLocked(std::uint32_t window, const std::function<bool()>& stillFocused,
                       std::optional<ServerHold>& hold, const LastLook& lastLook, OwnGrab* ownGrab = nullptr);
  // Reads the keyboard map again when it changed (the follower's thread reads the events
  // of a shared connection).
  void readEventsLocked();
  // The window as its events tell up to now (with the server held, every event from
  // before): keyboardGrabbed when a grab of a menu or another program, or one not known,
  // keeps keys from it; notFocused when keys no longer reach it or what the text carries no
  // longer holds (it shows another place than the text's). None: the window is not followed.
  // With `ownGrab`, as told there.
  std::optional<Hold> lastLookLocked(std::uint32_t window, const LastLook& lastLook, OwnGrab* ownGrab = nullptr);
  // Locks or clears Lock (Caps Lock, Shift Lock) through XKB.
  bool setLockLocked(bool on);
  // Presses each of these held modifier keys (heldModifierKeysLocked()) through XTest and
  // releases it.
  void releaseHeldModifiersLocked(const std::vector<std::uint8_t>& held);
  // Presses again those of `released` the user still holds.
  void pressStillHeldLocked(const std::vector<std::uint8_t>& released);

  // A mutex whose every unlock lets the follower read the events a call's replies brought
  // into the shared connection's queue.
  class CallMutex {
   public:
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock();
    WindowFollower* follower = nullptr;

   private:
    std::mutex mutex_;
  };
  CallMutex mutex_;
  std::shared_ptr<WindowFollower> follower_;
  std::unique_ptr<Connection> ownConnection_;
  Connection* connection_ = nullptr;
  PostedInputFifo& fifo_;
  KeyboardMap keyboard_;
  // The XKB view of the keyboard, set up on first use.
  struct Xkb;
  std::unique_ptr<Xkb> xkb_;
  struct Lent {
    std::uint8_t keycode = 0;
    Keysym lower = keysym::noSymbol;
    Keysym upper = keysym::noSymbol;
    std::uint64_t lastUse = 0;  // the typing that last needed it
  };
  std::vector<Lent> lent_;
  std::uint64_t typings_ = 0;
};

}  // namespace kestrova::x11

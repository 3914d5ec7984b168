#include "platform/x11/keyboard_hold.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "kit/input/modifier_key_tracker.h"
#include "kit/keys/key_names.h"
#include "kit/support/clock.h"
#include "kit/support/log.h"
#include "kit/support/thread_name.h"
#include "platform/x11/connection.h"
#include "platform/x11/key_translation.h"
#include "platform/x11/keyboard_map.h"
#include "platform/x11/window_activation.h"

namespace kestrova::x11 {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kThreadName = "com.tarq.kestrova.keyboardhold";
constexpr std::chrono::seconds kAnswerDeadline{1};
// How long a window manager has to give the focus to the watched window once it was asked
// to: one that refuses such requests (herbstluftwm's default) leaves it unfocused for good.
constexpr std::chrono::milliseconds kActivationAnswer{300};
constexpr Keysym kNumLock = 0xff7f;

// The modifier kind a role stands for.
Modifier kindOf(ModifierKeyTracker::Role role) {
  return ModifierKeyTracker::modifier(role) & Modifier::kinds;
}

std::string_view grabRefusal(std::uint8_t status) {
  switch (status) {
    case XCB_GRAB_STATUS_ALREADY_GRABBED: return "another program holds it";
    case XCB_GRAB_STATUS_FROZEN: return "another program has frozen it";
    case XCB_GRAB_STATUS_NOT_VIEWABLE: return "the root window is not viewable";
    case XCB_GRAB_STATUS_INVALID_TIME: return "the request came too late";
    default: return "the X server refused it";
  }
}

// What each of the eight modifier bits stands for: the kinds of its keys, and which bit
// Num Lock is on (0: none).
struct ModifierBits {
  Modifier kinds[8];
  std::uint16_t numLock = 0;
};

ModifierBits modifierBitsOf(const KeyboardMap& keyboard, std::span<const std::uint8_t> modifierMap, int perModifier) {
  ModifierBits bits;
  for (int bit = 0; bit < 8; ++bit) {
    for (int i = 0; i < perModifier; ++i) {
      const std::uint8_t keycode = modifierMap[static_cast<std::size_t>(bit * perModifier + i)];
      if (!keycode) continue;
      const auto syms = keyboard.keysymsOf(keycode);
      bits.kinds[bit].insert(kindOf(ModifierKeyTracker::role(syms)));
      if (std::find(syms.begin(), syms.end(), kNumLock) != syms.end())
        bits.numLock = static_cast<std::uint16_t>(1u << bit);
    }
  }
  return bits;
}

// Every on/off combination of Caps Lock and Num Lock, as extra state bits; a lock that is
// one of the `used` bits is not a lock here.
std::vector<std::uint16_t> lockCombinations(std::uint16_t numLock, std::uint16_t used) {
  std::vector<std::uint16_t> locks{0};
  for (std::uint16_t lock : {static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK), numLock}) {
    if (!lock || (lock & used)) continue;
    const std::size_t count = locks.size();
    for (std::size_t i = 0; i < count; ++i) locks.push_back(static_cast<std::uint16_t>(locks[i] | lock));
  }
  return locks;
}

}  // namespace

std::vector<KeyGrab> passiveGrabsFor(const HotKey& hotkey, const KeyboardMap& keyboard,
                                     std::span<const std::uint8_t> modifierMap, int perModifier) {
  const Modifier wanted = hotkey.modifiers & Modifier::kinds;
  if (!hotkey.key || wanted.isEmpty() || !(hotkey.modifiers & Modifier::sides).isEmpty() || perModifier <= 0 ||
      modifierMap.size() < 8 * static_cast<std::size_t>(perModifier))
    return {};
  const ModifierBits modifierBits = modifierBitsOf(keyboard, modifierMap, perModifier);
  const auto& kindsOfBit = modifierBits.kinds;
  // Each wanted kind must be the one kind of exactly one bit: then the server's state
  // says which kinds are held, as the tap's tracking does.
  std::uint16_t mask = 0;
  for (const auto& [kind, token] : Modifier::canonicalOrder()) {
    if (!wanted.contains(kind)) continue;
    int bits = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (!kindsOfBit[bit].contains(kind)) continue;
      if (kindsOfBit[bit] != kind) return {};
      mask = static_cast<std::uint16_t>(mask | (1u << bit));
      ++bits;
    }
    if (bits != 1) return {};
  }
  // Caps Lock and Num Lock may be on or off; a lock that is one of the wanted bits is not
  // a lock here.
  const std::vector<std::uint16_t> locks = lockCombinations(modifierBits.numLock, mask);
  std::vector<KeyGrab> grabs;
  for (std::uint32_t keycode = keyboard.minKeycode; keycode < 256; ++keycode) {
    const auto syms = keyboard.keysymsOf(keycode);
    if (syms.empty()) break;
    if (virtualKeyCode(syms) != hotkey.key) continue;
    for (std::uint16_t lock : locks) grabs.push_back({static_cast<std::uint8_t>(keycode), static_cast<std::uint16_t>(mask | lock)});
  }
  return grabs;
}

std::vector<KeyGrab> clashGrabsFor(const HotKey& hotkey, const KeyboardMap& keyboard,
                                   std::span<const std::uint8_t> modifierMap, int perModifier) {
  const Modifier wanted = hotkey.modifiers & Modifier::kinds;
  if (wanted.isEmpty() || perModifier <= 0 || modifierMap.size() < 8 * static_cast<std::size_t>(perModifier)) return {};
  const ModifierBits modifierBits = modifierBitsOf(keyboard, modifierMap, perModifier);
  const auto& kindsOfBit = modifierBits.kinds;
  // The bits of each wanted kind; a kind on no bit leaves nothing to tell a grab by.
  std::vector<std::pair<Modifier, std::uint16_t>> bitsOfKind;
  std::uint16_t all = 0;
  for (const auto& [kind, token] : Modifier::canonicalOrder()) {
    if (!wanted.contains(kind)) continue;
    std::uint16_t bits = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (kindsOfBit[bit].contains(kind)) bits = static_cast<std::uint16_t>(bits | (1u << bit));
    if (!bits) return {};
    bitsOfKind.emplace_back(kind, bits);
    all = static_cast<std::uint16_t>(all | bits);
  }
  const std::vector<std::uint16_t> locks = lockCombinations(modifierBits.numLock, all);
  std::vector<KeyGrab> grabs;
  const auto add = [&](std::uint32_t keycode, std::uint16_t mask) {
    for (std::uint16_t lock : locks) grabs.push_back({static_cast<std::uint8_t>(keycode), static_cast<std::uint16_t>(mask | lock)});
  };
  for (std::uint32_t keycode = keyboard.minKeycode; keycode < 256; ++keycode) {
    const auto syms = keyboard.keysymsOf(keycode);
    if (syms.empty()) break;
    if (hotkey.key) {
      if (virtualKeyCode(syms) == hotkey.key) add(keycode, all);
      continue;
    }
    // A modifier key of one of the kinds, of the side the hotkey names (any, when none).
    const Modifier key = ModifierKeyTracker::modifier(ModifierKeyTracker::role(syms));
    const Modifier kind = key & Modifier::kinds;
    if (kind.isEmpty() || !wanted.contains(kind)) continue;
    Modifier sidesOfKind;
    for (bool left : {true, false})
      if (const auto side = Modifier::sideBit(kind, left)) sidesOfKind.insert(*side);
    const Modifier wantedSides = hotkey.modifiers & sidesOfKind;
    if (!wantedSides.isEmpty() && (key & wantedSides).isEmpty()) continue;
    // The key may go down after any of the others, in whatever order they were pressed.
    std::vector<std::uint16_t> others;
    for (const auto& [other, bits] : bitsOfKind)
      if (other != kind) others.push_back(bits);
    std::vector<std::uint16_t> masks;
    for (std::uint32_t subset = 0; subset < (1u << others.size()); ++subset) {
      std::uint16_t mask = 0;
      for (std::size_t i = 0; i < others.size(); ++i)
        if (subset & (1u << i)) mask = static_cast<std::uint16_t>(mask | others[i]);
      if (std::find(masks.begin(), masks.end(), mask) == masks.end()) masks.push_back(mask);
    }
    for (std::uint16_t mask : masks) add(keycode, mask);
  }
  return grabs;
}

struct KeyboardHold::State {
  struct Command {
    enum class Kind { reserve, holdNow, releaseWhenFocused, release, watchClashes, stop } kind;
    std::optional<HotKey> hotkey;
    std::uint64_t window = 0;
    std::vector<HotKey> hotkeys = {};
  };

  std::unique_ptr<Connection> connection;
  int wakeFd = -1;
  std::thread thread;

  mutable std::mutex mutex;
  TimedCondition progressed;
  std::deque<Command> commands;  // guarded
  std::uint64_t posted = 0;      // guarded: commands given
  std::uint64_t done = 0;        // guarded: commands carried out
  bool ended = false;            // guarded
  std::atomic<bool> holding{false};
  std::vector<HotKey> clashing;             // guarded: the watched hotkeys found taken
  std::function<void()> onClashesChanged;   // guarded

  // The thread's own.
  std::optional<HotKey> hotkey;
  KeyboardMap keyboard;
  std::vector<std::uint8_t> modifierMap;
  int perModifier = 0;
  std::vector<KeyGrab> grabs;
  // Another client holds the reserved hotkey: it is not asked for again until it changes.
  bool refused = false;
  // How the last holdNow() was refused, while no hold has been had since (kNoAnswer: the
  // server did not answer).
  static constexpr std::uint8_t kNoAnswer = 0xff;
  std::optional<std::uint8_t> lastRefusal;
  bool held = false;
  // A holdNow() has owned up to the hold since the last let-go: release() lets go only of
  // such a hold. A press the server took the keyboard at is not yet one: a release() meant
  // for the hold before it may still be on its way (the last panel's close, run late).
  bool claimed = false;
  Clock::time_point heldSince;
  // The server's time of the press the hold was taken at (the hotkey's own), or "current
  // time" for one holdNow() took.
  xcb_timestamp_t heldAt = XCB_CURRENT_TIME;
  // Our last ungrab: a grab the server took before it handled that is over.
  std::uint32_t releasedAt = 0;
  // The last key release the server sent us (key code, time). Outside a hold we get a
  // release only as the one the server sends right before a repeated press, with the
  // same time, to a client that has not asked for detectable auto-repeat (this one).
  std::optional<std::pair<std::uint8_t, xcb_timestamp_t>> lastRelease;
  std::optional<xcb_window_t> watched;
  // When the window manager was asked, as a pager asks, to give the watched window the
  // focus: once the window was mapped (taken as its client) and had not got the focus.
  std::optional<Clock::time_point> activationAsked;
  // An event said the watched window may have the focus now: ask the server.
  bool focusToCheck = false;
  // The hotkeys checked for clashes, and those of them already logged as taken.
  std::vector<HotKey> clashWatched;
  std::vector<HotKey> loggedTaken;
  // The last clash check's test grabs and the sequence numbers of the requests that made
  // and ended each: a press one of them caught in between is the user's, to replay.
  struct TestGrab {
    KeyGrab grab;
    std::uint32_t grabbedAt = 0;
    std::uint32_t ungrabbedAt = 0;
  };
  std::vector<TestGrab> testGrabs;
  std::function<void()> whileTestGrabsStand;  // guarded

  ~State() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void give(Command command) {
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      commands.push_back(std::move(command));
      ++posted;
      // The thread starts with the first call: a program that never reserves a hotkey
      // has none.
      if (!thread.joinable()) thread = std::thread([this] { run(); });
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  void run();
  bool perform(const Command& command);
  void handle(const xcb_generic_event_t* event);
  void drainEvents();

  bool loadMaps();
  void reserve(std::optional<HotKey> wanted);
  void ungrabKeys();
  void holdNow();
  void taken(xcb_timestamp_t at);
  void watch(xcb_window_t window);
  void unwatch();
  void checkFocus();
  bool viewable(xcb_window_t window);
  void focusWatched();
  void letGo();
  void letThrough();
  void endAtLimit();
  void checkClashes();
  // Whether another client holds one of these grabs; ours are released at once, and a
  // press they caught meanwhile goes on to the window with the focus.
  bool grabbedElsewhere(const std::vector<KeyGrab>& wanted);
  bool caughtByTestGrab(const xcb_key_press_event_t& press, std::uint32_t sequence) const;
};

bool KeyboardHold::State::loadMaps() {
  auto map = KeyboardMap::read(*connection);
  auto modifiers = connection->wait<xcb_get_modifier_mapping_reply_t>(
      xcb_get_modifier_mapping(connection->raw()).sequence, kAnswerDeadline);
  if (!map || !modifiers.ok()) return false;
  keyboard = std::move(*map);
  perModifier = modifiers->keycodes_per_modifier;
  const std::uint8_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.value.get());
  modifierMap.assign(codes, codes + xcb_get_modifier_mapping_keycodes_length(modifiers.value.get()));
  return true;
}

void KeyboardHold::State::ungrabKeys() {
  for (const KeyGrab& grab : grabs) xcb_ungrab_key(connection->raw(), grab.keycode, connection->root(), grab.modifiers);
  grabs.clear();
  connection->flush();
}

void KeyboardHold::State::reserve(std::optional<HotKey> wanted) {
  if (wanted != hotkey) refused = false;
  hotkey = wanted;
  // A hold its hotkey's press took that nothing owned up to has nobody left to do so.
  if (held && !claimed && !wanted) letGo();
  if (refused) return;
  std::vector<KeyGrab> next = wanted ? passiveGrabsFor(*wanted, keyboard, modifierMap, perModifier) : std::vector<KeyGrab>{};
  if (next == grabs) return;
  const auto among = [](const std::vector<KeyGrab>& list, const KeyGrab& grab) {
    return std::find(list.begin(), list.end(), grab) != list.end();
  };
  // The new grabs go in before the old ones go: a key map that changes under a reserved
  // hotkey (as it does whenever input switches between devices) leaves no moment in which
  // the hotkey is not held.
  std::vector<xcb_void_cookie_t> cookies;
  for (const KeyGrab& grab : next) {
    if (among(grabs, grab)) continue;
    cookies.push_back(xcb_grab_key_checked(connection->raw(), 0, connection->root(), grab.modifiers, grab.keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
  }
  for (const KeyGrab& grab : grabs) {
    if (!among(next, grab)) xcb_ungrab_key(connection->raw(), grab.keycode, connection->root(), grab.modifiers);
  }
  grabs = std::move(next);
  if (cookies.empty()) {
    connection->flush();
    return;
  }
  if (connection->sync(kAnswerDeadline) != ReplyStatus::ok) return;
  refused = std::any_of(cookies.begin(), cookies.end(),
                        [&](xcb_void_cookie_t cookie) { return connection->checkDone(cookie) != ReplyStatus::ok; });
  if (!refused) return;
  ungrabKeys();
  Log::input().error("the hotkey {} is taken by another program: keys typed right after it are not held for the "
                     "window it opens",
                     KeyNames::of(wanted->modifiers, *wanted->key));
}

void KeyboardHold::State::taken(xcb_timestamp_t at) {
  if (held) return;
  held = true;
  heldSince = Clock::now();
  heldAt = at;
  holding.store(true);
}

void KeyboardHold::State::holdNow() {
  if (held) {
    claimed = true;
    return;
  }
  auto reply = connection->wait<xcb_grab_keyboard_reply_t>(
      xcb_grab_keyboard(connection->raw(), 0, connection->root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                        XCB_GRAB_MODE_SYNC)
          .sequence,
      kAnswerDeadline);
  if (reply.ok() && reply->status == XCB_GRAB_STATUS_SUCCESS) {
    taken(XCB_CURRENT_TIME);
    claimed = true;
    lastRefusal.reset();
  } else if (reply.status != ReplyStatus::disconnected) {
    // A program that takes the hotkey too holds the keyboard at every press: said once,
    // until a hold is had again or the refusal changes.
    const std::uint8_t refusal = reply.ok() ? reply->status : kNoAnswer;
    if (lastRefusal == refusal) return;
    lastRefusal = refusal;
    Log::input().error("the keyboard could not be held after the hotkey ({}): keys typed right after it may reach "
                       "another window",
                       reply.ok() ? grabRefusal(reply->status) : std::string_view("the X server did not answer"));
  }
}

void KeyboardHold::State::watch(xcb_window_t window) {
  unwatch();
  watched = window;
  // Its map tells when the manager has taken it as its client.
  const std::uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection->raw(), window, XCB_CW_EVENT_MASK, &mask);
  focusToCheck = true;
}

void KeyboardHold::State::unwatch() {
  if (!watched) return;
  const std::uint32_t none = 0;
  xcb_change_window_attributes(connection->raw(), *watched, XCB_CW_EVENT_MASK, &none);
  connection->flush();
  watched.reset();
  activationAsked.reset();
}

void KeyboardHold::State::checkFocus() {
  focusToCheck = false;
  if (!watched) return;
  auto focus = connection->wait<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection->raw()).sequence,
                                                             kAnswerDeadline);
  // Events the server sent before its answer (a hold taken at a hotkey's press) count first.
  drainEvents();
  if (!watched) return;
  if (focus.ok() && focus->focus == *watched) {
    letGo();
  } else if (!held) {
    // Nothing is held (the keyboard was refused): there is nothing to hand over.
    unwatch();
  } else if (!activationAsked && viewable(*watched)) {
    // A manager that focuses no window a program maps (herbstluftwm without its rules) or
    // drops a program's own request for it grants a pager's, with the hotkey's time.
    askToActivate(*connection, *watched, heldAt);
    connection->flush();
    activationAsked = Clock::now();
  }
}

bool KeyboardHold::State::viewable(xcb_window_t window) {
  auto attributes = connection->wait<xcb_get_window_attributes_reply_t>(
      xcb_get_window_attributes(connection->raw(), window).sequence, kAnswerDeadline);
  return attributes.ok() && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

void KeyboardHold::State::focusWatched() {
  // This client holds the keyboard, so the focus is its to give: the keys typed since the
  // hotkey go to the window it opened, never unseen to the one the user left. The manager
  // may take the focus back after them.
  Log::input().info("the window manager did not give the focus to the window the hotkey opened within {} ms of "
                    "being asked: the focus is set on it, and the keys typed meanwhile go to it",
                    kActivationAnswer.count());
  xcb_set_input_focus(connection->raw(), XCB_INPUT_FOCUS_PARENT, *watched, XCB_CURRENT_TIME);
  letGo();
}

void KeyboardHold::State::letGo() {
  // Whatever this client holds, passive or active, ends; the queued keys go on.
  releasedAt = xcb_ungrab_keyboard(connection->raw(), XCB_CURRENT_TIME).sequence;
  unwatch();
  connection->flush();
  held = false;
  claimed = false;
  holding.store(false);
}

void KeyboardHold::State::letThrough() {
  // The press goes on as if nothing had grabbed it, to the window with the focus.
  releasedAt = xcb_allow_events(connection->raw(), XCB_ALLOW_REPLAY_KEYBOARD, XCB_CURRENT_TIME).sequence;
  connection->flush();
}

void KeyboardHold::State::endAtLimit() {
  if (claimed) {
    Log::input().error("the keyboard was held {} ms after the hotkey and the window it opened did not take the "
                       "focus: the keys typed meanwhile go to the window that has it",
                       kLongestHold.count());
  } else {
    Log::input().error("the keyboard was held {} ms after a press of the hotkey that opened nothing: the keys typed "
                       "meanwhile go to the window that has the focus",
                       kLongestHold.count());
  }
  letGo();
}

bool KeyboardHold::State::grabbedElsewhere(const std::vector<KeyGrab>& wanted) {
  // The test grabs freeze the keyboard at a press they catch (synchronous mode), as the
  // reserved hotkey's own grabs do: the press waits in the server until it is replayed
  // below, and no key typed after it reaches this client instead of the focused window.
  std::vector<std::pair<KeyGrab, xcb_void_cookie_t>> tried;
  testGrabs.clear();
  for (const KeyGrab& grab : wanted) {
    // A grab of the reserved hotkey is ours already: grabbing it again would only replace
    // it, and letting it go would end the reservation.
    if (std::find(grabs.begin(), grabs.end(), grab) != grabs.end()) continue;
    tried.emplace_back(grab, xcb_grab_key_checked(connection->raw(), 0, connection->root(), grab.modifiers, grab.keycode,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
  }
  if (tried.empty()) return false;
  const bool answered = connection->sync(kAnswerDeadline) == ReplyStatus::ok;
  std::function<void()> standing;
  {
    std::lock_guard lock(mutex);
    standing = whileTestGrabsStand;
  }
  if (standing) standing();
  bool elsewhere = false;
  for (const auto& [grab, cookie] : tried) {
    std::uint8_t code = 0;
    if (answered && connection->checkDone(cookie, &code) != ReplyStatus::ok) {
      elsewhere = elsewhere || code == XCB_ACCESS;
      continue;
    }
    const std::uint32_t ungrabbed = xcb_ungrab_key(connection->raw(), grab.keycode, connection->root(), grab.modifiers).sequence;
    testGrabs.push_back({grab, cookie.sequence, ungrabbed});
  }
  // Once the server has let the grabs go, every press they caught is here: each goes on.
  connection->sync(kAnswerDeadline);
  drainEvents();
  return elsewhere;
}

bool KeyboardHold::State::caughtByTestGrab(const xcb_key_press_event_t& press, std::uint32_t sequence) const {
  // An event carries the sequence number of the last request the server had handled: a
  // press a test grab caught came after the grab and before its ungrab.
  const auto after = [sequence](std::uint32_t request) { return static_cast<std::int32_t>(sequence - request) >= 0; };
  const KeyGrab pressed{press.detail, static_cast<std::uint16_t>(press.state & 0xff)};
  return std::any_of(testGrabs.begin(), testGrabs.end(), [&](const TestGrab& test) {
    return test.grab == pressed && after(test.grabbedAt) && !after(test.ungrabbedAt);
  });
}

void KeyboardHold::State::checkClashes() {
  std::vector<HotKey> found;
  for (const HotKey& watched : clashWatched) {
    if ((watched.modifiers & Modifier::kinds).isEmpty()) continue;
    // The reserved hotkey is held by its own grabs: their answer tells (and was logged).
    const bool reserved = hotkey == watched && (refused || !grabs.empty());
    const bool takenNow = reserved ? refused : grabbedElsewhere(clashGrabsFor(watched, keyboard, modifierMap, perModifier));
    const auto logged = std::find(loggedTaken.begin(), loggedTaken.end(), watched);
    if (!takenNow) {
      if (logged != loggedTaken.end()) loggedTaken.erase(logged);
      continue;
    }
    found.push_back(watched);
    if (logged != loggedTaken.end()) continue;
    loggedTaken.push_back(watched);
    if (reserved) continue;
    const std::string name = watched.key ? KeyNames::of(watched.modifiers, *watched.key) : KeyNames::of(watched.modifiers);
    Log::input().error("the hotkey {} is taken by another program as well: pressing it also does what that program "
                       "does with it",
                       name);
  }
  std::function<void()> changed;
  {
    std::lock_guard lock(mutex);
    if (found == clashing) return;
    clashing = std::move(found);
    changed = onClashesChanged;
  }
  if (changed) changed();
}

void KeyboardHold::State::handle(const xcb_generic_event_t* event) {
  switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS: {
      const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
      const bool repeat = lastRelease == std::pair{press->detail, press->time};
      lastRelease.reset();
      // A clash check's grab caught a key the user typed: it goes on as if never caught.
      if (caughtByTestGrab(*press, event->full_sequence)) {
        letThrough();
        break;
      }
      // A grab our last let-go ended: nothing to do.
      if (static_cast<std::int32_t>(event->full_sequence - releasedAt) < 0) break;
      // A reserved hotkey was pressed: the server holds the keyboard for us from here. A
      // repeat of a key already down, or a press of a hotkey no longer reserved, passes
      // (unless a holdNow() took the keyboard over since).
      if (!held && (repeat || grabs.empty())) {
        letThrough();
        break;
      }
      taken(press->time);
      focusToCheck = watched.has_value();
      break;
    }
    case XCB_KEY_RELEASE: {
      const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
      lastRelease = std::pair{release->detail, release->time};
      break;
    }
    case XCB_MAP_NOTIFY: {
      const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
      if (watched && map->window == *watched) focusToCheck = true;
      break;
    }
    case XCB_FOCUS_IN: {
      const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
      if (watched && focus->event == *watched && focus->detail != XCB_NOTIFY_DETAIL_POINTER) focusToCheck = true;
      break;
    }
    case XCB_MAPPING_NOTIFY: {
      const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
      if (mapping->request == XCB_MAPPING_POINTER || !loadMaps()) break;
      // The reserved key may sit on other codes now.
      reserve(hotkey);
      break;
    }
    default: break;
  }
}

void KeyboardHold::State::drainEvents() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection->raw())) {
    handle(event);
    std::free(event);
  }
}

bool KeyboardHold::State::perform(const Command& command) {
  switch (command.kind) {
    case Command::Kind::reserve: reserve(command.hotkey); break;
    case Command::Kind::holdNow: holdNow(); break;
    case Command::Kind::releaseWhenFocused: watch(static_cast<xcb_window_t>(command.window)); break;
    case Command::Kind::release:
      if (claimed) letGo();
      break;
    case Command::Kind::watchClashes:
      clashWatched = command.hotkeys;
      checkClashes();
      break;
    case Command::Kind::stop:
      // Whatever holds the keyboard, claimed or not, ends with the thread.
      ungrabKeys();
      letGo();
      return false;
  }
  return true;
}

void KeyboardHold::State::run() {
  setCurrentThreadName(kThreadName);
  for (bool running = true; running;) {
    std::deque<Command> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(commands);
    }
    for (const Command& command : batch) running = running && perform(command);
    // What the commands asked of the server is in effect before they count as done: a
    // grab let go is free for another client from then on (settle() waits for this).
    if (running && !batch.empty()) connection->sync(kAnswerDeadline);
    {
      std::lock_guard lock(mutex);
      done += batch.size();
    }
    progressed.notify_all();
    if (!running) break;
    drainEvents();
    while (focusToCheck) checkFocus();
    if (connection->broken()) break;
    // Every hold ends at its limit, owned up to or not; then nothing is held and the
    // thread sleeps again.
    if (held && watched && activationAsked && Clock::now() - *activationAsked >= kActivationAnswer) focusWatched();
    if (held && Clock::now() - heldSince >= kLongestHold) endAtLimit();
    int timeout = -1;
    if (held) {
      Clock::time_point next = heldSince + kLongestHold;
      if (watched && activationAsked) next = std::min(next, *activationAsked + kActivationAnswer);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    pollfd fds[2] = {{connection->fileDescriptor(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
    }
  }
  held = false;
  holding.store(false);
  std::lock_guard lock(mutex);
  ended = true;
  done = posted;
  progressed.notify_all();
}

std::shared_ptr<KeyboardHold> KeyboardHold::open(const std::string& display) {
  auto state = std::make_shared<State>();
  state->connection = Connection::open(display);
  if (!state->connection) return nullptr;
  state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wakeFd < 0 || !state->loadMaps()) return nullptr;
  return std::shared_ptr<KeyboardHold>(new KeyboardHold(std::move(state)));
}

KeyboardHold::KeyboardHold(std::shared_ptr<State> state) : state_(std::move(state)) {}

KeyboardHold::~KeyboardHold() {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->thread.joinable()) return;
  }
  state_->give({State::Command::Kind::stop, std::nullopt, 0});
  // The thread ends by itself when the connection is gone; then no command is taken.
  state_->thread.join();
}

void KeyboardHold::reserve(std::optional<HotKey> hotkey) { state_->give({State::Command::Kind::reserve, hotkey, 0}); }
void KeyboardHold::holdNow() { state_->give({State::Command::Kind::holdNow, std::nullopt, 0}); }
void KeyboardHold::releaseWhenFocused(std::uint64_t window) {
  state_->give({State::Command::Kind::releaseWhenFocused, std::nullopt, window});
}
void KeyboardHold::release() { state_->give({State::Command::Kind::release, std::nullopt, 0}); }

void KeyboardHold::watchForClashes(std::vector<HotKey> hotkeys) {
  state_->give({State::Command::Kind::watchClashes, std::nullopt, 0, std::move(hotkeys)});
}

std::vector<HotKey> KeyboardHold::clashes() const {
  std::lock_guard lock(state_->mutex);
  return state_->clashing;
}

void KeyboardHold::setOnClashesChanged(std::function<void()> changed) {
  std::lock_guard lock(state_->mutex);
  state_->onClashesChanged = std::move(changed);
}

bool KeyboardHold::settle(std::chrono::milliseconds deadline) {
  const kestrova::Clock& clock = *systemClock();
  const TimePoint until = clock.now() + deadline;
  std::unique_lock lock(state_->mutex);
  const std::uint64_t target = state_->posted;
  while (state_->done < target && clock.now() < until) waitUntil(clock, state_->progressed, lock, until);
  return state_->done >= target && !state_->ended;
}

bool KeyboardHold::isHolding() const { return state_->holding.load(); }

void KeyboardHold::setWhileClashGrabsStand(std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  state_->whileTestGrabsStand = std::move(hook);
}

}  // namespace kestrova::x11

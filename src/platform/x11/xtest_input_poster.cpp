#include "platform/x11/xtest_input_poster.h"

#include <unistd.h>
#include <xcb/xtest.h>
// The XKB header names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>
#include <unordered_map>

#include "kit/support/log.h"
#include "kit/support/text.h"
#include "platform/x11/connection.h"
#include "platform/x11/lent_key_record.h"
#include "platform/x11/server_hold.h"

namespace kestrova::x11 {
namespace {

constexpr Keysym kControlL = 0xffe3, kControlR = 0xffe4, kShiftL = 0xffe1, kShiftR = 0xffe2, kInsert = 0xff63,
                 kLetterV = 'v';
// V in the evdev key codes of a US layout: the key of the virtual V.
constexpr std::uint8_t kUsLayoutV = 55;

// Keys that change what another key types or means while held: Shift, Control, Meta,
// Alt, Super, Hyper and the level shifts. Caps Lock, Shift Lock and Num Lock toggle: a
// press of theirs would change the user's state, so they are left alone.
bool isHeldModifier(Keysym keysym) {
  if (keysym >= 0xffe1 && keysym <= 0xffee) return keysym != 0xffe5 && keysym != 0xffe6;
  return keysym == 0xfe03 /* ISO_Level3_Shift */ || keysym == 0xfe11 /* ISO_Level5_Shift */ ||
         keysym == 0xff7e /* Mode_switch */;
}

}  // namespace

PostedInputFifo& PostedInputFifo::shared() {
  static PostedInputFifo fifo;
  return fifo;
}

std::uint64_t PostedInputFifo::record(Action action, std::uint8_t detail, std::int64_t userData,
                                      std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  dropExpiredLocked(now);
  const std::uint64_t sequence = nextSequence_++;
  entries_.push_back({sequence, action, detail, userData, now});
  return sequence;
}

void PostedInputFifo::withdraw(std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.sequence == sequence; });
}

std::optional<PostedInputFifo::Entry> PostedInputFifo::match(Action action, std::uint8_t detail,
                                                             std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  dropExpiredLocked(now);
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.action == action && e.detail == detail; });
  if (found == entries_.end()) return std::nullopt;
  Entry entry = *found;
  entries_.erase(entries_.begin(), found + 1);
  return entry;
}

std::size_t PostedInputFifo::pendingCount() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void PostedInputFifo::notePhysicalKey(std::uint8_t keycode, bool pressed, KeyKind kind,
                                      std::optional<std::uint16_t> virtualKey, std::optional<std::uint32_t> serverTime,
                                      char32_t typed, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (serverTime) toldThrough_ = serverTime;
  physicallyHeld_[keycode] = pressed;
  if (!pressed) return;
  ++physicalPresses_;
  // The hotkey's own key starts or ends a take: it is not the user's typing.
  if (kind != KeyKind::modifier && !(virtualKey && virtualKey == hotkeyKey_)) {
    ++userInput_.keys;
    if (kind == KeyKind::shortcut) {
      ++userInput_.shortcuts;
      lastPlaceMove_ = now;
    }
    lastInput_ = LastInput{kind == KeyKind::plain ? typed : 0, now, userInput_};
  }
  stampLocked(serverTime);
}

void PostedInputFifo::notePress(std::optional<std::uint32_t> serverTime) {
  std::lock_guard lock(mutex_);
  stampLocked(serverTime);
}

void PostedInputFifo::notePhysicalClick(std::optional<std::uint32_t> serverTime,
                                        std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (serverTime) toldThrough_ = serverTime;
  ++userInput_.clicks;
  lastPlaceMove_ = now;
  lastClick_ = now;
  lastInput_ = LastInput{0, now, userInput_};
  stampLocked(serverTime);
}

void PostedInputFifo::stampLocked(std::optional<std::uint32_t> serverTime) {
  if (!serverTime) return;
  stamped_.emplace_back(*serverTime, userInput_);
  if (stamped_.size() > kStamped) {
    beforeStamped_ = stamped_.front().second;
    stamped_.pop_front();
  }
}

UserInputCount PostedInputFifo::userInputThrough(std::uint32_t serverTime, std::uint32_t ordinal) {
  std::lock_guard lock(mutex_);
  // The presses of that millisecond, in order, end where a later one begins.
  auto it = stamped_.rbegin();
  while (it != stamped_.rend() && atOrAfter(it->first, serverTime) && it->first != serverTime) ++it;
  auto first = it;  // the last of the moment's own, or the last before it
  while (first != stamped_.rend() && first->first == serverTime) ++first;
  const auto own = static_cast<std::size_t>(first - it);
  if (own > ordinal) {
    const auto at = it + static_cast<std::ptrdiff_t>(own - ordinal);
    return at != stamped_.rend() ? at->second : beforeStamped_;
  }
  if (it != stamped_.rend()) return it->second;
  return beforeStamped_;
}

void PostedInputFifo::noteOwnTold(std::uint32_t serverTime) {
  std::lock_guard lock(mutex_);
  toldThrough_ = serverTime;
}

bool PostedInputFifo::noted(std::uint32_t serverTime, std::uint32_t ordinal) {
  std::lock_guard lock(mutex_);
  std::uint32_t same = 0;
  for (auto it = stamped_.rbegin(); it != stamped_.rend(); ++it) {
    if (it->first != serverTime && atOrAfter(it->first, serverTime)) return true;
    if (it->first != serverTime) break;
    ++same;
  }
  return same >= ordinal;
}

void PostedInputFifo::setTapped() {
  std::lock_guard lock(mutex_);
  tapped_ = true;
}

bool PostedInputFifo::tapped() {
  std::lock_guard lock(mutex_);
  return tapped_;
}

std::optional<std::uint32_t> PostedInputFifo::toldThrough() {
  std::lock_guard lock(mutex_);
  return toldThrough_;
}

void PostedInputFifo::setHotkeyKey(std::optional<std::uint16_t> virtualKey) {
  std::lock_guard lock(mutex_);
  hotkeyKey_ = virtualKey;
}

std::uint64_t PostedInputFifo::physicalPresses() {
  std::lock_guard lock(mutex_);
  return physicalPresses_;
}

UserInputCount PostedInputFifo::userInput() {
  std::lock_guard lock(mutex_);
  return userInput_;
}

std::optional<std::chrono::steady_clock::time_point> PostedInputFifo::lastPlaceMove() {
  std::lock_guard lock(mutex_);
  return lastPlaceMove_;
}

std::optional<std::chrono::steady_clock::time_point> PostedInputFifo::lastClick() {
  std::lock_guard lock(mutex_);
  return lastClick_;
}

std::optional<PostedInputFifo::LastInput> PostedInputFifo::lastInput() {
  std::lock_guard lock(mutex_);
  return lastInput_;
}

bool PostedInputFifo::isPhysicallyHeld(std::uint8_t keycode) {
  std::lock_guard lock(mutex_);
  return physicallyHeld_[keycode];
}

std::array<bool, 256> PostedInputFifo::physicallyHeldKeys() {
  std::lock_guard lock(mutex_);
  return physicallyHeld_;
}

void PostedInputFifo::forgetPhysicalKeys() {
  std::lock_guard lock(mutex_);
  physicallyHeld_.fill(false);
}

void PostedInputFifo::dropExpiredLocked(std::chrono::steady_clock::time_point now) {
  while (!entries_.empty() && now - entries_.front().postedAt > kLifetime) entries_.pop_front();
}

std::unique_ptr<XTestInputPoster> XTestInputPoster::open(const std::string& display, PostedInputFifo& fifo,
                                                        std::shared_ptr<WindowFollower> follower) {
  std::unique_ptr<Connection> own;
  if (!follower) {
    own = Connection::open(display);
    if (!own) return nullptr;
  }
  Connection& connection = follower ? follower->connection() : *own;
  if (!connection.hasExtension("XTEST")) return nullptr;
  // Keys a run of the program that was killed left lent go back before this one lends any.
  clearKeysLeftLent(connection);
  std::unique_ptr<XTestInputPoster> poster(new XTestInputPoster(std::move(own), std::move(follower), fifo));
  std::lock_guard lock(poster->mutex_);
  if (!poster->loadKeyboardMapLocked()) return nullptr;
  return poster;
}

XTestInputPoster::XTestInputPoster(std::unique_ptr<Connection> connection, std::shared_ptr<WindowFollower> follower,
                                   PostedInputFifo& fifo)
    : follower_(std::move(follower)), ownConnection_(std::move(connection)), fifo_(fifo) {
  connection_ = follower_ ? &follower_->connection() : ownConnection_.get();
  mutex_.follower = follower_.get();
}

void XTestInputPoster::CallMutex::unlock() {
  mutex_.unlock();
  if (follower) follower->wake();
}

bool XTestInputPoster::send(std::uint8_t type, std::uint8_t detail, PostedInputFifo::Action action,
                            std::int64_t userData) {
  std::lock_guard lock(mutex_);
  return sendLocked(type, detail, action, userData);
}

bool XTestInputPoster::sendLocked(std::uint8_t type, std::uint8_t detail, PostedInputFifo::Action action,
                                  std::int64_t userData) {
  if (connection_->broken()) return false;
  // On the FIFO before the server can deliver it, so the tap always finds the entry.
  const std::uint64_t sequence = fifo_.record(action, detail, userData);
  xcb_test_fake_input(connection_->raw(), type, detail, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  connection_->flush();
  if (connection_->broken()) {
    fifo_.withdraw(sequence);
    return false;
  }
  return true;
}

bool XTestInputPoster::key(std::uint8_t keycode, bool press, std::int64_t userData) {
  using A = PostedInputFifo::Action;
  return send(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, press ? A::keyPress : A::keyRelease, userData);
}

bool XTestInputPoster::button(std::uint8_t button, bool press, std::int64_t userData) {
  using A = PostedInputFifo::Action;
  return send(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, press ? A::buttonPress : A::buttonRelease,
              userData);
}

bool XTestInputPoster::moveTo(Point point) {
  std::lock_guard lock(mutex_);
  if (connection_->broken() || !std::isfinite(point.x) || !std::isfinite(point.y)) return false;
  const auto coordinate = [](double v) { return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L)); };
  xcb_test_fake_input(connection_->raw(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_->root(),
                      coordinate(point.x), coordinate(point.y), 0);
  connection_->flush();
  return !connection_->broken();
}

bool XTestInputPoster::sync(std::chrono::milliseconds deadline) {
  std::lock_guard lock(mutex_);
  return connection_->sync(deadline) == ReplyStatus::ok;
}

bool XTestInputPoster::loadKeyboardMapLocked() {
  auto map = KeyboardMap::read(*connection_);
  if (map) keyboard_ = std::move(*map);
  return map.has_value();
}

std::optional<XTestInputPoster::Stroke> XTestInputPoster::strokeForLocked(Keysym keysym) const {
  if (keyboard_.keysymsPerKeycode <= 0 || keysym == keysym::noSymbol) return std::nullopt;
  const auto perKey = static_cast<std::size_t>(keyboard_.keysymsPerKeycode);
  for (int level = 0; level < std::min(2, keyboard_.keysymsPerKeycode); ++level) {
    for (std::size_t index = 0; index + perKey <= keyboard_.keysyms.size(); index += perKey) {
      if (keyboard_.keysyms[index + static_cast<std::size_t>(level)] != keysym) continue;
      return Stroke{static_cast<std::uint8_t>(keyboard_.minKeycode + index / perKey), level == 1};
    }
  }
  return std::nullopt;
}

void XTestInputPoster::reloadKeyboardMapIfChangedLocked() { readEventsLocked(); }

void XTestInputPoster::readEventsLocked() {
  // Every client hears of keyboard map changes: read the map again after one.
  bool changed = false;
  if (follower_) {
    changed = follower_->takeKeyboardMapChanged();
  } else {
    while (auto event = connection_->pollEvent()) {
      changed |= (event->response_type & 0x7f) == XCB_MAPPING_NOTIFY &&
                 reinterpret_cast<const xcb_mapping_notify_event_t*>(event.get())->request == XCB_MAPPING_KEYBOARD;
    }
  }
  if (changed) loadKeyboardMapLocked();
}

std::optional<XTestInputPoster::Hold> XTestInputPoster::lastLookLocked(std::uint32_t window,
                                                                       const LastLook& lastLook, OwnGrab* ownGrab) {
  if (!follower_) return std::nullopt;
  const auto presence = follower_->lastCheck(window);
  if (!presence || presence->destroyed) return std::nullopt;
  if (presence->keyboardTakenAway()) return Hold::keyboardGrabbed;
  if (!presence->holdsKeyboard()) return Hold::notFocused;
  // A viewer that held the keyboard as its typing began and let it go since has left full
  // screen or is on its way out (minimised): the rest waits for the user's return.
  const bool ownGrabNow = presence->holder == KeyboardHolder::ownClient;
  if (ownGrab && ownGrab->known && ownGrab->held && !ownGrabNow) return Hold::notFocused;
  if (ownGrab && !ownGrab->known) *ownGrab = OwnGrab{true, ownGrabNow};
  // The window, as its events told it up to the hold, no longer shows where the text was
  // spoken (a tab switched since the delivery's decision): its keys stay.
  if (lastLook) {
    switch (lastLook(*presence)) {
      case Look::holds: break;
      case Look::userTyping: return Hold::userTyping;
      case Look::notThePlace: return Hold::notFocused;
    }
  }
  follower_->ownKeysInto(window);
  return Hold::held;
}

std::optional<XTestInputPoster::Stroke> XTestInputPoster::strokeFor(Keysym keysym) {
  std::lock_guard lock(mutex_);
  reloadKeyboardMapIfChangedLocked();
  return strokeForLocked(keysym);
}

bool XTestInputPoster::keyLocked(std::uint8_t keycode, bool press) {
  using A = PostedInputFifo::Action;
  return sendLocked(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, press ? A::keyPress : A::keyRelease, 0);
}

std::vector<std::uint8_t> XTestInputPoster::heldModifierKeysLocked() {
  std::vector<std::uint8_t> held;
  auto keymap = connection_->wait<xcb_query_keymap_reply_t>(xcb_query_keymap(connection_->raw()).sequence,
                                                            std::chrono::milliseconds(500));
  if (!keymap.ok()) return held;
  for (int keycode = keyboard_.minKeycode; keycode < 256; ++keycode) {
    if (!(keymap->keys[keycode / 8] & (1u << (keycode % 8)))) continue;
    const auto syms = keyboard_.keysymsOf(static_cast<std::uint32_t>(keycode));
    if (std::any_of(syms.begin(), syms.end(), isHeldModifier)) held.push_back(static_cast<std::uint8_t>(keycode));
  }
  return held;
}

bool XTestInputPoster::pasteKeysLocked(PasteKeystroke keystroke, std::vector<std::uint8_t>& modifiers,
                                       std::uint8_t& key) {
  reloadKeyboardMapIfChangedLocked();
  auto modifierKey = [&](Keysym left, Keysym right) {
    auto stroke = strokeForLocked(left);
    return stroke ? stroke : strokeForLocked(right);
  };
  if (keystroke == PasteKeystroke::shiftInsert || keystroke == PasteKeystroke::shiftInsertClipboard) {
    const auto shift = modifierKey(kShiftL, kShiftR);
    const auto insert = strokeForLocked(kInsert);
    if (!shift || !insert || insert->shift) return false;
    modifiers = {shift->keycode};
    key = insert->keycode;
    return true;
  }
  const auto control = modifierKey(kControlL, kControlR);
  if (!control) return false;
  modifiers = {control->keycode};
  if (keystroke == PasteKeystroke::controlShiftV) {
    const auto shift = modifierKey(kShiftL, kShiftR);
    if (!shift) return false;
    modifiers.push_back(shift->keycode);
  }
  const auto v = strokeForLocked(kLetterV);
  key = v && !v->shift ? v->keycode : kUsLayoutV;
  return true;
}

bool XTestInputPoster::sendPasteLocked(const std::vector<std::uint8_t>& held, const std::vector<std::uint8_t>& modifiers,
                                       std::uint8_t key) {
  releaseHeldModifiersLocked(held);
  std::size_t pressed = 0;
  while (pressed < modifiers.size() && keyLocked(modifiers[pressed], true)) ++pressed;
  const bool posted = pressed == modifiers.size() && keyLocked(key, true) && keyLocked(key, false);
  while (pressed > 0) keyLocked(modifiers[--pressed], false);
  pressStillHeldLocked(held);
  return posted;
}

bool XTestInputPoster::pasteKeystroke(PasteKeystroke keystroke) {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> modifiers;
  std::uint8_t key = 0;
  return pasteKeysLocked(keystroke, modifiers, key) && sendPasteLocked(heldModifierKeysLocked(), modifiers, key) &&
         connection_->sync(std::chrono::seconds(2)) == ReplyStatus::ok;
}

XTestInputPoster::Paste XTestInputPoster::pasteKeystrokeInto(PasteKeystroke keystroke, std::uint32_t window,
                                                             const std::function<bool()>& stillFocused,
                                                             const LastLook& lastLook) {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> modifiers;
  std::uint8_t key = 0;
  if (!pasteKeysLocked(keystroke, modifiers, key)) return Paste::failed;
  // Read before the hold, which covers only the last check and the keys.
  const std::vector<std::uint8_t> held = heldModifierKeysLocked();
  // As with typing: no other client's request (a window manager moving the focus to a
  // window the user clicked, a launcher grabbing the keyboard) comes between the check and
  // the keystroke, which the server sends where the focus is as it reads it.
  std::optional<ServerHold> hold;
  switch (holdFocusLocked(window, stillFocused, hold, lastLook)) {
    case Hold::held: break;
    case Hold::notFocused: return Paste::notFocused;
    case Hold::keyboardGrabbed: return Paste::keyboardGrabbed;
    case Hold::userTyping: return Paste::userTyping;
  }
  const bool sent = sendPasteLocked(held, modifiers, key);
  hold.reset();
  // Confirmed once the server is let go: a stop meanwhile holds up no other client.
  return sent && connection_->sync(std::chrono::seconds(2)) == ReplyStatus::ok ? Paste::posted : Paste::failed;
}

void XTestInputPoster::releaseHeldModifiersLocked(const std::vector<std::uint8_t>& held) {
  // The server releases a key on the master keyboard only for the device that pressed it:
  // the XTEST device presses each held modifier too, then releases it.
  for (const std::uint8_t keycode : held) {
    if (keyLocked(keycode, true)) keyLocked(keycode, false);
  }
}

void XTestInputPoster::pressStillHeldLocked(const std::vector<std::uint8_t>& released) {
  // Only keys still physically held come back; what the user let go of meanwhile stays up.
  for (const std::uint8_t keycode : released) {
    if (fifo_.isPhysicallyHeld(keycode)) keyLocked(keycode, true);
  }
}

namespace {

template <class T, void (*Free)(T*)>
struct XkbDeleter {
  void operator()(T* p) const { Free(p); }
};
using KeymapPtr = std::unique_ptr<xkb_keymap, XkbDeleter<xkb_keymap, xkb_keymap_unref>>;
using StatePtr = std::unique_ptr<xkb_state, XkbDeleter<xkb_state, xkb_state_unref>>;

// The character a plan looks a key up by: a line break (CR too) as one.
char32_t lookedUp(char32_t c) { return c == U'\r' ? U'\n' : c; }

// The keysym a case mapping's answer is known by everywhere: Latin-1 as its own keysym,
// the rest as keysymForCharacter() names it; none for a keysym that names no character.
// xkbcommon may answer a Latin-1 letter by its Unicode keysym (ẞ's small letter as
// 0x10000df), which Xlib clients such as xterm and Tk read as a raw byte rather than the
// character, and a character beyond Latin-1 by its bare code point (ß's capital as 0x1e9e).
Keysym canonicalKeysym(Keysym sym) {
  char32_t c = xkb_keysym_to_utf32(sym);
  if (c == 0 && sym > 0xff && sym <= 0x10ffff) c = static_cast<char32_t>(sym);
  return c == 0 ? keysym::noSymbol : keysymForCharacter(c);
}

// A Unicode keysym of a character that has a keysym of its own (0x1000000 plus a Latin-1
// code): not the character to Xlib clients, so a key that types only that is never used.
bool isStrayUnicodeKeysym(xkb_keysym_t sym) { return sym >= 0x1000000 && sym <= 0x10000ff; }

// The symbols a key lent to a character gets: the character and its other case, each by
// its canonical keysym, so that one key types both; an uncased one on both levels.
std::pair<Keysym, Keysym> lendingPair(Keysym sym) {
  const Keysym lower = canonicalKeysym(xkb_keysym_to_lower(sym)), upper = canonicalKeysym(xkb_keysym_to_upper(sym));
  if (lower != keysym::noSymbol && upper != keysym::noSymbol && lower != upper && (sym == lower || sym == upper)) {
    return {lower, upper};
  }
  return {sym, sym};
}

std::string ofCharacters(std::size_t count, std::size_t total) {
  return std::to_string(count) + " of the " + std::to_string(total) + " characters";
}

}  // namespace

struct XTestInputPoster::Xkb {
  std::unique_ptr<xkb_context, XkbDeleter<xkb_context, xkb_context_unref>> context;
  std::int32_t device = -1;

  // The keymap and the locks as the server has them now.
  struct View {
    KeymapPtr keymap;
    // Each character the active group types, on its key: without Shift before with it,
    // then the lowest key code.
    std::unordered_map<char32_t, Stroke> keys;
    bool lockOn = false;  // Lock is locked now
  };

  static std::unique_ptr<Xkb> setUp(xcb_connection_t* connection) {
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
      return nullptr;
    }
    auto xkb = std::make_unique<Xkb>();
    xkb->context.reset(xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
    xkb->device = xkb_x11_get_core_keyboard_device_id(connection);
    if (!xkb->context || xkb->device < 0) return nullptr;
    return xkb;
  }

  // With `clearingLock`, as the keys type once Lock is cleared (Caps Lock or Shift Lock
  // off), the other locks as they are.
  std::optional<View> read(xcb_connection_t* connection, bool clearingLock = false) const {
    View view;
    view.keymap.reset(xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!view.keymap) return std::nullopt;
    const StatePtr live(xkb_x11_state_new_from_device(view.keymap.get(), connection, device));
    const StatePtr probe(xkb_state_new(view.keymap.get()));
    if (!live || !probe) return std::nullopt;
    // What the user holds is released before typing; what is locked (a layout group, Caps
    // Lock, Num Lock) stays.
    xkb_mod_mask_t locked = xkb_state_serialize_mods(live.get(), XKB_STATE_MODS_LOCKED);
    const xkb_mod_mask_t lock = maskOf(view.keymap.get(), XKB_MOD_NAME_CAPS);
    view.lockOn = (locked & lock) != 0;
    if (clearingLock) locked &= ~lock;
    const xkb_layout_index_t group = xkb_state_serialize_layout(live.get(), XKB_STATE_LAYOUT_LOCKED);
    const xkb_mod_mask_t shift = maskOf(view.keymap.get(), XKB_MOD_NAME_SHIFT);
    const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(view.keymap.get()), 8);
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(view.keymap.get()), 255);
    for (const bool shifted : {false, true}) {
      if (shifted && shift == 0) break;
      xkb_state_update_mask(probe.get(), shifted ? shift : 0, 0, locked, 0, 0, group);
      for (xkb_keycode_t keycode = first; keycode <= last; ++keycode) {
        const xkb_keysym_t sym = xkb_state_key_get_one_sym(probe.get(), keycode);
        char32_t c = 0;
        if (sym == XKB_KEY_Return) {
          c = U'\n';
        } else if (sym == XKB_KEY_Tab) {
          c = U'\t';
        } else {
          c = xkb_state_key_get_utf32(probe.get(), keycode);
          if (c < 0x20 || c == 0x7f || isStrayUnicodeKeysym(sym)) continue;
        }
        view.keys.try_emplace(c, Stroke{static_cast<std::uint8_t>(keycode), shifted});
      }
    }
    return view;
  }

  static xkb_mod_mask_t maskOf(xkb_keymap* keymap, const char* name) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
  }
};

void XTestInputPoster::forgetRemappedKeysLocked() {
  std::vector<std::uint8_t> gone;
  std::erase_if(lent_, [&](const Lent& key) {
    if (holdsLentSymbols(keyboard_.keysymsOf(key.keycode), key.lower, key.upper)) return false;
    gone.push_back(key.keycode);
    return true;
  });
  if (!gone.empty()) noteLentKeys(*connection_, gone, {});
}

std::vector<std::uint8_t> XTestInputPoster::lendableKeysLocked(const std::set<std::uint8_t>& inUse) const {
  std::vector<std::uint8_t> keys;
  const auto perKey = static_cast<std::size_t>(keyboard_.keysymsPerKeycode);
  // Keys with no symbols first, from the top: the highest codes are the least likely to be
  // on a real keyboard. Then keys lent before that this text does not need, the least
  // recently used first.
  for (std::size_t index = perKey > 0 ? keyboard_.keysyms.size() / perKey * perKey : 0; perKey > 0 && index >= perKey;
       index -= perKey) {
    const std::size_t begin = index - perKey;
    const bool empty = std::all_of(keyboard_.keysyms.begin() + static_cast<std::ptrdiff_t>(begin),
                                   keyboard_.keysyms.begin() + static_cast<std::ptrdiff_t>(index),
                                   [](Keysym s) { return s == keysym::noSymbol; });
    if (empty) keys.push_back(static_cast<std::uint8_t>(keyboard_.minKeycode + begin / perKey));
  }
  std::vector<Lent> reusable;
  for (const Lent& key : lent_) {
    if (!inUse.contains(key.keycode)) reusable.push_back(key);
  }
  std::sort(reusable.begin(), reusable.end(), [](const Lent& a, const Lent& b) { return a.lastUse < b.lastUse; });
  for (const Lent& key : reusable) keys.push_back(key.keycode);
  return keys;
}

bool XTestInputPoster::lendLocked(const std::vector<std::pair<Keysym, Keysym>>& pairs,
                                  const std::vector<std::uint8_t>& lendable) {
  const auto perKey = static_cast<std::size_t>(keyboard_.keysymsPerKeycode);
  // The keys in code order, each with its symbols; a run of adjacent codes is one request.
  std::vector<std::pair<std::uint8_t, std::pair<Keysym, Keysym>>> given;
  for (std::size_t i = 0; i < pairs.size(); ++i) given.emplace_back(lendable[i], pairs[i]);
  std::sort(given.begin(), given.end());
  std::vector<xcb_void_cookie_t> requests;
  for (std::size_t run = 0; run < given.size();) {
    std::size_t end = run + 1;
    while (end < given.size() && given[end].first == given[end - 1].first + 1) ++end;
    std::vector<xcb_keysym_t> syms((end - run) * perKey, keysym::noSymbol);
    for (std::size_t k = run; k < end; ++k) {
      syms[(k - run) * perKey] = given[k].second.first;
      if (perKey > 1) syms[(k - run) * perKey + 1] = given[k].second.second;
    }
    requests.push_back(xcb_change_keyboard_mapping_checked(connection_->raw(), static_cast<std::uint8_t>(end - run),
                                                           given[run].first, static_cast<std::uint8_t>(perKey),
                                                           syms.data()));
    run = end;
  }
  bool done = connection_->sync(std::chrono::seconds(2)) == ReplyStatus::ok;
  for (const auto& request : requests) done = connection_->checkDone(request) == ReplyStatus::ok && done;

  std::vector<std::uint8_t> keycodes;
  std::vector<LentKey> record;
  for (const auto& [keycode, symbols] : given) {
    keycodes.push_back(keycode);
    std::erase_if(lent_, [&](const Lent& key) { return key.keycode == keycode; });
    if (!done) continue;
    lent_.push_back({keycode, symbols.first, symbols.second, typings_});
    record.push_back({thisLender(), ::getpid(), keycode, symbols.first, symbols.second});
  }
  noteLentKeys(*connection_, keycodes, record);
  loadKeyboardMapLocked();
  return done;
}

XTestInputPoster::TypingPlan XTestInputPoster::planTyping(const std::vector<char32_t>& characters, bool mayClearLock) {
  TypingPlan plan;
  const std::size_t control = static_cast<std::size_t>(std::count_if(
      characters.begin(), characters.end(), [](char32_t c) { return keysymForCharacter(c) == keysym::noSymbol; }));
  if (control > 0) {
    plan.why = ofCharacters(control, characters.size()) + " are control characters, which no key types";
    return plan;
  }
  std::lock_guard lock(mutex_);
  if (!xkb_) xkb_ = Xkb::setUp(connection_->raw());
  // The map as it is now, whatever changes were announced.
  reloadKeyboardMapIfChangedLocked();
  if (!xkb_ || !loadKeyboardMapLocked()) {
    plan.why = "the keyboard map could not be read";
    return plan;
  }
  forgetRemappedKeysLocked();
  ++typings_;
  auto shift = strokeForLocked(keysym::shiftL);
  if (!shift || shift->shift) shift = strokeForLocked(keysym::shiftR);
  const bool hasShift = shift && !shift->shift;
  if (hasShift) plan.shiftKeycode = shift->keycode;

  // The keys as they type with the locks as they are, and, with Lock on, as they type once
  // it is cleared: under Caps Lock a key may give only a capital (ß gives ẞ in many
  // toolkits, whichever key it is on), where the keyboard without it has the character.
  std::optional<Xkb::View> locked, unlocked;
  const auto read = [&] {
    locked = xkb_->read(connection_->raw());
    unlocked.reset();
    if (locked && locked->lockOn && mayClearLock) unlocked = xkb_->read(connection_->raw(), true);
    return locked && (!locked->lockOn || !mayClearLock || unlocked);
  };
  const auto typesAll = [&](const Xkb::View& view) {
    return std::all_of(characters.begin(), characters.end(), [&](char32_t c) {
      const auto found = view.keys.find(lookedUp(c));
      return found != view.keys.end() && (!found->second.shift || hasShift);
    });
  };
  // The view the text is typed by: the locks as they are where they type it all, else
  // Lock cleared.
  const auto chosen = [&]() -> const Xkb::View* {
    if (typesAll(*locked)) return &*locked;
    if (unlocked && typesAll(*unlocked)) return &*unlocked;
    return nullptr;
  };
  if (!read()) {
    plan.why = "the keyboard's layout could not be read";
    return plan;
  }
  // The keys the text is typed on as it is; none of them is lent to another character.
  std::set<std::uint8_t> inUse;
  const auto noteInUse = [&](const Xkb::View& view) {
    for (const char32_t c : characters) {
      const auto found = view.keys.find(lookedUp(c));
      if (found != view.keys.end()) inUse.insert(found->second.keycode);
    }
  };
  noteInUse(*locked);
  if (unlocked) noteInUse(*unlocked);
  for (Lent& key : lent_) {
    if (inUse.contains(key.keycode)) key.lastUse = typings_;
  }
  if (!chosen()) {
    // The characters the keyboard lacks get keys; with Lock on they are looked for as the
    // keys type without it, which every client reads alike.
    const Xkb::View& lending = unlocked ? *unlocked : *locked;
    std::vector<std::pair<Keysym, Keysym>> pairs;
    std::size_t missing = 0;
    for (const char32_t c : characters) {
      if (lending.keys.contains(lookedUp(c))) continue;
      ++missing;
      const auto pair = lendingPair(keysymForCharacter(c));
      if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
    }
    const std::vector<std::uint8_t> lendable = lendableKeysLocked(inUse);
    if (pairs.size() > lendable.size()) {
      plan.why = ofCharacters(missing, characters.size()) + " are not in the keyboard's active layout: they need " +
                 std::to_string(pairs.size()) + " free keys and it has " + std::to_string(lendable.size());
      return plan;
    }
    const std::vector<std::uint8_t> given(lendable.begin(), lendable.begin() + static_cast<std::ptrdiff_t>(pairs.size()));
    if (!pairs.empty() && !lendLocked(pairs, given)) {
      giveBackLocked(given);
      plan.why = "the X server did not lend the keys the text needs";
      return plan;
    }
    const bool readAgain = read();
    if (!readAgain || !chosen()) {
      // A refusal lends nothing: keys that did not make the text typable help no later
      // text either.
      giveBackLocked(given);
      plan.why = readAgain ? "a character's key could not be had" : "the keyboard's layout could not be read";
      return plan;
    }
    plan.lent = pairs.size();
  }
  const Xkb::View* view = chosen();
  plan.lockCleared = unlocked && view == &*unlocked;
  for (const char32_t c : characters) plan.strokes.push_back(view->keys.at(lookedUp(c)));
  // Every client reads the changed map before it handles the first key that needs it.
  if (plan.lent > 0) std::this_thread::sleep_for(kLendSettle);
  return plan;
}

XTestInputPoster::Typing XTestInputPoster::typeText(std::string_view text, std::uint32_t window,
                                                    const std::function<bool()>& stillFocused, std::stop_token stop,
                                                    const LastLook& lastLook) {
  std::vector<char32_t> characters;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = decodeUtf8(text, i);
    // CR LF is one line break.
    if (c == U'\r' && i < text.size() && text[i] == '\n') continue;
    characters.push_back(c);
  }
  Typing typing{0, characters.size(), {}};
  TypingPlan plan = planTyping(characters, true);
  if (!plan.why.empty()) {
    typing.why = std::move(plan.why);
    return typing;
  }
  std::lock_guard lock(mutex_);
  const std::array<bool, 256> heldBefore = fifo_.physicallyHeldKeys();
  const auto keyPressedSince = [&] {
    const std::array<bool, 256> now = fifo_.physicallyHeldKeys();
    for (std::size_t keycode = 0; keycode < now.size(); ++keycode) {
      if (now[keycode] && !heldBefore[keycode]) return true;
    }
    return false;
  };
  // The keyboard's state is read and Lock cleared before the holds, which cover only the
  // last check and the keys; the server's confirmation is awaited after each.
  const std::vector<std::uint8_t> held = heldModifierKeysLocked();
  releaseHeldModifiersLocked(held);
  if (plan.lockCleared && !setLockLocked(false)) typing.why = "Caps Lock could not be cleared for the typing";
  OwnGrab ownGrab;
  for (std::size_t next = 0; next < plan.strokes.size() && typing.why.empty();) {
    if (stop.stop_requested()) {
      typing.why = "the take was let go";
      break;
    }
    if (keyPressedSince()) {
      typing.why = "a key was pressed meanwhile";
      break;
    }
    // The piece goes out with the server held, while the focus is where the window was
    // last seen to hold it: no other client's request (a window manager's moving the
    // focus) comes between the check and the keys, which the server sends where the focus
    // is as it reads them.
    std::optional<ServerHold> hold;
    if (stillFocused) {
      const Hold checked = holdFocusLocked(window, stillFocused, hold, lastLook, &ownGrab);
      if (checked != Hold::held) {
        typing.why = checked == Hold::keyboardGrabbed ? "another program holds the keyboard"
                     : checked == Hold::userTyping    ? "the user types in the window"
                                                      : "the window lost the input focus";
        typing.elsewhere = true;
        break;
      }
    }
    const std::size_t end = std::min(plan.strokes.size(), next + kTypedPerHold);
    for (; next < end; ++next) {
      const Stroke& stroke = plan.strokes[next];
      bool sent = (!stroke.shift || keyLocked(plan.shiftKeycode, true)) && keyLocked(stroke.keycode, true) &&
                  keyLocked(stroke.keycode, false);
      if (stroke.shift) sent = keyLocked(plan.shiftKeycode, false) && sent;
      if (!sent) {
        typing.why = "the X server took no more keys";
        break;
      }
      ++typing.typed;
    }
    hold.reset();
    // Handled before the next piece's check, which so sees what came meanwhile.
    if (typing.why.empty() && next < plan.strokes.size() &&
        connection_->sync(std::chrono::seconds(2)) != ReplyStatus::ok) {
      typing.why = "the X server did not confirm the keys";
    }
  }
  if (plan.lockCleared) setLockLocked(true);
  pressStillHeldLocked(held);
  if (connection_->sync(std::chrono::seconds(2)) != ReplyStatus::ok && typing.why.empty()) {
    typing.why = "the X server did not confirm the keys";
  }
  return typing;
}

std::optional<XTestInputPoster::FocusMark> XTestInputPoster::focusMarkLocked() {
  constexpr std::chrono::milliseconds kDeadline{500};
  auto focus = connection_->wait<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection_->raw()).sequence,
                                                              kDeadline);
  if (!focus.ok()) return std::nullopt;
  FocusMark mark{focus->focus, 0};
  if (mark.focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
    auto pointer = connection_->wait<xcb_query_pointer_reply_t>(
        xcb_query_pointer(connection_->raw(), connection_->root()).sequence, kDeadline);
    if (!pointer.ok()) return std::nullopt;
    mark.pointerChild = pointer->child;
  }
  return mark;
}

XTestInputPoster::Hold XTestInputPoster::holdFocusLocked(std::uint32_t window, const std::function<bool()>& stillFocused,
                                                         std::optional<ServerHold>& hold, const LastLook& lastLook,
                                                         OwnGrab* ownGrab) {
  // Where the window's keys go is what its own events told up to the hold, read once a round
  // trip made with the server held has come back (every event from before the hold came ahead
  // of it). Nothing here asks the server where the focus is: a window the follower does not
  // follow yet is followed first.
  if (follower_ && window != XCB_WINDOW_NONE && (follower_->presence(window) || follower_->followNow(window))) {
    if (!stillFocused()) return Hold::notFocused;
    hold.emplace(*connection_);
    if (connection_->sync(std::chrono::milliseconds(500)) == ReplyStatus::ok) {
      if (const auto looked = lastLookLocked(window, lastLook, ownGrab)) {
        if (*looked != Hold::held) hold.reset();
        return *looked;
      }
    }
    hold.reset();
    return Hold::notFocused;
  }
  // Without a follower (or a window to look at: the keys go where the focus is), the focus
  // is read before and under the hold. It may move within the window's own application
  // between the reads (a toolkit focusing a child window): it is asked again, a few times.
  constexpr int kTries = 3;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // Read before the window is asked, so that a move between the two is seen below.
    const auto approved = focusMarkLocked();
    if (!approved || !stillFocused()) return Hold::notFocused;
    hold.emplace(*connection_);
    if (focusMarkLocked() == approved) {
      // With the server held no client can grab the keyboard before the keys go out, and
      // every focus event of the window from before the hold came ahead of the focus's
      // answer on this connection: a grab that took the keyboard from it is known now. One
      // that holds it would get the keys, whatever window the focus names.
      // Without a follower, no grab is looked for; `lastLook` needs the window's events.
      return Hold::held;
    }
    hold.reset();
  }
  return Hold::notFocused;
}

bool XTestInputPoster::setLockLocked(bool on) {
  if (!xkb_ || connection_->broken()) return false;
  xcb_xkb_latch_lock_state(connection_->raw(), static_cast<xcb_xkb_device_spec_t>(xkb_->device), XCB_MOD_MASK_LOCK,
                           on ? XCB_MOD_MASK_LOCK : 0, 0, 0, 0, 0, 0);
  return connection_->sync(std::chrono::seconds(2)) == ReplyStatus::ok;
}

XTestInputPoster::~XTestInputPoster() { giveBackLentKeys(); }

std::size_t XTestInputPoster::lentKeyCount() {
  std::lock_guard lock(mutex_);
  return lent_.size();
}

void XTestInputPoster::giveBackLentKeys() {
  std::lock_guard lock(mutex_);
  giveBackLentKeysLocked();
}

void XTestInputPoster::giveBackLentKeysLocked() {
  if (lent_.empty() || connection_->broken()) return;
  // A key someone has mapped since is theirs now.
  loadKeyboardMapLocked();
  forgetRemappedKeysLocked();
  std::vector<std::uint8_t> keycodes;
  for (const Lent& key : lent_) keycodes.push_back(key.keycode);
  giveBackLocked(keycodes);
}

void XTestInputPoster::giveBackLocked(const std::vector<std::uint8_t>& keycodes) {
  if (keycodes.empty() || connection_->broken()) return;
  const auto perKey = static_cast<std::size_t>(keyboard_.keysymsPerKeycode);
  const std::vector<xcb_keysym_t> none(perKey, keysym::noSymbol);
  for (const std::uint8_t keycode : keycodes) {
    xcb_change_keyboard_mapping(connection_->raw(), 1, keycode, static_cast<std::uint8_t>(perKey), none.data());
    std::erase_if(lent_, [&](const Lent& key) { return key.keycode == keycode; });
  }
  noteLentKeys(*connection_, keycodes, {});
  loadKeyboardMapLocked();
}

}  // namespace kestrova::x11

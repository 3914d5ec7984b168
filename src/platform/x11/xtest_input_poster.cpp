#include "platform/x11/xtest_input_poster.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "kit/support/text.h"
#include "platform/x11/connection.h"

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

void PostedInputFifo::notePhysicalKey(std::uint8_t keycode, bool pressed) {
  std::lock_guard lock(mutex_);
  physicallyHeld_[keycode] = pressed;
}

bool PostedInputFifo::isPhysicallyHeld(std::uint8_t keycode) {
  std::lock_guard lock(mutex_);
  return physicallyHeld_[keycode];
}

void PostedInputFifo::forgetPhysicalKeys() {
  std::lock_guard lock(mutex_);
  physicallyHeld_.fill(false);
}

void PostedInputFifo::dropExpiredLocked(std::chrono::steady_clock::time_point now) {
  while (!entries_.empty() && now - entries_.front().postedAt > kLifetime) entries_.pop_front();
}

std::unique_ptr<XTestInputPoster> XTestInputPoster::open(const std::string& display, PostedInputFifo& fifo) {
  auto connection = Connection::open(display);
  if (!connection || !connection->hasExtension("XTEST")) return nullptr;
  std::unique_ptr<XTestInputPoster> poster(new XTestInputPoster(std::move(connection), fifo));
  std::lock_guard lock(poster->mutex_);
  if (!poster->loadKeyboardMapLocked()) return nullptr;
  return poster;
}

XTestInputPoster::XTestInputPoster(std::unique_ptr<Connection> connection, PostedInputFifo& fifo)
    : connection_(std::move(connection)), fifo_(fifo) {}

XTestInputPoster::~XTestInputPoster() { restoreSpareKeys(); }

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

void XTestInputPoster::reloadKeyboardMapIfChangedLocked() {
  // Every client hears of keyboard map changes: read the map again after one.
  bool changed = false;
  while (auto event = connection_->pollEvent()) {
    if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY &&
        reinterpret_cast<const xcb_mapping_notify_event_t*>(event.get())->request == XCB_MAPPING_KEYBOARD)
      changed = true;
  }
  if (changed) loadKeyboardMapLocked();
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

bool XTestInputPoster::pasteKeystroke(PasteKeystroke keystroke) {
  std::lock_guard lock(mutex_);
  reloadKeyboardMapIfChangedLocked();
  auto modifierKey = [&](Keysym left, Keysym right) {
    auto stroke = strokeForLocked(left);
    return stroke ? stroke : strokeForLocked(right);
  };
  // The modifiers held around the key, in order, and the key itself.
  std::vector<std::uint8_t> modifiers;
  std::uint8_t key = 0;
  if (keystroke == PasteKeystroke::shiftInsert) {
    const auto shift = modifierKey(kShiftL, kShiftR);
    const auto insert = strokeForLocked(kInsert);
    if (!shift || !insert || insert->shift) return false;
    modifiers = {shift->keycode};
    key = insert->keycode;
  } else {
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
  }

  const std::vector<std::uint8_t> held = releaseHeldModifiersLocked();
  std::size_t pressed = 0;
  while (pressed < modifiers.size() && keyLocked(modifiers[pressed], true)) ++pressed;
  const bool posted = pressed == modifiers.size() && keyLocked(key, true) && keyLocked(key, false);
  while (pressed > 0) keyLocked(modifiers[--pressed], false);
  pressStillHeldLocked(held);
  return posted && connection_->sync(std::chrono::seconds(2)) == ReplyStatus::ok;
}

std::vector<std::uint8_t> XTestInputPoster::releaseHeldModifiersLocked() {
  // The server releases a key on the master keyboard only for the device that pressed it:
  // the XTEST device presses each held modifier too, then releases it.
  const std::vector<std::uint8_t> held = heldModifierKeysLocked();
  for (const std::uint8_t keycode : held) {
    if (keyLocked(keycode, true)) keyLocked(keycode, false);
  }
  return held;
}

void XTestInputPoster::pressStillHeldLocked(const std::vector<std::uint8_t>& released) {
  // Only keys still physically held come back; what the user let go of meanwhile stays up.
  for (const std::uint8_t keycode : released) {
    if (fifo_.isPhysicallyHeld(keycode)) keyLocked(keycode, true);
  }
}

std::optional<std::string> XTestInputPoster::untypable(const std::vector<char32_t>& characters) {
  std::lock_guard lock(mutex_);
  reloadKeyboardMapIfChangedLocked();
  std::size_t control = 0;
  std::size_t missing = 0;
  std::set<Keysym> lacking;
  for (const char32_t c : characters) {
    const Keysym sym = keysymForCharacter(c);
    if (sym == keysym::noSymbol) {
      ++control;
    } else if (lacking.contains(sym) || !strokeForLocked(sym)) {
      lacking.insert(sym);
      ++missing;
    }
  }
  const std::string of = " of the " + std::to_string(characters.size()) + " characters";
  if (control > 0) return std::to_string(control) + of + " are control characters, which no key types";
  const std::size_t spare = lacking.empty() ? 0 : spareKeysLocked().size();
  if (lacking.size() <= spare) return std::nullopt;
  return std::to_string(missing) + of + " are not in the keyboard map: they need " + std::to_string(lacking.size()) +
         " free keys and it has " + std::to_string(spare);
}

XTestInputPoster::Typing XTestInputPoster::typeText(std::string_view text, const std::function<bool()>& stillFocused) {
  std::vector<char32_t> characters;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = decodeUtf8(text, i);
    // CR LF is one line break.
    if (c == U'\r' && i < text.size() && text[i] == '\n') continue;
    characters.push_back(c);
  }
  Typing typing{0, characters.size(), {}};
  if (auto why = untypable(characters)) {
    typing.why = std::move(*why);
    return typing;
  }
  std::lock_guard lock(mutex_);
  reloadKeyboardMapIfChangedLocked();
  auto shift = strokeForLocked(kShiftL);
  if (!shift) shift = strokeForLocked(kShiftR);
  // Caps Lock turns the levels of a letter's key around.
  auto pointer = connection_->wait<xcb_query_pointer_reply_t>(
      xcb_query_pointer(connection_->raw(), connection_->root()).sequence, std::chrono::milliseconds(500));
  const bool capsLock = pointer.ok() && (pointer->mask & XCB_MOD_MASK_LOCK);
  const auto isLetterKey = [&](std::uint8_t keycode) {
    const auto syms = keyboard_.keysymsOf(keycode);
    return syms.size() >= 2 && syms[0] != syms[1] && syms[0] >= 'a' && syms[0] <= 'z' && syms[1] == syms[0] - 32;
  };
  const std::vector<std::uint8_t> held = releaseHeldModifiersLocked();
  bool lent = false;
  for (const char32_t c : characters) {
    if (stillFocused && !stillFocused()) {
      typing.why = "the window lost the input focus";
      break;
    }
    const Keysym sym = keysymForCharacter(c);
    auto stroke = strokeForLocked(sym);
    if (!stroke) {
      if (const auto spare = mapSpareKeyLocked(sym)) stroke = Stroke{*spare, false};
      lent = lent || stroke;
    }
    const bool withShift = stroke && stroke->shift != (capsLock && isLetterKey(stroke->keycode));
    if (!stroke || (withShift && !shift)) {
      typing.why = "a character's key could not be had";
      break;
    }
    bool sent = (!withShift || keyLocked(shift->keycode, true)) && keyLocked(stroke->keycode, true) &&
                keyLocked(stroke->keycode, false);
    if (withShift) sent = keyLocked(shift->keycode, false) && sent;
    if (!sent) {
      typing.why = "the X server took no more keys";
      break;
    }
    ++typing.typed;
  }
  pressStillHeldLocked(held);
  if (connection_->sync(std::chrono::seconds(2)) != ReplyStatus::ok && typing.why.empty()) {
    typing.why = "the X server did not confirm the keys";
  }
  if (lent) {
    // Clients read the lent keys' symbols when they handle the keys: give them a moment
    // before the map changes back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    restoreSpareKeysLocked();
  }
  return typing;
}

std::vector<std::uint8_t> XTestInputPoster::spareKeysLocked() const {
  std::vector<std::uint8_t> out;
  if (keyboard_.keysymsPerKeycode <= 0) return out;
  const auto perKey = static_cast<std::size_t>(keyboard_.keysymsPerKeycode);
  // From the top: the highest codes are the ones least likely to be on a real keyboard.
  for (std::size_t index = keyboard_.keysyms.size() / perKey * perKey; index >= perKey; index -= perKey) {
    const std::size_t first = index - perKey;
    const auto keycode = static_cast<std::uint8_t>(keyboard_.minKeycode + first / perKey);
    const bool empty = std::all_of(keyboard_.keysyms.begin() + static_cast<std::ptrdiff_t>(first),
                                   keyboard_.keysyms.begin() + static_cast<std::ptrdiff_t>(index),
                                   [](Keysym s) { return s == keysym::noSymbol; });
    if (empty && std::find(lentKeys_.begin(), lentKeys_.end(), keycode) == lentKeys_.end()) out.push_back(keycode);
  }
  return out;
}

std::size_t XTestInputPoster::spareKeyCount() {
  std::lock_guard lock(mutex_);
  reloadKeyboardMapIfChangedLocked();
  return spareKeysLocked().size();
}

std::optional<std::uint8_t> XTestInputPoster::mapSpareKey(Keysym keysym) {
  std::lock_guard lock(mutex_);
  return mapSpareKeyLocked(keysym);
}

std::optional<std::uint8_t> XTestInputPoster::mapSpareKeyLocked(Keysym keysym) {
  const std::vector<std::uint8_t> spare = spareKeysLocked();
  if (spare.empty()) return std::nullopt;
  const auto perKey = static_cast<std::size_t>(keyboard_.keysymsPerKeycode);
  const std::uint8_t keycode = spare.front();
  std::vector<xcb_keysym_t> syms(perKey, keysym::noSymbol);
  syms[0] = keysym;
  if (perKey > 1) syms[1] = keysym;
  auto cookie =
      xcb_change_keyboard_mapping_checked(connection_->raw(), 1, keycode, static_cast<std::uint8_t>(perKey), syms.data());
  if (connection_->sync(std::chrono::seconds(2)) != ReplyStatus::ok || connection_->checkDone(cookie) != ReplyStatus::ok)
    return std::nullopt;
  const std::size_t first = static_cast<std::size_t>(keycode - keyboard_.minKeycode) * perKey;
  std::copy(syms.begin(), syms.end(), keyboard_.keysyms.begin() + static_cast<std::ptrdiff_t>(first));
  lentKeys_.push_back(keycode);
  return keycode;
}

void XTestInputPoster::restoreSpareKeys() {
  std::lock_guard lock(mutex_);
  restoreSpareKeysLocked();
}

void XTestInputPoster::restoreSpareKeysLocked() {
  if (lentKeys_.empty() || connection_->broken()) return;
  const auto perKey = static_cast<std::size_t>(keyboard_.keysymsPerKeycode);
  const std::vector<xcb_keysym_t> none(perKey, keysym::noSymbol);
  for (const std::uint8_t keycode : lentKeys_) {
    xcb_change_keyboard_mapping(connection_->raw(), 1, keycode, static_cast<std::uint8_t>(perKey), none.data());
    const std::size_t first = static_cast<std::size_t>(keycode - keyboard_.minKeycode) * perKey;
    std::fill_n(keyboard_.keysyms.begin() + static_cast<std::ptrdiff_t>(first), perKey, keysym::noSymbol);
  }
  lentKeys_.clear();
  connection_->sync(std::chrono::seconds(2));
}

}  // namespace kestrova::x11

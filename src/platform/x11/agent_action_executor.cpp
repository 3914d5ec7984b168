#include "platform/x11/agent_action_executor.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <type_traits>
#include <variant>
#include <thread>
#include <vector>

#include "kit/geometry/snap_zone.h"
#include "kit/input/keysym.h"
#include "platform/x11/connection.h"
#include "platform/x11/frontmost_application.h"
#include "platform/x11/key_translation.h"
#include "platform/x11/screen_reader.h"
#include "platform/x11/window_access.h"
#include "platform/x11/window_focuser.h"
#include "platform/x11/xtest_input_poster.h"

namespace kestrova::x11 {

namespace {

constexpr Keysym kReturn = 0xff0d, kTab = 0xff09;
constexpr int kDragSteps = 10;
constexpr std::chrono::milliseconds kDeadline{500};

// Modifier keys in the order they go down.
enum class HeldModifier { control, alt, shift };

std::vector<HeldModifier> byMeaning(Modifier modifiers) {
  std::vector<HeldModifier> held;
  if (modifiers.contains(Modifier::command) || modifiers.contains(Modifier::control)) held.push_back(HeldModifier::control);
  if (modifiers.contains(Modifier::option)) held.push_back(HeldModifier::alt);
  if (modifiers.contains(Modifier::shift)) held.push_back(HeldModifier::shift);
  return held;
}

Keysym keysymOf(HeldModifier modifier) {
  switch (modifier) {
    case HeldModifier::control: return keysym::controlL;
    case HeldModifier::alt: return keysym::altL;
    case HeldModifier::shift: return keysym::shiftL;
  }
  return keysym::noSymbol;
}

// The code points of UTF-8 text; malformed bytes are skipped.
std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
      ++i;
      continue;
    }
    char32_t cp = length == 1 ? lead : lead & (0x7f >> length);
    bool valid = true;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      valid = valid && (next & 0xc0) == 0x80;
      cp = (cp << 6) | (next & 0x3f);
    }
    i += valid ? static_cast<std::size_t>(length) : 1;
    if (valid) out.push_back(cp);
  }
  return out;
}

// The keysym that types a character: Latin-1 directly, everything else as a Unicode keysym.
Keysym keysymForCharacter(char32_t c) {
  if (c == U'\n' || c == U'\r') return kReturn;
  if (c == U'\t') return kTab;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<Keysym>(c);
  if (c < 0x20 || c == 0x7f || c > 0x10ffff) return keysym::noSymbol;
  return 0x0100'0000u | static_cast<Keysym>(c);
}

std::uint8_t buttonNumber(MouseButton button) {
  switch (button) {
    case MouseButton::left: return 1;
    case MouseButton::middle: return 2;
    case MouseButton::right: return 3;
  }
  return 1;
}

std::uint8_t wheelButton(ScrollDirection direction) {
  switch (direction) {
    case ScrollDirection::up: return 4;
    case ScrollDirection::down: return 5;
    case ScrollDirection::left: return 6;
    case ScrollDirection::right: return 7;
  }
  return 5;
}

ActionResult notExecuted(std::string note) { return {false, false, std::move(note)}; }

}  // namespace

struct XActionExecutor::Impl {
  Options options;
  std::unique_ptr<XTestInputPoster> poster;
  std::shared_ptr<Connection> connection;  // screens, the frontmost window, iconify
  std::shared_ptr<XWindowController> windows;

  std::mutex mutex;  // guards the two below
  std::shared_ptr<InputAuditLog> audit;
  std::stop_token stop;

  std::mutex actionMutex;  // one action at a time

  std::shared_ptr<InputAuditLog> currentAudit() {
    std::lock_guard lock(mutex);
    return audit;
  }
  std::stop_token currentStop() {
    std::lock_guard lock(mutex);
    return stop;
  }

  // Waits `ms` (clamped 0…5000) unless the stop token asks first; true when it waited all.
  bool pause(std::int64_t ms) {
    const auto duration = std::chrono::milliseconds(std::clamp<std::int64_t>(ms, 0, kMaxHoldMilliseconds));
    std::mutex m;
    std::condition_variable_any woken;
    std::unique_lock lock(m);
    const std::stop_token token = currentStop();
    woken.wait_for(lock, token, duration, [] { return false; });
    return !token.stop_requested();
  }

  std::int64_t stamp(const std::string& label) {
    const auto log = currentAudit();
    return log ? log->stampValue(label) : 0;
  }
  bool key(std::uint8_t keycode, bool press) {
    return poster->key(keycode, press, stamp("key " + std::to_string(keycode) + (press ? " down" : " up")));
  }
  bool button(std::uint8_t number, bool press, Point at) {
    return poster->button(number, press,
                          stamp("button " + std::to_string(number) + (press ? " down" : " up") + " @ " + pointText(at)));
  }

  bool onSomeMonitor(Point p) {
    if (!connection || connection->broken()) connection = Connection::open(options.display);
    if (!connection) return false;
    const auto monitors = ScreenReader(connection).monitors();
    return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorDescription& m) { return m.frame.contains(p); });
  }

  std::optional<ActionResult> refuseOffScreen(std::initializer_list<Point> points) {
    for (const Point p : points) {
      if (!onSomeMonitor(p)) return notExecuted("point " + pointText(p) + " is outside every display");
    }
    return std::nullopt;
  }

  ActionResult finished(bool sent, const AgentAction& action) {
    sent = poster->sync() && sent;
    if (!sent) return notExecuted("input could not be sent");
    return {true, true, action.previewDescription()};
  }

  bool clicks(Point at, MouseButton which, int count) {
    bool sent = poster->moveTo(at);
    for (int i = 0; i < count; ++i) {
      sent = button(buttonNumber(which), true, at) && sent;
      sent = button(buttonNumber(which), false, at) && sent;
    }
    return sent;
  }

  bool drag(Point from, Point to, MouseButton which) {
    bool sent = poster->moveTo(from) && button(buttonNumber(which), true, from);
    for (int step = 1; step <= kDragSteps && sent; ++step) {
      const double t = static_cast<double>(step) / kDragSteps;
      sent = poster->moveTo({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    // The release goes out even after a failed move, so no button stays down.
    return button(buttonNumber(which), false, to) && sent;
  }

  bool scroll(Point at, ScrollDirection direction, std::int64_t amount) {
    bool sent = poster->moveTo(at);
    const std::int64_t clicks = std::clamp<std::int64_t>(amount, 1, kMaxScrollClicks);
    for (std::int64_t i = 0; i < clicks; ++i) {
      sent = button(wheelButton(direction), true, at) && sent;
      sent = button(wheelButton(direction), false, at) && sent;
    }
    return sent;
  }

  // Presses the modifiers, runs `inner`, releases them in reverse order.
  std::optional<bool> withModifiers(const std::vector<HeldModifier>& held, const std::function<bool()>& inner) {
    std::vector<std::uint8_t> keys;
    for (const HeldModifier m : held) {
      const auto stroke = poster->strokeFor(keysymOf(m));
      if (!stroke) return std::nullopt;
      keys.push_back(stroke->keycode);
    }
    bool sent = true;
    for (const std::uint8_t k : keys) sent = key(k, true) && sent;
    sent = inner() && sent;
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) sent = key(*k, false) && sent;
    return sent;
  }

  // The key of a virtual key code, with shift added when only its second level has it.
  std::optional<XTestInputPoster::Stroke> strokeForVirtualKey(KeyCode code) {
    const auto sym = keysymFor(code);
    return sym ? poster->strokeFor(*sym) : std::nullopt;
  }

  ActionResult chord(Modifier modifiers, std::optional<XTestInputPoster::Stroke> stroke, const AgentAction& action) {
    if (!stroke) return notExecuted("no key for " + action.previewDescription());
    if (stroke->shift) modifiers = modifiers | Modifier::shift;
    const auto sent = withModifiers(byMeaning(modifiers), [&] {
      const bool down = key(stroke->keycode, true);
      return key(stroke->keycode, false) && down;
    });
    if (!sent) return notExecuted("no modifier keys in the keyboard map");
    return finished(*sent, action);
  }

  ActionResult typeText(const AgentAction::TypeText& typed, const AgentAction& action) {
    std::vector<char32_t> characters = codePoints(typed.text);
    if (typed.pressEnter) characters.push_back(U'\n');
    bool sent = true;
    bool lent = false;
    for (const char32_t c : characters) {
      const Keysym sym = keysymForCharacter(c);
      auto stroke = poster->strokeFor(sym);
      if (!stroke && sym != keysym::noSymbol) {
        if (const auto spare = poster->mapSpareKey(sym)) {
          stroke = XTestInputPoster::Stroke{*spare, false};
          lent = true;
        }
      }
      if (!stroke) continue;  // a control character, or no free key left: skipped
      const auto typedKey = withModifiers(stroke->shift ? std::vector{HeldModifier::shift} : std::vector<HeldModifier>{},
                                          [&] {
                                            const bool down = key(stroke->keycode, true);
                                            return key(stroke->keycode, false) && down;
                                          });
      sent = typedKey.value_or(false) && sent;
    }
    ActionResult result = finished(sent, action);
    if (lent) {
      // Clients read the lent keys' symbols when they handle the keys: give them a
      // moment before the map changes back.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      poster->restoreSpareKeys();
    }
    return result;
  }

  ActionResult holdKey(const AgentAction::HoldKey& hold, const AgentAction& action) {
    const auto stroke = strokeForVirtualKey(hold.key);
    if (!stroke) return notExecuted("no key for " + action.previewDescription());
    const bool down = key(stroke->keycode, true);
    poster->sync();
    pause(hold.ms);
    return finished(key(stroke->keycode, false) && down, action);
  }

  std::optional<xcb_window_t> frontmostWindow() {
    if (!connection || connection->broken()) connection = Connection::open(options.display);
    if (!connection) return std::nullopt;
    const auto app = frontmostApplication(*connection, kDeadline);
    if (!app) return std::nullopt;
    return app->window;
  }

  ActionResult snap(SnapZone zone, const AgentAction& action) {
    const auto window = frontmostWindow();
    if (!window) return notExecuted("no frontmost window");
    if (!windows) windows = XWindowController::open({options.display, nullptr, 0});
    const auto current = windows ? windows->frame(*window) : std::nullopt;
    if (!current) return notExecuted("the frontmost window cannot be read");
    const ScreenSnapshot screens = ScreenReader(connection).current();
    const auto display = screens.display(Point{current->midX(), current->midY()});
    if (!display) return notExecuted("no display");
    const Rect target = frame(zone, display->usableFrame, current->size, options.snapGap, options.sideFraction);
    const WindowCommitOutcome outcome = windows->apply(*window, FramePlan{target});
    if (!outcome.succeeded()) return notExecuted("the window did not take its new frame");
    return {true, true, action.previewDescription()};
  }

  ActionResult minimize(const AgentAction& action) {
    const auto window = frontmostWindow();
    if (!window) return notExecuted("no frontmost window");
    // ICCCM: a client asks its window manager to iconify it with WM_CHANGE_STATE.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = *window;
    message.type = connection->atom("WM_CHANGE_STATE");
    message.data.data32[0] = 3;  // IconicState
    xcb_send_event(connection->raw(), 0, connection->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    if (connection->sync(kDeadline) != ReplyStatus::ok) return notExecuted("the window manager did not answer");
    return {true, true, action.previewDescription()};
  }

  ActionResult run(const AgentAction& action) {
    using A = AgentAction;
    return std::visit(
        [&](const auto& a) -> ActionResult {
          using T = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<T, A::RaiseWindow>) {
            return options.focuser->raise(a.window) ? ActionResult{true, true, action.previewDescription()}
                                                    : notExecuted("the window could not be raised");
          } else if constexpr (std::is_same_v<T, A::SnapWindow>) {
            return snap(a.zone, action);
          } else if constexpr (std::is_same_v<T, A::MaximizeWindow>) {
            return snap(SnapZone::maximize, action);
          } else if constexpr (std::is_same_v<T, A::MinimizeWindow>) {
            return minimize(action);
          } else if constexpr (std::is_same_v<T, A::MoveMouse>) {
            if (auto refused = refuseOffScreen({a.to})) return *refused;
            return finished(poster->moveTo(a.to), action);
          } else if constexpr (std::is_same_v<T, A::Click>) {
            if (auto refused = refuseOffScreen({a.at})) return *refused;
            return finished(clicks(a.at, a.button, 1), action);
          } else if constexpr (std::is_same_v<T, A::DoubleClick>) {
            if (auto refused = refuseOffScreen({a.at})) return *refused;
            return finished(clicks(a.at, a.button, 2), action);
          } else if constexpr (std::is_same_v<T, A::TripleClick>) {
            if (auto refused = refuseOffScreen({a.at})) return *refused;
            return finished(clicks(a.at, a.button, 3), action);
          } else if constexpr (std::is_same_v<T, A::Drag>) {
            if (auto refused = refuseOffScreen({a.from, a.to})) return *refused;
            return finished(drag(a.from, a.to, a.button), action);
          } else if constexpr (std::is_same_v<T, A::Scroll>) {
            if (auto refused = refuseOffScreen({a.at})) return *refused;
            return finished(scroll(a.at, a.direction, a.amount), action);
          } else if constexpr (std::is_same_v<T, A::TypeText>) {
            return typeText(a, action);
          } else if constexpr (std::is_same_v<T, A::KeyChord>) {
            Modifier all;
            for (const Modifier& m : a.modifiers) all = all | m;
            return chord(all, strokeForVirtualKey(a.key), action);
          } else if constexpr (std::is_same_v<T, A::Hotkey>) {
            return hotkey(a.hotkey, action);
          } else if constexpr (std::is_same_v<T, A::HoldKey>) {
            return holdKey(a, action);
          } else if constexpr (std::is_same_v<T, A::Wait>) {
            const bool whole = pause(a.ms);
            return {true, true, whole ? action.previewDescription() : "wait cut short"};
          } else {
            return notExecuted("done");
          }
        },
        action.value);
  }

  // The shortcut's chord ("cmd+shift+z") read by meaning: its last part is the key.
  ActionResult hotkey(StandardHotkey hotkey, const AgentAction& action) {
    const std::string_view chordText = chordString(hotkey);
    Modifier modifiers;
    std::string_view rest = chordText;
    for (std::size_t plus; (plus = rest.find('+')) != std::string_view::npos; rest.remove_prefix(plus + 1)) {
      const std::string_view part = rest.substr(0, plus);
      if (part == "cmd" || part == "ctrl") modifiers = modifiers | Modifier::control;
      if (part == "opt" || part == "alt") modifiers = modifiers | Modifier::option;
      if (part == "shift") modifiers = modifiers | Modifier::shift;
    }
    const auto stroke = rest.size() == 1 ? poster->strokeFor(static_cast<Keysym>(rest[0])) : std::nullopt;
    return chord(modifiers, stroke, action);
  }
};

std::shared_ptr<XActionExecutor> XActionExecutor::open(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->poster = XTestInputPoster::open(options.display);
  if (!impl->poster) return nullptr;
  impl->connection = Connection::open(options.display);
  if (!impl->connection) return nullptr;
  if (!options.focuser) options.focuser = std::make_shared<XWindowFocuser>(options.display);
  impl->options = std::move(options);
  return std::shared_ptr<XActionExecutor>(new XActionExecutor(std::move(impl)));
}

XActionExecutor::XActionExecutor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XActionExecutor::~XActionExecutor() = default;

ActionResult XActionExecutor::execute(const AgentAction& action) {
  std::lock_guard lock(impl_->actionMutex);
  return impl_->run(action);
}

void XActionExecutor::setAuditLog(std::shared_ptr<InputAuditLog> log) {
  std::lock_guard lock(impl_->mutex);
  impl_->audit = std::move(log);
}

void XActionExecutor::setStopToken(std::stop_token stop) {
  std::lock_guard lock(impl_->mutex);
  impl_->stop = std::move(stop);
}

XStateSettler::XStateSettler(std::string display, std::chrono::milliseconds pause)
    : display_(std::move(display)), pause_(std::clamp(pause, std::chrono::milliseconds(0), std::chrono::milliseconds(1000))) {}
XStateSettler::~XStateSettler() = default;

void XStateSettler::settle(const AgentAction&) {
  {
    std::lock_guard lock(mutex_);
    if (!connection_ || connection_->broken()) connection_ = Connection::open(display_);
    if (connection_) connection_->sync(std::chrono::seconds(1));
  }
  std::this_thread::sleep_for(pause_);
}

struct InputAuditObserver::State {
  std::shared_ptr<Clock> clock;
  std::mutex mutex;
  std::shared_ptr<InputAuditLog> log;

  void record(const XInputEventTap::RawInput& input) {
    std::shared_ptr<InputAuditLog> current;
    {
      std::lock_guard lock(mutex);
      current = log;
    }
    if (!current) return;
    using A = PostedInputFifo::Action;
    const char* kind = input.action == A::keyPress      ? "keyDown"
                       : input.action == A::keyRelease  ? "keyUp"
                       : input.action == A::buttonPress ? "buttonDown"
                                                        : "buttonUp";
    std::optional<std::uint64_t> seq;
    if (input.posted) seq = InputAuditLog::decode(input.posted->userData);
    current->recordObserved({clock->now(), kind, static_cast<std::int64_t>(input.detail), "", seq});
  }
};

InputAuditObserver::InputAuditObserver(std::shared_ptr<XInputEventTap> tap, std::shared_ptr<Clock> clock)
    : tap_(std::move(tap)), state_(std::make_shared<State>()) {
  state_->clock = std::move(clock);
  std::weak_ptr<State> weak = state_;
  tap_->setRawObserver([weak](const XInputEventTap::RawInput& input) {
    if (auto state = weak.lock()) state->record(input);
  });
}

InputAuditObserver::~InputAuditObserver() { tap_->setRawObserver(nullptr); }

void InputAuditObserver::begin(std::shared_ptr<InputAuditLog> log) {
  std::lock_guard lock(state_->mutex);
  state_->log = std::move(log);
}

void InputAuditObserver::end() {
  std::lock_guard lock(state_->mutex);
  state_->log.reset();
}

}  // namespace kestrova::x11

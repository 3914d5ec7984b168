#include "platform/x11/agent_action_executor.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "kit/geometry/size_limits.h"
#include "kit/geometry/snap_zone.h"
#include "kit/input/keysym.h"
#include "kit/support/clock.h"
#include "kit/support/log.h"
#include "platform/x11/connection.h"
#include "platform/x11/desktop_properties.h"
#include "platform/x11/frontmost_application.h"
#include "platform/x11/key_translation.h"
#include "platform/x11/screen_reader.h"
#include "platform/x11/window_access.h"
#include "platform/x11/window_activation.h"
#include "platform/x11/window_focuser.h"
#include "platform/x11/window_properties.h"
#include "platform/x11/xtest_input_poster.h"

namespace kestrova::x11 {

namespace {

constexpr int kDragSteps = 10;
constexpr std::chrono::milliseconds kDeadline{500};
// How long keyboard input waits for the allowed window to hold the focus, and after how
// long of that it asks the window manager to give it the focus.
constexpr std::chrono::milliseconds kFocusWait{2000}, kFocusGrace{150}, kFocusPoll{10};

constexpr std::string_view kStoppedBeforeInput = "stopped before any input was posted";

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

// A window for the log: its id in hexadecimal, or "none".
std::string windowText(std::optional<xcb_window_t> window) {
  if (!window) return "none";
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(*window));
  return text;
}

}  // namespace

struct XActionExecutor::Impl {
  Options options;
  std::unique_ptr<XTestInputPoster> poster;
  std::shared_ptr<Connection> connection;  // screens, the frontmost window, the focus, iconify
  std::unique_ptr<ServerClock> serverClock;  // on `connection`
  std::shared_ptr<XWindowController> windows;

  // The action being executed: the run's stop as it was when the action began, whether
  // that stop has cut it, how many events went out, and the top-level window its
  // keyboard input must reach (none: no such check).
  std::stop_token actionStop;
  bool cut = false;
  int postedEvents = 0;
  std::optional<xcb_window_t> keyboardWindow;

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
    Clock& clock = *systemClock();
    const std::stop_token token = currentStop();
    sleepUntil(clock, clock.now() + duration, token);
    return !token.stop_requested();
  }

  // Once the run's stop is requested nothing new goes out: no press and no motion. A key
  // or button already down is still released, so that nothing stays held.
  bool stopped() {
    if (!cut && actionStop.stop_requested()) cut = true;
    return cut;
  }

  std::int64_t stamp(const std::string& label) {
    const auto log = currentAudit();
    return log ? log->stampValue(label) : 0;
  }
  bool counted(bool sent) {
    postedEvents += sent;
    return sent;
  }
  bool key(std::uint8_t keycode, bool press) {
    if (press && stopped()) return false;
    return counted(
        poster->key(keycode, press, stamp("key " + std::to_string(keycode) + (press ? " down" : " up"))));
  }
  bool button(std::uint8_t number, bool press, Point at) {
    if (press && stopped()) return false;
    return counted(poster->button(
        number, press, stamp("button " + std::to_string(number) + (press ? " down" : " up") + " @ " + pointText(at))));
  }
  bool moveTo(Point at) {
    if (stopped()) return false;
    return counted(poster->moveTo(at));
  }
  // A press and its release; nothing when the press could not go out.
  bool tapKey(std::uint8_t keycode) { return key(keycode, true) && key(keycode, false); }
  bool tapButton(std::uint8_t number, Point at) { return button(number, true, at) && button(number, false, at); }

  bool openConnection() {
    if (!connection || connection->broken()) {
      serverClock.reset();
      connection = Connection::open(options.display);
    }
    if (connection && !serverClock) serverClock = std::make_unique<ServerClock>(*connection);
    return connection != nullptr;
  }

  bool onSomeMonitor(Point p) {
    if (!openConnection()) return false;
    const auto monitors = ScreenReader(connection).monitors();
    return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorDescription& m) { return m.frame.contains(p); });
  }

  std::optional<ActionResult> refuseOffScreen(std::initializer_list<Point> points) {
    for (const Point p : points) {
      if (!onSomeMonitor(p)) return notExecuted("point " + pointText(p) + " is outside every display");
    }
    return std::nullopt;
  }

  // What an action that went out comes to: a stop that cut it is a failure (executed
  // when part of its input went out), as is input the server did not take.
  ActionResult finished(bool sent, const AgentAction& action) {
    sent = poster->sync() && sent;
    if (cut) {
      if (postedEvents == 0) return notExecuted(std::string(kStoppedBeforeInput));
      return {false, true, "stopped part way: " + action.previewDescription()};
    }
    if (!sent) return notExecuted("input could not be sent");
    return {true, true, action.previewDescription()};
  }

  bool clicks(Point at, MouseButton which, int count) {
    bool sent = moveTo(at);
    for (int i = 0; i < count && sent; ++i) sent = tapButton(buttonNumber(which), at);
    return sent;
  }

  bool drag(Point from, Point to, MouseButton which) {
    if (!moveTo(from) || !button(buttonNumber(which), true, from)) return false;
    bool sent = true;
    for (int step = 1; step <= kDragSteps && sent; ++step) {
      const double t = static_cast<double>(step) / kDragSteps;
      sent = moveTo({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    // The release goes out after a failed or stopped move too, so no button stays down.
    return button(buttonNumber(which), false, to) && sent;
  }

  bool scroll(Point at, ScrollDirection direction, std::int64_t amount) {
    bool sent = moveTo(at);
    const std::int64_t clicks = std::clamp<std::int64_t>(amount, 1, kMaxScrollClicks);
    for (std::int64_t i = 0; i < clicks && sent; ++i) sent = tapButton(wheelButton(direction), at);
    return sent;
  }

  // Presses the modifiers, runs `inner` once they are all down, releases the ones that
  // went down in reverse order.
  std::optional<bool> withModifiers(const std::vector<HeldModifier>& held, const std::function<bool()>& inner) {
    std::vector<std::uint8_t> keys;
    for (const HeldModifier m : held) {
      const auto stroke = poster->strokeFor(keysymOf(m));
      if (!stroke) return std::nullopt;
      keys.push_back(stroke->keycode);
    }
    std::vector<std::uint8_t> down;
    for (const std::uint8_t k : keys) {
      if (!key(k, true)) break;
      down.push_back(k);
    }
    bool sent = down.size() == keys.size() && inner();
    for (auto k = down.rbegin(); k != down.rend(); ++k) sent = key(*k, false) && sent;
    return sent;
  }

  // The top-level window (a client's frame under a window manager) holding the keyboard
  // focus; nothing when no window has it.
  std::optional<xcb_window_t> focusedTopLevel() {
    if (!openConnection()) return std::nullopt;
    auto focus = connection->wait<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection->raw()).sequence,
                                                               kDeadline);
    if (!focus.ok() || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == connection->root())
      return std::nullopt;
    return topLevelOf(*connection, focus->focus, kDeadline);
  }

  // Keyboard input goes only to the window the gate allowed, the one the frontmost seam
  // named last. The focus may not be back there yet (the program's own confirmation is
  // closing) or may have gone elsewhere (a desktop that focuses the window under the
  // pointer): the window is then asked to the front and given a moment to take the focus.
  // Nothing when it holds the focus (or there is no window to check); otherwise why
  // nothing is typed.
  std::optional<ActionResult> refuseWithoutFocus() {
    keyboardWindow.reset();
    const auto target = options.frontmost ? options.frontmost->lastWindow() : std::nullopt;
    if (!target) return std::nullopt;
    if (!openConnection()) return notExecuted("no X display");
    const auto frame = topLevelOf(*connection, *target, kDeadline);
    if (!frame) return notExecuted("the allowed window is gone");
    const auto start = std::chrono::steady_clock::now();
    bool asked = false;
    for (auto focused = focusedTopLevel(); focused != frame; focused = focusedTopLevel()) {
      const auto waited = std::chrono::steady_clock::now() - start;
      if (waited >= kFocusWait) {
        Log::agent().notice("keyboard input refused: the focus stayed in window {}, not in the allowed {}",
                            windowText(focused), windowText(frame));
        return notExecuted("the allowed window did not take the keyboard focus");
      }
      if (!asked && waited >= kFocusGrace) {
        asked = true;
        Log::agent().info("keyboard focus in window {}: asking the allowed {} to the front", windowText(focused),
                          windowText(frame));
        const bool managed = windowManagerCheckWindow(*connection).has_value();
        requestActivation(*connection, *target, managed, serverClock->now(kDeadline), kDeadline);
      }
      if (!pause(kFocusPoll.count())) return notExecuted(std::string(kStoppedBeforeInput));
    }
    if (asked || std::chrono::steady_clock::now() - start >= kFocusPoll) {
      Log::agent().info("keyboard focus reached the allowed window after {} ms",
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    keyboardWindow = frame;
    return std::nullopt;
  }

  // Whether the keyboard focus is still where the action began typing.
  bool focusStayed() { return !keyboardWindow || focusedTopLevel() == keyboardWindow; }

  // The key of a virtual key code, with shift added when only its second level has it.
  std::optional<XTestInputPoster::Stroke> strokeForVirtualKey(KeyCode code) {
    const auto sym = keysymFor(code);
    return sym ? poster->strokeFor(*sym) : std::nullopt;
  }

  ActionResult chord(Modifier modifiers, std::optional<XTestInputPoster::Stroke> stroke, const AgentAction& action) {
    if (!stroke) return notExecuted("no key for " + action.previewDescription());
    if (auto refused = refuseWithoutFocus()) return *refused;
    if (stroke->shift) modifiers = modifiers | Modifier::shift;
    const auto sent = withModifiers(byMeaning(modifiers), [&] { return tapKey(stroke->keycode); });
    if (!sent) return notExecuted("no modifier keys in the keyboard map");
    return finished(*sent, action);
  }

  ActionResult typeText(const AgentAction::TypeText& typed, const AgentAction& action) {
    std::vector<char32_t> characters = codePoints(typed.text);
    if (typed.pressEnter) characters.push_back(U'\n');
    // A text typed in part is not the text the gate judged: every character has its key
    // (lent ones settled) before the first goes out.
    const XTestInputPoster::TypingPlan plan = poster->planTyping(characters);
    if (!plan.why.empty()) return notExecuted("nothing typed: " + plan.why);
    if (auto refused = refuseWithoutFocus()) return *refused;
    bool sent = true;
    std::size_t typedCount = 0;
    std::optional<ActionResult> focusLost;
    for (const XTestInputPoster::Stroke& stroke : plan.strokes) {
      if (stopped()) break;
      if (typedCount > 0 && !focusStayed()) {
        focusLost = ActionResult{false, true,
                                 "the keyboard focus left the allowed window after " + std::to_string(typedCount) +
                                     " of " + std::to_string(characters.size()) + " characters"};
        break;
      }
      ++typedCount;
      const auto typedKey = withModifiers(stroke.shift ? std::vector{HeldModifier::shift} : std::vector<HeldModifier>{},
                                          [&] { return tapKey(stroke.keycode); });
      sent = typedKey.value_or(false) && sent;
    }
    ActionResult result = finished(sent, action);
    if (focusLost && !cut) result = *focusLost;
    return result;
  }

  ActionResult holdKey(const AgentAction::HoldKey& hold, const AgentAction& action) {
    const auto stroke = strokeForVirtualKey(hold.key);
    if (!stroke) return notExecuted("no key for " + action.previewDescription());
    if (auto refused = refuseWithoutFocus()) return *refused;
    if (!key(stroke->keycode, true)) return finished(false, action);
    poster->sync();
    pause(hold.ms);
    return finished(key(stroke->keycode, false), action);
  }

  std::optional<xcb_window_t> frontmostWindow() {
    if (!openConnection()) return std::nullopt;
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
    // As a snap by the chord: only a size the window takes.
    const Rect zoneFrame = frame(zone, display->usableFrame, current->size, options.snapGap, options.sideFraction);
    const Rect target = fitted(zone, zoneFrame, windows->sizeLimits(*window));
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
            return finished(moveTo(a.to), action);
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
  impl_->actionStop = impl_->currentStop();
  impl_->cut = false;
  impl_->postedEvents = 0;
  // A stop that came after the loop's last look posts nothing at all (a wait, which posts
  // nothing, ends at once).
  if (!std::holds_alternative<AgentAction::Wait>(action.value) && impl_->stopped())
    return notExecuted(std::string(kStoppedBeforeInput));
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
  sleepFor(pause_);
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

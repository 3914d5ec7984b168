#include "platform/x11/window_focuser.h"

#include <vector>

#include "kit/support/log.h"
#include "kit/window_search/window_matching.h"
#include "platform/x11/desktop_properties.h"
#include "platform/x11/window_activation.h"
#include "platform/x11/window_enumerator.h"
#include "platform/x11/window_properties.h"

namespace kestrova::x11 {

namespace {

constexpr std::chrono::milliseconds kDeadline{500};
// How long the manager has to answer the activation request before the window is also
// told that the pointer entered it.
constexpr std::chrono::milliseconds kPointerEnterAfter{200};

// An EnterNotify for the window, sent to whoever listens for the pointer entering it (the
// manager of a window it does not frame, and the window's own client).
void sendPointerEnter(Connection& c, xcb_window_t window, xcb_timestamp_t time) {
  xcb_enter_notify_event_t enter{};
  enter.response_type = XCB_ENTER_NOTIFY;
  enter.detail = XCB_NOTIFY_DETAIL_NONLINEAR;
  enter.time = time;
  enter.root = c.root();
  enter.event = window;
  enter.child = XCB_NONE;
  enter.mode = XCB_NOTIFY_MODE_NORMAL;
  enter.same_screen_focus = 0x02;  // same screen
  xcb_send_event(c.raw(), 0, window, XCB_EVENT_MASK_ENTER_WINDOW, reinterpret_cast<const char*>(&enter));
  c.flush();
}

using SteadyClock = std::chrono::steady_clock;

}  // namespace

XWindowFocuser::XWindowFocuser(std::string display) : display_(std::move(display)) {}

XWindowFocuser::~XWindowFocuser() { queue_.shutdown(); }

bool XWindowFocuser::raise(const WindowInfo& window) {
  try {
    return queue_.sync([&] { return resolveAndRaise(window); });
  } catch (...) {
    return false;
  }
}

bool XWindowFocuser::resolveAndRaise(const WindowInfo& window) {
  if (!connection_ || connection_->broken()) {
    serverClock_.reset();
    connection_ = Connection::open(display_);
    serverClock_ = connection_ ? std::make_unique<ServerClock>(*connection_) : nullptr;
    clientIds_ = connection_ && speaksClientIds(*connection_, kDeadline);
  }
  const bool managed = connection_ && windowManagerCheckWindow(*connection_).has_value();
  const auto found = connection_ ? resolve(window, managed) : std::nullopt;
  if (!found) {
    Log::accessibility().debug("window-search focuser could not resolve a client window for windowID {}",
                               window.windowID);
    return false;
  }
  return bring(*found, managed);
}

std::optional<xcb_window_t> XWindowFocuser::resolve(const WindowInfo& window, bool managed) {
  Connection& c = *connection_;
  const auto clients = clientList(c, managed, kDeadline);
  if (!clients) return std::nullopt;
  // The enumerator's process of each client: a window whose process is not known (0) is
  // found among the others whose process is not known.
  std::vector<uint32_t> owned;
  for (xcb_window_t w : *clients)
    if (windowProcess(c, w, clientIds_, kDeadline).value_or(0) == window.pid) owned.push_back(w);
  const WindowMatchReads reads{
      [&](uint32_t w) { return readTitle(c, w, kDeadline); },
      [&](uint32_t w) -> std::optional<Rect> {
        const FrameRead frame = readFrame(c, w, managed, kDeadline);
        if (frame.status != ReplyStatus::ok) return std::nullopt;
        return frame.outer();
      }};
  return matchWindow(window, owned, reads);
}

bool XWindowFocuser::waitUntil(const std::function<bool()>& reached, std::chrono::milliseconds deadline) {
  const auto until = SteadyClock::now() + deadline;
  for (;;) {
    if (reached()) return true;
    // Every property change on the root wakes the wait; the value is read again.
    if (!connection_->nextEvent(until)) return reached();
  }
}

bool XWindowFocuser::bring(xcb_window_t window, bool managed) {
  Connection& c = *connection_;
  // The desktop and the active window are read back as the window manager changes them;
  // the root's changes are listened to only meanwhile, so none pile up between raises.
  const auto listen = [&](uint32_t mask) {
    xcb_change_window_attributes(c.raw(), c.root(), XCB_CW_EVENT_MASK, &mask);
    c.flush();
  };
  listen(XCB_EVENT_MASK_PROPERTY_CHANGE);
  struct Deafen {
    std::function<void()> done;
    ~Deafen() { done(); }
  } deafen{[&] {
    listen(XCB_EVENT_MASK_NO_EVENT);
    while (c.pollEvent()) {
    }
  }};
  const xcb_timestamp_t time = serverClock_->now(kDeadline);
  // A window on another desktop is brought there only after the desktop is switched.
  std::optional<uint32_t> desktop;
  if (managed) {
    const DesktopSwitch asked = switchToDesktopOf(c, window, time, kDeadline);
    desktop = asked.windowDesktop;
    if (asked.asked && !waitUntil([&] { return currentDesktop(c) == desktop; }, kDesktopSwitchDeadline)) {
      Log::accessibility().notice("window-search could not switch to desktop {} of window {}: the window manager "
                                  "stays on desktop {}",
                                  *desktop, window, currentDesktop(c).value_or(0));
    }
  }
  if (!requestActivation(c, window, managed, time, kDeadline)) {
    Log::accessibility().error("window-search could not bring window {} to the front: the X server refused the request",
                               window);
    return false;
  }
  const auto active = [&]() -> xcb_window_t {
    if (managed) {
      const auto value = c.cardinals(c.root(), c.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, kDeadline, 1);
      return value ? value->front() : XCB_NONE;
    }
    auto focus = c.wait<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c.raw()).sequence, kDeadline);
    return focus.ok() ? focus->focus : XCB_NONE;
  };
  if (managed && !waitUntil([&] { return active() == window; }, kPointerEnterAfter)) {
    // A manager that only marks the window urgent at the request (dwm) focuses a window
    // the pointer enters: the window is told the pointer entered, as a device makes it.
    sendPointerEnter(c, window, time);
  }
  if (waitUntil([&] { return active() == window; }, kActivationDeadline - kPointerEnterAfter)) return true;
  Log::accessibility().error("window-search could not bring window {} to the front: the {} is window {} (the "
                             "window's desktop {}, the current desktop {})",
                             window, managed ? "active window" : "input focus", active(),
                             desktop ? std::to_string(*desktop) : std::string("unknown"),
                             managed ? std::to_string(currentDesktop(c).value_or(0)) : std::string("unknown"));
  return false;
}

}  // namespace kestrova::x11

#include "platform/x11/window_focuser.h"

#include <array>
#include <vector>

#include "kit/support/log.h"
#include "kit/window_search/window_matching.h"
#include "platform/x11/desktop_properties.h"
#include "platform/x11/window_properties.h"

namespace kestrova::x11 {

namespace {

constexpr std::chrono::milliseconds kDeadline{500};
constexpr uint32_t kFromPager = 2;  // EWMH source indication
constexpr uint32_t kStateRemove = 0;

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
    connection_ = Connection::open(display_);
    timeWindow_ = XCB_NONE;
    if (connection_) {
      timeWindow_ = xcb_generate_id(connection_->raw());
      const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_create_window(connection_->raw(), 0, timeWindow_, connection_->root(), -10, -10, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
      connection_->flush();
    }
  }
  const bool managed = connection_ && windowManagerCheckWindow(*connection_).has_value();
  const auto found = connection_ ? resolve(window, managed) : std::nullopt;
  if (!found) {
    Log::accessibility().debug("window-search focuser could not resolve a client window for windowID {}",
                               window.windowID);
    return false;
  }
  return bringToFront(*found, managed);
}

std::optional<xcb_window_t> XWindowFocuser::resolve(const WindowInfo& window, bool managed) {
  Connection& c = *connection_;
  const auto clients = clientList(c, managed, kDeadline);
  if (!clients) return std::nullopt;
  std::vector<uint32_t> owned;
  for (xcb_window_t w : *clients)
    if (readProcess(c, w, kDeadline) == window.pid) owned.push_back(w);
  const WindowMatchReads reads{
      [&](uint32_t w) { return readTitle(c, w, kDeadline); },
      [&](uint32_t w) -> std::optional<Rect> {
        const FrameRead frame = readFrame(c, w, managed, kDeadline);
        if (frame.status != ReplyStatus::ok) return std::nullopt;
        return frame.outer();
      }};
  return matchWindow(window, owned, reads);
}

bool XWindowFocuser::bringToFront(xcb_window_t window, bool managed) {
  Connection& c = *connection_;
  xcb_connection_t* raw = c.raw();
  const xcb_timestamp_t time = serverTime();
  std::vector<xcb_void_cookie_t> cookies;
  if (managed) {
    auto ask = [&](xcb_atom_t type, std::array<uint32_t, 5> data) {
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = window;
      message.type = type;
      for (std::size_t i = 0; i < data.size(); ++i) message.data.data32[i] = data[i];
      return xcb_send_event_checked(raw, 0, c.root(),
                                    XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                    reinterpret_cast<const char*>(&message));
    };
    cookies.push_back(ask(c.atom("_NET_WM_STATE"), {kStateRemove, c.atom("_NET_WM_STATE_HIDDEN"), 0, kFromPager, 0}));
    cookies.push_back(xcb_map_window_checked(raw, window));
    cookies.push_back(ask(c.atom("_NET_ACTIVE_WINDOW"), {kFromPager, time, XCB_NONE, 0, 0}));
  } else {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    cookies.push_back(xcb_map_window_checked(raw, window));
    cookies.push_back(xcb_configure_window_checked(raw, window, XCB_CONFIG_WINDOW_STACK_MODE, &above));
    cookies.push_back(xcb_set_input_focus_checked(raw, XCB_INPUT_FOCUS_PARENT, window, time));
  }
  if (c.sync(kDeadline) != ReplyStatus::ok) return false;
  bool ok = true;
  for (const auto& cookie : cookies) ok = c.checkDone(cookie) == ReplyStatus::ok && ok;
  return ok;
}

xcb_timestamp_t XWindowFocuser::serverTime() {
  Connection& c = *connection_;
  const xcb_atom_t property = c.atom("_KESTROVA_TIMESTAMP");
  xcb_change_property(c.raw(), XCB_PROP_MODE_APPEND, timeWindow_, property, XCB_ATOM_CARDINAL, 32, 0, nullptr);
  c.flush();
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (auto event = c.nextEvent(until)) {
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (notify->window == timeWindow_ && notify->atom == property) return notify->time;
  }
  return XCB_CURRENT_TIME;
}

}  // namespace kestrova::x11

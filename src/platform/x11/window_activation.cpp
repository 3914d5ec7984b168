/*
 * Brings a window to the front through X requests: client messages to the root when a window
 * manager runs, direct map, stack and focus requests when none does. ServerClock supplies the
 * timestamp those requests carry. switchToDesktopOf only flushes its message, so it has to be
 * called before requestActivation, on the same connection, to take effect first. requestActivation
 * sends its whole batch, syncs once and then collects the errors.
 */
#include "platform/x11/window_activation.h"

#include <array>
#include <vector>

#include "platform/x11/desktop_properties.h"

namespace kestrova::x11 {

namespace {
constexpr uint32_t kFromPager = 2;  // EWMH source indication
constexpr uint32_t kStateRemove = 0;
constexpr uint32_t kEveryDesktop = 0xFFFFFFFF;  // _NET_WM_DESKTOP of a window on every desktop
constexpr std::chrono::milliseconds kOwnWindowDeadline{500};
}  // namespace

// The window is never mapped, since property changes are reported for unmapped windows too. The
// connection is held by reference and must outlive the clock.
ServerClock::ServerClock(Connection& connection) : connection_(connection), window_(xcb_generate_id(connection.raw())) {
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection_.raw(), 0, window_, connection_.root(), -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  connection_.flush();
}

xcb_timestamp_t ServerClock::now(std::chrono::milliseconds deadline) {
  const xcb_atom_t property = connection_.atom("_KESTROVA_TIMESTAMP");
  // Appending zero elements leaves the property's content as it was, yet the server still reports
  // a change, stamped with its time.
  xcb_change_property(connection_.raw(), XCB_PROP_MODE_APPEND, window_, property, XCB_ATOM_CARDINAL, 32, 0, nullptr);
  connection_.flush();
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (auto event = connection_.nextEvent(until)) {
    // The mask drops the bit that marks events sent by other clients. Events that do not match are
    // consumed here and lost to other readers of this connection.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (notify->window == window_ && notify->atom == property) return notify->time;
  }
  return XCB_CURRENT_TIME;
}

DesktopSwitch switchToDesktopOf(Connection& c, xcb_window_t window, xcb_timestamp_t time,
                                std::chrono::milliseconds deadline) {
  DesktopSwitch result;
  const auto value = c.cardinals(window, c.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, deadline, 1);
  if (value && !value->empty()) result.windowDesktop = value->front();
  const auto current = currentDesktop(c);
  // With the window on desktop 2 and desktop 0 showing, the message goes out; a desktop that could
  // not be read, 0xFFFFFFFF or equal numbers return with `asked` false.
  if (!result.windowDesktop || *result.windowDesktop == kEveryDesktop || !current || *result.windowDesktop == *current)
    return result;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = c.root();
  message.type = c.atom("_NET_CURRENT_DESKTOP");
  message.data.data32[0] = *result.windowDesktop;
  message.data.data32[1] = time;
  xcb_send_event(c.raw(), 0, c.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  c.flush();
  result.asked = true;
  return result;
}

namespace {
// The event goes to the root, where a window manager listens through the substructure masks;
// `window` only names its subject. The cookie reports X errors, not whether the manager acted.
xcb_void_cookie_t askManager(Connection& c, xcb_window_t window, xcb_atom_t type, std::array<uint32_t, 5> data) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  for (std::size_t i = 0; i < data.size(); ++i) message.data.data32[i] = data[i];
  return xcb_send_event_checked(c.raw(), 0, c.root(),
                                XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                reinterpret_cast<const char*>(&message));
}
}  // namespace

xcb_void_cookie_t askToActivate(Connection& c, xcb_window_t window, xcb_timestamp_t time) {
  return askManager(c, window, c.atom("_NET_ACTIVE_WINDOW"), {kFromPager, time, XCB_NONE, 0, 0});
}

bool requestActivation(Connection& c, xcb_window_t window, bool managed, xcb_timestamp_t time,
                       std::chrono::milliseconds deadline) {
  xcb_connection_t* raw = c.raw();
  std::vector<xcb_void_cookie_t> cookies;
  if (managed) {
    cookies.push_back(askManager(c, window, c.atom("_NET_WM_STATE"),
                                 {kStateRemove, c.atom("_NET_WM_STATE_HIDDEN"), 0, kFromPager, 0}));
    cookies.push_back(xcb_map_window_checked(raw, window));
    cookies.push_back(askToActivate(c, window, time));
  } else {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    cookies.push_back(xcb_map_window_checked(raw, window));
    cookies.push_back(xcb_configure_window_checked(raw, window, XCB_CONFIG_WINDOW_STACK_MODE, &above));
    // Focusing a window that is not viewable is an X error, so the map request has to come first.
    cookies.push_back(xcb_set_input_focus_checked(raw, XCB_INPUT_FOCUS_PARENT, window, time));
  }
  if (c.sync(deadline) != ReplyStatus::ok) return false;
  bool ok = true;
  // checkDone stands left of && so that it still runs for the remaining cookies after one has
  // failed.
  for (const auto& cookie : cookies) ok = c.checkDone(cookie) == ReplyStatus::ok && ok;
  return ok;
}

bool activateOwnWindow(std::uint32_t window, const std::string& display) {
  auto connection = Connection::open(display);
  if (!connection) return false;
  const bool managed = windowManagerCheckWindow(*connection).has_value();
  ServerClock clock(*connection);
  return requestActivation(*connection, window, managed, clock.now(kOwnWindowDeadline), kOwnWindowDeadline);
}

}  // namespace kestrova::x11

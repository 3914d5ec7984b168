#include "platform/x11/toolkit_keyboard_state.h"

// The XKB header names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdint>

namespace kestrova::x11 {

bool hearKeyboardState(xcb_connection_t* connection, bool hear) {
  if (!connection || xcb_connection_has_error(connection)) return false;
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
  if (!xkb || !xkb->present) return false;
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
  if (device < 0) return false;
  constexpr std::uint16_t kState = XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  // Only the state's notifications: those of a new keyboard or keymap stay as they were.
  xcb_xkb_select_events(connection, static_cast<xcb_xkb_device_spec_t>(device), kState, hear ? 0 : kState,
                        hear ? kState : 0, 0, 0, nullptr);
  xcb_flush(connection);
  return true;
}

}  // namespace kestrova::x11

#include "platform/x11/window_focus.h"

#include <xcb/xcb.h>

namespace kestrova::x11 {

void WindowFocus::apply(std::uint8_t type, std::uint8_t detail, std::uint8_t mode) {
  const bool held = holdsKeyboard();
  applyEvent(type, detail, mode);
  if (!held && holdsKeyboard()) ++arrivals;
}

void WindowFocus::applyEvent(std::uint8_t type, std::uint8_t detail, std::uint8_t mode) {
  // The focus moved between the window and something inside it: it is still inside.
  if (detail == XCB_NOTIFY_DETAIL_INFERIOR) return;
  // Only the root hears of the focus set to PointerRoot or None.
  if (detail == XCB_NOTIFY_DETAIL_POINTER_ROOT || detail == XCB_NOTIFY_DETAIL_NONE) return;
  if ((type & 0x7f) == XCB_FOCUS_OUT) {
    inside = false;
    // The focus went to a grab's window: keys go there, whatever the focus names.
    if (mode == XCB_NOTIFY_MODE_GRAB) grabbedAway = true;
    return;
  }
  if ((type & 0x7f) != XCB_FOCUS_IN) return;
  inside = true;
  switch (mode) {
    case XCB_NOTIFY_MODE_NORMAL:
    case XCB_NOTIFY_MODE_UNGRAB:  // the grab let go: keys come here again
    case XCB_NOTIFY_MODE_GRAB:    // a grab on this window or inside it: keys come here
      grabbedAway = false;
      break;
    case XCB_NOTIFY_MODE_WHILE_GRABBED:  // given the focus while someone's grab holds the keyboard
      grabbedAway = true;
      break;
    default: break;
  }
}

}  // namespace kestrova::x11

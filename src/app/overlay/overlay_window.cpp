/*
 * Finds out over the X connection whether a compositing manager runs, and supplies the window
 * flags and attributes that keep an overlay on top, without focus and transparent to input.
 */
#include "app/overlay/overlay_window.h"

#include "app/support/toolkit_connection.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace kestrova::app {

// A compositing manager owns the _NET_WM_CM_S0 selection while it runs.
bool compositingManagerRunning() {
  xcb_connection_t* connection = toolkitConnection();
  if (!connection) return false;
  static constexpr char kName[] = "_NET_WM_CM_S0";
  // The 0 asks the server to create the atom when it does not exist yet, so the owner query below
  // has an atom to name even if no compositor ever ran. The name goes by length, 13 bytes without
  // its terminator.
  auto atomCookie = xcb_intern_atom(connection, 0, sizeof(kName) - 1, kName);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
  if (!atom) return false;
  auto ownerCookie = xcb_get_selection_owner(connection, atom->atom);
  std::free(atom);
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(connection, ownerCookie, nullptr);
  // No reply counts as no compositor.
  const bool running = owner && owner->owner != XCB_NONE;
  std::free(owner);
  return running;
}

Qt::WindowFlags overlayWindowFlags() {
  return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
         Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint;
}

void prepareOverlayWindow(QWidget& window, bool translucent) {
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  window.setAttribute(Qt::WA_TransparentForMouseEvents);
  window.setAttribute(Qt::WA_X11DoNotAcceptFocus);
  window.setFocusPolicy(Qt::NoFocus);
  if (translucent) {
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setAttribute(Qt::WA_NoSystemBackground);
  }
}

}  // namespace kestrova::app

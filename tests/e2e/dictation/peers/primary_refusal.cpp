// Preloaded into the program (LD_PRELOAD): the X server never makes it the owner of
// PRIMARY, as when another client always takes it back. Its requests to own PRIMARY go to
// SECONDARY instead; every other selection is untouched.
#include <dlfcn.h>
#include <xcb/xcb.h>

namespace {

xcb_atom_t redirected(xcb_atom_t selection) { return selection == XCB_ATOM_PRIMARY ? xcb_atom_t{XCB_ATOM_SECONDARY} : selection; }

}  // namespace

extern "C" xcb_void_cookie_t xcb_set_selection_owner(xcb_connection_t* c, xcb_window_t owner, xcb_atom_t selection,
                                                     xcb_timestamp_t time) {
  using Real = xcb_void_cookie_t (*)(xcb_connection_t*, xcb_window_t, xcb_atom_t, xcb_timestamp_t);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "xcb_set_selection_owner"));
  return real(c, owner, redirected(selection), time);
}

extern "C" xcb_void_cookie_t xcb_set_selection_owner_checked(xcb_connection_t* c, xcb_window_t owner,
                                                             xcb_atom_t selection, xcb_timestamp_t time) {
  using Real = xcb_void_cookie_t (*)(xcb_connection_t*, xcb_window_t, xcb_atom_t, xcb_timestamp_t);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "xcb_set_selection_owner_checked"));
  return real(c, owner, redirected(selection), time);
}

/*
 * Reads the desktop's state from properties of the root window, with each request held to a
 * deadline. supportedAtoms() and workArea() first confirm through windowManagerCheckWindow() that
 * a window manager is running, since its properties can outlast it. clientList() leaves that to
 * its caller, who passes the finding as `managed`; unmanaged, it falls back to the root's
 * children.
 */
#include "platform/x11/desktop_properties.h"

namespace kestrova::x11 {

std::optional<xcb_window_t> windowManagerCheckWindow(Connection& c) {
  const xcb_atom_t check = c.atom("_NET_SUPPORTING_WM_CHECK");
  auto onRoot = c.cardinals(c.root(), check, XCB_ATOM_WINDOW, kPropertyDeadline, 1);
  if (!onRoot || onRoot->empty()) return std::nullopt;
  // A stale property outlives a window manager that died: the window must name itself.
  auto onChild = c.cardinals((*onRoot)[0], check, XCB_ATOM_WINDOW, kPropertyDeadline, 1);
  if (!onChild || onChild->empty() || (*onChild)[0] != (*onRoot)[0]) return std::nullopt;
  return (*onRoot)[0];
}

std::set<xcb_atom_t> supportedAtoms(Connection& c) {
  if (!windowManagerCheckWindow(c)) return {};
  auto atoms = c.cardinals(c.root(), c.atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, kPropertyDeadline, 4096);
  if (!atoms) return {};
  return {atoms->begin(), atoms->end()};
}

std::optional<uint32_t> currentDesktop(Connection& c) {
  auto value = c.cardinals(c.root(), c.atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, kPropertyDeadline, 1);
  if (!value || value->empty()) return std::nullopt;
  return (*value)[0];
}

std::optional<std::vector<xcb_window_t>> clientList(Connection& c, bool managed, std::chrono::milliseconds deadline) {
  if (managed) {
    auto list = c.cardinals(c.root(), c.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, deadline);
    if (!list) list = c.cardinals(c.root(), c.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, deadline);
    if (!list) return std::nullopt;
    // The stacking list runs from bottom to top, so reversing it puts the topmost window first.
    // The fallback list is in mapping order, which makes the newest first.
    return std::vector<xcb_window_t>(list->rbegin(), list->rend());
  }
  auto tree = c.wait<xcb_query_tree_reply_t>(xcb_query_tree(c.raw(), c.root()).sequence, deadline);
  if (!tree.ok()) return std::nullopt;
  const xcb_window_t* kids = xcb_query_tree_children(tree.value.get());
  const int count = xcb_query_tree_children_length(tree.value.get());
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  cookies.reserve(static_cast<std::size_t>(count));
  // All requests go out before the first reply is awaited, so many children cost about one round
  // trip rather than one each.
  for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(c.raw(), kids[i]));
  std::vector<xcb_window_t> mapped;
  for (int i = 0; i < count; ++i) {
    // A child that went away meanwhile is simply not listed.
    auto a = c.wait<xcb_get_window_attributes_reply_t>(cookies[static_cast<std::size_t>(i)].sequence, deadline);
    if (a.ok() && a->map_state != XCB_MAP_STATE_UNMAPPED) mapped.push_back(kids[i]);
  }
  // The tree also lists children from bottom to top, so this keeps the topmost first.
  return std::vector<xcb_window_t>(mapped.rbegin(), mapped.rend());
}

std::optional<Rect> workArea(Connection& c) {
  if (!windowManagerCheckWindow(c)) return std::nullopt;
  auto areas = c.cardinals(c.root(), c.atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, kPropertyDeadline, 4096);
  // The property holds four numbers per desktop: x, y, width and height.
  if (!areas || areas->size() < 4) return std::nullopt;
  std::size_t desktop = currentDesktop(c).value_or(0);
  // A desktop without its own entry uses the first: desktop 2 needs 12 values, so with 8 it falls
  // back to desktop 0.
  if ((desktop + 1) * 4 > areas->size()) desktop = 0;
  const auto* a = areas->data() + desktop * 4;
  // An area with no width or height is reported as unknown rather than as an empty rectangle.
  if (a[2] == 0 || a[3] == 0) return std::nullopt;
  return Rect(static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]), a[2], a[3]);
}

}  // namespace kestrova::x11

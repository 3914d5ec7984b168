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

std::optional<Rect> workArea(Connection& c) {
  if (!windowManagerCheckWindow(c)) return std::nullopt;
  auto areas = c.cardinals(c.root(), c.atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, kPropertyDeadline, 4096);
  if (!areas || areas->size() < 4) return std::nullopt;
  std::size_t desktop = currentDesktop(c).value_or(0);
  if ((desktop + 1) * 4 > areas->size()) desktop = 0;
  const auto* a = areas->data() + desktop * 4;
  if (a[2] == 0 || a[3] == 0) return std::nullopt;
  return Rect(static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]), a[2], a[3]);
}

}  // namespace kestrova::x11

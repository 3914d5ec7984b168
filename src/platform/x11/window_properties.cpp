#include "platform/x11/window_properties.h"

namespace kestrova::x11 {

using std::chrono::milliseconds;

FrameRead readFrame(Connection& c, xcb_window_t w, bool decorated, milliseconds deadline) {
  xcb_connection_t* raw = c.raw();
  auto attributes = xcb_get_window_attributes(raw, w);
  auto geometry = xcb_get_geometry(raw, w);
  auto origin = xcb_translate_coordinates(raw, w, c.root(), 0, 0);
  auto extents = xcb_get_property(raw, 0, w, c.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4);
  FrameRead read;
  auto a = c.wait<xcb_get_window_attributes_reply_t>(attributes.sequence, deadline);
  auto g = c.wait<xcb_get_geometry_reply_t>(geometry.sequence, deadline);
  auto o = c.wait<xcb_translate_coordinates_reply_t>(origin.sequence, deadline);
  auto e = c.wait<xcb_get_property_reply_t>(extents.sequence, deadline);
  for (ReplyStatus s : {a.status, g.status, o.status, e.status}) {
    if (s == ReplyStatus::timedOut) read.status = ReplyStatus::timedOut;
    if (s != ReplyStatus::ok && read.status == ReplyStatus::ok) read.status = s;
  }
  if (read.status != ReplyStatus::ok) return read;
  read.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
  const int border = g->border_width;
  read.client = {o->dst_x, o->dst_y, g->width, g->height};
  read.extents = {border, border, border, border};
  if (decorated && e->format == 32 && xcb_get_property_value_length(e.value.get()) == 16) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(e.value.get()));
    read.extents.left += static_cast<int>(v[0]);
    read.extents.right += static_cast<int>(v[1]);
    read.extents.top += static_cast<int>(v[2]);
    read.extents.bottom += static_cast<int>(v[3]);
  }
  return read;
}

WindowTraits readTraits(Connection& c, xcb_window_t w, milliseconds deadline) {
  xcb_connection_t* raw = c.raw();
  auto attributes = xcb_get_window_attributes(raw, w);
  auto type = xcb_get_property(raw, 0, w, c.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 16);
  auto opacity = xcb_get_property(raw, 0, w, c.atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 0, 1);
  auto desktop = xcb_get_property(raw, 0, w, c.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1);
  WindowTraits t;
  auto a = c.wait<xcb_get_window_attributes_reply_t>(attributes.sequence, deadline);
  auto ty = c.wait<xcb_get_property_reply_t>(type.sequence, deadline);
  auto op = c.wait<xcb_get_property_reply_t>(opacity.sequence, deadline);
  auto de = c.wait<xcb_get_property_reply_t>(desktop.sequence, deadline);
  if (!a.ok()) return t;
  t.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
  t.overrideRedirect = a->override_redirect != 0;
  t.inputOnly = a->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
  if (ty.ok() && ty->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(ty.value.get()));
    const int n = xcb_get_property_value_length(ty.value.get()) / 4;
    for (int i = 0; i < n; ++i) t.types.push_back(c.atomName(atoms[i], deadline));
  }
  auto single = [](const Reply<xcb_get_property_reply_t>& r) -> std::optional<uint32_t> {
    if (!r.ok() || r->format != 32 || xcb_get_property_value_length(r.value.get()) < 4) return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(r.value.get()));
  };
  t.opacity = single(op);
  t.desktop = single(de);
  return t;
}

std::optional<int32_t> readProcess(Connection& c, xcb_window_t w, milliseconds deadline) {
  auto pid = c.cardinals(w, c.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, deadline, 1);
  if (!pid || pid->empty()) return std::nullopt;
  return static_cast<int32_t>((*pid)[0]);
}

std::optional<std::string> readTitle(Connection& c, xcb_window_t w, milliseconds deadline) {
  for (xcb_atom_t property : {c.atom("_NET_WM_NAME"), xcb_atom_t(XCB_ATOM_WM_NAME)}) {
    auto title = c.text(w, property, deadline);
    if (title && !title->empty()) return title;
  }
  return std::nullopt;
}

std::optional<std::string> readApplicationClass(Connection& c, xcb_window_t w, milliseconds deadline) {
  auto both = c.text(w, XCB_ATOM_WM_CLASS, deadline);
  if (!both) return std::nullopt;
  const auto first = both->find('\0');
  if (first == std::string::npos) return std::nullopt;
  const auto second = both->find('\0', first + 1);
  std::string cls = both->substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (cls.empty()) return std::nullopt;
  return cls;
}

bool hasWmState(Connection& c, xcb_window_t w, milliseconds deadline) {
  auto reply = c.wait<xcb_get_property_reply_t>(
      xcb_get_property(c.raw(), 0, w, c.atom("WM_STATE"), XCB_ATOM_ANY, 0, 0).sequence, deadline);
  return reply.ok() && reply->type != XCB_ATOM_NONE;
}

std::vector<xcb_window_t> readChildren(Connection& c, xcb_window_t w, milliseconds deadline, xcb_window_t* parent) {
  auto tree = c.wait<xcb_query_tree_reply_t>(xcb_query_tree(c.raw(), w).sequence, deadline);
  if (!tree.ok()) return {};
  if (parent) *parent = tree->parent;
  const xcb_window_t* kids = xcb_query_tree_children(tree.value.get());
  return {kids, kids + xcb_query_tree_children_length(tree.value.get())};
}

}  // namespace kestrova::x11

/*
 * Reads attributes and properties of X windows over a connection the caller passes in, and turns
 * the raw replies into plain structs, optionals and vectors. Where several answers are needed at
 * once, the requests go out first and the replies are collected afterwards, so the wait is about
 * one round trip rather than one per request. Property values are used only after a check of their
 * shape, because other clients write them and they may be missing or malformed. A failed read
 * gives an empty or default value; readFrame alone hands back the reply status itself. Nothing is
 * kept between calls, and a deadline bounds a single wait, not a whole call.
 */
#include "platform/x11/window_properties.h"

#include <xcb/res.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "kit/stt/compound_text.h"

namespace kestrova::x11 {

using std::chrono::milliseconds;

// Sends its four requests before the first wait, so the answers describe nearly the same moment. A
// window without _NET_FRAME_EXTENTS still reads as ok: the server answers for a missing property
// with format 0, and only the border then counts.
FrameRead readFrame(Connection& c, xcb_window_t w, bool decorated, milliseconds deadline) {
  xcb_connection_t* raw = c.raw();
  auto attributes = xcb_get_window_attributes(raw, w);
  auto geometry = xcb_get_geometry(raw, w);
  // Maps the window's own (0, 0), the corner inside its border, to root coordinates. The position
  // in the geometry reply would be relative to the parent, which is a frame under a reparenting
  // window manager.
  auto origin = xcb_translate_coordinates(raw, w, c.root(), 0, 0);
  auto extents = xcb_get_property(raw, 0, w, c.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4);
  FrameRead read;
  auto a = c.wait<xcb_get_window_attributes_reply_t>(attributes.sequence, deadline);
  auto g = c.wait<xcb_get_geometry_reply_t>(geometry.sequence, deadline);
  auto o = c.wait<xcb_translate_coordinates_reply_t>(origin.sequence, deadline);
  auto e = c.wait<xcb_get_property_reply_t>(extents.sequence, deadline);
  // A timeout outranks other failures, whatever the order: if the geometry fails and the extents
  // then time out, the status ends as timedOut. Among other failures the first one is kept.
  for (ReplyStatus s : {a.status, g.status, o.status, e.status}) {
    if (s == ReplyStatus::timedOut) read.status = ReplyStatus::timedOut;
    if (s != ReplyStatus::ok && read.status == ReplyStatus::ok) read.status = s;
  }
  // Must come before the replies are dereferenced below; a failed one has no value to read.
  if (read.status != ReplyStatus::ok) return read;
  read.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
  const int border = g->border_width;
  read.client = {o->dst_x, o->dst_y, g->width, g->height};
  // The client box lies inside the X border, so the border is part of the extents on all four
  // sides. The decoration is added to it: a border of 1 and a left extent of 4 give 5.
  read.extents = {border, border, border, border};
  // The value length is in bytes: 16 is exactly the four 32-bit numbers left, right, top, bottom,
  // in the order the property defines.
  if (decorated && e->format == 32 && xcb_get_property_value_length(e.value.get()) == 16) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(e.value.get()));
    read.extents.left += static_cast<int>(v[0]);
    read.extents.right += static_cast<int>(v[1]);
    read.extents.top += static_cast<int>(v[2]);
    read.extents.bottom += static_cast<int>(v[3]);
  }
  return read;
}

// Only the attributes are essential. If a property is missing or unread, its trait keeps the
// default while the others are still filled in.
WindowTraits readTraits(Connection& c, xcb_window_t w, milliseconds deadline) {
  xcb_connection_t* raw = c.raw();
  auto attributes = xcb_get_window_attributes(raw, w);
  auto type = xcb_get_property(raw, 0, w, c.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 16);
  auto opacity = xcb_get_property(raw, 0, w, c.atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 0, 1);
  auto desktop = xcb_get_property(raw, 0, w, c.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1);
  auto state = xcb_get_property(raw, 0, w, c.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32);
  WindowTraits t;
  auto a = c.wait<xcb_get_window_attributes_reply_t>(attributes.sequence, deadline);
  auto ty = c.wait<xcb_get_property_reply_t>(type.sequence, deadline);
  auto op = c.wait<xcb_get_property_reply_t>(opacity.sequence, deadline);
  auto de = c.wait<xcb_get_property_reply_t>(desktop.sequence, deadline);
  auto st = c.wait<xcb_get_property_reply_t>(state.sequence, deadline);
  // Checked after all five waits, so that no reply is left behind uncollected in xcb when the
  // window has gone.
  if (!a.ok()) return t;
  if (st.ok() && st->format == 32) {
    const auto* states = static_cast<const xcb_atom_t*>(xcb_get_property_value(st.value.get()));
    // The length is in bytes and an atom takes 4, so a value of 12 bytes holds three states.
    const auto* end = states + xcb_get_property_value_length(st.value.get()) / 4;
    t.fullScreen = std::find(states, end, c.atom("_NET_WM_STATE_FULLSCREEN")) != end;
    t.maximizedHorizontally = std::find(states, end, c.atom("_NET_WM_STATE_MAXIMIZED_HORZ")) != end;
    t.maximizedVertically = std::find(states, end, c.atom("_NET_WM_STATE_MAXIMIZED_VERT")) != end;
  }
  t.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
  t.overrideRedirect = a->override_redirect != 0;
  t.inputOnly = a->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
  if (ty.ok() && ty->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(ty.value.get()));
    const int n = xcb_get_property_value_length(ty.value.get()) / 4;
    // Order is kept, since a client lists its window types by preference. A name not yet known to
    // the connection costs a round trip of its own, with the full deadline again.
    for (int i = 0; i < n; ++i) t.types.push_back(c.atomName(atoms[i], deadline));
  }
  // The first 32-bit value of a property, or nothing when it is absent or too short. This keeps an
  // unset desktop apart from desktop 0, which is a real one.
  auto single = [](const Reply<xcb_get_property_reply_t>& r) -> std::optional<uint32_t> {
    if (!r.ok() || r->format != 32 || xcb_get_property_value_length(r.value.get()) < 4) return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(r.value.get()));
  };
  t.opacity = single(op);
  t.desktop = single(de);
  return t;
}

NormalHints readNormalHints(Connection& c, xcb_window_t w, milliseconds deadline) {
  // flags, x, y, width, height, the minimum, the maximum, the increments, two aspect
  // ratios, then (since the inter-client conventions' first version) the base and the
  // gravity; older clients write the first 15 values only.
  auto values = c.cardinals(w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, deadline, 18);
  NormalHints hints;
  // Fewer than 15 values is malformed; past this check the indexes up to 14 used below are valid.
  if (!values || values->size() < 15) return hints;
  const std::vector<uint32_t>& v = *values;
  // Two neighbouring values as a size. They arrive unsigned but are signed in the property, so
  // 0xFFFFFFFF becomes -1 and not 4294967295.
  const auto pair = [&](std::size_t at) {
    return Size{static_cast<double>(static_cast<int32_t>(v[at])), static_cast<double>(static_cast<int32_t>(v[at + 1]))};
  };
  // Bits of the flags word v[0] that tell which fields the client really set; the others may hold
  // leftovers. Flags of 0x50, for example, have bits 4 and 6 set: the minimum is taken from v[5]
  // and v[6], the increments from v[9] and v[10].
  constexpr uint32_t kMinimum = 1u << 4, kMaximum = 1u << 5, kIncrement = 1u << 6, kAspect = 1u << 7,
                     kBase = 1u << 8;
  if (v[0] & kMinimum) hints.minimum = pair(5);
  if (v[0] & kMaximum) hints.maximum = pair(7);
  if (v[0] & kIncrement) hints.increment = pair(9);
  if (v[0] & kAspect) {
    // An aspect is a ratio kept as a pair, numerator first, not a size in pixels.
    hints.minimumAspect = pair(11);
    hints.maximumAspect = pair(13);
  }
  // The base sits at indexes 15 and 16, so it needs 17 values. A client that wrote the short form
  // has none, even with the flag set.
  if ((v[0] & kBase) && v.size() >= 17) hints.base = pair(15);
  return hints;
}

// The number is the client's own claim and counts on the client's machine, so for a remote client
// it may match an unrelated local process. readClientProcess asks the server instead.
std::optional<int32_t> readProcess(Connection& c, xcb_window_t w, milliseconds deadline) {
  auto pid = c.cardinals(w, c.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, deadline, 1);
  if (!pid || pid->empty()) return std::nullopt;
  return static_cast<int32_t>((*pid)[0]);
}

bool speaksClientIds(Connection& c, milliseconds deadline) {
  // Must come first: xcb shuts the whole connection down when a request of an absent extension is
  // sent.
  if (!c.hasExtension("X-Resource")) return false;
  auto version = c.wait<xcb_res_query_version_reply_t>(xcb_res_query_version(c.raw(), 1, 2).sequence, deadline);
  // Client ids came with version 1.2: 1.1 fails here, while 1.2 and 2.0 pass.
  return version.ok() &&
         (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
}

std::optional<int32_t> readClientProcess(Connection& c, xcb_window_t w, milliseconds deadline) {
  // In this request a client of None stands for all clients, so the answer would be some other
  // client's process.
  if (w == XCB_NONE) return std::nullopt;
  const xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto reply = c.wait<xcb_res_query_client_ids_reply_t>(xcb_res_query_client_ids(c.raw(), 1, &spec).sequence,
                                                       deadline);
  if (!reply.ok()) return std::nullopt;
  std::optional<int32_t> process;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.value.get()); it.rem > 0;
       xcb_res_client_id_value_next(&it)) {
    // An entry counts only if it is marked as a process id and carries at least one 32-bit value;
    // skipping it still advances the iterator.
    if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) ||
        xcb_res_client_id_value_value_length(it.data) < 1)
      continue;
    process = static_cast<int32_t>(*xcb_res_client_id_value_value(it.data));
  }
  return process;
}

// Asks for both names at once, then takes the first that yields text, in the order of the array:
// _NET_WM_NAME before WM_NAME.
std::optional<std::string> readTitle(Connection& c, xcb_window_t w, milliseconds deadline) {
  const xcb_atom_t names[] = {c.atom("_NET_WM_NAME"), XCB_ATOM_WM_NAME};
  const xcb_atom_t compoundText = c.atom("COMPOUND_TEXT");
  unsigned int asked[std::size(names)];
  // Lengths in a property request count 32-bit units, so 4096 reads at most 16384 bytes of a name.
  for (std::size_t i = 0; i < std::size(names); ++i)
    asked[i] = xcb_get_property(c.raw(), 0, w, names[i], XCB_ATOM_ANY, 0, 4096).sequence;
  std::optional<std::string> title;
  for (const unsigned int sequence : asked) {
    auto reply = c.wait<xcb_get_property_reply_t>(sequence, deadline);
    // The title is tested after the wait, not before, so that the second reply is collected even
    // when the first name was good.
    if (title || !reply.ok() || reply->format != 8) continue;
    const std::string_view value(static_cast<const char*>(xcb_get_property_value(reply.value.get())),
                                 static_cast<std::size_t>(xcb_get_property_value_length(reply.value.get())));
    if (value.empty()) continue;
    // Xt and Motif clients (xterm, xmessage) write WM_NAME in Latin-1 (STRING) or, for
    // other characters, in Compound Text; UTF8_STRING is read as it stands.
    std::string text = reply->type == XCB_ATOM_STRING || reply->type == compoundText ? textOfCompoundText(value)
                                                                                     : std::string(value);
    // Conversion can leave nothing; the title then stays unset and the next name gets its turn.
    if (!text.empty()) title = std::move(text);
  }
  return title;
}

namespace {

// The class part of a WM_CLASS value ("instance\0class\0").
std::optional<std::string> classOf(const std::optional<std::string>& both) {
  if (!both) return std::nullopt;
  const auto first = both->find('\0');
  if (first == std::string::npos) return std::nullopt;
  const auto second = both->find('\0', first + 1);
  // For "xterm", NUL, "XTerm", NUL the separators are at 5 and 11, so 11 - 5 - 1 = 5 characters
  // are taken from index 6: "XTerm". Without the closing NUL the rest of the value is taken.
  std::string cls = both->substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (cls.empty()) return std::nullopt;
  return cls;
}

// Copies the atoms out, because the reply's memory goes with the reply. A failed read and an unset
// property both give an empty list.
std::vector<xcb_atom_t> atomsOf(const Reply<xcb_get_property_reply_t>& reply) {
  if (!reply.ok() || reply->format != 32) return {};
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.value.get()));
  return {atoms, atoms + xcb_get_property_value_length(reply.value.get()) / 4};
}

// One reply of a batch. Once a reply is late the server is not answering: the rest are
// taken only if already there.
template <class T>
Reply<T> awaitBatched(Connection& c, unsigned int sequence, milliseconds& wait) {
  auto reply = c.wait<T>(sequence, wait);
  // The wait is shared by the whole batch through the reference and is not raised again. With 100
  // windows, 500 replies and a deadline of 200 ms, a silent server costs 200 ms instead of 100
  // seconds.
  if (reply.status == ReplyStatus::timedOut) wait = milliseconds(0);
  return reply;
}

}  // namespace

std::optional<std::string> readApplicationClass(Connection& c, xcb_window_t w, milliseconds deadline) {
  return classOf(c.text(w, XCB_ATOM_WM_CLASS, deadline));
}

WindowClass readWindowClass(Connection& c, xcb_window_t w, milliseconds deadline) {
  const auto both = c.text(w, XCB_ATOM_WM_CLASS, deadline);
  if (!both) return {};
  const auto first = both->find('\0');
  // Without a NUL, first is npos and the whole value becomes the instance, with the class left
  // empty. readApplicationClass gives nothing for such a value.
  WindowClass read{both->substr(0, first), {}};
  if (first != std::string::npos) read.applicationClass = classOf(both).value_or("");
  return read;
}

std::optional<xcb_window_t> readTransientFor(Connection& c, xcb_window_t w, milliseconds deadline) {
  auto owner = c.cardinals(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, deadline, 1);
  // A client may set the property to None, which names no owner and counts as unset.
  if (!owner || owner->empty() || (*owner)[0] == XCB_WINDOW_NONE) return std::nullopt;
  return (*owner)[0];
}

// Works in two passes, sending five requests for each window and then collecting the replies in
// the same order. Reading window by window would cost a round trip for each.
std::vector<ApplicationWindowRead> readApplicationWindows(Connection& c, const std::vector<xcb_window_t>& windows,
                                                          milliseconds deadline) {
  struct Cookies {
    unsigned int attributes, wmClass, pid, types, states;
  };
  xcb_connection_t* raw = c.raw();
  // Atoms are looked up once, ahead of the loop, so that no lookup has to wait in the middle of
  // the batch.
  const xcb_atom_t pidAtom = c.atom("_NET_WM_PID");
  const xcb_atom_t typeAtom = c.atom("_NET_WM_WINDOW_TYPE");
  const xcb_atom_t stateAtom = c.atom("_NET_WM_STATE");
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  for (const xcb_window_t w : windows) {
    cookies.push_back({xcb_get_window_attributes(raw, w).sequence,
                       xcb_get_property(raw, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_ANY, 0, 1024).sequence,
                       xcb_get_property(raw, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1).sequence,
                       xcb_get_property(raw, 0, w, typeAtom, XCB_ATOM_ATOM, 0, 16).sequence,
                       xcb_get_property(raw, 0, w, stateAtom, XCB_ATOM_ATOM, 0, 32).sequence});
  }
  milliseconds wait = deadline;
  // Sized up front so that result i belongs to windows[i]; a window that cannot be read keeps its
  // default entry with readable false and is not dropped.
  std::vector<ApplicationWindowRead> reads(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    auto attributes = awaitBatched<xcb_get_window_attributes_reply_t>(c, cookies[i].attributes, wait);
    auto wmClass = awaitBatched<xcb_get_property_reply_t>(c, cookies[i].wmClass, wait);
    auto pid = awaitBatched<xcb_get_property_reply_t>(c, cookies[i].pid, wait);
    auto types = awaitBatched<xcb_get_property_reply_t>(c, cookies[i].types, wait);
    auto states = awaitBatched<xcb_get_property_reply_t>(c, cookies[i].states, wait);
    ApplicationWindowRead& read = reads[i];
    // Skipped only after all five replies of this window were taken, for the same reason as in
    // readTraits.
    if (!attributes.ok()) continue;
    read.readable = true;
    read.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    read.overrideRedirect = attributes->override_redirect != 0;
    read.inputOnly = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
    if (wmClass.ok() && wmClass->format == 8) {
      read.applicationClass = classOf(std::string(static_cast<const char*>(xcb_get_property_value(wmClass.value.get())),
                                                  static_cast<std::size_t>(xcb_get_property_value_length(wmClass.value.get()))));
    }
    if (pid.ok() && pid->format == 32 && xcb_get_property_value_length(pid.value.get()) >= 4) {
      read.process = static_cast<int32_t>(*static_cast<const uint32_t*>(xcb_get_property_value(pid.value.get())));
    }
    // Types and states stay atoms here, unlike in readTraits, which spares a name lookup; the
    // caller compares them with atoms of the same connection.
    read.types = atomsOf(types);
    read.states = atomsOf(states);
  }
  return reads;
}

// Asks for zero bytes, since only the presence of the property matters: the server reports type
// None when it is missing and the real type otherwise. The state stored in it is not looked at.
bool hasWmState(Connection& c, xcb_window_t w, milliseconds deadline) {
  auto reply = c.wait<xcb_get_property_reply_t>(
      xcb_get_property(c.raw(), 0, w, c.atom("WM_STATE"), XCB_ATOM_ANY, 0, 0).sequence, deadline);
  return reply.ok() && reply->type != XCB_ATOM_NONE;
}

std::vector<xcb_window_t> readChildren(Connection& c, xcb_window_t w, milliseconds deadline, xcb_window_t* parent) {
  auto tree = c.wait<xcb_query_tree_reply_t>(xcb_query_tree(c.raw(), w).sequence, deadline);
  // On failure `parent` is left untouched, so callers preset it to None. The empty list alone does
  // not tell a failed read from a window without children.
  if (!tree.ok()) return {};
  if (parent) *parent = tree->parent;
  const xcb_window_t* kids = xcb_query_tree_children(tree.value.get());
  return {kids, kids + xcb_query_tree_children_length(tree.value.get())};
}

// Climbs one parent per step. For a client inside a frame on the root, the client's parent is the
// frame and the frame's parent is the root, so the frame is returned. Up to 32 steps, each with
// its own deadline, so the whole walk can take much longer than `deadline`.
std::optional<xcb_window_t> topLevelOf(Connection& c, xcb_window_t window, milliseconds deadline) {
  for (int depth = 0; depth < 32 && window != XCB_WINDOW_NONE; ++depth) {
    xcb_window_t parent = XCB_WINDOW_NONE;
    readChildren(c, window, deadline, &parent);
    // Either the read failed or `window` is the root itself, which has no parent.
    if (parent == XCB_WINDOW_NONE) return std::nullopt;
    if (parent == c.root()) return window;
    window = parent;
  }
  return std::nullopt;
}

bool isWithin(Connection& c, xcb_window_t inner, xcb_window_t window, milliseconds deadline) {
  // Bounded: a tree deeper than this holds no focus worth posting into.
  for (int depth = 0; depth < 32 && inner != XCB_WINDOW_NONE && inner != c.root(); ++depth) {
    // Compared before the parent is read, so a window counts as within itself without a round
    // trip. The loop stops at the root, so asking about the root as `window` gives false.
    if (inner == window) return true;
    xcb_window_t parent = XCB_WINDOW_NONE;
    readChildren(c, inner, deadline, &parent);
    // After a failed read this is None, which ends the loop and gives false.
    inner = parent;
  }
  return false;
}

}  // namespace kestrova::x11

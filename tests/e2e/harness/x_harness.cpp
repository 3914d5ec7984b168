/*
 * Drives X servers, window managers, windows and synthetic input for end-to-end tests. A test
 * typically starts an Xvfb, lets a manager session take over its screen, maps windows there, sends
 * input and then asks the server what came of it. Processes and X connections belong to objects
 * that end or close them in their destructors, so a session has to go before the server it runs
 * on. Requests are only queued by xcb: a flush sends them, and a round trip such as a focus query
 * proves the server has handled them. Waits re-check a condition against a deadline that is mostly
 * stretched by the load of the machine.
 */
#include "x_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb_icccm.h>
#include <xcb/res.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>
// xcb/xkb.h names a field "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <chrono>
#include <thread>

namespace kestrova::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Replies and events from xcb are allocated with malloc, so they have to go back through free; the
// default deleter would call delete on them.
template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
// A null reply stands for a failed request. The pointer then frees nothing and tests false, which
// is how the callers below notice the failure.
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter<T>>;

// Returns a connection the caller has to disconnect. xcb_connect hands back an object even when it
// fails, so the error has to be asked for, and the failed object released as well before the
// throw.
xcb_connection_t* connectOrThrow(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    throw std::runtime_error("cannot connect to X display " + display);
  }
  return c;
}

// The root of the first screen, whatever screen the display string names.
xcb_window_t rootOf(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// Waits for the next event of `c` at most until `until`; nullptr on time-out.
Owned<xcb_generic_event_t> nextEvent(xcb_connection_t* c, Clock::time_point until) {
  // The queue is looked at before sleeping: an event that xcb read along with an earlier reply is
  // no longer on the socket, and poll() would sleep over it.
  for (;;) {
    if (auto* e = xcb_poll_for_event(c)) return Owned<xcb_generic_event_t>(e);
    if (xcb_connection_has_error(c)) return nullptr;
    // Cut to whole milliseconds, so a remainder below one millisecond counts as time-out instead
    // of spinning with a poll time of 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return nullptr;
    // A wake-up promises no event: the bytes may be a reply or a signal may have come in. So the
    // result of poll() is not used and the loop looks at the queue again.
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

// Re-checks `ready` after every event of `c` until it holds or `deadline` passes.
bool waitWithEvents(xcb_connection_t* c, const std::function<bool()>& ready, std::chrono::milliseconds deadline) {
  // The load is sampled once, here; waitFor() below samples it again during the wait.
  const auto until = Clock::now() + patience(deadline);
  // Checked before the first wait, so a condition that holds already needs no event. The events
  // taken are thrown away, so a caller cannot read them afterwards. The connection must have
  // selected events that announce the change, or the condition is looked at again only when the
  // time is up.
  while (!ready()) {
    // No event means time-out or a broken connection. One last look catches a change that came
    // without an event.
    if (!nextEvent(c, until)) return ready();
  }
  return true;
}

// Only the type in the reply counts: the server answers None for a property that does not exist,
// while one that exists with an empty value still has its type.
bool hasProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
  Owned<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_ANY, 0, 16), nullptr));
  return reply && reply->type != XCB_ATOM_NONE;
}

}  // namespace

// Loads the layouts with setxkbmap, then locks the group, which counts from 0: with layouts
// "us,de", group 1 is "de". The layouts have to be loaded first, since the group is an index into
// them.
void useKeyboardLayouts(const std::string& display, const std::string& layouts, int group) {
  ChildProcess setup = ChildProcess::spawn({"setxkbmap", "-layout", layouts}, {"DISPLAY=" + display});
  // wait() gives no value on time-out and -1 for a death by signal. Both differ from 0, so they
  // throw as well as a failing exit code does.
  if (setup.wait(std::chrono::seconds(10)) != 0) throw std::runtime_error("setxkbmap -layout " + layouts + " failed");
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  // A client has to announce its use of XKB before the server accepts its other XKB requests.
  auto* used = xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr);
  const bool supported = used && used->supported;
  free(used);
  if (supported) {
    // Only the lock-group flag is set. The zeros around it leave locked and latched modifiers and
    // the latched group alone.
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, static_cast<std::uint8_t>(group), 0, 0, 0);
    // A round trip: the lock is in force before the connection closes and the function returns.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  xcb_disconnect(c);
  // Thrown only after the disconnect, so the failure leaves no connection open.
  if (!supported) throw std::runtime_error("the server has no XKB");
}

// The group in effect on the core keyboard, from 0, or -1 when the server has no XKB or does not
// reply. Counterpart of useKeyboardLayouts(), on a connection the caller keeps.
int keyboardGroup(xcb_connection_t* c) {
  auto* used = xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr);
  const bool supported = used && used->supported;
  free(used);
  if (!supported) return -1;
  auto* state = xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
  const int group = state ? state->group : -1;
  free(state);
  return group;
}

// The 0 asks the server to create a name it does not know yet, so None comes back only when the
// request itself failed. Each call is a round trip, which is why loops intern their atoms
// beforehand where they can.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  Owned<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Reads a property of 32-bit values. The result is empty when the property is missing, has another
// type or another format, or when the window is gone, so callers cannot tell these cases apart. At
// most 256 values are fetched; a longer list is cut there.
std::vector<uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  Owned<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 256), nullptr));
  std::vector<uint32_t> out;
  if (reply && reply->format == 32) {
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 16 bytes are 4 values.
    out.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
  }
  return out;
}

// The first value of a CARDINAL property, or nothing when there is none. A property that holds 0
// gives 0, which is not the same as nothing.
std::optional<uint32_t> cardinal(xcb_connection_t* c, xcb_window_t window, const char* property) {
  const auto values = property32(c, window, internAtom(c, property), XCB_ATOM_CARDINAL);
  if (values.empty()) return std::nullopt;
  return values.front();
}

namespace {
// A client message about `window` to the window manager, sent to the root as a pager or
// a client asks something of the manager.
void askManager(xcb_connection_t* c, xcb_window_t window, const char* type, const std::array<uint32_t, 5>& data) {
  // Zeroed first, so that no stray bytes go out in the fields left unset.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = internAtom(c, type);
  std::copy(data.begin(), data.end(), message.data.data32);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // The event reaches the clients that selected one of these masks on the root. Only one client at
  // a time can hold the redirect mask there, and that is the window manager.
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
}
}  // namespace

// Only asks: the function returns before the manager has acted, so the caller has to wait for the
// result, for instance by reading the property with cardinal().
void moveToDesktop(xcb_connection_t* c, xcb_window_t window, uint32_t desktop) {
  askManager(c, window, "_NET_WM_DESKTOP", {desktop, 2 /* a pager's request */});
}

// `current` is the window the asking side regards as active now; a manager may weigh it when it
// decides whether to hand over the focus.
void askActive(xcb_connection_t* c, xcb_window_t window, xcb_window_t current) {
  askManager(c, window, "_NET_ACTIVE_WINDOW", {2 /* a pager's request */, XCB_CURRENT_TIME, current});
}

// Tries to take the keyboard and reads the refusal. When nobody holds it the attempt succeeds for
// a moment, which can show as focus events to others; keyboardHeldQuietly() avoids that. A grab
// held by `c` itself is not reported, and the ungrab ends it.
bool keyboardGrabbedByAnother(xcb_connection_t* c) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // The synchronous keyboard mode holds key events back while the trial lasts, so a key typed
  // meanwhile is processed after the ungrab and not swallowed by this connection.
  const auto trial = xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
  // Sent before the reply is read, so a trial that succeeded is over at once and does not last a
  // round trip.
  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  xcb_flush(c);
  Owned<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(c, trial, nullptr));
  return reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

// Asks the same question without ever getting the grab. The server checks for another client's
// grab first and only then whether the window can be seen, so an unmapped window yields "already
// grabbed" or "not viewable", and neither changes the focus.
bool keyboardHeldQuietly(xcb_connection_t* c) {
  const xcb_window_t unshown = xcb_generate_id(c);
  // An input-only window needs depth 0. It is never mapped, and that is what makes the grab below
  // bound to fail.
  xcb_create_window(c, 0, unshown, rootOf(c), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                    nullptr);
  const auto trial = xcb_grab_keyboard(c, 0, unshown, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  // Requests run in order: the grab has been judged by the time the window goes, although its
  // reply is read later.
  xcb_destroy_window(c, unshown);
  xcb_flush(c);
  Owned<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(c, trial, nullptr));
  return reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

// What the manager announces on the root. None stands for no active window as well as for no
// manager that sets the property. The server's own view is inputFocus(), and the two can differ
// for a while during a change.
xcb_window_t activeWindow(xcb_connection_t* c) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const auto active = property32(c, root, internAtom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  return active.empty() ? static_cast<xcb_window_t>(XCB_NONE) : active.front();
}

// May also return the special value PointerRoot, which is no window. Being a round trip, the call
// serves elsewhere in this code just to make sure earlier requests were handled.
xcb_window_t inputFocus(xcb_connection_t* c) {
  Owned<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return focus ? focus->focus : static_cast<xcb_window_t>(XCB_NONE);
}

// Viewable is more than mapped: every ancestor has to be mapped too, so a client inside a hidden
// frame gives false.
bool viewable(xcb_connection_t* c, xcb_window_t window) {
  Owned<xcb_get_window_attributes_reply_t> reply(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Compares the places of two windows among the root's children. Windows of different frames have
// no common order otherwise, so each is first replaced by its ancestor directly under the root.
// False also when a window is gone, and when both lie in the same top-level window.
bool stackedAbove(xcb_connection_t* c, xcb_window_t over, xcb_window_t under) {
  // The child of the root that holds the window: the manager's frame around a client, or
  // the window itself.
  const auto topOf = [c](xcb_window_t window) -> xcb_window_t {
    // The bound ends the climb even if the tree is rearranged while it is read, as each level is a
    // request of its own.
    for (int depth = 0; depth < 16; ++depth) {
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
      if (!tree) return XCB_NONE;
      const xcb_window_t parent = tree->parent, root = tree->root;
      std::free(tree);
      // The root itself has no parent, so it is returned as it is; it is not among its own
      // children and the comparison ends in false.
      if (parent == root || parent == XCB_NONE) return window;
      window = parent;
    }
    return XCB_NONE;
  };
  const xcb_window_t overTop = topOf(over), underTop = topOf(under);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (!tree || overTop == XCB_NONE || underTop == XCB_NONE) {
    std::free(tree);
    return false;
  }
  const xcb_window_t* children = xcb_query_tree_children(tree);  // from the bottom up
  const int count = xcb_query_tree_children_length(tree);
  const auto overAt = std::find(children, children + count, overTop);
  const auto underAt = std::find(children, children + count, underTop);
  // A later place is a higher one: with children {A, B, C}, C over A compares 2 > 0 and holds. A
  // window that vanished since the climb is not found and gives false.
  const bool above = overAt != children + count && underAt != children + count && overAt > underAt;
  std::free(tree);
  return above;
}

// Starts an xterm whose shell is replaced by a cat that writes what is typed to the file. The path
// is passed as an argument of its own and read as "$0", so blanks or quotes in it need no escaping
// in the script.
TypingTerminal::TypingTerminal(const std::string& display, std::filesystem::path file) : file_(std::move(file)) {
  process_ = ChildProcess::spawn(
      {"xterm", "-geometry", "160x50+0+0", "-e", "sh", "-c", "exec cat > \"$0\"", file_.string()},
      {"DISPLAY=" + display});
  WindowTree tree(display);
  const bool up = waitFor([&] {
    // The first viewable window of that class is taken, so no other xterm may be showing on the
    // display.
    const auto found = tree.viewable("XTerm");
    if (!found.empty()) window_ = found.front().window;
    return window_ != XCB_NONE;
  });
  if (!up) throw std::runtime_error("xterm did not come up");
}

// The whole file from its start on each call, empty while it does not exist. The terminal hands
// cat its input by lines, so typed text turns up here after Return and not key by key.
std::string TypingTerminal::received() const {
  std::ifstream in(file_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Watches key presses on a window of any client. Event masks are kept per client, so the selection
// made here leaves the owner's own selection as it is and the owner still gets its keys.
KeyPresses::KeyPresses(const std::string& display, xcb_window_t window) : connection_(connectOrThrow(display)) {
  const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
  inputFocus(connection_);  // a round trip: selected from here on
}

KeyPresses::~KeyPresses() { xcb_disconnect(connection_); }

// Returns the keycodes pressed since the last call, oldest first, and empties the queue.
std::vector<uint8_t> KeyPresses::take() {
  // Every event the server sent before its answer is read with it.
  inputFocus(connection_);
  std::vector<uint8_t> codes;
  while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
    // The top bit marks events made with SendEvent. It is masked off, so those count like real
    // presses.
    if ((e->response_type & 0x7f) == XCB_KEY_PRESS) codes.push_back(reinterpret_cast<xcb_key_press_event_t*>(e)->detail);
    std::free(e);
  }
  return codes;
}

// ---------------------------------------------------------------- SlotHeir

namespace {

// Every client of the server by its id base, with its process where the server knows it:
// "0x400000 pid 123 (openbox)".
std::string clientsByBase(xcb_connection_t* c) {
  std::string out;
  Owned<xcb_res_query_clients_reply_t> clients(xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr));
  if (!clients) return "(the X-Resource extension did not answer)";
  xcb_res_client_iterator_t it = xcb_res_query_clients_clients_iterator(clients.get());
  // The list is a snapshot. A client that left since then yields no ids below, and its line shows
  // the base alone.
  for (; it.rem; xcb_res_client_next(&it)) {
    char line[64];
    std::snprintf(line, sizeof line, "0x%x", it.data->resource_base);
    out += line;
    if (it.data->resource_base == 0) {  // the server's own; a spec of 0 would ask for all
      out += " (the server)\n";
      continue;
    }
    // One spec per request: this client, and of its ids only the process id.
    xcb_res_client_id_spec_t spec{it.data->resource_base, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Owned<xcb_res_query_client_ids_reply_t> ids(
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr));
    if (ids) {
      xcb_res_client_id_value_iterator_t v = xcb_res_query_client_ids_ids_iterator(ids.get());
      for (; v.rem; xcb_res_client_id_value_next(&v)) {
        // An entry without a value carries no process id to print.
        if (xcb_res_client_id_value_value_length(v.data) < 1) continue;
        const std::uint32_t pid = *xcb_res_client_id_value_value(v.data);
        // A process that is gone, or whose name cannot be read, leaves the name empty: "pid 123
        // ()".
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        out += " pid " + std::to_string(pid) + " (" + name + ")";
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace

// Takes over the resource id range of a client that has closed, and on request creates a window
// with the very id the closed client's window had. It connects again and again until it is given
// that range, keeping the lower slots occupied on the way.
SlotHeir::SlotHeir(const std::string& display, xcb_window_t window, bool withWindow) {
  xcb_connection_t* probe = xcb_connect(display.c_str(), nullptr);
  // An id is the client's base plus a counter in the mask bits. With a mask of 0x1fffff, window
  // 0x400003 belongs to base 0x400000. The mask is the same for all clients, so any connection can
  // supply it.
  const std::uint32_t base = window & ~xcb_get_setup(probe)->resource_id_mask;
  xcb_disconnect(probe);
  // The server hands a new client the lowest free slot. A slot above the closed client's
  // means that one is not free yet: a busy server may read the client's end a while after
  // its window is gone. Then the slots taken are given back and the look is made again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!connection_ && std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 256 && !connection_; ++i) {
      xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
      // The server may have no slot left. The round ends here and everything held is given back
      // before the next one.
      if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        break;
      }
      const std::uint32_t got = xcb_get_setup(c)->resource_id_base;
      if (got == base) {
        connection_ = c;
      } else if (got > base) {
        xcb_disconnect(c);
        break;
      } else {
        // Kept open: were it closed, the next connection would be given this same low slot again
        // and the search would not advance.
        held_.push_back(c);
      }
    }
    if (!connection_) {
      for (auto* c : held_) xcb_disconnect(c);
      // Emptied along with the disconnects, so that neither the next round nor the destructor
      // closes a connection twice.
      held_.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (!connection_) {
    // Who holds it: a client that connected after the closed one was gone.
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const std::string clients = clientsByBase(c);
    xcb_disconnect(c);
    // The destructor does not run for an object whose constructor throws, so the slots are given
    // back here.
    for (auto* h : held_) xcb_disconnect(h);
    held_.clear();
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0x%x", base);
    throw std::runtime_error(std::string("the closed client's slot ") + wanted +
                             " was never handed on; the server's clients:\n" + clients);
  }
  // Without a window the object just occupies the slot.
  if (!withWindow) return;
  // Ids are handed out in order: the same sequence reaches the same id.
  for (int i = 0; i < 4096 && window_ != window; ++i) window_ = xcb_generate_id(connection_);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 60, 60, 300, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
  // WM_CLASS is two strings, instance and class, each ended by a zero byte. The zeros are added as
  // characters because a literal would end at the first of them.
  const std::string wmClass = std::string("heir") + '\0' + "Heir" + '\0';
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(wmClass.size()), wmClass.data());
  xcb_flush(connection_);
}

SlotHeir::~SlotHeir() {
  if (connection_) xcb_disconnect(connection_);
  for (auto* c : held_) xcb_disconnect(c);
}

// Frees the slot for the next client that connects. The lower slots stay held, so this one is the
// lowest free. The window goes with its connection; a second call finds nothing more to close, and
// the mapping and key methods must not be used afterwards.
void SlotHeir::handOn() {
  if (connection_) xcb_disconnect(std::exchange(connection_, nullptr));
  window_ = 0;
}

void SlotHeir::mapAndFocus() {
  xcb_map_window(connection_, window_);
  xcb_flush(connection_);
  // The server refuses the focus to a window that is not viewable, and a manager may map it a
  // while after the request.
  waitFor([&] {
    Owned<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window_), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  });
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
  xcb_flush(connection_);
  // A manager may move the focus too, so the server is asked until it names this window.
  waitFor([&] { return inputFocus(connection_) == window_; });
}

// A running total over the life of the object, unlike KeyPresses::take(), which starts afresh with
// each call.
int SlotHeir::keyPresses() {
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));  // all sent so far is in
  while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
    if ((e->response_type & 0x7f) == XCB_KEY_PRESS) ++keyPresses_;
    free(e);
  }
  return keyPresses_;
}

// ---------------------------------------------------------------- ChildProcess

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                 int passFd, int errorFd, bool ownProcessGroup) {
  // The argument and environment arrays are built before the fork: in the child of a process with
  // several threads, allocating memory could block on a lock another thread held.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A given entry replaces ours of the same name: with both, the child would read the
  // first, ours (a $DISPLAY a test set for itself would send openbox to the wrong server).
  const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    const bool replaced = std::any_of(environment.begin(), environment.end(),
                                      [&](const std::string& given) { return nameOf(given) == nameOf(*e); });
    if (!replaced) envStrings.emplace_back(*e);
  }
  envStrings.insert(envStrings.end(), environment.begin(), environment.end());
  std::vector<char*> env;
  // These pointers lead into envStrings, which must not change from here on.
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);
  // Read before the fork, for the comparison in the child.
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after it was set. If the parent went before
    // that, the child already has another one and ends here. The signal follows the thread that
    // forked, so that thread has to outlive the child.
    if (::getppid() != parent) ::_exit(127);
    if (ownProcessGroup) ::setpgid(0, 0);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    // After /dev/null, so that the given descriptor wins for the errors.
    if (errorFd >= 0) ::dup2(errorFd, 2);
    if (passFd >= 0) {
      // Descriptors here are opened close-on-exec. The flag is cleared in the child only, so
      // programs started from other places do not inherit the descriptor.
      const int flags = ::fcntl(passFd, F_GETFD);
      if (flags >= 0) ::fcntl(passFd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    ::execvpe(args[0], args.data(), env.data());
    ::_exit(127);
  }
  // Also here, so that the group is made before anything is sent to it.
  if (ownProcessGroup) ::setpgid(pid, pid);
  ChildProcess child;
  child.pid_ = pid;
  return child;
}

// No child outlives its object, except one that was moved on to another.
ChildProcess::~ChildProcess() { terminate(); }

// The source gives up its id; otherwise both destructors would signal the same process.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

// The child held so far is ended first, which can take the three seconds of terminate().
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    terminate();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

// With WNOHANG, 0 means the child exists and has not ended. One that has ended, or was collected
// before, counts as not running.
bool ChildProcess::running() const {
  if (pid_ <= 0) return false;
  int status = 0;
  return ::waitpid(pid_, &status, WNOHANG) == 0;
}

// The exit code, -1 for a child ended by a signal, or nothing on time-out or when there is no
// child. A time-out leaves the child running, so the call can be repeated.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return std::nullopt;
  const auto until = Clock::now() + patience(deadline);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Once collected, the id may be given to another process; forgetting it keeps kill() and
      // terminate() from hitting that one.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Looked at after waitpid, so even a deadline of 0 notices a child that has already ended.
    if (r < 0 || Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Nothing can catch or ignore SIGKILL, so the wait that follows may block without a deadline. It
// also collects the child, which would stay a zombie otherwise.
void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Asks with SIGTERM, gives the child three seconds to tidy up, then kills it. A stopped process
// does not act on SIGTERM until it is continued, so it would use up the whole time.
void ChildProcess::terminate() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto until = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < until) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || r < 0) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill();
}

// ---------------------------------------------------------------- XvfbServer

XvfbServer::XvfbServer(XvfbOptions options) : XvfbServer(std::move(options), std::string()) {}

// Starts Xvfb with the write end of a pipe and waits on the read end for the display number. The
// constructor returns only once the number has come, so clients can connect right after it.
XvfbServer::XvfbServer(XvfbOptions options, const std::string& display) {
  int fds[2];
  // Close-on-exec, so that only Xvfb gets the write end, through passFd. A copy in another child
  // would keep the pipe open after Xvfb died.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // With a display given, -displayfd only reports when the server is ready.
  std::vector<std::string> argv{"Xvfb"};
  if (!display.empty()) argv.push_back(display);
  // Without -noreset the server would start over whenever its last client leaves, losing
  // properties, atoms and the keyboard layout between two connections of a test.
  argv.insert(argv.end(), {"-displayfd", std::to_string(fds[1]), "-screen", "0",
                           std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
                           "-nolisten", "tcp", "-noreset"});
  for (const auto& e : options.disabledExtensions) {
    argv.push_back("-extension");
    argv.push_back(e);
  }
  // What Xvfb says on its way out is kept for the error below.
  const int errors = ::memfd_create("xvfb-stderr", MFD_CLOEXEC);
  // The parent's copy of the write end is closed right after the start. Then a server that dies
  // leaves no writer, and the read below ends at once instead of lasting until the deadline.
  process_ = ChildProcess::spawn(argv, {}, fds[1], errors);
  ::close(fds[1]);
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  const auto until = Clock::now() + patience(std::chrono::seconds(20));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[16];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    // The number may arrive in pieces; the newline tells that it is complete.
    number.append(buffer, static_cast<size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  // Nothing was read: the server ended or the time ran out. The error tells the two apart and adds
  // what Xvfb wrote.
  if (number.empty()) {
    const bool ended = !process_.running();
    std::string said(2048, '\0');
    // Read from offset 0 explicitly: child and parent share one file position, and Xvfb's writing
    // has moved it to the end.
    const ssize_t n = errors >= 0 ? ::pread(errors, said.data(), said.size(), 0) : -1;
    said.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (errors >= 0) ::close(errors);
    throw std::runtime_error(std::string("Xvfb did not start") + (ended ? " (it has ended)" : " within 20 s") +
                             (said.empty() ? "" : ": " + said));
  }
  if (errors >= 0) ::close(errors);
  // The answer "99" and a newline has become "99" by now, and the display is ":99".
  display_ = ":" + number;
}

// ---------------------------------------------------------------- UnservedDisplay

namespace {

// An X lock file's contents: the holder's process id in ten columns and a newline.
std::string lockText(pid_t pid) {
  const std::string digits = std::to_string(pid);
  // Process 1234 gives six blanks, "1234" and the newline, 11 bytes in all. The min keeps the
  // unsigned subtraction from wrapping for an id of more than ten digits.
  return std::string(10 - std::min<std::size_t>(digits.size(), 10), ' ') + digits + "\n";
}

}  // namespace

// Reserves a display number on which no server runs, by holding its lock file. A test can start a
// client against the display and bring the server up later with serve().
UnservedDisplay::UnservedDisplay() {
  // Well above the numbers servers pick for themselves, which count up from 0.
  for (int number = 150; number < 1000; ++number) {
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    // O_EXCL makes checking and taking one step: of several processes trying the same number, one
    // gets it.
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) continue;  // held, or left behind by a server that died
    // The holder named is this process, which is alive, so a server that checks the lock does not
    // take it for a stale one.
    const std::string text = lockText(::getpid());
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    // A socket without a lock can still belong to a server. The number is given back and the next
    // one tried, as after a write that fell short.
    if (!written || ::access(socket.c_str(), F_OK) == 0) {
      ::unlink(lock.c_str());
      continue;
    }
    lockFile_ = lock;
    display_ = ":" + std::to_string(number);
    return;
  }
  throw std::runtime_error("no free X display number to hold");
}

// A server started by serve() belongs to the caller and may still be running; only the reservation
// ends here.
UnservedDisplay::~UnservedDisplay() { ::unlink(lockFile_.c_str()); }

std::unique_ptr<XvfbServer> UnservedDisplay::serve(XvfbOptions options) {
  // The number can carry one server, so one call is allowed. The flag is set before the start, so
  // an attempt that fails uses it up too.
  if (served_) throw std::logic_error("the display is served already");
  served_ = true;
  // Xvfb told to report through -displayfd neither honours nor takes the lock, so it
  // starts on the number while the lock keeps others off until this object goes.
  return std::unique_ptr<XvfbServer>(new XvfbServer(std::move(options), display_));
}

// ---------------------------------------------------------------- OpenboxSession

OpenboxSession::OpenboxSession(const std::string& display) : display_(display) {
  xcb_connection_t* c = connectOrThrow(display);
  const xcb_window_t root = rootOf(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Selected and sent before openbox starts, so its first property change on the root is not
  // missed.
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
  xcb_flush(c);
  process_ = ChildProcess::spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + display});
  bool ready = waitWithEvents(c, [&] { return hasProperty(c, root, check); }, std::chrono::seconds(20));
  const char* missing = "its check window";
  if (ready) {
    missing = "an answer to a frame extents request";
    // The check window appears before openbox runs its event loop. It answers a frame
    // extents request only from that loop, so an answer means windows mapped from now on
    // are managed.
    const xcb_window_t probe = xcb_generate_id(c);
    // The answer is a property on the probe, so the probe's own changes have to wake the wait. It
    // is never mapped and so never appears on the screen.
    const uint32_t probeMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &probeMask);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = probe;
    message.type = internAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = internAtom(c, "_NET_FRAME_EXTENTS");
    // A request sent before openbox selects the root's redirection reaches nobody: repeat it.
    ready = false;
    const auto until = Clock::now() + patience(std::chrono::seconds(20));
    while (!ready && Clock::now() < until) {
      xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&message));
      xcb_flush(c);
      // The short wait sets the pace of the repeats; the total is bounded by `until`.
      ready = waitWithEvents(c, [&] { return hasProperty(c, probe, extents); }, std::chrono::milliseconds(50));
    }
    xcb_destroy_window(c, probe);
  }
  xcb_disconnect(c);
  if (!ready) {
    throw std::runtime_error(std::string("openbox did not take over the screen: no ") + missing +
                             (process_.running() ? "" : " (openbox has ended)"));
  }
}

// Openbox left paused would not act on the SIGTERM that the process member sends after this body
// has run.
OpenboxSession::~OpenboxSession() { resume(); }

// The line reads like "123 (openbox) T 1 ...". The state stands two characters after the closing
// parenthesis. The last parenthesis is searched for because the program's name may contain some
// itself. "T" is stopped by a signal, "t" by a tracer. A process that does not exist gives an
// empty line and false.
bool processStopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name = line.rfind(')');
  return name != std::string::npos && name + 2 < line.size() && (line[name + 2] == 'T' || line[name + 2] == 't');
}

namespace {

// Waits for the reply to `request` at most `deadline`; whether it came.
bool replied(xcb_connection_t* c, unsigned int request, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // An error from the server is an answer too: it shows that the server is processing this
    // client's requests.
    if (xcb_poll_for_reply(c, request, &reply, &error)) {
      std::free(reply);
      std::free(error);
      return true;
    }
    if (xcb_connection_has_error(c)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

}  // namespace

// openbox grabs the server for a moment in some of its handlers; stopped inside one, it
// would hold every other client off the server until it continues. So the stop counts
// once the server has answered another client after it: a stop that caught openbox in a
// grab is undone, the grab let go, and openbox stopped again.
void OpenboxSession::pause() {
  // Stays -1 after a child has been collected; a negative number passed to kill() would address
  // more than one process.
  const pid_t pid = process_.pid();
  if (pid <= 0) return;
  xcb_connection_t* c = connectOrThrow(display_);
  const auto until = Clock::now() + patience(std::chrono::seconds(20));
  bool paused = false;
  // The signal takes effect a moment after kill() returns, so the state is read from /proc before
  // the server is tried.
  while (!paused && Clock::now() < until) {
    ::kill(pid, SIGSTOP);
    while (!processStopped(pid) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Twice: a grab openbox sent just before it stopped may be read after the first.
    for (int roundTrip = 0; roundTrip < 2; ++roundTrip) {
      // The focus query stands for any request with a reply. Its sequence number lets the wait for
      // it be given up and taken up again.
      const unsigned int request = xcb_get_input_focus(c).sequence;
      xcb_flush(c);
      // An answer that comes late on a loaded machine is not a grab.
      paused = replied(c, request, patience(std::chrono::milliseconds(200)));
      if (!paused) {
        ::kill(pid, SIGCONT);
        // The same request is waited for again: its reply shows that openbox has let go of the
        // grab, so the next stop does not catch it in the same one.
        replied(c, request, std::chrono::seconds(10));
        break;
      }
    }
  }
  xcb_disconnect(c);
  // Each failed attempt has already continued openbox, so it is left running.
  if (!paused) throw std::runtime_error("openbox could not be paused outside a server grab");
}

// Tells whether the server is serving this connection, which it does not while another client
// holds a grab. A late reply stays with xcb and does not disturb later requests.
bool serverAnswers(xcb_connection_t* connection, std::chrono::milliseconds deadline) {
  const unsigned int request = xcb_get_input_focus(connection).sequence;
  xcb_flush(connection);
  return replied(connection, request, deadline);
}

// Continuing a process that is not stopped has no effect, so this needs no record of an earlier
// pause().
void OpenboxSession::resume() {
  if (process_.pid() > 0) ::kill(process_.pid(), SIGCONT);
}

// ---------------------------------------------------------------- WindowManagerSession

const char* programOf(WindowManagerKind kind) {
  switch (kind) {
    case WindowManagerKind::openbox: return "openbox";
    case WindowManagerKind::fluxbox: return "fluxbox";
    case WindowManagerKind::icewm: return "icewm";
    case WindowManagerKind::xfwm4: return "xfwm4";
    case WindowManagerKind::metacity: return "metacity";
    case WindowManagerKind::awesome: return "awesome";
    case WindowManagerKind::marco: return "marco";
    case WindowManagerKind::jwm: return "jwm";
    case WindowManagerKind::fvwm: return "fvwm";
    case WindowManagerKind::dwm: return "dwm";
    case WindowManagerKind::herbstluftwm: return "herbstluftwm";
    case WindowManagerKind::i3: return "i3";
    case WindowManagerKind::spectrwm: return "spectrwm";
    case WindowManagerKind::bspwm: return "bspwm";
  }
  return "?";
}

// Runs one of the window managers in a home folder of its own. It writes the settings the manager
// needs, starts its helpers and then the manager, and returns when a probe window has been
// managed. The files have to be complete before the start, since they are read then.
WindowManagerSession::WindowManagerSession(const std::string& display, WindowManagerKind kind, Settings settings)
    : kind_(kind) {
  // An array and not a literal pointer, because mkdtemp writes the name it chose over the X's.
  char folder[] = "/tmp/kestrova-wm-XXXXXX";
  if (!::mkdtemp(folder)) throw std::runtime_error("no folder for the window manager's home");
  home_ = folder;
  // With home and XDG folders redirected, the settings of the user who runs the tests are neither
  // read nor changed.
  std::vector<std::string> environment{"DISPLAY=" + display, "HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/config",
                                       "XDG_CACHE_HOME=" + home_ + "/cache", "XDG_DATA_HOME=" + home_ + "/data"};
  std::vector<std::string> argv{programOf(kind)};
  switch (kind) {
    case WindowManagerKind::openbox: argv.push_back("--sm-disable"); break;
    case WindowManagerKind::fluxbox: {
      // Its style's wallpaper needs a setter that is not installed, which says so in a
      // window of its own: no wallpaper.
      std::filesystem::create_directories(home_ + "/.fluxbox");
      // The temporary stream closes at the end of the statement, so the file is on disk before the
      // manager starts.
      std::ofstream(home_ + "/.fluxbox/overlay") << "background: none\n";
      break;
    }
    case WindowManagerKind::icewm: break;
    case WindowManagerKind::xfwm4:
    case WindowManagerKind::metacity:
    case WindowManagerKind::marco: {
      // Their settings come through the session bus (xfwm4's from a daemon it starts on
      // demand): a private one, so that nobody's settings are read or written.
      const std::string bus = home_ + "/bus";
      bus_ = ChildProcess::spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus});
      // The socket appears when the daemon has bound it. A manager started sooner would find no
      // bus.
      if (!waitFor([&] { return std::filesystem::exists(bus); })) {
        throw std::runtime_error(std::string("no session bus for ") + programOf(kind));
      }
      environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus);
      // The two families name the same wishes differently: no compositing and no session
      // management.
      if (kind == WindowManagerKind::xfwm4) {
        argv.insert(argv.end(), {"--compositor=off", "--sm-client-disable"});
      } else {
        argv.insert(argv.end(), {"--no-composite", "--sm-disable"});
      }
      break;
    }
    case WindowManagerKind::awesome: break;  // its default configuration, from /etc/xdg
    case WindowManagerKind::jwm: break;      // /etc/jwm's: sloppy focus, Alt+Tab, a tray
    case WindowManagerKind::dwm: break;      // built in
    case WindowManagerKind::herbstluftwm: {
      // /etc/xdg's autostart: new windows focused, dialogs floated, Alt+Tab; or one that
      // sets nothing.
      if (settings == Settings::shipped) break;
      const std::string autostart = home_ + "/autostart";
      std::ofstream(autostart) << "#!/bin/sh\n";
      // herbstluftwm executes this file, so it needs the execute permission.
      std::filesystem::permissions(autostart, std::filesystem::perms::owner_all);
      argv.insert(argv.end(), {"--autostart", autostart});
      break;
    }
    case WindowManagerKind::fvwm: {
      // Its own settings without the banner it shows over the middle of the screen at start.
      std::filesystem::create_directories(home_ + "/.fvwm");
      // The shipped file is read first and its start function then replaced by one that opens the
      // panel only. The order matters: a definition written before the Read would be added to, not
      // replaced.
      std::ofstream(home_ + "/.fvwm/config") << "Read /usr/share/fvwm2/default-config/config\n"
                                                "DestroyFunc StartFunction\n"
                                                "AddToFunc StartFunction\n"
                                                "+ I Module FvwmButtons RightPanel\n";
      break;
    }
    case WindowManagerKind::i3: {
      // Its own settings without the wizard that asks, at the first start, to write them.
      std::filesystem::create_directories(home_ + "/config/i3");
      std::ifstream shipped("/etc/i3/config");
      std::ofstream written(home_ + "/config/i3/config");
      // Copied line by line except for those that mention the wizard, so the remaining key
      // bindings are the shipped ones.
      for (std::string line; std::getline(shipped, line);) {
        if (line.find("i3-config-wizard") == std::string::npos) written << line << '\n';
      }
      break;
    }
    case WindowManagerKind::spectrwm: break;  // /etc/spectrwm.conf: Alt+j or Alt+Tab for the next window
    case WindowManagerKind::bspwm: {
      // Its keys come from sxhkd: Super+c focuses the next window, as bspwm's example has it.
      std::filesystem::create_directories(home_ + "/config/sxhkd");
      // The braces expand in pairs: super+c runs the command with "next", super+shift+c with
      // "prev".
      std::ofstream(home_ + "/config/sxhkd/sxhkdrc") << "super + {_,shift + }c\n"
                                                       "\tbspc node -f {next,prev}.local.!hidden.window\n";
      // sxhkd runs its commands through $SHELL and ends at once when it is not set, as in
      // the bare environment of a CI runner.
      environment.push_back("SXHKD_SHELL=/bin/sh");
      break;
    }
  }
  process_ = ChildProcess::spawn(argv, environment);
  // Started with the same environment, so it finds the sxhkdrc written above and the shell named
  // for it.
  if (kind == WindowManagerKind::bspwm) keys_ = ChildProcess::spawn({"sxhkd"}, environment);

  // Managing: a window mapped now becomes its client (WM_STATE). A window mapped before the
  // manager took the screen is adopted too, so the probe is mapped once, at once.
  xcb_connection_t* c = connectOrThrow(display);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t probe = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 40, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_EVENT_MASK, &mask);
  if (kind == WindowManagerKind::bspwm) {
    // bspwm adopts no window mapped before it ran: the probe waits until it answers.
    const auto until = std::chrono::steady_clock::now() + patience(std::chrono::seconds(20));
    // bspc fails as long as bspwm does not listen, so exit code 0 means it is there. A time-out
    // gives no value, which also differs from 0 and leads to another try.
    while (std::chrono::steady_clock::now() < until &&
           ChildProcess::spawn({"bspc", "wm", "--get-status"}, environment).wait(std::chrono::seconds(5)) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  xcb_map_window(c, probe);
  xcb_flush(c);
  const xcb_atom_t wmState = internAtom(c, "WM_STATE");
  // A manager that has ended makes the condition false for good, and the wait then lasts to its
  // deadline; the message at the end says that it has ended.
  bool ready = waitWithEvents(c, [&] { return process_.running() && hasProperty(c, probe, wmState); },
                              std::chrono::seconds(20));
  // fluxbox's toolbar and icewm's taskbar come up a moment later: the work area leaves
  // them out once they are there.
  if (ready && (kind == WindowManagerKind::fluxbox || kind == WindowManagerKind::icewm)) {
    const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &rootMask);
    const xcb_atom_t workArea = internAtom(c, "_NET_WORKAREA");
    ready = waitWithEvents(
        c,
        [&] {
          const auto area = property32(c, screen->root, workArea, XCB_ATOM_CARDINAL);
          // The values are x, y, width and height. On a screen 768 high, a work area of 0, 0,
          // 1024, 768 has no panel yet, and a height of 745 shows that one has reserved its strip.
          return area.size() >= 4 && area[3] > 0 && area[3] < screen->height_in_pixels;
        },
        std::chrono::seconds(20));
  }
  xcb_destroy_window(c, probe);
  xcb_flush(c);
  // The connection stays open while the session lives: closed, the next client would get
  // its resource ids, and a test's first window the probe's, while a manager still works
  // through the probe's events (dwm then withdrew that window and never listed it).
  probeConnection_ = c;
  if (ready && kind == WindowManagerKind::bspwm && !keys_.running()) {
    // The constructor throws, so the destructor will not close the connection. The process members
    // are complete objects and end their children themselves.
    xcb_disconnect(c);
    throw std::runtime_error("sxhkd, which gives bspwm its keys, has ended");
  }
  if (!ready) {
    xcb_disconnect(c);
    throw std::runtime_error(std::string(programOf(kind)) + " did not manage a window or show its panel" +
                             (process_.running() ? "" : " (it has ended)"));
  }
}

// The manager goes first, while its connection peers and the bus are still there; the folder goes
// last, when none of them writes to it any more. The error code keeps remove_all from throwing out
// of a destructor.
WindowManagerSession::~WindowManagerSession() {
  process_.terminate();
  if (probeConnection_) xcb_disconnect(probeConnection_);
  keys_.terminate();
  bus_.terminate();
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

// ---------------------------------------------------------------- TestWindow

TestWindow::TestWindow(const std::string& display, TestWindowOptions o, bool managed) : managed_(managed) {
  connection_ = connectOrThrow(display);
  xcb_connection_t* c = connection_;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  window_ = xcb_generate_id(c);
  // The values have to stand in the order of their mask bits: the background pixel before the
  // event mask.
  const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<int16_t>(o.x),
                    static_cast<int16_t>(o.y), static_cast<uint16_t>(o.width), static_cast<uint16_t>(o.height),
                    static_cast<uint16_t>(o.borderWidth),
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const xcb_atom_t utf8 = internAtom(c, "UTF8_STRING");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(o.title.size()), o.title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, internAtom(c, "_NET_WM_NAME"), utf8, 8,
                      static_cast<uint32_t>(o.title.size()), o.title.data());
  std::string wmClass = o.wmClass + '\0' + o.wmClass + '\0';
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(wmClass.size()), wmClass.data());
  xcb_size_hints_t hints{};
  // The 1 marks the position as chosen by the user, which managers tend to respect, while a
  // position from the program may be replaced by their own placement.
  xcb_icccm_size_hints_set_position(&hints, 1, o.x, o.y);
  xcb_icccm_size_hints_set_size(&hints, 1, o.width, o.height);
  // When only one of the two is given, the other becomes 1, the smallest size a window can have.
  if (o.minWidth || o.minHeight) xcb_icccm_size_hints_set_min_size(&hints, o.minWidth.value_or(1), o.minHeight.value_or(1));
  xcb_icccm_set_wm_normal_hints(c, window_, &hints);
  if (o.pid) {
    const uint32_t pid = *o.pid;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, internAtom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
  }
  if (o.windowType) {
    const xcb_atom_t type = internAtom(c, o.windowType->c_str());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, internAtom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                        1, &type);
  }
  // Writing the property directly is right only before the window is mapped; afterwards the
  // manager owns it, and changeState() asks for a change by message.
  if (!o.states.empty()) {
    std::vector<xcb_atom_t> states;
    for (const std::string& state : o.states) states.push_back(internAtom(c, state.c_str()));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, internAtom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
  }
  // The window exists but is not shown, and nothing is waited for.
  if (!o.map) {
    xcb_flush(c);
    return;
  }
  // A window manager shows the frame before it has finished managing the client: WM_STATE,
  // the decoration extents and the client lists follow, each announced by a property
  // change on the window or the root. Until all are there, the window is no client yet.
  const xcb_atom_t extents = internAtom(c, "_NET_FRAME_EXTENTS");
  const xcb_atom_t wmState = internAtom(c, "WM_STATE");
  const xcb_atom_t stacking = internAtom(c, "_NET_CLIENT_LIST_STACKING");
  if (managed_) {
    const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The client list lives on the root, so its changes have to wake the wait below as well.
    // Selected before the map request, so that none is missed.
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &rootMask);
  }
  xcb_map_window(c, window_);
  xcb_flush(c);
  const bool ready = waitWithEvents(
      c,
      [&] {
        Owned<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window_), nullptr));
        // An unmanaged window is done at this point; it gets none of the properties checked next.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return false;
        if (!managed_) return true;
        if (!hasProperty(c, window_, wmState) || !hasProperty(c, window_, extents)) return false;
        const auto clients = property32(c, screen->root, stacking, XCB_ATOM_WINDOW);
        return std::find(clients.begin(), clients.end(), window_) != clients.end();
      },
      std::chrono::seconds(10));
  if (!ready) throw std::runtime_error("test window was not mapped");
}

// Destroys the window and, when it is managed, waits for the manager to drop it from its client
// list, two seconds before stretching. After destroy() the second destroy request just brings back
// an error, which the wait discards like an event.
TestWindow::~TestWindow() {
  if (!connection_) return;
  if (managed_ && !xcb_connection_has_error(connection_)) {
    // Gone once the window manager has let it go: a manager slowed by a busy machine would
    // otherwise still show its frame, empty, over what the next step puts there. A manager
    // that does not answer (paused) is waited for a short while only.
    xcb_connection_t* c = connection_;
    const xcb_window_t root = rootOf(c);
    const xcb_atom_t stacking = internAtom(c, "_NET_CLIENT_LIST_STACKING");
    xcb_destroy_window(c, window_);
    xcb_flush(c);
    waitWithEvents(
        c,
        [&] {
          const auto clients = property32(c, root, stacking, XCB_ATOM_WINDOW);
          return std::find(clients.begin(), clients.end(), window_) == clients.end();
        },
        std::chrono::seconds(2));
  }
  // Closing the connection destroys the windows created through it, which is how an unmanaged one
  // goes.
  xcb_disconnect(connection_);
}

// The window without its border, in root coordinates. The position in the geometry reply is
// relative to the parent, which is the manager's frame for a managed window, so the window's own
// origin is translated to the root instead. Throws when the window is gone.
TestWindow::Box clientFrameOf(xcb_connection_t* c, xcb_window_t window) {
  Owned<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry) throw std::runtime_error("window has no geometry");
  Owned<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, rootOf(c), 0, 0), nullptr));
  if (!origin) throw std::runtime_error("window cannot be located");
  return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

// The client box grown by the window's border and then by the manager's decoration. With no border
// and extents 5, 5, 24, 5 a client box of 105, 124, 300 x 200 becomes 100, 100, 310 x 229.
TestWindow::Box outerFrameOf(xcb_connection_t* c, xcb_window_t window) {
  TestWindow::Box box = clientFrameOf(c, window);
  Owned<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry) throw std::runtime_error("window has no geometry");
  const int border = geometry->border_width;
  box = {box.x - border, box.y - border, box.width + 2 * border, box.height + 2 * border};
  Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, internAtom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4), nullptr));
  // Exactly four 32-bit values are expected. Without them, as with an unmanaged window, the box
  // with its border is the result.
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 16) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The property's order is left, right, top, bottom, and not clockwise.
    const int left = static_cast<int>(v[0]), right = static_cast<int>(v[1]), top = static_cast<int>(v[2]),
              bottom = static_cast<int>(v[3]);
    box = {box.x - left, box.y - top, box.width + left + right, box.height + top + bottom};
  }
  return box;
}

TestWindow::Box TestWindow::clientFrame() const { return clientFrameOf(connection_, window_); }

TestWindow::Box TestWindow::outerFrame() const { return outerFrameOf(connection_, window_); }

void TestWindow::unmap() {
  xcb_unmap_window(connection_, window_);
  // ICCCM: a synthetic UnmapNotify tells the window manager to withdraw the window.
  xcb_unmap_notify_event_t event{};
  event.response_type = XCB_UNMAP_NOTIFY;
  event.event = rootOf(connection_);
  event.window = window_;
  xcb_send_event(connection_, 0, rootOf(connection_),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  // Waits for the window's own map state. The manager may still be busy taking down its frame when
  // this returns.
  const bool done = waitWithEvents(
      connection_,
      [&] {
        Owned<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window_), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_UNMAPPED;
      },
      std::chrono::seconds(10));
  if (!done) throw std::runtime_error("test window did not unmap");
}

// Destroys the window but keeps the connection, and unlike the destructor does not wait for the
// manager. A second call returns early, as the id no longer names a window.
void TestWindow::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  xcb_destroy_window(connection_, window_);
  // A round trip: on return the server has destroyed the window.
  Owned<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

// ---------------------------------------------------------------- XTestInput

XTestInput::XTestInput(const std::string& display) {
  connection_ = connectOrThrow(display);
  root_ = rootOf(connection_);
}

XTestInput::~XTestInput() {
  if (connection_) xcb_disconnect(connection_);
}

// The key stays down until release() is called for the same code, and the server may repeat it
// meanwhile. The flush sends the event but does not wait for it; sync() does.
void XTestInput::press(uint8_t keycode) {
  xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(connection_);
}

void XTestInput::release(uint8_t keycode) {
  xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(connection_);
}

void XTestInput::movePointer(int x, int y) {
  // A mouse never jumps: the pointer travels there in relative steps small enough (two
  // pixels an axis) that the server's pointer acceleration leaves them as they are.
  Owned<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  if (!reply) throw std::runtime_error("cannot read the pointer");
  // Read once; after that the position is reckoned, not asked for. The loop therefore ends even if
  // something holds the pointer back, whereas RelativePointer::travelTo() reads the real position
  // after each step.
  int atX = reply->root_x, atY = reply->root_y;
  // From 0, 0 to 5, 1 the steps are 2, 1, then 2, 0, then 1, 0.
  const auto step = [](int d) { return d > 2 ? 2 : (d < -2 ? -2 : d); };
  while (atX != x || atY != y) {
    const int dx = step(x - atX), dy = step(y - atY);
    // Detail 1: the motion is relative to where the pointer is.
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, static_cast<int16_t>(dx),
                        static_cast<int16_t>(dy), 0);
    atX += dx;
    atY += dy;
  }
  xcb_flush(connection_);
}

// Detail 0 makes the coordinates absolute on the given root, so the pointer arrives in one event
// and touches nothing on the way.
void XTestInput::warpPointer(int x, int y) {
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), 0);
  xcb_flush(connection_);
}

// Returns when the server has processed the input sent so far. The clients that receive the events
// may still have to handle them.
void XTestInput::sync() {
  Owned<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

// The lowest keycode that carries the keysym on any level. The level is not returned, so for a
// shifted symbol the caller has to press the modifier as well.
uint8_t XTestInput::keycodeFor(uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  // Both ends count: keycodes 8 to 255 are 248.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  Owned<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
      connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<uint8_t>(count)), nullptr));
  if (!map) throw std::runtime_error("no keyboard mapping");
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int per = map->keysyms_per_keycode;
  // The table holds one row of `per` keysyms for each keycode. With 7 a row, index 210 is row 30,
  // level 0, and with a lowest keycode of 8 that is keycode 38.
  for (int k = 0; k < count; ++k)
    for (int level = 0; level < per; ++level)
      if (syms[k * per + level] == keysym) return static_cast<uint8_t>(setup->min_keycode + k);
  throw std::runtime_error("no keycode carries keysym " + std::to_string(keysym));
}

// How many times longer than on an idle machine a wait should last, from 1 to 16. It takes the
// larger of the average load and the momentary one and divides it by the processors.
double machineSlowdown() {
  // "1-min 5-min 15-min runnable/all last-pid": the average lags a burst (a build that
  // starts) by a minute, the threads runnable now (this one among them) do not.
  std::ifstream loadavg("/proc/loadavg");
  double load = 0, fiveMinutes = 0, quarterHour = 0;
  long runnable = 0;
  if (!(loadavg >> load >> fiveMinutes >> quarterHour)) return 1;
  // Reading stops at the slash, so "9/512" gives 9, and 8 without this thread. With a 1-minute
  // load of 0.5 and 4 processors the result is 8 / 4 = 2.
  if (loadavg >> runnable) load = std::max(load, static_cast<double>(runnable - 1));
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Counts the processors this process may run on, which in a container or under taskset can be
  // fewer than the machine has.
  const int processors = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  // The lower bound keeps deadlines from shrinking on an idle machine; the upper one keeps a
  // failing test from waiting without end: 20 seconds become 320 at most.
  return std::clamp(load / std::max(processors, 1), 1.0, 16.0);
}

// Stretches a deadline meant for an idle machine by the load at this moment: 10 seconds at a
// slowdown of 2 become 20.
std::chrono::milliseconds patience(std::chrono::milliseconds idle) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(idle.count()) * machineSlowdown()));
}

// Calls `poll` every two milliseconds or so until it holds; for conditions no X event announces.
// Returns false on time-out and leaves the reaction to the caller.
bool waitFor(const std::function<bool()>& poll, std::chrono::milliseconds deadline) {
  const auto start = Clock::now();
  auto until = start + patience(deadline);
  auto looked = start;
  while (!poll()) {
    const auto now = Clock::now();
    // The load rises and falls meanwhile: a wait never ends sooner than it would have.
    if (now - looked >= std::chrono::milliseconds(500)) {
      // Counted from the start, so the extensions do not add up. A 10 second deadline that is
      // stretched threefold ends at 30 seconds, and stays there when the load drops again.
      until = std::max(until, start + patience(deadline));
      looked = now;
    }
    // One more look, as the condition may have come true while this thread was not running.
    if (now >= until) return poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// root_ is read through connection_, so the class has to declare connection_ first: members are
// initialised in the order of their declaration.
RelativePointer::RelativePointer(const std::string& display)
    : connection_(connectOrThrow(display)), root_(rootOf(connection_)) {}

RelativePointer::~RelativePointer() { xcb_disconnect(connection_); }

std::pair<int, int> RelativePointer::position() {
  Owned<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  if (!reply) throw std::runtime_error("cannot read the pointer");
  return {reply->root_x, reply->root_y};
}

// The server may apply pointer acceleration and stops at the screen's edges, so the way covered
// can differ from dx and dy; position() tells where the pointer ended up.
void RelativePointer::moveBy(int dx, int dy) {
  // Detail 1: the motion is relative to where the pointer is.
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, static_cast<int16_t>(dx),
                      static_cast<int16_t>(dy), 0);
  xcb_flush(connection_);
}

// Moves in steps of at most `step` pixels an axis and corrects itself by the real position each
// time: from 0 to 25 with a step of 10 it goes 10, 10, 5 if the server changes nothing.
void RelativePointer::travelTo(int x, int y, int step) {
  auto clamp = [step](int d) { return d > step ? step : (d < -step ? -step : d); };
  for (auto at = position();;) {
    const int dx = clamp(x - at.first), dy = clamp(y - at.second);
    if (dx == 0 && dy == 0) return;
    moveBy(dx, dy);
    sync();
    const auto now = position();
    // The pointer did not move although it was told to: something holds it, such as an edge of the
    // screen. It returns short of the target, without an error, instead of looping forever.
    if (now == at) return;
    at = now;
  }
}

void RelativePointer::sync() {
  Owned<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

WindowTree::WindowTree(const std::string& display)
    : connection_(connectOrThrow(display)), root_(rootOf(connection_)) {}

WindowTree::~WindowTree() { xcb_disconnect(connection_); }

// Clients do not iconify themselves by unmapping: they ask the manager, which then hides the
// window. The call does not wait for that.
void iconify(const TestWindow& window) {
  askManager(window.connection(), window.id(), "WM_CHANGE_STATE", {3 /* IconicState */});
}

void changeState(xcb_connection_t* c, xcb_window_t window, bool add, const std::vector<std::string>& states) {
  // The first value is the action, 1 to add and 0 to remove; the entries not listed are zero.
  std::array<uint32_t, 5> data{add ? 1u : 0u};
  // The message has room for two states, so any beyond the second are not sent.
  for (std::size_t i = 0; i < states.size() && i < 2; ++i) data[1 + i] = internAtom(c, states[i].c_str());
  data[3] = 2;  // from a pager
  askManager(c, window, "_NET_WM_STATE", data);
}

// True when the window has all the states, and so for an empty list too. Since changeState() only
// asks, a caller has to repeat this check until the manager has answered.
bool hasStates(xcb_connection_t* c, xcb_window_t window, const std::vector<std::string>& states) {
  const auto held = property32(c, window, internAtom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM);
  return std::all_of(states.begin(), states.end(), [&](const std::string& state) {
    return std::find(held.begin(), held.end(), internAtom(c, state.c_str())) != held.end();
  });
}

// The second string of WM_CLASS, or an empty one when the property is missing or has no separator.
std::string WindowTree::windowClass(xcb_window_t window) {
  Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
  if (!reply) return {};
  const std::string both(static_cast<const char*>(xcb_get_property_value(reply.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  const auto zero = both.find('\0');
  if (zero == std::string::npos) return {};
  // For "xterm", zero, "XTerm", zero, the separators are at 5 and 11, and the 11 - 5 - 1 = 5
  // characters from 6 on are "XTerm". If the last zero is missing, the count becomes huge and
  // substr takes the rest.
  return both.substr(zero + 1, both.find('\0', zero + 1) - zero - 1);
}

// Finds the viewable windows of a class anywhere in the tree, not just under the root, since
// managers and trays put clients inside windows of their own. Each result says whether it lies
// inside a window of the tray's class.
std::vector<WindowTree::Found> WindowTree::viewable(const std::string& windowClass, const std::string& trayClass) {
  std::vector<Found> out;
  walk(root_, false, windowClass, trayClass, out);
  return out;
}

// Goes depth first, a window before its children and these from the bottom up, which is the order
// of the results.
void WindowTree::walk(xcb_window_t window, bool insideTray, const std::string& cls, const std::string& trayClass,
                      std::vector<Found>& out) {
  Owned<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
  const std::string own = windowClass(window);
  if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && own == cls) {
    out.push_back({window, insideTray, attributes->override_redirect != 0});
  }
  // Set after the window itself was recorded, so a tray does not count as lying in itself. The
  // flag is passed by value: it holds for the descendants and not for the siblings.
  insideTray = insideTray || own == trayClass;
  Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
  // Windows can vanish during the walk. That branch is skipped and the rest is still searched.
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    walk(children[i], insideTray, cls, trayClass, out);
  }
}

// Prefers the UTF-8 title and falls back on the older property when the first is missing or empty.
// The length is in units of four bytes, so at most 4096 bytes are read.
std::string WindowTree::title(xcb_window_t window) {
  for (const xcb_atom_t property : {internAtom(connection_, "_NET_WM_NAME"), static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
    Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (reply && xcb_get_property_value_length(reply.get()) > 0) {
      return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }
  }
  return {};
}

// Position on the root and size, without the border. A window that is gone gives a box of zeros,
// where clientFrameOf() throws, so this can be used on windows that may vanish.
TestWindow::Box WindowTree::rootBox(xcb_window_t window) {
  Owned<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
  Owned<xcb_translate_coordinates_reply_t> translated(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
  if (!geometry || !translated) return {0, 0, 0, 0};
  return {translated->dst_x, translated->dst_y, geometry->width, geometry->height};
}

// Asks politely, as a manager does when its close button is used: the program receives the message
// and decides itself, and may ask its user first or stay open.
void WindowTree::askToClose(xcb_window_t window) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = internAtom(connection_, "WM_PROTOCOLS");
  message.data.data32[0] = internAtom(connection_, "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty mask the event goes to the client that created the window, whatever it has
  // selected.
  xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(connection_);
}

// An owner shows that some program offers the selection or plays the role its name stands for. A
// failed request gives false as well.
bool WindowTree::selectionOwned(const std::string& selection) {
  Owned<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
      connection_, xcb_get_selection_owner(connection_, internAtom(connection_, selection.c_str())), nullptr));
  return reply && reply->owner != XCB_NONE;
}

// Runs the program under test with its output in two files, which can be read while it runs and
// after it has ended.
ProgramProcess::ProgramProcess(const std::string& executable, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment, const std::string& folder,
                               bool ownProcessGroup)
    : out_(folder + "/stdout.txt"), err_(folder + "/stderr.txt") {
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env;
  const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // Variables with this prefix set in the shell that runs the tests are dropped, so the program
    // sees only those the test passes in `environment`.
    bool overridden = entry.rfind("KESTROVA_", 0) == 0;
    // An entry the test gives replaces the inherited one; with both in the list the program would
    // likely find the inherited one first.
    for (const auto& mine : environment) overridden = overridden || name(entry) == name(mine);
    if (!overridden) env.push_back(entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  // The program is started without a search along PATH, so `executable` has to be a path. If it
  // cannot be run, the child exits with 127.
  pid_ = ::fork();
  if (pid_ == 0) {
    if (ownProcessGroup) ::setpgid(0, 0);
    // Truncated at the start, so a second run in the same folder does not show the output of the
    // first.
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  // Done on both sides of the fork, so the group exists whichever process runs first.
  if (ownProcessGroup && pid_ > 0) ::setpgid(pid_, pid_);
}

ProgramProcess::~ProgramProcess() {
  // When the status is known the process has been collected, and its id may belong to another by
  // now.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ProgramProcess::signal(int number) {
  // After the end has been noticed by wait(), nothing is sent any more, for the same reason.
  if (!status_) ::kill(pid_, number);
}

// The exit code, -1 for an end by signal, or nothing if the program is still running at the
// deadline.
std::optional<int> ProgramProcess::wait(std::chrono::milliseconds deadline) {
  waitFor(
      [&] {
        int status = 0;
        // The status can be collected once only, so it is kept. In a later call waitpid fails, the
        // stored value stays, and the same result comes back at once.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_.has_value();
      },
      deadline);
  return status_;
}

namespace {
// The contents at this moment; a file that cannot be opened reads as empty.
std::string fileText(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}
}  // namespace

std::string ProgramProcess::out() const { return fileText(out_); }
std::string ProgramProcess::err() const { return fileText(err_); }

// Waits until the error output contains the text at least `times` times. It matches anywhere in a
// line, and the file is read anew for each look, so lines written before the call count too.
bool ProgramProcess::logsSoon(const std::string& line, std::size_t times, std::chrono::milliseconds deadline) const {
  return waitFor([&] {
    const std::string log = err();
    std::size_t found = 0;
    // The search goes on behind each match, so matches do not overlap, and it stops as soon as
    // enough are found.
    for (auto at = log.find(line); at != std::string::npos && found < times; at = log.find(line, at + line.size())) ++found;
    return found >= times;
  }, deadline);
}

// Sends one line to a Unix socket and returns the whole answer without its trailing newlines. The
// answer ends when the other side closes the connection, and the call blocks until then. If the
// connection fails the result is empty, the same as for an empty answer.
std::string controlRequest(const std::string& socketPath, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and the last byte is left out of the copy, so the path stays
  // terminated. It has to fit into sun_path.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string text = line + "\n";
    // MSG_NOSIGNAL turns a peer that has already closed into an error code; the SIGPIPE sent
    // otherwise would end the test process.
    [[maybe_unused]] const auto sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

}  // namespace kestrova::testing

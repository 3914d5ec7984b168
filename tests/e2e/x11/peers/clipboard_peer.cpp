// An X client for the clipboard checks, in one of these roles:
//   clipboard_peer own [TEXT [LOG_FILE]]
//     takes CLIPBOARD offering three formats (text, a PNG's bytes, a file reference; the
//     text TEXT when given) and serves them until it is ended, noting each request for
//     one of them as a line in LOG_FILE;
//   clipboard_peer own-files LIST_DELAY OUT_FILE TYPE=FILE[@DELAY][!NAMED]...
//     takes CLIPBOARD offering each TYPE with the bytes of its FILE, answering a request
//     for it DELAY late (none: at once) and one for the list of types LIST_DELAY late; a
//     delay is in milliseconds, or "never" for no answer at all. With NAMED, the answer
//     names that type as its target and the data's, not TYPE. Its ready file holds its
//     window's id; each type it is asked for is noted as a line in OUT_FILE.requests;
//   clipboard_peer manager OUT_FILE [takeover]
//     a clipboard manager: fetches the text of every new CLIPBOARD owner at once, writes
//     each fetched text as a line to OUT_FILE, and with "takeover" owns CLIPBOARD itself
//     right after, offering that text;
//   clipboard_peer save-manager OUT_FILE
//     a clipboard manager as ICCCM and freedesktop describe it: owns CLIPBOARD_MANAGER and,
//     asked to SAVE_TARGETS, fetches every type named (or each the owner lists) in one
//     MULTIPLE request, as the desktops' managers do (an answer given incrementally read
//     chunk by chunk), answers, writes "saved N" as a line to OUT_FILE and then owns
//     CLIPBOARD offering them; an owner that refuses MULTIPLE has its save refused;
//   clipboard_peer stall OUT_FILE
//     asks every new CLIPBOARD owner for its text and, offered it incrementally, never
//     takes a chunk (writes "stalled" to OUT_FILE then);
//   clipboard_peer paste-target DELAY_MS OUT_FILE [second] [append] [pings]
//     maps a window, focuses it, and on each Control+V fetches the clipboard's text
//     DELAY_MS later, naming the key press's time, and writes it to OUT_FILE (with "append" after what it pasted
//     before); with "second" it fetches through a second X connection of its own, as some
//     toolkits' and virtual machines' clipboard helpers do; with "pings" it takes
//     _NET_WM_PING and answers the ping that follows a Control+V before that wait, as a
//     browser's window does before its page asks (noting "pinged" in OUT_FILE.pinged).
//   clipboard_peer asking-target BUSY_MS OUT_FILE [asks]
//     a GTK 3 field as a paste meets it: maps a window that takes _NET_WM_PING and focuses
//     it; at each new CLIPBOARD owner it is busy BUSY_MS, then, with "asks", asks that
//     owner's TARGETS; it answers pings in the order they come (after that question). A
//     Control+V while its question is open is refused ("refused" as a line of OUT_FILE),
//     else the text is fetched, named by the key press's time, and written as a line.
// Once it holds or watches the clipboard it writes "ready" to OUT_FILE.ready when it has
// an OUT_FILE.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return value;
}

struct Format {
  const char* target;
  std::string bytes;
};

std::string ownText = "the user's own words";

const std::vector<Format>& formats() {
  static const std::vector<Format> all = {
      {"text/plain;charset=utf-8", ownText},
      {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17)},
      {"text/uri-list", "file:///tmp/holiday.png\r\n"},
  };
  return all;
}

std::string requestLog;

void writeFile(const std::string& path, const std::string& bytes, bool append = false);

int own(xcb_connection_t* c, xcb_window_t window) {
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD"), targets = atom(c, "TARGETS");
  std::vector<xcb_atom_t> offered{targets};
  for (const auto& f : formats()) offered.push_back(atom(c, f.target));
  xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
  xcb_flush(c);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
      const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(e);
      if (!requestLog.empty()) {
        auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, request->target), nullptr);
        if (name) {
          writeFile(requestLog, std::string(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name)) + "\n", true);
          std::free(name);
        }
      }
      xcb_selection_notify_event_t reply{};
      reply.response_type = XCB_SELECTION_NOTIFY;
      reply.time = request->time;
      reply.requestor = request->requestor;
      reply.selection = request->selection;
      reply.target = request->target;
      reply.property = XCB_NONE;
      if (request->target == targets) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(offered.size()), offered.data());
        reply.property = request->property;
      }
      for (std::size_t i = 0; i < formats().size(); ++i) {
        if (request->target != offered[i + 1]) continue;
        const std::string& bytes = formats()[i].bytes;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, request->target, 8,
                            static_cast<uint32_t>(bytes.size()), bytes.data());
        reply.property = request->property;
      }
      xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&reply));
      xcb_flush(c);
    }
    std::free(e);
  }
  return 0;
}

// Whether the event is a key press with Control held (a paste).
bool isPaste(const xcb_generic_event_t* e) {
  return (e->response_type & 0x7f) == XCB_KEY_PRESS &&
         (reinterpret_cast<const xcb_key_press_event_t*>(e)->state & XCB_MOD_MASK_CONTROL);
}

// The clipboard's text, asked with the time of the paste's key press (as Tk and a VTE
// terminal ask); the times of pastes pressed meanwhile are queued in `pastes`.
std::string fetchText(xcb_connection_t* c, xcb_window_t window, std::vector<xcb_timestamp_t>* pastes = nullptr,
                      xcb_timestamp_t time = XCB_CURRENT_TIME) {
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD"), utf8 = atom(c, "UTF8_STRING"), into = atom(c, "PEER_PASTE");
  xcb_convert_selection(c, window, clipboard, utf8, into, time);
  xcb_flush(c);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    if (pastes && isPaste(e)) pastes->push_back(reinterpret_cast<xcb_key_press_event_t*>(e)->time);
    const bool notified = (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
    const bool refused = notified && reinterpret_cast<xcb_selection_notify_event_t*>(e)->property == XCB_NONE;
    std::free(e);
    if (refused) return "";
    if (!notified) continue;
    auto* property = xcb_get_property_reply(c, xcb_get_property(c, 1, window, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
    std::string text;
    if (property) {
      text.assign(static_cast<const char*>(xcb_get_property_value(property)), xcb_get_property_value_length(property));
      std::free(property);
    }
    return text;
  }
  return "";
}

void writeFile(const std::string& path, const std::string& bytes, bool append) {
  if (append) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
    return;
  }
  const std::string partial = path + ".part";
  std::ofstream(partial, std::ios::binary) << bytes;
  std::rename(partial.c_str(), path.c_str());
}

// `named`: the target the answer names, where it is not the one asked for.
void answer(xcb_connection_t* c, const xcb_selection_request_event_t& request, bool given,
            xcb_atom_t named = XCB_NONE) {
  xcb_selection_notify_event_t reply{};
  reply.response_type = XCB_SELECTION_NOTIFY;
  reply.time = request.time;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = named != XCB_NONE ? named : request.target;
  reply.property = given ? request.property : xcb_atom_t{XCB_NONE};
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&reply));
  xcb_flush(c);
}

// A delay in milliseconds, or -1 for "never".
int delayOf(const std::string& text) { return text == "never" ? -1 : std::atoi(text.c_str()); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int ownFiles(xcb_connection_t* c, xcb_window_t window, int listDelay, const std::string& out,
             const std::vector<std::string>& specs) {
  struct Offered {
    xcb_atom_t target;
    std::string bytes;
    int delay;
    // The type its answer names (none: the one asked for).
    xcb_atom_t named = XCB_NONE;
  };
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD"), targets = atom(c, "TARGETS");
  std::vector<Offered> offered;
  std::vector<xcb_atom_t> list{targets};
  for (std::string spec : specs) {
    // "…!NAME": answered as of type NAME, which the answer names as its target.
    xcb_atom_t named = XCB_NONE;
    if (const auto bang = spec.rfind('!'); bang != std::string::npos) {
      named = atom(c, spec.substr(bang + 1).c_str());
      spec.resize(bang);
    }
    // A type's name may hold "=" itself (text/plain;charset=utf-8): the file follows the last.
    const auto at = spec.find('@'), equals = spec.rfind('=', at);
    if (equals == std::string::npos) return 2;
    const std::string type = spec.substr(0, equals);
    const std::string file = spec.substr(equals + 1, at == std::string::npos ? std::string::npos : at - equals - 1);
    offered.push_back(
        {atom(c, type.c_str()), readFile(file), at == std::string::npos ? 0 : delayOf(spec.substr(at + 1)), named});
    list.push_back(offered.back().target);
  }
  xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  writeFile(out + ".ready", std::to_string(window));
  const auto after = [](int delay) {
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return delay >= 0;
  };
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
      const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(e);
      if (auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, request.target), nullptr)) {
        writeFile(out + ".requests", std::string(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name)) + "\n",
                  true);
        std::free(name);
      }
      if (request.target == targets) {
        if (after(listDelay)) {
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32,
                              static_cast<uint32_t>(list.size()), list.data());
          answer(c, request, true);
        }
      } else {
        const auto found = std::find_if(offered.begin(), offered.end(),
                                        [&](const Offered& o) { return o.target == request.target; });
        if (found == offered.end()) {
          answer(c, request, false);
        } else if (after(found->delay)) {
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                              found->named != XCB_NONE ? found->named : request.target, 8,
                              static_cast<uint32_t>(found->bytes.size()), found->bytes.data());
          answer(c, request, true, found->named);
        }
      }
    }
    std::free(e);
  }
  return 0;
}

// Watches CLIPBOARD's owners; `onNewOwner` runs for each owner but `self`, `onEvent` for
// every other event.
template <class NewOwner, class Event>
int watchOwners(xcb_connection_t* c, xcb_window_t self, const std::string& out, NewOwner onNewOwner, Event onEvent) {
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!xfixes || !xfixes->present) return 3;
  std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
  xcb_xfixes_select_selection_input(c, self, clipboard, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  writeFile(out + ".ready", "ready");
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    if (e->response_type == xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY) {
      const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(e);
      if (notify->owner != self && notify->owner != XCB_NONE) onNewOwner();
    } else {
      onEvent(e);
    }
    std::free(e);
  }
  return 0;
}

int manager(xcb_connection_t* c, xcb_window_t window, const std::string& out, bool takeover) {
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD"), targets = atom(c, "TARGETS"), utf8 = atom(c, "UTF8_STRING"),
                   into = atom(c, "MANAGER_COPY");
  std::string held;
  bool owning = false;
  return watchOwners(
      c, window, out,
      [&] {
        xcb_convert_selection(c, window, clipboard, utf8, into, XCB_CURRENT_TIME);
        xcb_flush(c);
      },
      [&](xcb_generic_event_t* e) {
        const std::uint8_t kind = e->response_type & 0x7f;
        if (kind == XCB_SELECTION_NOTIFY) {
          const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(e);
          if (notify->property == XCB_NONE) return;
          auto* property =
              xcb_get_property_reply(c, xcb_get_property(c, 1, window, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
          if (!property) return;
          held.assign(static_cast<const char*>(xcb_get_property_value(property)),
                      static_cast<std::size_t>(xcb_get_property_value_length(property)));
          std::free(property);
          writeFile(out, held + "\n", true);
          if (takeover) {
            xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
            xcb_flush(c);
            owning = true;
          }
        } else if (kind == XCB_SELECTION_CLEAR) {
          owning = false;
        } else if (kind == XCB_SELECTION_REQUEST && owning) {
          const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(e);
          if (request.target == targets) {
            const xcb_atom_t offered[] = {targets, utf8};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32, 2,
                                offered);
            answer(c, request, true);
          } else if (request.target == utf8) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, utf8, 8,
                                static_cast<uint32_t>(held.size()), held.data());
            answer(c, request, true);
          } else {
            answer(c, request, false);
          }
        }
      });
}

// Fetches CLIPBOARD's `target` into `into` on `window`; nothing when refused.
std::optional<std::string> fetchAs(xcb_connection_t* c, xcb_window_t window, xcb_atom_t target, xcb_atom_t into) {
  xcb_convert_selection(c, window, atom(c, "CLIPBOARD"), target, into, XCB_CURRENT_TIME);
  xcb_flush(c);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const bool notified = (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
                          reinterpret_cast<xcb_selection_notify_event_t*>(e)->target == target;
    const bool refused = notified && reinterpret_cast<xcb_selection_notify_event_t*>(e)->property == XCB_NONE;
    std::free(e);
    if (refused) return std::nullopt;
    if (!notified) continue;
    auto* property = xcb_get_property_reply(c, xcb_get_property(c, 1, window, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr);
    std::string bytes;
    if (property) {
      bytes.assign(static_cast<const char*>(xcb_get_property_value(property)),
                   static_cast<std::size_t>(xcb_get_property_value_length(property)));
      std::free(property);
    }
    return bytes;
  }
  return std::nullopt;
}

std::vector<xcb_atom_t> atomsIn(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  std::vector<xcb_atom_t> atoms;
  if (property == XCB_NONE) return atoms;
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr);
  if (reply && reply->format == 32) {
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return atoms;
}

// The property's value, deleted as it is read; its type through `type`.
std::string takeProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t* type) {
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr);
  std::string bytes;
  *type = XCB_NONE;
  if (reply) {
    *type = reply->type;
    bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
  }
  xcb_flush(c);
  return bytes;
}

// Each of `wanted` from the CLIPBOARD's owner through one MULTIPLE request, each into a
// property of its own; none when the owner refuses the request. A type it could not
// convert is left out.
std::optional<std::vector<std::pair<xcb_atom_t, std::string>>> fetchMultiple(xcb_connection_t* c, xcb_window_t window,
                                                                             const std::vector<xcb_atom_t>& wanted) {
  const xcb_atom_t multiple = atom(c, "MULTIPLE"), pairType = atom(c, "ATOM_PAIR"), incr = atom(c, "INCR"),
                   list = atom(c, "MANAGER_MULTIPLE");
  std::vector<xcb_atom_t> pairs;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    pairs.push_back(wanted[i]);
    pairs.push_back(atom(c, ("MANAGER_SAVE_" + std::to_string(i)).c_str()));
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, list, pairType, 32, static_cast<uint32_t>(pairs.size()),
                      pairs.data());
  xcb_convert_selection(c, window, atom(c, "CLIPBOARD"), multiple, list, XCB_CURRENT_TIME);
  xcb_flush(c);
  bool given = false;
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const bool notified = (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
                          reinterpret_cast<xcb_selection_notify_event_t*>(e)->target == multiple;
    given = notified && reinterpret_cast<xcb_selection_notify_event_t*>(e)->property != XCB_NONE;
    std::free(e);
    if (notified) break;
  }
  if (!given) return std::nullopt;
  // The owner marks each pair it could not convert with no property.
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 1, window, list, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                       nullptr);
  std::vector<xcb_atom_t> answered;
  if (reply && reply->format == 32) {
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    answered.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  std::vector<std::pair<xcb_atom_t, std::string>> fetched;
  for (std::size_t i = 0; i + 1 < answered.size(); i += 2) {
    const xcb_atom_t property = answered[i + 1];
    if (property == XCB_NONE) continue;
    xcb_atom_t type = XCB_NONE;
    std::string bytes = takeProperty(c, window, property, &type);
    if (type == incr) {
      // Each chunk comes as a new value once the last one is deleted; an empty one ends.
      bytes.clear();
      while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
        const bool chunk = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->window == window &&
                           notify->atom == property && notify->state == XCB_PROPERTY_NEW_VALUE;
        std::free(e);
        if (!chunk) continue;
        const std::string part = takeProperty(c, window, property, &type);
        if (part.empty()) break;
        bytes += part;
      }
    }
    fetched.emplace_back(answered[i], std::move(bytes));
  }
  return fetched;
}

int saveManager(xcb_connection_t* c, xcb_window_t window, const std::string& out) {
  const xcb_atom_t managerSelection = atom(c, "CLIPBOARD_MANAGER"), save = atom(c, "SAVE_TARGETS"),
                   clipboard = atom(c, "CLIPBOARD"), targets = atom(c, "TARGETS"), into = atom(c, "MANAGER_SAVE");
  std::vector<std::pair<xcb_atom_t, std::string>> saved;
  xcb_set_selection_owner(c, window, managerSelection, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  writeFile(out + ".ready", "ready");
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    if ((e->response_type & 0x7f) != XCB_SELECTION_REQUEST) {
      std::free(e);
      continue;
    }
    const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(e);
    std::free(e);
    if (request.selection == managerSelection && request.target == save) {
      std::vector<xcb_atom_t> wanted = atomsIn(c, request.requestor, request.property);
      if (wanted.empty()) {
        const auto listed = fetchAs(c, window, targets, into);
        if (listed) wanted = atomsIn(c, window, into);
      }
      std::erase_if(wanted, [&](xcb_atom_t target) { return target == targets || target == save; });
      const auto fetched = fetchMultiple(c, window, wanted);
      if (fetched) {
        // The clipboard is taken and the save noted before the answer, which the owner
        // may end on.
        saved = *fetched;
        xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
        writeFile(out, "saved " + std::to_string(saved.size()) + "\n", true);
      }
      answer(c, request, fetched.has_value());
    } else if (request.selection == clipboard) {
      if (request.target == targets) {
        std::vector<xcb_atom_t> offered{targets};
        for (const auto& [target, bytes] : saved) offered.push_back(target);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(offered.size()), offered.data());
        answer(c, request, true);
        continue;
      }
      const auto found = std::find_if(saved.begin(), saved.end(), [&](const auto& s) { return s.first == request.target; });
      if (found != saved.end()) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, request.target, 8,
                            static_cast<uint32_t>(found->second.size()), found->second.data());
      }
      answer(c, request, found != saved.end());
    } else {
      answer(c, request, false);
    }
  }
  return 0;
}

int stall(xcb_connection_t* c, xcb_window_t window, const std::string& out) {
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD"), utf8 = atom(c, "UTF8_STRING"), into = atom(c, "STALLED"),
                   incr = atom(c, "INCR");
  return watchOwners(
      c, window, out,
      [&] {
        xcb_convert_selection(c, window, clipboard, utf8, into, XCB_CURRENT_TIME);
        xcb_flush(c);
      },
      [&](xcb_generic_event_t* e) {
        if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return;
        // Looks at the answer without deleting it: the owner waits for a delete that never comes.
        auto* property = xcb_get_property_reply(c, xcb_get_property(c, 0, window, into, XCB_ATOM_ANY, 0, 1), nullptr);
        if (property && property->type == incr) writeFile(out, "stalled\n", true);
        std::free(property);
      });
}

// Answers the _NET_WM_PING that comes within a second, to the root as a toolkit does.
void answerPing(xcb_connection_t* c, xcb_atom_t protocols, xcb_atom_t ping, const std::string& note) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    xcb_generic_event_t* e = xcb_poll_for_event(c);
    if (!e) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    auto* message = reinterpret_cast<xcb_client_message_event_t*>(e);
    const bool pinged = (e->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == protocols &&
                        message->data.data32[0] == ping;
    if (pinged) {
      const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      message->window = root;
      xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                     reinterpret_cast<const char*>(message));
      xcb_flush(c);
      writeFile(note, "pinged");
    }
    std::free(e);
    if (pinged) return;
  }
}

int pasteTarget(xcb_connection_t* c, xcb_window_t window, int delayMs, const std::string& out, bool second,
                bool append, bool pings) {
  const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), ping = atom(c, "_NET_WM_PING");
  if (pings) xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &ping);
  // The connection and window that fetch.
  xcb_connection_t* fetcher = c;
  xcb_window_t requestor = window;
  if (second) {
    fetcher = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(fetcher)) return 2;
    requestor = xcb_generate_id(fetcher);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(fetcher, XCB_COPY_FROM_PARENT, requestor, xcb_setup_roots_iterator(xcb_get_setup(fetcher)).data->root,
                      0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  }
  xcb_map_window(c, window);
  xcb_flush(c);
  // Focus once the window is mapped.
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
    std::free(e);
    if (mapped) break;
  }
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  xcb_flush(c);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    std::vector<xcb_timestamp_t> pastes;
    if (isPaste(e)) pastes.push_back(reinterpret_cast<xcb_key_press_event_t*>(e)->time);
    std::free(e);
    // Each paste in turn, those pressed while one was fetched too.
    for (std::size_t i = 0; i < pastes.size(); ++i) {
      if (pings) answerPing(c, protocols, ping, out + ".pinged");
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      const xcb_timestamp_t time = pastes[i];
      writeFile(out, fetchText(fetcher, requestor, fetcher == c ? &pastes : nullptr, time), append);
    }
  }
  return 0;
}

int askingTarget(xcb_connection_t* c, xcb_window_t window, int busyMs, const std::string& out, bool asks) {
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!xfixes || !xfixes->present) return 3;
  std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD"), targets = atom(c, "TARGETS"), into = atom(c, "PEER_TARGETS"),
                   protocols = atom(c, "WM_PROTOCOLS"), ping = atom(c, "_NET_WM_PING");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &ping);
  xcb_xfixes_select_selection_input(c, window, clipboard, XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  xcb_map_window(c, window);
  xcb_flush(c);
  bool focused = false, asking = false;
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const std::uint8_t type = e->response_type & 0x7f;
    if (type == XCB_MAP_NOTIFY && !focused) {
      focused = true;
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
      xcb_flush(c);
    } else if (e->response_type == xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY) {
      const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(e);
      if (notify->owner != window && notify->owner != XCB_NONE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(busyMs));
        if (asks) {
          xcb_convert_selection(c, window, clipboard, targets, into, notify->selection_timestamp);
          xcb_flush(c);
          asking = true;
        }
      }
    } else if (type == XCB_CLIENT_MESSAGE) {
      auto* message = reinterpret_cast<xcb_client_message_event_t*>(e);
      if (message->type == protocols && message->data.data32[0] == ping) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        message->window = root;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(message));
        xcb_flush(c);
      }
    } else if (type == XCB_SELECTION_NOTIFY && reinterpret_cast<xcb_selection_notify_event_t*>(e)->target == targets) {
      asking = false;
    } else if (isPaste(e)) {
      const xcb_timestamp_t time = reinterpret_cast<xcb_key_press_event_t*>(e)->time;
      writeFile(out, (asking ? std::string("refused") : fetchText(c, window, nullptr, time)) + "\n", true);
    }
    std::free(e);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
  if (role == "own") {
    if (argc >= 3) ownText = argv[2];
    if (argc >= 4) requestLog = argv[3];
    return own(c, window);
  }
  if (role == "own-files" && argc >= 4) return ownFiles(c, window, delayOf(argv[2]), argv[3], {argv + 4, argv + argc});
  if (role == "manager" && (argc == 3 || argc == 4)) {
    return manager(c, window, argv[2], argc == 4 && std::string(argv[3]) == "takeover");
  }
  if (role == "stall" && argc == 3) return stall(c, window, argv[2]);
  if (role == "save-manager" && argc == 3) return saveManager(c, window, argv[2]);
  if (role == "paste-target" && argc >= 4 && argc <= 7) {
    const std::vector<std::string> options(argv + 4, argv + argc);
    const auto has = [&](const char* option) { return std::find(options.begin(), options.end(), option) != options.end(); };
    return pasteTarget(c, window, std::atoi(argv[2]), argv[3], has("second"), has("append"), has("pings"));
  }
  if (role == "asking-target" && (argc == 4 || argc == 5)) {
    return askingTarget(c, window, std::atoi(argv[2]), argv[3], argc == 5 && std::string(argv[4]) == "asks");
  }
  return 2;
}

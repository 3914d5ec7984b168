// An X client for the clipboard checks, in one of two roles:
//   clipboard_peer own
//     takes CLIPBOARD offering three formats (text, a PNG's bytes, a file reference) and
//     serves them until it is ended;
//   clipboard_peer paste-target DELAY_MS OUT_FILE
//     maps a window, focuses it, and on each Control+V fetches the clipboard's text
//     DELAY_MS later and writes it to OUT_FILE.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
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

const std::vector<Format>& formats() {
  static const std::vector<Format> all = {
      {"text/plain;charset=utf-8", "the user's own words"},
      {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17)},
      {"text/uri-list", "file:///tmp/holiday.png\r\n"},
  };
  return all;
}

int own(xcb_connection_t* c, xcb_window_t window) {
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD"), targets = atom(c, "TARGETS");
  std::vector<xcb_atom_t> offered{targets};
  for (const auto& f : formats()) offered.push_back(atom(c, f.target));
  xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
  xcb_flush(c);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
      const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(e);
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

std::string fetchText(xcb_connection_t* c, xcb_window_t window) {
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD"), utf8 = atom(c, "UTF8_STRING"), into = atom(c, "PEER_PASTE");
  xcb_convert_selection(c, window, clipboard, utf8, into, XCB_CURRENT_TIME);
  xcb_flush(c);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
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

int pasteTarget(xcb_connection_t* c, xcb_window_t window, int delayMs, const std::string& out) {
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
    const bool press = (e->response_type & 0x7f) == XCB_KEY_PRESS;
    const auto state = press ? reinterpret_cast<xcb_key_press_event_t*>(e)->state : 0;
    std::free(e);
    if (!press || !(state & XCB_MOD_MASK_CONTROL)) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const std::string text = fetchText(c, window);
    const std::string partial = out + ".part";
    std::ofstream(partial, std::ios::binary) << text;
    std::rename(partial.c_str(), out.c_str());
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
  if (role == "own") return own(c, window);
  if (role == "paste-target" && argc == 4) return pasteTarget(c, window, std::atoi(argv[2]), argv[3]);
  return 2;
}

// An X client that asks for any sizes at all, as a client may write them in
// WM_NORMAL_HINTS (values no toolkit would write included):
//   size_hints_peer TITLE X Y WIDTH HEIGHT [min W H] [max W H] [base W H] [inc W H]
//                   [aspect MIN_NUM MIN_DEN MAX_NUM MAX_DEN]
// It maps one window of that title at that place and size and then only answers the
// window manager's pings until it is ended.
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Parses the whole command line into a size hints structure before it connects, so bad arguments
// end it with 2 and a display it can't reach with 1. It then creates the window, sets its
// properties and maps it last, so that a window manager handling the map finds hints, name, class
// and protocols in place. After that it loops over events until the connection breaks.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : XCB_NONE;
}

// Text without digits gives 0, and a value past 32 bits keeps its low 32: 4294967295 becomes -1.
int32_t number(const char* text) { return static_cast<int32_t>(std::strtoll(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string title = argv[1];
  const int32_t x = number(argv[2]), y = number(argv[3]);
  const int32_t width = number(argv[4]), height = number(argv[5]);
  xcb_size_hints_t hints{};
  // The 1 marks the position as chosen by the user rather than the program, as for the size below.
  xcb_icccm_size_hints_set_position(&hints, 1, x, y);
  xcb_icccm_size_hints_set_size(&hints, 1, width, height);
  for (int i = 6; i < argc;) {
    const std::string what = argv[i];
    const int values = what == "aspect" ? 4 : 2;
    // With "min" at index 6 its values are at 7 and 8, so argc must be at least 9. An unknown word
    // counts as taking two values and ends in 2 either way.
    if (i + values >= argc) return 2;
    std::vector<int32_t> v;
    for (int k = 1; k <= values; ++k) v.push_back(number(argv[i + k]));
    if (what == "min") xcb_icccm_size_hints_set_min_size(&hints, v[0], v[1]);
    else if (what == "max") xcb_icccm_size_hints_set_max_size(&hints, v[0], v[1]);
    else if (what == "base") xcb_icccm_size_hints_set_base_size(&hints, v[0], v[1]);
    else if (what == "inc") xcb_icccm_size_hints_set_resize_inc(&hints, v[0], v[1]);
    else if (what == "aspect") xcb_icccm_size_hints_set_aspect(&hints, v[0], v[1], v[2], v[3]);
    else return 2;
    i += values + 1;
  }

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  // The protocol has 16 bits for these, while the hints keep all 32: a width of 70000 is created
  // as 4464.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), 1, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_icccm_set_wm_normal_hints(c, window, &hints);
  xcb_icccm_set_wm_name(c, window, XCB_ATOM_STRING, 8, static_cast<uint32_t>(title.size()), title.data());
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), utf8, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  // The embedded null parts instance from class, and sizeof counts the final null that ends the
  // class.
  static const char kClass[] = "size-hints-peer\0SizeHintsPeer";
  xcb_icccm_set_wm_class(c, window, sizeof kClass, kClass);
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
  xcb_atom_t ping = atom(c, "_NET_WM_PING");
  xcb_icccm_set_wm_protocols(c, window, protocols, 1, &ping);
  xcb_map_window(c, window);
  // No reply is awaited after the map request, so it could stay buffered while the loop blocks.
  xcb_flush(c);

  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    // The mask drops the bit that marks events sent by another client, which a ping carries.
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (message->type == protocols && message->data.data32[0] == ping) {
        // The answer is the same message with only its window changed to the root, so the ping's
        // other data goes back intact.
        message->window = screen->root;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(message));
        xcb_flush(c);
      }
    }
    std::free(event);
  }
  xcb_disconnect(c);
  return 0;
}

#pragma once
// The server's stamps on key presses, as an input tap reads them on a connection of its own:
// a check that stands in for the tap tells its record each press with its real stamp, when
// it chooses.
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace kestrova::x11 {

class PressStamps {
 public:
  // With `buttons`, the presses of mouse buttons too.
  explicit PressStamps(const std::string& display, bool buttons = false)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    std::free(xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | (buttons ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS} : 0u)};
    xcb_input_xi_select_events(connection_, root, 1, &mask.head);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~PressStamps() { xcb_disconnect(connection_); }
  // The stamp of the next press; none within the bound.
  std::optional<std::uint32_t> next() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        std::optional<std::uint32_t> stamp;
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC &&
            (generic->event_type == XCB_INPUT_RAW_KEY_PRESS || generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS)) {
          stamp = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event)->time;
        }
        std::free(event);
        if (stamp) return stamp;
      }
      pollfd ready{xcb_get_file_descriptor(connection_), POLLIN, 0};
      ::poll(&ready, 1, 100);
    }
    return std::nullopt;
  }

 private:
  xcb_connection_t* connection_;
};

}  // namespace kestrova::x11

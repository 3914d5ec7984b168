// kestrova_launcher_stand_in [OUT_FILE]
// A launcher as people run one over their windows: a bar at the top of the screen with a
// line edit, which takes the keyboard by an active grab on the root window (retried every
// millisecond until the server grants it, for up to five seconds, as launchers do while
// the key that opened them is still down) and so gets every key, whatever window the input
// focus names. It never takes the focus. Control+V (with or without Shift) pastes the
// CLIPBOARD's text into the line, Shift+Insert PRIMARY's; printable ASCII types itself,
// BackSpace erases, Return prints the line on standard output and ends it, Escape ends it
// (the grab goes with it). Given OUT_FILE, once the grab is had it writes
// its window id to OUT_FILE.ready; after each change the whole line to OUT_FILE, and after
// each key press every press so far to OUT_FILE.keys, one a line: its keysym in hex, after
// "C-" with Control and "S-" with Shift.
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

constexpr std::uint32_t kEscape = 0xff1b, kReturn = 0xff0d, kBackSpace = 0xff08, kInsert = 0xff63, kLetterV = 'v';

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return value;
}

void writeAtomically(const std::string& path, const std::string& bytes) {
  const std::string part = path + ".part";
  std::ofstream(part, std::ios::binary) << bytes;
  std::rename(part.c_str(), path.c_str());
}

struct Keymap {
  std::uint8_t min = 0;
  int perKey = 0;
  std::vector<xcb_keysym_t> syms;

  static Keymap read(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    Keymap map;
    map.min = setup->min_keycode;
    auto* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    if (!reply) return map;
    map.perKey = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    map.syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
    return map;
  }
  xcb_keysym_t symbol(std::uint8_t keycode, bool shifted) const {
    const std::size_t at = static_cast<std::size_t>(keycode - min) * static_cast<std::size_t>(perKey);
    if (perKey == 0 || at + 1 >= syms.size()) return 0;
    const xcb_keysym_t level = syms[at + (shifted ? 1 : 0)];
    return level != 0 ? level : syms[at];
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "";
  const auto record = [&](const std::string& suffix, const std::string& bytes) {
    if (!out.empty()) writeAtomically(out + suffix, bytes);
  };
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const Keymap keymap = Keymap::read(c);

  const xcb_window_t bar = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->white_pixel, 1,
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, bar, screen->root, 0, 0, screen->width_in_pixels, 28, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  const char wmClass[] = "launcher\0Launcher";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, bar, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(wmClass), wmClass);
  xcb_map_window(c, bar);
  const xcb_font_t font = xcb_generate_id(c);
  xcb_open_font(c, font, 5, "fixed");
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t gcValues[] = {screen->black_pixel, screen->white_pixel, font};
  xcb_create_gc(c, gc, bar, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, gcValues);

  // The grab, as a launcher takes it.
  bool grabbed = false;
  for (int attempt = 0; attempt < 5000 && !grabbed; ++attempt) {
    auto* reply = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 1, screen->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    if (!grabbed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!grabbed) {
    std::fprintf(stderr, "kestrova_launcher_stand_in: the keyboard could not be grabbed\n");
    return 1;
  }

  std::string line, keys;
  const auto show = [&] {
    xcb_clear_area(c, 0, bar, 0, 0, 0, 0);
    const std::string shown = "run: " + line.substr(0, 200);
    xcb_image_text_8(c, static_cast<std::uint8_t>(shown.size()), bar, gc, 8, 18, shown.c_str());
    xcb_flush(c);
    record("", line);
  };
  show();
  record(".ready", std::to_string(bar) + "\n");

  const xcb_atom_t clipboard = atom(c, "CLIPBOARD"), utf8 = atom(c, "UTF8_STRING"),
                   pasted = atom(c, "KESTROVA_LAUNCHER_PASTE");
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_EXPOSE) {
      show();
    } else if (type == XCB_KEY_PRESS) {
      const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      const bool shift = key->state & XCB_MOD_MASK_SHIFT, control = key->state & XCB_MOD_MASK_CONTROL;
      const xcb_keysym_t sym = keymap.symbol(key->detail, shift);
      const xcb_keysym_t plain = keymap.symbol(key->detail, false);
      char pressed[32];
      std::snprintf(pressed, sizeof pressed, "%s%s%x\n", control ? "C-" : "", shift ? "S-" : "", plain);
      keys += pressed;
      record(".keys", keys);
      if (sym == kReturn) std::printf("%s\n", line.c_str());
      if (sym == kEscape || sym == kReturn) {
        std::free(event);
        break;
      }
      if (control && (plain == kLetterV || plain == 'V')) {
        xcb_convert_selection(c, bar, clipboard, utf8, pasted, key->time);
      } else if (shift && plain == kInsert) {
        xcb_convert_selection(c, bar, XCB_ATOM_PRIMARY, utf8, pasted, key->time);
      } else if (sym == kBackSpace && !line.empty()) {
        line.pop_back();
        show();
      } else if (!control && sym >= 0x20 && sym < 0x7f) {
        line += static_cast<char>(sym);
        show();
      }
      xcb_flush(c);
    } else if (type == XCB_SELECTION_NOTIFY) {
      const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
      if (notify->property != XCB_NONE) {
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 1, bar, notify->property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
        if (reply) {
          line.append(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)));
          std::free(reply);
        }
        show();
      }
    }
    std::free(event);
  }
  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  xcb_disconnect(c);
  return 0;
}

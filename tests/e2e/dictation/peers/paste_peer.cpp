// kestrova_paste_peer read OUT_FILE [TARGET]
// Writes the CLIPBOARD's text (UTF8_STRING, or TARGET) to OUT_FILE and ends.
//
// kestrova_paste_peer tabs OUT_PREFIX
// A window with two tabs, A and B, as a browser or a terminal has them: its title names the
// tab it shows ("Tab A", "Tab B"); a click on a tab's header (the left or right half of the
// window's top 40 pixels) shows that tab, as Ctrl+PageUp (A) and Ctrl+PageDown (B) do;
// Control+V pastes the CLIPBOARD's text into the tab shown and a key without Control types
// its character there. Each tab writes everything it holds to OUT_PREFIX-a.txt or
// OUT_PREFIX-b.txt; once mapped, its window id goes to OUT_PREFIX.ready.
//
// kestrova_paste_peer CLASS KEYSTROKE PID OUT_FILE [DELAY_MS]
// A window of class CLASS (WM_CLASS "class-lowercased\0CLASS\0") that pastes the CLIPBOARD's
// text only on KEYSTROKE ("ctrl-v" or "ctrl-shift-v"), asking for it DELAY_MS after the
// keystroke and naming the keystroke's time, as GTK, Qt and Tk do (none: at once; "never": it never asks), noting each such keystroke as it comes
// as a line in OUT_FILE.pressed, reading large texts incrementally (INCR). The other
// Control+V keystroke types "^V", as a terminal would; a key without Control types its
// character (printable ASCII). With PID "pid" the window carries _NET_WM_PID; with "none"
// it names no process. Once mapped it writes its window id to OUT_FILE.ready; after each
// paste or typed character everything it holds so far to OUT_FILE. With
// KESTROVA_PEER_ANSWERS_PINGS set it takes _NET_WM_PING and answers each ping once it has
// handled the events before it, as toolkits do.
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

// The server's keyboard map as the peer reads it, read again when it changes (a key lent
// for a missing symbol).
class KeyboardMap {
 public:
  explicit KeyboardMap(xcb_connection_t* c) : c_(c), setup_(xcb_get_setup(c)) { read(); }

  void read() {
    auto* mapping = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, setup_->min_keycode, static_cast<uint8_t>(setup_->max_keycode - setup_->min_keycode + 1)),
        nullptr);
    if (!mapping) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping));
    perKey_ = mapping->keysyms_per_keycode;
    std::free(mapping);
  }

  // The symbol of `key` at `level`; 0 when it has none there.
  xcb_keysym_t symbol(xcb_keycode_t key, int level) const {
    const std::size_t index = static_cast<std::size_t>(key - setup_->min_keycode) * static_cast<std::size_t>(perKey_) +
                              static_cast<std::size_t>(level);
    return level < perKey_ && index < keysyms_.size() ? keysyms_[index] : 0;
  }

 private:
  xcb_connection_t* c_;
  const xcb_setup_t* setup_;
  std::vector<xcb_keysym_t> keysyms_;
  int perKey_ = 0;
};

constexpr std::uint32_t kLetterV = 'v';

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return value;
}

void writeAtomically(const std::string& path, const std::string& bytes) {
  const std::string part = path + ".part";
  std::ofstream(part, std::ios::binary) << bytes;
  std::rename(part.c_str(), path.c_str());
}

// Reads and deletes the property; its type through `type`.
std::string take(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t* type) {
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr);
  if (!reply) return {};
  *type = reply->type;
  std::string bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return bytes;
}

// The CLIPBOARD's text, however large.
std::string fetch(xcb_connection_t* c, xcb_window_t window, const char* target = "UTF8_STRING",
                  xcb_timestamp_t time = XCB_CURRENT_TIME) {
  const xcb_atom_t clipboard = atom(c, "CLIPBOARD"), utf8 = atom(c, target), into = atom(c, "PEER_PASTE"),
                   incr = atom(c, "INCR");
  xcb_convert_selection(c, window, clipboard, utf8, into, time);
  xcb_flush(c);
  bool incremental = false;
  std::string text;
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const std::uint8_t kind = e->response_type & 0x7f;
    if (kind == XCB_SELECTION_NOTIFY) {
      const bool refused = reinterpret_cast<xcb_selection_notify_event_t*>(e)->property == XCB_NONE;
      std::free(e);
      if (refused) return {};
      xcb_atom_t type = XCB_NONE;
      std::string first = take(c, window, into, &type);
      xcb_flush(c);
      if (type != incr) return first;
      incremental = true;  // chunks follow as new values of the property
      continue;
    }
    if (kind == XCB_PROPERTY_NOTIFY && incremental) {
      const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
      const bool chunk = notify->atom == into && notify->state == XCB_PROPERTY_NEW_VALUE;
      std::free(e);
      if (!chunk) continue;
      xcb_atom_t type = XCB_NONE;
      const std::string bytes = take(c, window, into, &type);
      xcb_flush(c);
      if (bytes.empty()) return text;
      text += bytes;
      continue;
    }
    std::free(e);
  }
  return text;
}

constexpr std::uint32_t kPageUp = 0xff55, kPageDown = 0xff56;
constexpr int kHeaderHeight = 40, kTabsWidth = 400;

int tabs(const std::string& out) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t values[2] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS |
                                                       XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 60, 60, kTabsWidth, 160, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const std::string wmClass = std::string("tabs") + '\0' + "Tabs" + '\0';
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(wmClass.size()), wmClass.data());
  const uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
  const uint32_t self = static_cast<uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &self);
  const xcb_atom_t netName = atom(c, "_NET_WM_NAME"), utf8 = atom(c, "UTF8_STRING");
  // The headers: a grey strip with a dark mark under the tab shown.
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &screen->black_pixel);
  char shown = 'a';
  std::string held[2];
  const auto show = [&](char tab) {
    shown = tab;
    const std::string title = tab == 'a' ? "Tab A" : "Tab B";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netName, utf8, 8, static_cast<uint32_t>(title.size()),
                        title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    xcb_clear_area(c, 0, window, 0, 0, 0, 0);
    const xcb_rectangle_t header{static_cast<int16_t>(tab == 'a' ? 0 : kTabsWidth / 2), 0, kTabsWidth / 2,
                                 kHeaderHeight};
    xcb_poly_fill_rectangle(c, window, gc, 1, &header);
    xcb_flush(c);
  };
  const auto write = [&] { writeAtomically(out + "-" + shown + ".txt", held[shown - 'a']); };
  show('a');
  xcb_map_window(c, window);
  xcb_flush(c);
  KeyboardMap keyboard(c);
  const auto readMap = [&] { keyboard.read(); };
  const auto symOf = [&](xcb_keycode_t key, int level) { return keyboard.symbol(key, level); };
  bool mapped = false;
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const std::uint8_t kind = e->response_type & 0x7f;
    if (kind == XCB_MAP_NOTIFY && !mapped) {
      mapped = true;
      writeAtomically(out + "-a.txt", "");
      writeAtomically(out + "-b.txt", "");
      writeAtomically(out + ".ready", std::to_string(window));
      show(shown);
    }
    if (kind == XCB_MAPPING_NOTIFY) readMap();
    if (kind == XCB_BUTTON_PRESS) {
      const auto* press = reinterpret_cast<xcb_button_press_event_t*>(e);
      if (press->detail == 1 && press->event_y < kHeaderHeight) show(press->event_x < kTabsWidth / 2 ? 'a' : 'b');
    }
    if (kind != XCB_KEY_PRESS) {
      std::free(e);
      continue;
    }
    const auto* press = reinterpret_cast<xcb_key_press_event_t*>(e);
    const bool control = press->state & XCB_MOD_MASK_CONTROL, shift = press->state & XCB_MOD_MASK_SHIFT;
    const xcb_timestamp_t time = press->time;
    const xcb_keysym_t plain = symOf(press->detail, 0);
    const xcb_keysym_t typed = symOf(press->detail, shift ? 1 : 0);
    std::free(e);
    if (control && (plain == kPageUp || plain == kPageDown)) {
      show(plain == kPageUp ? 'a' : 'b');
    } else if (control && plain == kLetterV) {
      held[shown - 'a'] += fetch(c, window, "UTF8_STRING", time);
      write();
    } else if (!control && typed >= 0x20 && typed <= 0x7e) {
      held[shown - 'a'] += static_cast<char>(typed);
      write();
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "tabs") return tabs(argv[2]);
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "read") {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 2;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    writeAtomically(argv[2], argc == 4 ? fetch(c, window, argv[3]) : fetch(c, window));
    xcb_disconnect(c);
    return 0;
  }
  if (argc != 5 && argc != 6) return 2;
  const std::string applicationClass = argv[1], keystroke = argv[2], pid = argv[3], out = argv[4];
  const bool fetches = !(argc == 6 && std::string(argv[5]) == "never");
  const int delayMs = argc == 6 && fetches ? std::atoi(argv[5]) : 0;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 40, 40, 300, 120, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_EVENT_MASK, &mask);
  std::string instance = applicationClass;
  std::transform(instance.begin(), instance.end(), instance.begin(), [](unsigned char ch) { return std::tolower(ch); });
  const std::string wmClass = instance + '\0' + applicationClass + '\0';
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(wmClass.size()), wmClass.data());
  const std::string title = "paste peer " + applicationClass;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  // WM_HINTS: input = true, so the window manager gives it the focus.
  const uint32_t hints[9] = {1, 1, 0, 0, 0, 0, 0, 0, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
  if (pid == "pid") {
    const uint32_t self = static_cast<uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &self);
  }
  const bool answersPings = std::getenv("KESTROVA_PEER_ANSWERS_PINGS") != nullptr;
  const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), ping = atom(c, "_NET_WM_PING");
  if (answersPings) xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &ping);
  xcb_map_window(c, window);
  xcb_flush(c);

  KeyboardMap keyboard(c);
  const auto readMap = [&] { keyboard.read(); };
  const auto symOf = [&](xcb_keycode_t key, int level) { return keyboard.symbol(key, level); };

  std::string pasted;
  int pressed = 0;
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const std::uint8_t kind = e->response_type & 0x7f;
    if (kind == XCB_MAP_NOTIFY) writeAtomically(out + ".ready", std::to_string(window));
    if (kind == XCB_MAPPING_NOTIFY) readMap();
    if (kind == XCB_CLIENT_MESSAGE && answersPings) {
      auto* message = reinterpret_cast<xcb_client_message_event_t*>(e);
      if (message->type == protocols && message->data.data32[0] == ping) {
        // Answered to the root, as the ping's sender listens there.
        message->window = screen->root;
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(message));
        xcb_flush(c);
      }
    }
    if (kind != XCB_KEY_PRESS) {
      std::free(e);
      continue;
    }
    const auto* press = reinterpret_cast<xcb_key_press_event_t*>(e);
    const bool control = press->state & XCB_MOD_MASK_CONTROL, shift = press->state & XCB_MOD_MASK_SHIFT;
    const xcb_timestamp_t time = press->time;
    const xcb_keysym_t plain = symOf(press->detail, 0);
    const xcb_keysym_t typed = symOf(press->detail, shift ? 1 : 0);
    std::free(e);
    if (!control) {
      if (typed >= 0x20 && typed <= 0x7e) {
        pasted += static_cast<char>(typed);
        writeAtomically(out, pasted);
      }
      continue;
    }
    if (plain != kLetterV) continue;
    const bool pastes = keystroke == "ctrl-shift-v" ? shift : !shift;
    // Each paste keystroke is noted as it comes, before any delay.
    if (pastes) writeAtomically(out + ".pressed", std::string(static_cast<std::size_t>(++pressed), '\n'));
    if (pastes && !fetches) continue;
    if (pastes) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    pasted += pastes ? fetch(c, window, "UTF8_STRING", time) : std::string("^V");
    writeAtomically(out, pasted);
  }
  return 0;
}

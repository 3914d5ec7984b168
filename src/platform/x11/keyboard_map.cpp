/*
 * Fetches the server's key table in one request and answers lookups from that copy. The table is
 * one flat run of keysyms with a fixed number per key code, so a key is found by arithmetic alone,
 * and a width of zero or less means that nothing can be looked up.
 */
#include "platform/x11/keyboard_map.h"

#include <algorithm>

namespace kestrova::x11 {

std::optional<KeyboardMap> KeyboardMap::read(Connection& connection, std::chrono::milliseconds deadline) {
  const xcb_setup_t* setup = xcb_get_setup(connection.raw());
  // Both ends count: 8 to 255 gives 248, which fits the request's one-byte count.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto reply = connection.wait<xcb_get_keyboard_mapping_reply_t>(
      xcb_get_keyboard_mapping(connection.raw(), setup->min_keycode, static_cast<std::uint8_t>(count)).sequence,
      deadline);
  if (!reply.ok()) return std::nullopt;
  KeyboardMap map;
  map.minKeycode = setup->min_keycode;
  map.keysymsPerKeycode = reply->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.value.get());
  map.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.value.get()));
  return map;
}

std::span<const Keysym> KeyboardMap::keysymsOf(std::uint32_t keycode) const {
  if (keysymsPerKeycode <= 0 || keycode < minKeycode) return {};
  const auto perKey = static_cast<std::size_t>(keysymsPerKeycode);
  // With minKeycode 8 and 7 keysyms per key, key code 38 covers entries 210 to 216.
  const std::size_t index = (keycode - minKeycode) * perKey;
  if (index + perKey > keysyms.size()) return {};
  return {keysyms.data() + index, perKey};
}

bool KeyboardMap::typesHyper() const {
  if (keysymsPerKeycode <= 0) return false;
  const auto perKey = static_cast<std::size_t>(keysymsPerKeycode);
  for (std::size_t first = 0; first < keysyms.size(); first += perKey) {
    if (keysyms[first] == keysym::hyperL || keysyms[first] == keysym::hyperR) return true;
  }
  return false;
}

}  // namespace kestrova::x11

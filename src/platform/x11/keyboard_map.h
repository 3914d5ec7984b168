#pragma once
// The server's keyboard map (GetKeyboardMapping): the keysyms of every key code, level by
// level. A value read over the caller's connection, on the thread that owns it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kit/input/keysym.h"
#include "platform/x11/connection.h"

namespace kestrova::x11 {

struct KeyboardMap {
  std::uint8_t minKeycode = 8;
  int keysymsPerKeycode = 0;
  std::vector<Keysym> keysyms;  // keysymsPerKeycode per key, from minKeycode on

  // Nothing when the server does not answer within `deadline`.
  static std::optional<KeyboardMap> read(Connection& connection,
                                         std::chrono::milliseconds deadline = std::chrono::seconds(2));
  // The key's keysyms in level order; empty for a key outside the map.
  std::span<const Keysym> keysymsOf(std::uint32_t keycode) const;
  // Whether a key types Hyper (left or right) without Shift. A server's default map has
  // Hyper_L only at the second level of a key that no keyboard has; a map set up for
  // Hyper (`setxkbmap -option caps:hyper`) has it at the first level of a real key.
  bool typesHyper() const;
};

}  // namespace kestrova::x11

#pragma once
// X keysyms and the program's virtual key codes (key positions of a US layout:
// Escape 53, Space 49, V 9, ...), translated at the edge of the X11 layer.
#include <cstdint>
#include <optional>
#include <span>

#include "kit/input/keysym.h"
#include "kit/keys/key_code.h"

namespace kestrova::x11 {

// The virtual key code of one keysym; letters count in either case.
std::optional<KeyCode> virtualKeyCode(Keysym keysym);
// The first keysym of a key (in level order) that has a virtual key code.
std::optional<KeyCode> virtualKeyCode(std::span<const Keysym> keysyms);
// The keysym that names a virtual key code (lower-case for letters); none for an unknown code.
std::optional<Keysym> keysymFor(KeyCode code);

}  // namespace kestrova::x11

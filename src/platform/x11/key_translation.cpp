#include "platform/x11/key_translation.h"

#include <array>
#include <utility>

namespace kestrova::x11 {

namespace {

struct Entry {
  Keysym keysym;
  std::uint16_t code;
};

// Keysym values are the X protocol's; codes are the virtual key codes of the same key.
constexpr Entry kTable[] = {
    {'a', 0},        {'s', 1},        {'d', 2},        {'f', 3},        {'h', 4},        {'g', 5},
    {'z', 6},        {'x', 7},        {'c', 8},        {'v', 9},        {'b', 11},       {'q', 12},
    {'w', 13},       {'e', 14},       {'r', 15},       {'y', 16},       {'t', 17},       {'1', 18},
    {'2', 19},       {'3', 20},       {'4', 21},       {'6', 22},       {'5', 23},       {'=', 24},
    {'9', 25},       {'7', 26},       {'-', 27},       {'8', 28},       {'0', 29},       {']', 30},
    {'o', 31},       {'u', 32},       {'[', 33},       {'i', 34},       {'p', 35},       {0xff0d, 36},  // Return
    {'l', 37},       {'j', 38},       {'\'', 39},      {'k', 40},       {';', 41},       {'\\', 42},
    {',', 43},       {'/', 44},       {'n', 45},       {'m', 46},       {'.', 47},       {0xff09, 48},  // Tab
    {' ', 49},       {'`', 50},       {0xff08, 51},  // BackSpace
    {0xff1b, 53},  // Escape
    {0xffec, 54},  // Super_R
    {0xffeb, 55},  // Super_L
    {0xffe1, 56},  // Shift_L
    {0xffe5, 57},  // Caps_Lock
    {0xffe9, 58},  // Alt_L
    {0xffe7, 58},  // Meta_L
    {0xffe3, 59},  // Control_L
    {0xffe2, 60},  // Shift_R
    {0xffea, 61},  // Alt_R
    {0xffe8, 61},  // Meta_R
    {0xffe4, 62},  // Control_R
    {0xffed, 63},  // Hyper_L: the fn key
    {0xffee, 63},  // Hyper_R
    {0xffd4, 64},  // F17
    {0xffae, 65},  // KP_Decimal
    {0xffaa, 67},  // KP_Multiply
    {0xffab, 69},  // KP_Add
    {0xff7f, 71},  // Num_Lock (keypad clear)
    {0x1008ff13, 72},  // XF86AudioRaiseVolume
    {0x1008ff11, 73},  // XF86AudioLowerVolume
    {0x1008ff12, 74},  // XF86AudioMute
    {0xffaf, 75},  // KP_Divide
    {0xff8d, 76},  // KP_Enter
    {0xffad, 78},  // KP_Subtract
    {0xffd5, 79},  // F18
    {0xffd6, 80},  // F19
    {0xffbd, 81},  // KP_Equal
    {0xffb0, 82},    {0xffb1, 83},    {0xffb2, 84},    {0xffb3, 85},    {0xffb4, 86},
    {0xffb5, 87},    {0xffb6, 88},    {0xffb7, 89},  // KP_0 ... KP_7
    {0xffd7, 90},  // F20
    {0xffb8, 91},    {0xffb9, 92},  // KP_8, KP_9
    {0xffc2, 96},  // F5
    {0xffc3, 97},  // F6
    {0xffc4, 98},  // F7
    {0xffc0, 99},  // F3
    {0xffc5, 100},  // F8
    {0xffc6, 101},  // F9
    {0xffc8, 103},  // F11
    {0xffca, 105},  // F13
    {0xffd3, 106},  // F16
    {0xffcb, 107},  // F14
    {0xffc7, 109},  // F10
    {0xffc9, 111},  // F12
    {0xffcc, 113},  // F15
    {0xff6a, 114},  // Help
    {0xff63, 114},  // Insert (the help key's place)
    {0xff50, 115},  // Home
    {0xff55, 116},  // Prior (page up)
    {0xffff, 117},  // Delete (forward delete)
    {0xffc1, 118},  // F4
    {0xff57, 119},  // End
    {0xffbf, 120},  // F2
    {0xff56, 121},  // Next (page down)
    {0xffbe, 122},  // F1
    {0xff51, 123},  // Left
    {0xff53, 124},  // Right
    {0xff54, 125},  // Down
    {0xff52, 126},  // Up
};

Keysym folded(Keysym keysym) {
  if (keysym >= 'A' && keysym <= 'Z') return keysym + ('a' - 'A');
  return keysym;
}

}  // namespace

std::optional<KeyCode> virtualKeyCode(Keysym keysym) {
  const Keysym k = folded(keysym);
  for (const Entry& e : kTable)
    if (e.keysym == k) return KeyCode(e.code);
  return std::nullopt;
}

std::optional<KeyCode> virtualKeyCode(std::span<const Keysym> keysyms) {
  for (Keysym k : keysyms)
    if (k != keysym::noSymbol)
      if (auto code = virtualKeyCode(k)) return code;
  return std::nullopt;
}

std::optional<Keysym> keysymFor(KeyCode code) {
  for (const Entry& e : kTable)
    if (e.code == code.rawValue) return e.keysym;
  return std::nullopt;
}

}  // namespace kestrova::x11

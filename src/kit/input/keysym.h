#pragma once
// X keysym values the platform-free input code needs. The X11 layer passes keysyms
// through unchanged; these are the protocol's own numbers.
#include <cstdint>

namespace kestrova {

using Keysym = std::uint32_t;

namespace keysym {
inline constexpr Keysym noSymbol = 0x0;
inline constexpr Keysym escape = 0xff1b;
inline constexpr Keysym shiftL = 0xffe1;
inline constexpr Keysym shiftR = 0xffe2;
inline constexpr Keysym controlL = 0xffe3;
inline constexpr Keysym controlR = 0xffe4;
inline constexpr Keysym capsLock = 0xffe5;
inline constexpr Keysym shiftLock = 0xffe6;
inline constexpr Keysym metaL = 0xffe7;
inline constexpr Keysym metaR = 0xffe8;
inline constexpr Keysym altL = 0xffe9;
inline constexpr Keysym altR = 0xffea;
inline constexpr Keysym superL = 0xffeb;
inline constexpr Keysym superR = 0xffec;
inline constexpr Keysym hyperL = 0xffed;
inline constexpr Keysym hyperR = 0xffee;
inline constexpr Keysym returnKey = 0xff0d;
inline constexpr Keysym tab = 0xff09;
}  // namespace keysym

// The keysym that types a character: Return for a line break, Tab for a tab, Latin-1
// directly, everything else as a Unicode keysym; none for the other control characters.
constexpr Keysym keysymForCharacter(char32_t c) {
  if (c == U'\n' || c == U'\r') return keysym::returnKey;
  if (c == U'\t') return keysym::tab;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<Keysym>(c);
  if (c < 0x20 || c == 0x7f || c > 0x10ffff) return keysym::noSymbol;
  return 0x0100'0000u | static_cast<Keysym>(c);
}

// The character a keysym types, as keysymForCharacter() makes it: Latin-1 and Unicode
// keysyms; none for a key that types no character (a caret key, Return, BackSpace) or one
// of the older keysym ranges.
constexpr char32_t characterOfKeysym(Keysym keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return static_cast<char32_t>(keysym);
  if ((keysym & 0xff00'0000u) == 0x0100'0000u) {
    const char32_t c = keysym & 0x00ff'ffffu;
    if (c >= 0xa0 && c <= 0x10ffff) return c;
  }
  return 0;
}

}  // namespace kestrova

/*
 * Checks the readable names shown for modifier sets and for chords with a key. These names call
 * option Alt, command Super and fn Hyper, and join the parts with plus signs in a fixed order. The
 * last test keeps this form apart from the glyph text produced by Modifier::description.
 */
#include "kit/keys/key_names.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(KeyNames, ModifiersReadInGlyphOrderWithTheirSides) {
  // A kind with a side bit gets a side prefix, and the order in which bits are combined makes no
  // difference. An unknown bit reads as "none", while a lone side bit gives an empty text.
  const struct {
    Modifier modifiers;
    const char* text;
  } cases[] = {
      {Modifier(), "none"},
      {Modifier::fn | Modifier::option, "Alt+Hyper"},
      {Modifier::fn | Modifier::command, "Super+Hyper"},
      {Modifier::command | Modifier::shift | Modifier::option | Modifier::control, "Ctrl+Alt+Shift+Super"},
      {Modifier::command | Modifier::leftCommand, "Left Super"},
      {Modifier::control | Modifier::rightControl | Modifier::fn, "Right Ctrl+Hyper"},
      // Both sides held: left wins, as in every other text form.
      {Modifier::shift | Modifier::leftShift | Modifier::rightShift, "Left Shift"},
      {Modifier::option | Modifier::rightOption | Modifier::shift | Modifier::leftShift, "Right Alt+Left Shift"},
      // A side bit without its kind names nothing.
      {Modifier::leftShift, ""},
      {Modifier(0x1000000), "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modifiers.rawValue);
    EXPECT_EQ(KeyNames::of(c.modifiers), c.text);
  }
}

TEST(KeyNames, ChordsWithTheirKey) {
  // An empty or side-only modifier set adds no plus sign before the key. A code without a name
  // falls back to its number, as in "Key 500".
  const struct {
    Modifier modifiers;
    std::uint16_t key;
    const char* text;
  } cases[] = {
      {Modifier::command, 9, "Super+V"},
      {Modifier::control | Modifier::shift, 8, "Ctrl+Shift+C"},
      {Modifier(), 49, "Space"},
      {Modifier::leftShift, 36, "Return"},
      {Modifier::option | Modifier::leftOption, 123, "Left Alt+Left"},
      {Modifier::fn, 89, "Hyper+Keypad 7"},
      {Modifier::control, 99, "Ctrl+F3"},
      {Modifier::control, 500, "Ctrl+Key 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KeyNames::of(c.modifiers, KeyCode(c.key)), c.text);
  }
}

TEST(KeyNames, KindNamesAndTheGlyphTextStayApart) {
  std::vector<std::string> names;
  // Walks the shared canonical order, so both the order of the kinds and their names are fixed by
  // this one comparison.
  for (const auto& [kind, token] : Modifier::canonicalOrder()) names.push_back(KeyNames::kindName(kind));
  EXPECT_EQ(names, (std::vector<std::string>{"Ctrl", "Alt", "Shift", "Super", "Hyper"}));
  // A set of two kinds has no single name, so the glyph text is returned instead.
  EXPECT_EQ(KeyNames::kindName(Modifier::control | Modifier::option), "\u2303\u2325");
  EXPECT_EQ((Modifier::fn | Modifier::option).description(), "\u2325fn");
}

}  // namespace
}  // namespace kestrova

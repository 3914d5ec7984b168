/*
 * Turns modifier sets and key codes into display text by scanning two constant tables. The
 * modifier overload builds the chord in table order, asking Modifier::sideBit for the side bits of
 * each kind, and the overload with a key puts that text before the key's own name. A code or kind
 * without a table entry still gets text, from its number or from Modifier::description().
 */
#include "kit/keys/key_names.h"

#include <array>
#include <string_view>

namespace kestrova {

namespace {

struct KindName {
  Modifier kind;
  std::string_view name;
};
// The glyph text's order.
constexpr std::array<KindName, 5> kKindNames{{
    {Modifier::control, "Ctrl"},
    {Modifier::option, "Alt"},
    {Modifier::shift, "Shift"},
    {Modifier::command, "Super"},
    {Modifier::fn, "Hyper"},
}};

struct NamedKey {
  std::uint16_t code;
  std::string_view name;
};
// Virtual key codes are US-layout key positions; each is named by what that key shows.
constexpr NamedKey kKeys[] = {
    {0, "A"},          {1, "S"},           {2, "D"},         {3, "F"},          {4, "H"},
    {5, "G"},          {6, "Z"},           {7, "X"},         {8, "C"},          {9, "V"},
    {11, "B"},         {12, "Q"},          {13, "W"},        {14, "E"},         {15, "R"},
    {16, "Y"},         {17, "T"},          {18, "1"},        {19, "2"},         {20, "3"},
    {21, "4"},         {22, "6"},          {23, "5"},        {24, "="},         {25, "9"},
    {26, "7"},         {27, "-"},          {28, "8"},        {29, "0"},         {30, "]"},
    {31, "O"},         {32, "U"},          {33, "["},        {34, "I"},         {35, "P"},
    {36, "Return"},    {37, "L"},          {38, "J"},        {39, "'"},         {40, "K"},
    {41, ";"},         {42, "\\"},         {43, ","},        {44, "/"},         {45, "N"},
    {46, "M"},         {47, "."},          {48, "Tab"},      {49, "Space"},     {50, "`"},
    {51, "Backspace"}, {53, "Escape"},     {54, "Right Super"}, {55, "Super"},  {56, "Shift"},
    {57, "Caps Lock"}, {58, "Alt"},        {59, "Ctrl"},     {60, "Right Shift"}, {61, "Right Alt"},
    {62, "Right Ctrl"}, {63, "Hyper"},     {64, "F17"},      {65, "Keypad ."},  {67, "Keypad *"},
    {69, "Keypad +"},  {71, "Num Lock"},   {72, "Volume Up"}, {73, "Volume Down"}, {74, "Mute"},
    {75, "Keypad /"},  {76, "Keypad Enter"}, {78, "Keypad -"}, {79, "F18"},     {80, "F19"},
    {81, "Keypad ="},  {82, "Keypad 0"},   {83, "Keypad 1"}, {84, "Keypad 2"},  {85, "Keypad 3"},
    {86, "Keypad 4"},  {87, "Keypad 5"},   {88, "Keypad 6"}, {89, "Keypad 7"},  {90, "F20"},
    {91, "Keypad 8"},  {92, "Keypad 9"},   {96, "F5"},       {97, "F6"},        {98, "F7"},
    {99, "F3"},        {100, "F8"},        {101, "F9"},      {103, "F11"},      {105, "F13"},
    {106, "F16"},      {107, "F14"},       {109, "F10"},     {111, "F12"},      {113, "F15"},
    {114, "Insert"},   {115, "Home"},      {116, "Page Up"}, {117, "Delete"},   {118, "F4"},
    {119, "End"},      {120, "F2"},        {121, "Page Down"}, {122, "F1"},     {123, "Left"},
    {124, "Right"},    {125, "Down"},      {126, "Up"},
};

}  // namespace

std::string KeyNames::of(Modifier modifiers) {
  // Side bits count as recognized, so a set of only side bits passes this test, matches no kind in
  // the loop and ends as the empty text.
  if ((modifiers & Modifier::recognized).isEmpty()) return "none";
  std::string text;
  for (const auto& [kind, name] : kKindNames) {
    if (!modifiers.contains(kind)) continue;
    if (!text.empty()) text += '+';
    const auto left = Modifier::sideBit(kind, true), right = Modifier::sideBit(kind, false);
    // Left is tested first, so a kind with both side bits set reads as "Left". For fn, sideBit
    // gives no value, both tests fail and the plain name is used.
    if (left && modifiers.contains(*left)) text += "Left ";
    else if (right && modifiers.contains(*right)) text += "Right ";
    text += name;
  }
  return text;
}

std::string KeyNames::of(Modifier modifiers, KeyCode key) {
  // Tests the kinds alone, so that a set of only side bits adds no prefix; of(modifiers) would
  // give empty text for it and leave a bare "+" before the key.
  const std::string chord = (modifiers & Modifier::kinds).isEmpty() ? std::string() : of(modifiers) + "+";
  return chord + of(key);
}

std::string KeyNames::of(KeyCode key) {
  for (const auto& named : kKeys) {
    if (named.code == key.rawValue) return std::string(named.name);
  }
  // Codes absent from the table end here: 10 gives "Key 10".
  return "Key " + std::to_string(key.rawValue);
}

std::string KeyNames::kindName(Modifier kind) {
  for (const auto& named : kKindNames) {
    // The match is on the whole value: control combined with leftControl equals no entry and falls
    // through to the glyph text "L⌃".
    if (named.kind == kind) return std::string(named.name);
  }
  return kind.description();
}

}  // namespace kestrova

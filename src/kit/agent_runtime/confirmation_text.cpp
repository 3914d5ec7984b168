#include "kit/agent_runtime/confirmation_text.h"

#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

#include "kit/keys/key_code.h"
#include "kit/keys/key_names.h"
#include "kit/keys/modifier.h"

namespace kestrova {
namespace {

// The glyphs the action previews put before "key#", and what each stands for when posted.
constexpr std::pair<std::string_view, Modifier> kGlyphs[] = {
    {"\u2303", Modifier::control}, {"\u2325", Modifier::option}, {"\u21E7", Modifier::shift},
    {"\u2318", Modifier::control}};

// The words of a standard hotkey's chord ("cmd+shift+z").
constexpr std::pair<std::string_view, Modifier> kWords[] = {{"cmd", Modifier::control},
                                                            {"ctrl", Modifier::control},
                                                            {"alt", Modifier::option},
                                                            {"shift", Modifier::shift}};

// "⌃⇧key#17" at `at` → its text and length; nothing when no chord starts there.
std::optional<std::pair<std::string, std::size_t>> glyphChord(std::string_view text, std::size_t at) {
  Modifier modifiers;
  std::size_t i = at;
  for (bool matched = true; matched;) {
    matched = false;
    for (const auto& [glyph, modifier] : kGlyphs) {
      if (text.substr(i, glyph.size()) == glyph) {
        modifiers.insert(modifier);
        i += glyph.size();
        matched = true;
      }
    }
  }
  constexpr std::string_view kKey = "key#";
  if (text.substr(i, kKey.size()) != kKey) return std::nullopt;
  i += kKey.size();
  const std::size_t digits = i;
  unsigned value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - digits < 5) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    ++i;
  }
  if (i == digits || value > 0xFFFF) return std::nullopt;
  const KeyCode key(static_cast<std::uint16_t>(value));
  return std::pair{modifiers.rawValue == 0 ? KeyNames::of(key) : KeyNames::of(modifiers, key), i - at};
}

// "(cmd+shift+z)" at `at` → "(Ctrl+Shift+Z)" and its length; nothing otherwise.
std::optional<std::pair<std::string, std::size_t>> wordChord(std::string_view text, std::size_t at) {
  if (text[at] != '(') return std::nullopt;
  const std::size_t close = text.find(')', at);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inside = text.substr(at + 1, close - at - 1);
  Modifier modifiers;
  std::string shown;
  while (true) {
    const std::size_t plus = inside.find('+');
    const std::string_view token = inside.substr(0, plus);
    if (plus == std::string_view::npos) {
      if (token.size() != 1 || !std::isalnum(static_cast<unsigned char>(token[0])) || modifiers.rawValue == 0)
        return std::nullopt;
      shown = KeyNames::of(modifiers) + "+" + std::string(1, static_cast<char>(std::toupper(token[0])));
      break;
    }
    bool known = false;
    for (const auto& [word, modifier] : kWords) {
      if (token == word) {
        modifiers.insert(modifier);
        known = true;
      }
    }
    if (!known) return std::nullopt;
    inside.remove_prefix(plus + 1);
  }
  return std::pair{"(" + shown + ")", close - at + 1};
}

}  // namespace

std::string agentConfirmationText(const std::string& prompt) {
  // Only the preview of a key chord or a hotkey is rewritten: a typed text that happens to
  // look like a chord is shown as it will be typed.
  constexpr std::string_view kKey = "Allow: key ";
  constexpr std::string_view kHotkey = "Allow: hotkey ";
  const std::string_view text = prompt;
  if (text.empty() || text.back() != '?') return prompt;
  if (const std::size_t at = text.find(kKey); at != std::string_view::npos) {
    const std::size_t chordAt = at + kKey.size();
    const auto chord = glyphChord(text.substr(0, text.size() - 1), chordAt);
    if (chord && chordAt + chord->second == text.size() - 1) return prompt.substr(0, chordAt) + chord->first + "?";
    return prompt;
  }
  if (text.find(kHotkey) != std::string_view::npos && text.size() >= 2 && text[text.size() - 2] == ')') {
    const std::size_t open = text.rfind(" (");
    if (open == std::string_view::npos) return prompt;
    const auto chord = wordChord(text, open + 1);
    if (chord && open + 1 + chord->second == text.size() - 1) return prompt.substr(0, open + 1) + chord->first + "?";
  }
  return prompt;
}

}  // namespace kestrova

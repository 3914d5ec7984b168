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

// A key chord's or a hotkey's whole preview in key names; nothing for any other text.
std::optional<std::string> previewForPeople(std::string_view preview) {
  constexpr std::string_view kKey = "key ";
  constexpr std::string_view kHotkey = "hotkey ";
  if (preview.starts_with(kKey)) {
    const auto chord = glyphChord(preview, kKey.size());
    if (chord && kKey.size() + chord->second == preview.size()) return std::string(kKey) + chord->first;
    return std::nullopt;
  }
  if (preview.starts_with(kHotkey) && preview.ends_with(')')) {
    const std::size_t open = preview.rfind(" (");
    if (open == std::string_view::npos) return std::nullopt;
    const auto chord = wordChord(preview, open + 1);
    if (chord && open + 1 + chord->second == preview.size())
      return std::string(preview.substr(0, open + 1)) + chord->first;
  }
  return std::nullopt;
}

// `before` + the preview at [at, end) + `after`, the preview in key names; `text` as it
// stands when no chord preview is there.
std::string withPreviewForPeople(const std::string& text, std::size_t at, std::size_t end) {
  const auto shown = previewForPeople(std::string_view(text).substr(at, end - at));
  if (!shown) return text;
  return text.substr(0, at) + *shown + text.substr(end);
}

}  // namespace

std::string agentConfirmationText(const std::string& prompt) {
  // The first "Allow: " is the gate's own: the destructive mark before it holds none.
  constexpr std::string_view kAllow = "Allow: ";
  const std::size_t at = prompt.find(kAllow);
  if (at == std::string::npos || !prompt.ends_with('?')) return prompt;
  return withPreviewForPeople(prompt, at + kAllow.size(), prompt.size() - 1);
}

std::string agentNoteText(const std::string& note) {
  constexpr std::string_view kBefore[] = {"", "dry-run: ", "declined: ", "stopped part way: ", "no key for "};
  for (const std::string_view before : kBefore) {
    if (!note.starts_with(before)) continue;
    std::string shown = withPreviewForPeople(note, before.size(), note.size());
    if (shown != note) return shown;
  }
  // "no progress — repeated " + preview + " ×" + count + " (target not responding)"
  constexpr std::string_view kRepeated = "no progress \u2014 repeated ";
  if (note.starts_with(kRepeated)) {
    const std::size_t times = note.rfind(" \u00D7");
    if (times != std::string::npos && times > kRepeated.size()) return withPreviewForPeople(note, kRepeated.size(), times);
  }
  return note;
}

}  // namespace kestrova

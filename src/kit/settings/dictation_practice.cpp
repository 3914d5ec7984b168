/*
 * Builds the practice texts from the hotkey and the field, and opens and closes a practice on the
 * settings model. DictationPracticeOwnership remembers the token it passed to beginPractice, and
 * finish compares it with the model's current one before it closes anything.
 */
#include "kit/settings/dictation_practice.h"

#include "kit/keys/key_names.h"

namespace kestrova {

std::string practiceHotkeyText(const HotKey& hotkey) {
  std::string text;
  // Walks the canonical order, so the text does not depend on how the modifiers were set.
  for (const auto& [kind, token] : Modifier::canonicalOrder()) {
    (void)token;
    if (!hotkey.modifiers.contains(kind)) continue;
    // The kind with only its own side bits, so each is named on its own.
    Modifier one = kind;
    for (const bool left : {true, false}) {
      if (const auto side = Modifier::sideBit(kind, left); side && hotkey.modifiers.contains(*side)) one.insert(*side);
    }
    if (!text.empty()) text += " + ";
    text += KeyNames::of(one);
  }
  // A hotkey without modifiers starts with "key "; one with neither modifiers nor key gives an
  // empty text.
  if (hotkey.key) text += (text.empty() ? "key " : " + key ") + KeyNames::of(*hotkey.key);
  return text;
}

std::string practiceInstruction(const HotKey& hotkey) {
  return "Use " + practiceHotkeyText(hotkey) + " to dictate a short sentence here.";
}

std::string_view practiceStatus(std::string_view fieldText) {
  return fieldText.empty() ? dictation_practice::kWaiting : dictation_practice::kArrived;
}

bool canStartPractice(const SettingsModel& settings) {
  return settings.config().speechToText.enabled && settings.isGranted(Permission::microphone) &&
         settings.isGranted(Permission::accessibility);
}

bool showsPracticeHint(const SettingsModel& settings) { return !settings.config().speechToText.enabled; }

void DictationPracticeOwnership::start(SettingsModel& settings) {
  const UUID token = UUID::random();
  settings.beginPractice(token);
  owned_ = token;
}

// The token is cleared only once finishPractice has been called with it.
void DictationPracticeOwnership::finish(SettingsModel& settings) {
  if (!owned_) return;
  if (settings.practiceID() != owned_) return;
  if (!settings.practiceActive()) return;
  settings.finishPractice(owned_);
  owned_.reset();
}

}  // namespace kestrova

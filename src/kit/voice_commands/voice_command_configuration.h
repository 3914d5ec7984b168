#pragma once
// Which spoken phrases are commands: the activation prefixes and, per command, the
// phrases that introduce it. Stored under "commands" in the speech-to-text settings.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

struct VoiceCommandConfiguration {
  using Phrases = std::vector<std::string>;

  // The default lists; among phrases of equal length the earlier one wins.
  static const Phrases& defaultPrefixes();
  static const Phrases& defaultSearchPhrases();
  static const Phrases& defaultAgentPhrases();
  static const Phrases& defaultRaiseWindowPhrases();
  static const Phrases& defaultSnapWindowPhrases();
  static const Phrases& defaultMaximizeWindowPhrases();
  static const Phrases& defaultMinimizeWindowPhrases();
  static const Phrases& defaultInventoryShowPhrases();
  static const Phrases& defaultInventoryMovePhrases();
  static const Phrases& defaultInventoryClickPhrases();
  static const Phrases& defaultInventoryDoubleClickPhrases();
  static const Phrases& defaultInventoryRightClickPhrases();
  static const Phrases& defaultLeadingFillers();

  bool enabled = true;
  bool requirePrefix = true;
  Phrases prefixes = defaultPrefixes();
  Phrases searchPhrases = defaultSearchPhrases();
  Phrases agentPhrases = defaultAgentPhrases();
  Phrases raiseWindowPhrases = defaultRaiseWindowPhrases();
  Phrases snapWindowPhrases = defaultSnapWindowPhrases();
  Phrases maximizeWindowPhrases = defaultMaximizeWindowPhrases();
  Phrases minimizeWindowPhrases = defaultMinimizeWindowPhrases();
  Phrases inventoryShowPhrases = defaultInventoryShowPhrases();
  Phrases inventoryMovePhrases = defaultInventoryMovePhrases();
  Phrases inventoryClickPhrases = defaultInventoryClickPhrases();
  Phrases inventoryDoubleClickPhrases = defaultInventoryDoubleClickPhrases();
  Phrases inventoryRightClickPhrases = defaultInventoryRightClickPhrases();
  Phrases leadingFillers = defaultLeadingFillers();

  static const VoiceCommandConfiguration& default_();

  // Every list cleaned: entries trimmed, blanks dropped, later entries whose lower-cased
  // form was already seen dropped; the kept entries keep their casing and order.
  VoiceCommandConfiguration validated() const;
  bool isValid() const { return validated() == *this; }

  bool operator==(const VoiceCommandConfiguration&) const = default;
};

// Cleans one phrase list the way validated() does.
VoiceCommandConfiguration::Phrases cleanedPhrases(const VoiceCommandConfiguration::Phrases& phrases);

// Encoding writes all fifteen keys. Decoding takes the default for an absent or null key
// and for a value of the wrong type, each on its own (a flag that is not a boolean, a list
// that is not an array; a list keeps its texts and drops what is not text), ignores
// unknown keys, and returns the value validated.
void to_json(nlohmann::json& j, const VoiceCommandConfiguration& value);
void from_json(const nlohmann::json& j, VoiceCommandConfiguration& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::VoiceCommandConfiguration> {
  std::size_t operator()(const kestrova::VoiceCommandConfiguration& c) const noexcept;
};

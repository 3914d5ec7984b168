#pragma once
// The spoken-command phrase editors without a toolkit: the six categories the thirteen
// phrase lists of the voice-command configuration are grouped in, with their fixed
// texts and examples; which list is locked and why; and the edits of one list, each of
// which reaches the configuration only through the settings model's funnel (its
// validation trims, drops blanks and drops case-insensitive copies).
//
// The tables are constant and may be read on any thread; the operations take the
// settings model and so run on the main thread.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kit/config/configuration.h"
#include "kit/settings/settings_model.h"
#include "kit/support/raw_value.h"

namespace kestrova {

enum class SpokenCommandGrammarCategory { activation, search, agent, window, screenItems, cleanup };

inline constexpr std::array<SpokenCommandGrammarCategory, 6> kSpokenCommandGrammarCategories = {
    SpokenCommandGrammarCategory::activation, SpokenCommandGrammarCategory::search,
    SpokenCommandGrammarCategory::agent,      SpokenCommandGrammarCategory::window,
    SpokenCommandGrammarCategory::screenItems, SpokenCommandGrammarCategory::cleanup,
};

std::string_view rawValue(SpokenCommandGrammarCategory category);
template <>
std::optional<SpokenCommandGrammarCategory> fromRawValue<SpokenCommandGrammarCategory>(std::string_view text);

// One editable phrase list: its key, texts, and the stored list it edits.
struct SpokenCommandPhraseField {
  using Phrases = VoiceCommandConfiguration::Phrases;

  std::string_view id;
  std::string_view title;
  std::string_view placeholder;
  std::string_view caption;
  Phrases VoiceCommandConfiguration::*list;

  // The stored list, read and written.
  const Phrases& phrases(const Configuration& configuration) const { return configuration.speechToText.commands.*list; }
  Phrases& phrases(Configuration& configuration) const { return configuration.speechToText.commands.*list; }
};

struct SpokenCommandExample {
  std::string_view spoken;
  std::string_view result;
  // spoken + " -> " + result.
  std::string id() const;
};

struct SpokenCommandGrammarTexts {
  std::string_view title;        // in the category picker
  std::string_view description;  // the line under the picker
  std::string_view say;          // the command's shape, shown monospaced
  std::string_view whatHappens;
};

const SpokenCommandGrammarTexts& texts(SpokenCommandGrammarCategory category);
// The category's lists in order; every phrase list of the configuration is in exactly
// one category.
std::span<const SpokenCommandPhraseField> fields(SpokenCommandGrammarCategory category);
// Fixed texts: they never follow the stored lists.
std::span<const SpokenCommandExample> examples(SpokenCommandGrammarCategory category);

namespace spoken_commands {
inline constexpr std::string_view kCategoryLabel = "Category";
inline constexpr std::string_view kSayTitle = "Say";
inline constexpr std::string_view kWhatHappensTitle = "What happens";
inline constexpr std::string_view kExamplesHeading = "Examples people can say";
inline constexpr std::string_view kEmptyList = "No phrases configured.";
inline constexpr std::string_view kAddPhrase = "Add phrase";
inline constexpr std::string_view kRemovePrefix = "Remove ";
inline constexpr std::string_view kPrefixesLocked = "Disabled while activation phrases are not required.";
}  // namespace spoken_commands

// Why a list cannot be edited now: the command words while activation phrases are not
// required; none otherwise.
std::optional<std::string_view> lockedReason(const SpokenCommandPhraseField& field, const Configuration& configuration);

// The phrase at `index`; empty past the end of the list.
std::string phraseAt(const Configuration& configuration, const SpokenCommandPhraseField& field, std::size_t index);
// Appends the typed phrase, trimmed, at the end of the list. A blank one sends nothing
// and returns false (the input keeps its text); otherwise returns true: the input is
// cleared, also when the funnel then keeps nothing new (a case-insensitive copy) or is
// not set.
bool addPhrase(SettingsModel& settings, const SpokenCommandPhraseField& field, std::string_view typed);
// Removes the phrase at `index` when the list still has one there.
void removePhrase(SettingsModel& settings, const SpokenCommandPhraseField& field, std::size_t index);
// Commits a row's finished text as one edit at `index`. Sends nothing when the text
// equals the stored phrase, when the list has no phrase there any more, or while the
// list is locked (text typed before the lock is dropped, never written into it).
void commitPhrase(SettingsModel& settings, const SpokenCommandPhraseField& field, std::size_t index,
                  const std::string& text);

}  // namespace kestrova

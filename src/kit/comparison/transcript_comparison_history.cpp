/*
 * Holds one comparison in memory and moves five switches to and from a preferences store. A
 * recorded comparison gets a random id, and the user's texts and choice are written back later
 * only under that id, so a chooser opened on an older comparison cannot overwrite a newer one. The
 * switches pass through one key array indexed by position, and the phrase length goes through the
 * same clamp on the way in and on the way out.
 */
#include "kit/comparison/transcript_comparison_history.h"

#include <algorithm>

#include "kit/support/preferences_store.h"

namespace kestrova {

namespace {

using Preferences = TranscriptComparisonPreferences;

// Clamps while the value is still 64 bits wide, so that the cast to int cannot change it: 0 gives
// 1, and 5000000000 gives 6.
int clampedPhrase(std::int64_t value) {
  return static_cast<int>(
      std::clamp<std::int64_t>(value, Preferences::minimumCollapseMaxPhrase, Preferences::maximumCollapseMaxPhrase));
}

}  // namespace

TranscriptComparisonSnapshot::TranscriptComparisonSnapshot(
    UUID id, std::vector<TranscriptGroup> groups, std::vector<SpeechToTextConfiguration::Backend> missingBackends,
    std::optional<std::uint32_t> sourceWindow, SpeechToTextConfiguration configuration,
    std::chrono::system_clock::time_point capturedAt, std::optional<int> selectedIndex)
    : id(id),
      groups(std::move(groups)),
      missingBackends(std::move(missingBackends)),
      sourceWindow(sourceWindow),
      configuration(std::move(configuration)),
      capturedAt(capturedAt),
      selectedIndex(selectedIndex) {
  // The parameter of the same name has been moved from by now, so the loop must read the member.
  // One text is added per group, so both lists share their indices.
  for (const auto& group : this->groups) candidateTexts.push_back(group.text);
}

void TranscriptComparisonHistory::record(const std::vector<TranscriptGroup>& groups,
                                         const std::vector<SpeechToTextConfiguration::Backend>& missingBackends,
                                         std::optional<std::uint32_t> sourceWindow,
                                         const SpeechToTextConfiguration& configuration,
                                         std::chrono::system_clock::time_point now) {
  if (groups.size() < 2) return;
  // Destroys the earlier snapshot, and with it the id under which its edits could still be stored.
  latest.emplace(UUID::random(), groups, missingBackends, sourceWindow, configuration, now, std::nullopt);
}

void TranscriptComparisonHistory::rememberInteraction(const UUID& id, int selectedIndex,
                                                      const std::vector<std::string>& candidateTexts,
                                                      const std::set<int>& editedIndices,
                                                      const TranscriptProcessingConfiguration& processingConfiguration) {
  // Every check comes before the first assignment, so a refused call leaves nothing half stored.
  // With three groups, indices 0 to 2 pass, while 3 or -1 refuses the whole call.
  if (!latest || latest->id != id) return;
  const auto count = static_cast<std::int64_t>(latest->groups.size());
  const auto isGroup = [count](int index) { return index >= 0 && index < count; };
  if (!isGroup(selectedIndex) || static_cast<std::int64_t>(candidateTexts.size()) != count) return;
  if (!std::all_of(editedIndices.begin(), editedIndices.end(), isGroup)) return;
  latest->candidateTexts = candidateTexts;
  latest->editedIndices = editedIndices;
  latest->selectedIndex = selectedIndex;
  // Only the processing part is replaced; the rest of the configuration stays as recorded.
  latest->configuration.transcriptProcessing = processingConfiguration.validated();
}

TranscriptComparisonPreferences::TranscriptComparisonPreferences(bool collapseRepeatedWords,
                                                                 std::int64_t collapseMaxPhrase,
                                                                 bool removeFillerWords,
                                                                 bool ignoreSpacingAndDashesInDiffs,
                                                                 bool ignoreNumberFormattingInDiffs)
    : collapseRepeatedWords(collapseRepeatedWords),
      collapseMaxPhrase(clampedPhrase(collapseMaxPhrase)),
      removeFillerWords(removeFillerWords),
      ignoreSpacingAndDashesInDiffs(ignoreSpacingAndDashesInDiffs),
      ignoreNumberFormattingInDiffs(ignoreNumberFormattingInDiffs) {}

TranscriptComparisonPreferences TranscriptComparisonPreferences::load(const PreferencesStore& from) {
  const Preferences defaults;
  // Four of the five arguments are bool, so swapped keys would still compile; the key order must
  // follow the constructor's parameters.
  return Preferences(from.optionalBoolean(keys[0]).value_or(defaults.collapseRepeatedWords),
                     from.integer(keys[1]).value_or(defaults.collapseMaxPhrase),
                     from.optionalBoolean(keys[2]).value_or(defaults.removeFillerWords),
                     from.optionalBoolean(keys[3]).value_or(defaults.ignoreSpacingAndDashesInDiffs),
                     from.optionalBoolean(keys[4]).value_or(defaults.ignoreNumberFormattingInDiffs));
}

void TranscriptComparisonPreferences::save(PreferencesStore& to) const {
  to.setBoolean(keys[0], collapseRepeatedWords);
  // The field may have been assigned outside the range: a 9 is stored as 6, while the object keeps
  // its 9.
  to.setInteger(keys[1], clampedPhrase(collapseMaxPhrase));
  to.setBoolean(keys[2], removeFillerWords);
  to.setBoolean(keys[3], ignoreSpacingAndDashesInDiffs);
  to.setBoolean(keys[4], ignoreNumberFormattingInDiffs);
}

void TranscriptComparisonPreferences::reset(PreferencesStore& in) {
  for (auto key : keys) in.remove(key);
}

}  // namespace kestrova

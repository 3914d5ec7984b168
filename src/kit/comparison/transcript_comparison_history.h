#pragma once
// The state around the transcript chooser: the last comparison put before the user, kept
// in memory so that it can be reopened with the texts as the user left them, and the
// chooser's five display switches, kept in the preferences file across launches. Value
// types without locking; their callers use them on the main thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/comparison/transcript_arbiter.h"
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/dictation_settings/transcript_processing_configuration.h"
#include "kit/support/uuid.h"

namespace kestrova {

class PreferencesStore;

struct TranscriptComparisonSnapshot {
  UUID id;                                  // a new one for every recorded comparison
  std::vector<TranscriptGroup> groups;      // as the arbiter returned them, display order
  std::vector<std::string> candidateTexts;  // one per group, as the user last left it
  std::set<int> editedIndices;              // positions in groups whose text the user edited
  std::vector<SpeechToTextConfiguration::Backend> missingBackends;  // took part, returned nothing
  std::optional<std::uint32_t> sourceWindow;  // the window the dictation was meant for
  SpeechToTextConfiguration configuration;  // the take's dictation settings
  std::chrono::system_clock::time_point capturedAt;
  std::optional<int> selectedIndex;  // the group the user chose, once remembered

  // candidateTexts start as the groups' texts, editedIndices empty.
  TranscriptComparisonSnapshot(UUID id, std::vector<TranscriptGroup> groups,
                               std::vector<SpeechToTextConfiguration::Backend> missingBackends,
                               std::optional<std::uint32_t> sourceWindow,
                               SpeechToTextConfiguration configuration,
                               std::chrono::system_clock::time_point capturedAt, std::optional<int> selectedIndex);

  bool operator==(const TranscriptComparisonSnapshot&) const = default;
};

// At most one snapshot; each recorded comparison replaces the previous one. Nothing is
// written to disk.
struct TranscriptComparisonHistory {
  std::optional<TranscriptComparisonSnapshot> latest;

  // With fewer than two groups nothing changes (an earlier snapshot stays); otherwise a
  // new snapshot with a fresh id, captured at `now`.
  void record(const std::vector<TranscriptGroup>& groups,
              const std::vector<SpeechToTextConfiguration::Backend>& missingBackends,
              std::optional<std::uint32_t> sourceWindow, const SpeechToTextConfiguration& configuration,
              std::chrono::system_clock::time_point now);
  // Stores the chooser's texts, edits and choice, and the rewrite settings (validated) in
  // the snapshot's configuration, only when `id` is the latest snapshot's, the choice is
  // one of its groups, there is one text per group and every edited position is a group.
  // Otherwise nothing changes.
  void rememberInteraction(const UUID& id, int selectedIndex, const std::vector<std::string>& candidateTexts,
                           const std::set<int>& editedIndices,
                           const TranscriptProcessingConfiguration& processingConfiguration);
  void clear() { latest.reset(); }

  bool operator==(const TranscriptComparisonHistory&) const = default;
};

// The chooser's switches. Only the five-value constructor, load and save clamp
// collapseMaxPhrase into 1…6; assigning the field does not.
struct TranscriptComparisonPreferences {
  static constexpr int defaultCollapseMaxPhrase = 3;
  static constexpr int minimumCollapseMaxPhrase = 1;  // collapseMaxPhraseRange is 1…6
  static constexpr int maximumCollapseMaxPhrase = 6;
  // The preference keys, in field order.
  static constexpr std::array<std::string_view, 5> keys = {
      "com.tarq.kestrova.transcriptChooser.collapseRepeatedWords",
      "com.tarq.kestrova.transcriptChooser.collapseMaxPhrase",
      "com.tarq.kestrova.transcriptChooser.removeFillerWords",
      "com.tarq.kestrova.transcriptChooser.ignoreSpacingAndDashesInDiffs",
      "com.tarq.kestrova.transcriptChooser.ignoreNumberFormattingInDiffs",
  };

  bool collapseRepeatedWords = false;
  int collapseMaxPhrase = defaultCollapseMaxPhrase;
  bool removeFillerWords = false;
  bool ignoreSpacingAndDashesInDiffs = true;
  bool ignoreNumberFormattingInDiffs = true;

  TranscriptComparisonPreferences() = default;
  TranscriptComparisonPreferences(bool collapseRepeatedWords, std::int64_t collapseMaxPhrase, bool removeFillerWords,
                                  bool ignoreSpacingAndDashesInDiffs, bool ignoreNumberFormattingInDiffs);

  // A stored key of the right JSON type (a Boolean, or an integer for collapseMaxPhrase)
  // wins; a missing key, or one of another type, gives the field's default.
  static TranscriptComparisonPreferences load(const PreferencesStore& from);
  // Writes all five keys.
  void save(PreferencesStore& to) const;
  // Removes all five keys, so that the next load gives the defaults.
  static void reset(PreferencesStore& in);

  bool operator==(const TranscriptComparisonPreferences&) const = default;
};

}  // namespace kestrova

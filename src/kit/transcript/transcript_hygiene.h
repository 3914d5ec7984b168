#pragma once
// Cleaning of engine text: noise tags, stock sign-off phrases, repeated words and
// hesitation sounds. Pure functions, callable from any thread.
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kestrova {

struct TranscriptHygiene {
  // Removes noise tags ("[BLANK_AUDIO]", "(music)", "♪ instrumental ♪") and trims;
  // nothing when no speech is left, or (on request) when the text is only a stock phrase.
  static std::optional<std::string> sanitized(std::string_view text, bool dropFillerPhrases);
  static bool isNonSpeechArtifact(std::string_view text, bool dropFillerPhrases);

  // Comparison key: lower-cased alphanumeric runs joined by single spaces.
  static std::string normalize(std::string_view text);

  static std::string collapseRepeatedWords(std::string_view text, int maxPhraseLength);
  static std::string removeSpeakingFillers(std::string_view text, const std::set<std::string>& fillers);
  static const std::set<std::string>& defaultSpeakingFillers();

  // Inner steps, exposed for their own tests.
  static std::string collapseAdjacentDuplicates(std::string_view line, int maxPhraseLength);
  static std::string removeSpeakingFillersInLine(std::string_view line, const std::set<std::string>& fillers);
  static bool isSpeakingFillerKey(std::string_view key, const std::set<std::string>& fillers);
  // The word's key: lower-cased, every character that is not a letter, mark or digit removed.
  static std::string wordKey(std::string_view word);
};

}  // namespace kestrova

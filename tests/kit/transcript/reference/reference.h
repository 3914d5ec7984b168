#pragma once
// The word diff, hygiene and vocabulary pipeline as they were before they were made fast,
// kept unchanged as the reference that the differential tests compare the kit against.
// Test-only; every function is pure and callable from any thread.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/transcript/transcript_transform_configuration.h"
#include "kit/transcript/word_diff.h"

namespace kestrova::reference {

struct WordDiff {
  static std::vector<kestrova::WordDiff::Segment> diff(std::string_view first, std::string_view second,
                                                       kestrova::WordDiff::Options options);
};

struct TranscriptHygiene {
  static std::optional<std::string> sanitized(std::string_view text, bool dropFillerPhrases);
  static std::string normalize(std::string_view text);
  static std::string collapseRepeatedWords(std::string_view text, int maxPhraseLength);
  static std::string removeSpeakingFillers(std::string_view text, const std::set<std::string>& fillers);
  static std::string collapseAdjacentDuplicates(std::string_view line, int maxPhraseLength);
  static std::string removeSpeakingFillersInLine(std::string_view line, const std::set<std::string>& fillers);
  static bool isSpeakingFillerKey(std::string_view key, const std::set<std::string>& fillers);
  static std::string wordKey(std::string_view word);
};

class TranscriptTransformPipeline {
 public:
  explicit TranscriptTransformPipeline(const TranscriptTransformConfiguration& configuration);
  std::string apply(std::string_view text) const;
  bool hasMatcher() const { return matcher_ != nullptr; }

 private:
  TranscriptTransformConfiguration configuration_;
  std::vector<TranscriptTransformConfiguration::Rule> rules_;
  struct Matcher;
  std::shared_ptr<const Matcher> matcher_;
};

}  // namespace kestrova::reference

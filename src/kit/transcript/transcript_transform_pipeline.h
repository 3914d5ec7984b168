#pragma once
// Applies the user's vocabulary to dictated text in one pass: every match is found in the
// input first and replaced once, so inserted text is never expanded again. The longest
// trigger wins; at equal length replacements come before snippets, snippets before the
// literal escapes and those before the built-in spoken punctuation. Quoted text is never
// changed. The style is applied last.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/transcript/transcript_transform_configuration.h"

namespace kestrova {

class TranscriptTransformPipeline {
 public:
  // Input, output (UTF-16 code units) and match limits; past any of them the text comes
  // back unchanged, without style.
  static constexpr int kMaximumInputLength = 65'536;
  static constexpr int kMaximumOutputLength = 65'536;
  static constexpr int kMaximumMatches = 4'096;

  explicit TranscriptTransformPipeline(const TranscriptTransformConfiguration& configuration);

  // Immutable after construction: any thread may apply a pipeline, several at once.
  std::string apply(std::string_view text) const;

  const TranscriptTransformConfiguration& configuration() const { return configuration_; }
  // The compiled rules in match order.
  const std::vector<TranscriptTransformConfiguration::Rule>& rules() const { return rules_; }
  bool hasMatcher() const { return matcher_ != nullptr; }

 private:
  TranscriptTransformConfiguration configuration_;
  std::vector<TranscriptTransformConfiguration::Rule> rules_;
  struct Matcher;  // the compiled expression; immutable and shared between copies
  std::shared_ptr<const Matcher> matcher_;
};

}  // namespace kestrova

#pragma once
// The vocabulary: replacements, snippets, spoken punctuation and the text style applied
// to dictated text before it is inserted.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/raw_value.h"
#include "kit/support/uuid.h"

namespace kestrova {

struct TranscriptTransformConfiguration {
  struct Rule {
    UUID id;
    std::string trigger;      // the spoken words to find
    std::string replacement;  // inserted exactly as stored; may be empty or hold line breaks

    bool operator==(const Rule&) const = default;
  };

  enum class Style { preserve, sentence, inline_ };

  std::vector<Rule> replacements;
  std::vector<Rule> snippets;
  bool spokenPunctuation = false;
  Style style = Style::preserve;

  // Rules looked at per list; later ones are dropped before any filtering.
  static constexpr std::size_t kMaximumRules = 256;
  // Longest trimmed trigger kept, in user-perceived characters.
  static constexpr std::size_t kMaximumTriggerLength = 128;
  // Replacements are cut to this many user-perceived characters.
  static constexpr std::size_t kMaximumReplacementLength = 2048;

  static const TranscriptTransformConfiguration& default_();

  // The bounding rule of one list: the first 256 rules; a rule survives when its trigger,
  // trimmed of white space, has 1 to 128 characters; a survivor keeps its id, has the
  // trimmed trigger and its replacement cut to 2,048 characters; order stays.
  static std::vector<Rule> bounded(const std::vector<Rule>& rules);

  // Both lists bounded; spoken punctuation and style unchanged.
  TranscriptTransformConfiguration validated() const;

  bool operator==(const TranscriptTransformConfiguration&) const = default;
};

using TranscriptTransformStyle = TranscriptTransformConfiguration::Style;

inline constexpr std::string_view rawValue(TranscriptTransformConfiguration::Style style) {
  switch (style) {
    case TranscriptTransformConfiguration::Style::preserve: return "preserve";
    case TranscriptTransformConfiguration::Style::sentence: return "sentence";
    case TranscriptTransformConfiguration::Style::inline_: return "inline";
  }
  return {};
}

template <>
std::optional<TranscriptTransformConfiguration::Style> fromRawValue<TranscriptTransformConfiguration::Style>(
    std::string_view text);

// JSON: {"replacements": [...], "snippets": [...], "spokenPunctuation": bool, "style": name};
// a rule is {"id", "trigger", "replacement"}. Reading: missing lists are empty, a missing
// flag is false, a missing or unknown style is preserve, a rule without "id" gets a fresh
// one; a rule without trigger or replacement, or a value of the wrong type, fails.
void to_json(nlohmann::json& j, const TranscriptTransformConfiguration::Rule& rule);
void from_json(const nlohmann::json& j, TranscriptTransformConfiguration::Rule& rule);
void to_json(nlohmann::json& j, const TranscriptTransformConfiguration& configuration);
void from_json(const nlohmann::json& j, TranscriptTransformConfiguration& configuration);

}  // namespace kestrova

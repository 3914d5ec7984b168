/*
 * Turns a vocabulary into JSON and back, and holds its rule lists to the size limits. The two jobs
 * are separate: reading checks types but applies no limit, so a configuration just read can still
 * hold blank triggers or over-long text until validated() returns a bounded copy. Both from_json
 * functions fill a local value and move it into the target as their last step, so a throw leaves
 * the target as it was.
 */
#include "kit/transcript/transcript_transform_configuration.h"

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"
#include "kit/support/text.h"

namespace kestrova {

template <>
std::optional<TranscriptTransformConfiguration::Style> fromRawValue<TranscriptTransformConfiguration::Style>(
    std::string_view text) {
  using Style = TranscriptTransformConfiguration::Style;
  // Every enumerator has to be listed here. A style left out would still be written by to_json,
  // but reading it back would fall through to preserve.
  for (Style style : {Style::preserve, Style::sentence, Style::inline_}) {
    if (rawValue(style) == text) return style;
  }
  return std::nullopt;
}

const TranscriptTransformConfiguration& TranscriptTransformConfiguration::default_() {
  static const TranscriptTransformConfiguration value{};
  return value;
}

std::vector<TranscriptTransformConfiguration::Rule> TranscriptTransformConfiguration::bounded(
    const std::vector<Rule>& rules) {
  std::vector<Rule> out;
  // The cap counts rules looked at, not rules kept: of 300 rules with 10 blank triggers among the
  // first 256, 246 come out and the last 44 do not move up.
  const std::size_t looked = std::min(rules.size(), kMaximumRules);
  for (std::size_t i = 0; i < looked; ++i) {
    const Rule& rule = rules[i];
    const std::string_view trigger = trimWhitespace(rule.trigger);
    if (trigger.empty() || graphemeCount(trigger) > kMaximumTriggerLength) continue;
    out.push_back(Rule{rule.id, std::string(trigger),
                       graphemePrefix(rule.replacement, kMaximumReplacementLength)});
  }
  return out;
}

TranscriptTransformConfiguration TranscriptTransformConfiguration::validated() const {
  TranscriptTransformConfiguration copy = *this;
  copy.replacements = bounded(replacements);
  copy.snippets = bounded(snippets);
  return copy;
}

void to_json(nlohmann::json& j, const TranscriptTransformConfiguration::Rule& rule) {
  j = nlohmann::json{{"id", rule.id.uuidString()}, {"trigger", rule.trigger}, {"replacement", rule.replacement}};
}

void from_json(const nlohmann::json& j, TranscriptTransformConfiguration::Rule& rule) {
  if (!j.is_object()) throw JSONDecodingError("vocabulary rule: not an object");
  TranscriptTransformConfiguration::Rule out;
  // A null id counts as absent. The random id differs on each read, so reading the same rule twice
  // gives values that compare unequal.
  if (const auto id = j.find("id"); id != j.end() && !id->is_null()) {
    out.id = id->get<UUID>();
  } else {
    out.id = UUID::random();
  }
  // An empty string passes here; bounded() later drops a rule whose trigger is blank.
  for (auto [key, field] : {std::pair{"trigger", &out.trigger}, std::pair{"replacement", &out.replacement}}) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) throw JSONDecodingError(std::string("vocabulary rule: bad ") + key);
    *field = it->get<std::string>();
  }
  rule = std::move(out);
}

void to_json(nlohmann::json& j, const TranscriptTransformConfiguration& configuration) {
  j = nlohmann::json::object();
  j["replacements"] = configuration.replacements;
  j["snippets"] = configuration.snippets;
  j["spokenPunctuation"] = configuration.spokenPunctuation;
  j["style"] = std::string(rawValue(configuration.style));
}

void from_json(const nlohmann::json& j, TranscriptTransformConfiguration& configuration) {
  if (!j.is_object()) throw JSONDecodingError("vocabulary: not an object");
  TranscriptTransformConfiguration out;
  for (auto [key, list] : {std::pair{"replacements", &out.replacements}, std::pair{"snippets", &out.snippets}}) {
    const auto it = j.find(key);
    // Skipping keeps the default empty list, while one bad rule further down throws and rejects
    // the whole configuration.
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_array()) throw JSONDecodingError(std::string("vocabulary: bad ") + key);
    *list = it->get<std::vector<TranscriptTransformConfiguration::Rule>>();
  }
  if (const auto it = j.find("spokenPunctuation"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) throw JSONDecodingError("vocabulary: bad spokenPunctuation");
    out.spokenPunctuation = it->get<bool>();
  }
  // Unlike the flag above, a style that is not a string throws nothing and leaves preserve.
  if (const auto it = j.find("style"); it != j.end() && it->is_string()) {
    out.style = fromRawValue<TranscriptTransformConfiguration::Style>(it->get_ref<const std::string&>())
                    .value_or(TranscriptTransformConfiguration::Style::preserve);
  }
  configuration = std::move(out);
}

}  // namespace kestrova

#pragma once
// A rewrite preset: a named pair of prompts that tells the language-model rewrite what
// kind of transformation to perform.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/raw_value.h"

namespace kestrova {

enum class TranscriptRewritePresetCategory {
  cleanup, professional, structure, conversational, explanation, comedy, character, playful, custom
};

inline constexpr std::array<TranscriptRewritePresetCategory, 9> kAllTranscriptRewritePresetCategories = {
    TranscriptRewritePresetCategory::cleanup,        TranscriptRewritePresetCategory::professional,
    TranscriptRewritePresetCategory::structure,      TranscriptRewritePresetCategory::conversational,
    TranscriptRewritePresetCategory::explanation,    TranscriptRewritePresetCategory::comedy,
    TranscriptRewritePresetCategory::character,      TranscriptRewritePresetCategory::playful,
    TranscriptRewritePresetCategory::custom};

std::string_view rawValue(TranscriptRewritePresetCategory category);
std::string_view displayName(TranscriptRewritePresetCategory category);
template <>
std::optional<TranscriptRewritePresetCategory> fromRawValue<TranscriptRewritePresetCategory>(std::string_view text);

enum class TranscriptRewriteIntensity { light, balanced, transformative };

inline constexpr std::array<TranscriptRewriteIntensity, 3> kAllTranscriptRewriteIntensities = {
    TranscriptRewriteIntensity::light, TranscriptRewriteIntensity::balanced,
    TranscriptRewriteIntensity::transformative};

std::string_view rawValue(TranscriptRewriteIntensity intensity);
std::string_view displayName(TranscriptRewriteIntensity intensity);
// The instruction the model is given for this intensity.
std::string_view modelDirective(TranscriptRewriteIntensity intensity);
// The display name followed by " transformation".
std::string annotation(TranscriptRewriteIntensity intensity);
template <>
std::optional<TranscriptRewriteIntensity> fromRawValue<TranscriptRewriteIntensity>(std::string_view text);

struct TranscriptRewritePreset {
  std::string id;
  std::string name;
  std::string summary;
  TranscriptRewritePresetCategory category = TranscriptRewritePresetCategory::custom;
  TranscriptRewriteIntensity intensity = TranscriptRewriteIntensity::balanced;
  std::string systemPrompt;
  std::string userPromptTemplate;  // holds "{{transcript}}" where the transcript goes
  bool builtin = false;

  bool operator==(const TranscriptRewritePreset&) const = default;
};

// JSON with the field names as keys. Reading requires id, name, summary, category,
// systemPrompt and userPromptTemplate; a missing intensity reads as balanced, a missing
// builtin as false. Written as an ordered object the eight keys come in the order of the
// fields above; a plain object (as inside the configuration file) sorts them.
void to_json(nlohmann::ordered_json& j, const TranscriptRewritePreset& preset);
void to_json(nlohmann::json& j, const TranscriptRewritePreset& preset);
void from_json(const nlohmann::json& j, TranscriptRewritePreset& preset);

}  // namespace kestrova

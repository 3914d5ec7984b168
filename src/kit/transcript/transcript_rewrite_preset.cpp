/*
 * Converts rewrite categories, intensities and whole presets to and from their text and JSON
 * forms. rawValue holds the stored spelling, and fromRawValue finds an enumerator by running
 * rawValue over the list in the header, so both directions share one table. Writing a preset uses
 * rawValue; reading one goes through fromRawValue and throws on a spelling it does not find.
 */
#include "kit/transcript/transcript_rewrite_preset.h"

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {

// to_json writes these spellings and from_json looks them up, so changing one makes JSON that
// holds the old spelling fail with "unknown category".
std::string_view rawValue(TranscriptRewritePresetCategory category) {
  using C = TranscriptRewritePresetCategory;
  switch (category) {
    case C::cleanup: return "cleanup";
    case C::professional: return "professional";
    case C::structure: return "structure";
    case C::conversational: return "conversational";
    case C::explanation: return "explanation";
    case C::comedy: return "comedy";
    case C::character: return "character";
    case C::playful: return "playful";
    case C::custom: return "custom";
  }
  // Reached for a value outside the enumerators, such as a cast integer. With no default label,
  // compilers that check enum switches can report a forgotten case.
  return {};
}

// The preset library also puts this label into composed system prompts, so a new wording changes
// the built-in prompts that its match compares.
std::string_view displayName(TranscriptRewritePresetCategory category) {
  using C = TranscriptRewritePresetCategory;
  switch (category) {
    case C::cleanup: return "Cleanup";
    case C::professional: return "Professional";
    case C::structure: return "Structure";
    case C::conversational: return "Conversational";
    case C::explanation: return "Explanation & Research";
    case C::comedy: return "Comedy";
    case C::character: return "Character Voices";
    case C::playful: return "Playful (Legacy)";
    case C::custom: return "My presets";
  }
  return {};
}

// The comparison is exact: "cleanup" is found, "Cleanup" gives nullopt. A new enumerator needs a
// case in rawValue and a place in the array, or it cannot be read back.
template <>
std::optional<TranscriptRewritePresetCategory> fromRawValue<TranscriptRewritePresetCategory>(std::string_view text) {
  for (auto c : kAllTranscriptRewritePresetCategories) {
    if (rawValue(c) == text) return c;
  }
  return std::nullopt;
}

std::string_view rawValue(TranscriptRewriteIntensity intensity) {
  switch (intensity) {
    case TranscriptRewriteIntensity::light: return "light";
    case TranscriptRewriteIntensity::balanced: return "balanced";
    case TranscriptRewriteIntensity::transformative: return "transformative";
  }
  return {};
}

std::string_view displayName(TranscriptRewriteIntensity intensity) {
  switch (intensity) {
    case TranscriptRewriteIntensity::light: return "Light";
    case TranscriptRewriteIntensity::balanced: return "Balanced";
    case TranscriptRewriteIntensity::transformative: return "Transformative";
  }
  return {};
}

// Composed system prompts quote this text after "Intensity meaning:", so an edit here changes the
// built-in prompts too.
std::string_view modelDirective(TranscriptRewriteIntensity intensity) {
  switch (intensity) {
    case TranscriptRewriteIntensity::light:
      return "This is a touch-up, not a rewrite. Retain the original wording, sentence structure, voice, and "
             "level of detail wherever possible. Change only the explicitly permitted defects.";
    case TranscriptRewriteIntensity::balanced:
      return "This is a controlled rewrite. Improve wording, flow, and organization where useful, but keep the "
             "same meaning, facts, emphasis, certainty, and approximate level of detail.";
    case TranscriptRewriteIntensity::transformative:
      return "This is a complete structural or stylistic rewrite. Reorganize and rephrase aggressively to "
             "achieve the requested format or voice, while preserving every underlying fact, name, number, "
             "request, boundary, commitment, and level of certainty.";
  }
  return {};
}

std::string annotation(TranscriptRewriteIntensity intensity) {
  return std::string(displayName(intensity)) + " transformation";
}

template <>
std::optional<TranscriptRewriteIntensity> fromRawValue<TranscriptRewriteIntensity>(std::string_view text) {
  for (auto i : kAllTranscriptRewriteIntensities) {
    if (rawValue(i) == text) return i;
  }
  return std::nullopt;
}

void to_json(nlohmann::ordered_json& j, const TranscriptRewritePreset& preset) {
  // Starting from a new object drops whatever j held; ordered_json keeps insertion order, so the
  // assignments below fix the key order.
  j = nlohmann::ordered_json::object();
  j["id"] = preset.id;
  j["name"] = preset.name;
  j["summary"] = preset.summary;
  j["category"] = std::string(rawValue(preset.category));
  j["intensity"] = std::string(rawValue(preset.intensity));
  j["systemPrompt"] = preset.systemPrompt;
  j["userPromptTemplate"] = preset.userPromptTemplate;
  j["builtin"] = preset.builtin;
}

// Going through the ordered overload keeps the field list in one place; the conversion then sorts
// the keys, "builtin" first.
void to_json(nlohmann::json& j, const TranscriptRewritePreset& preset) { j = nlohmann::ordered_json(preset); }

void from_json(const nlohmann::json& j, TranscriptRewritePreset& preset) {
  if (!j.is_object()) throw JSONDecodingError("rewrite preset: not an object");
  auto requiredString = [&](const char* key) -> std::string {
    const auto it = j.find(key);
    // An absent key, a null and a number all fail alike, with the key in the message, as in
    // "rewrite preset: bad name". An empty string passes.
    if (it == j.end() || !it->is_string()) throw JSONDecodingError(std::string("rewrite preset: bad ") + key);
    return it->get<std::string>();
  };
  TranscriptRewritePreset out;
  out.id = requiredString("id");
  out.name = requiredString("name");
  out.summary = requiredString("summary");
  const auto category = fromRawValue<TranscriptRewritePresetCategory>(requiredString("category"));
  if (!category) throw JSONDecodingError("rewrite preset: unknown category");
  out.category = *category;
  // Null counts as absent and leaves the default; a wrong type or an unknown word throws instead
  // of falling back to balanced.
  if (const auto it = j.find("intensity"); it != j.end() && !it->is_null()) {
    const auto intensity =
        it->is_string() ? fromRawValue<TranscriptRewriteIntensity>(it->get_ref<const std::string&>()) : std::nullopt;
    if (!intensity) throw JSONDecodingError("rewrite preset: unknown intensity");
    out.intensity = *intensity;
  }
  out.systemPrompt = requiredString("systemPrompt");
  out.userPromptTemplate = requiredString("userPromptTemplate");
  if (const auto it = j.find("builtin"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) throw JSONDecodingError("rewrite preset: bad builtin");
    out.builtin = it->get<bool>();
  }
  // Assigned last, so a throw above leaves the caller's preset unchanged.
  preset = std::move(out);
}

}  // namespace kestrova

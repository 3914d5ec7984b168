/*
 * Supplies default values, range checks, prompt rendering, JSON conversion and a hash for the
 * settings of the transcript rewrite. The defaults come from the preset library and reach a new
 * value through its member initializers. Decoding starts from those defaults, reads key by key and
 * then settles the preset selection, while clamping waits for a separate call to validated().
 * Prompts and the selected preset id must agree, so both decoding and validated() match the
 * prompts against the presets first and consult the stored id second.
 */
#include "kit/dictation_settings/transcript_processing_configuration.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kit/dictation_settings/dictation_decoding.h"
#include "kit/support/json_codable.h"
#include "kit/support/text.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"

namespace kestrova {

using namespace dictation_decoding;
using Library = TranscriptRewritePresetLibrary;
using Backend = TranscriptProcessingConfiguration::Backend;

namespace {

// Matched exactly, so a spelling with inner spaces or other capitals counts as ordinary template
// text.
constexpr std::string_view kPlaceholder = "{{transcript}}";

// The id the preset selection settles on for these prompts: a preset with exactly these
// prompts wins; else a selected id the library still knows stays; else none.
std::optional<std::string> reconciledPresetID(const TranscriptProcessingConfiguration& value) {
  if (const auto preset = Library::match(value.systemPrompt, value.userPromptTemplate, value.userPromptPresets)) {
    return preset->id;
  }
  // Reached when the prompts were edited away from every preset: the id then still tells which
  // preset they started from.
  if (value.selectedPresetID && Library::entry(*value.selectedPresetID, value.userPromptPresets)) {
    return value.selectedPresetID;
  }
  return std::nullopt;
}

}  // namespace

const std::string& TranscriptProcessingConfiguration::defaultSystemPrompt() {
  static const std::string prompt = Library::defaultPreset().systemPrompt;
  return prompt;
}

const std::string& TranscriptProcessingConfiguration::defaultUserPromptTemplate() {
  static const std::string prompt = Library::defaultPreset().userPromptTemplate;
  return prompt;
}

const std::optional<std::string>& TranscriptProcessingConfiguration::defaultSelectedPresetID() {
  // Goes through the two prompt accessors, so their statics are built first. The empty list limits
  // the search to built-in presets.
  static const std::optional<std::string> id = []() -> std::optional<std::string> {
    if (auto preset = Library::match(defaultSystemPrompt(), defaultUserPromptTemplate(), {})) return preset->id;
    return std::nullopt;
  }();
  return id;
}

// The member initializers call the three default accessors above. None of those may call back into
// this function, since re-entering a static's initialization is undefined.
const TranscriptProcessingConfiguration& TranscriptProcessingConfiguration::default_() {
  static const TranscriptProcessingConfiguration value{};
  return value;
}

TranscriptProcessingConfiguration TranscriptProcessingConfiguration::withMatchedPreset() const {
  TranscriptProcessingConfiguration copy = *this;
  if (!copy.selectedPresetID) {
    if (const auto preset = Library::match(systemPrompt, userPromptTemplate, userPromptPresets)) {
      copy.selectedPresetID = preset->id;
    }
  }
  return copy;
}

TranscriptProcessingConfiguration TranscriptProcessingConfiguration::validated() const {
  TranscriptProcessingConfiguration copy = *this;
  // Must come before the reconciliation, which looks ids up in copy's list: an id is then kept
  // only if it exists among the normalized presets.
  copy.userPromptPresets = Library::normalizedUserPresets(userPromptPresets);
  copy.selectedPresetID = reconciledPresetID(copy);
  // For example, 10 becomes 64 and 9000 becomes 8192. An integer has no NaN, so a plain clamp is
  // enough here.
  copy.maxTokens = std::clamp<std::int64_t>(maxTokens, 64, 8192);
  // The lower bound is applied first because it also replaces NaN; std::min and std::clamp would
  // let a NaN first argument through. A temperature of 2.5 ends as 2.0.
  copy.temperature = std::min(atLeast(temperature, 0), 2.0);
  copy.topP = std::min(atLeast(topP, 0.05), 1.0);
  copy.repetitionPenalty = std::min(atLeast(repetitionPenalty, 0.8), 2.0);
  copy.timeout = std::min(atLeast(timeout, 5), 180.0);
  copy.customModels = TextModelCatalog::normalizedCustomModels(customModels);
  return copy;
}

std::string TranscriptProcessingConfiguration::renderedUserPrompt(std::string_view transcript) const {
  if (userPromptTemplate.find(kPlaceholder) != std::string::npos) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = userPromptTemplate.find(kPlaceholder, from)) != std::string::npos;) {
      out.append(userPromptTemplate, from, at - from);
      out.append(transcript);
      // The search resumes behind the placeholder in the template, never in the output, so a
      // transcript that itself contains the placeholder is inserted as it stands and not expanded
      // again. With "A {{transcript}} B" the match is at 2 and the next search starts at 16.
      from = at + kPlaceholder.size();
    }
    out.append(userPromptTemplate, from);
    return out;
  }
  const std::string_view trimmed = trimWhitespace(userPromptTemplate);
  if (trimmed.empty()) return std::string(transcript);
  // "  Fix it " with the transcript "hi" gives "Fix it", a blank line, then "hi".
  std::string out(trimmed);
  out += "\n\n";
  out += transcript;
  return out;
}

std::string_view rawValue(Backend backend) {
  switch (backend) {
    case Backend::mlx: return "mlx";
    case Backend::localAPI: return "localAPI";
    case Backend::remoteAPI: return "remoteAPI";
  }
  return {};
}

template <>
std::optional<Backend> fromRawValue<Backend>(std::string_view text) {
  // Compares against rawValue, so the two directions can't drift apart, but a new backend must
  // also be added to allBackends to be decodable. The comparison is case-sensitive.
  for (Backend backend : TranscriptProcessingConfiguration::allBackends) {
    if (rawValue(backend) == text) return backend;
  }
  return std::nullopt;
}

BackendCategory backendCategory(Backend backend) {
  switch (backend) {
    case Backend::mlx: return BackendCategory::mlx;
    case Backend::localAPI: return BackendCategory::localAPI;
    case Backend::remoteAPI: return BackendCategory::remoteAPI;
  }
  return BackendCategory::mlx;
}

void to_json(nlohmann::json& j, const TranscriptProcessingConfiguration& value) {
  nlohmann::json out = nlohmann::json::object();
  out["enabled"] = value.enabled;
  out["backend"] = std::string(rawValue(value.backend));
  out["modelID"] = value.modelID;
  out["api"] = value.api;
  out["systemPrompt"] = value.systemPrompt;
  out["userPromptTemplate"] = value.userPromptTemplate;
  if (value.selectedPresetID) out["selectedPresetID"] = *value.selectedPresetID;
  out["userPromptPresets"] = value.userPromptPresets;
  out["customModels"] = value.customModels;
  out["maxTokens"] = value.maxTokens;
  out["temperature"] = value.temperature;
  out["topP"] = value.topP;
  out["repetitionPenalty"] = value.repetitionPenalty;
  out["timeout"] = value.timeout;
  // Checked before j is assigned, so a throw leaves the caller's JSON as it was.
  ensureFinite(out);
  j = std::move(out);
}

void from_json(const nlohmann::json& j, TranscriptProcessingConfiguration& value) {
  if (!j.is_object()) throw JSONDecodingError("transcript processing settings: not a JSON object");
  const auto& d = TranscriptProcessingConfiguration::default_();
  // Everything is read into a local value that is moved out at the end; a throw on the way leaves
  // the target unchanged.
  TranscriptProcessingConfiguration out = d;
  out.enabled = valueOr(j, "enabled", d.enabled);
  out.backend = enumOr(j, "backend", d.backend);
  out.modelID = valueOr(j, "modelID", d.modelID);
  out.api = decodedOr(j, "api", d.api);
  out.systemPrompt = valueOr(j, "systemPrompt", d.systemPrompt);
  out.userPromptTemplate = valueOr(j, "userPromptTemplate", d.userPromptTemplate);
  out.userPromptPresets = elementsOr(j, "userPromptPresets", d.userPromptPresets);
  // Falls back to absent, not to the default id, so custom prompts stored without an id don't
  // appear to belong to the default preset.
  out.selectedPresetID = valueOr(j, "selectedPresetID", std::optional<std::string>());

  // Bring the preset selection in line with the prompts read.
  if (const auto preset = Library::match(out.systemPrompt, out.userPromptTemplate, out.userPromptPresets)) {
    out.selectedPresetID = preset->id;
  } else if (out.selectedPresetID && Library::entry(*out.selectedPresetID, out.userPromptPresets)) {
    // A selected preset that still exists stays.
  } else if (out.systemPrompt == Library::fallbackPreset().systemPrompt) {
    // The prompt that older versions stored as their default: move to today's default preset.
    const auto& preset = Library::defaultPreset();
    // Both prompts and the id change together, so the selection still matches the texts.
    out.systemPrompt = preset.systemPrompt;
    out.userPromptTemplate = preset.userPromptTemplate;
    out.selectedPresetID = preset.id;
  } else {
    // The prompts match no preset and the id, if there was one, names none, so nothing is
    // selected.
    out.selectedPresetID.reset();
  }

  out.customModels = elementsOr(j, "customModels", d.customModels);
  out.maxTokens = valueOr(j, "maxTokens", d.maxTokens);
  out.temperature = valueOr(j, "temperature", d.temperature);
  out.topP = valueOr(j, "topP", d.topP);
  out.repetitionPenalty = valueOr(j, "repetitionPenalty", d.repetitionPenalty);
  out.timeout = valueOr(j, "timeout", d.timeout);
  value = std::move(out);
}

}  // namespace kestrova

std::size_t std::hash<kestrova::TranscriptProcessingConfiguration>::operator()(
    const kestrova::TranscriptProcessingConfiguration& c) const noexcept {
  std::size_t seed = std::hash<std::string>{}(c.systemPrompt);
  // Folds one hash into the seed. The result depends on the order of the calls.
  auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  mix(std::hash<std::string>{}(c.userPromptTemplate));
  mix(std::hash<std::string>{}(c.modelID));
  mix(std::hash<kestrova::APIEndpointConfig>{}(c.api));
  // Packs both fields into one distinct number: remoteAPI (2) with enabled set gives 5.
  mix(static_cast<std::size_t>(c.backend) * 2 + (c.enabled ? 1 : 0));
  mix(c.selectedPresetID ? std::hash<std::string>{}(*c.selectedPresetID) : 0);
  // Only the list lengths count, for example 2 presets and 3 models give 265. Equal values still
  // hash alike; values that differ only inside an entry collide and are told apart by operator==.
  mix(c.userPromptPresets.size() * 131 + c.customModels.size());
  mix(std::hash<std::int64_t>{}(c.maxTokens));
  for (double v : {c.temperature, c.topP, c.repetitionPenalty, c.timeout}) mix(std::hash<double>{}(v));
  return seed;
}

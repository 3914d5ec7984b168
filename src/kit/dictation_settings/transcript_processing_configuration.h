#pragma once
// Settings of the optional language-model rewrite of a final dictation transcript: the
// switch, where the model runs, the prompts and the selected preset, the user's presets and
// added models, sampling limits and a time limit. Stored in the speech-to-text settings
// under "transcriptProcessing".
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/models/api_endpoint_config.h"
#include "kit/models/model_modality.h"
#include "kit/models/text_model_catalog.h"
#include "kit/support/raw_value.h"
#include "kit/transcript/transcript_rewrite_preset.h"

namespace kestrova {

struct TranscriptProcessingConfiguration {
  // Where the rewrite model runs: an on-device MLX model named by modelID, or an
  // OpenAI-compatible endpoint (api).
  enum class Backend { mlx, localAPI, remoteAPI };
  static constexpr std::array<Backend, 3> allBackends = {Backend::mlx, Backend::localAPI, Backend::remoteAPI};

  // The system prompt and user prompt template of the preset library's default preset,
  // read once on first use.
  static const std::string& defaultSystemPrompt();
  static const std::string& defaultUserPromptTemplate();
  // The built-in preset (no user presets) whose prompts are the default prompts, if any.
  static const std::optional<std::string>& defaultSelectedPresetID();

  bool enabled = false;
  Backend backend = Backend::mlx;
  std::string modelID = std::string(TextModelCatalog::defaultRepoID);
  APIEndpointConfig api;
  std::string systemPrompt = defaultSystemPrompt();
  std::string userPromptTemplate = defaultUserPromptTemplate();  // "{{transcript}}" marks the transcript
  std::optional<std::string> selectedPresetID = defaultSelectedPresetID();
  std::vector<TranscriptRewritePreset> userPromptPresets;
  std::vector<TextModelSpec> customModels;
  std::int64_t maxTokens = 1024;  // 64...8192
  double temperature = 0.0;       // 0...2
  double topP = 1.0;              // 0.05...1
  double repetitionPenalty = 1.0; // 0.8...2
  double timeout = 60;            // seconds, 5...180

  // The default values, built once on first use.
  static const TranscriptProcessingConfiguration& default_();

  // A copy whose absent selectedPresetID is filled with the id of the preset matching its
  // prompts (built-ins, then its user presets), when one does; a present id is kept. This
  // is what building a value from all its fields does.
  TranscriptProcessingConfiguration withMatchedPreset() const;

  // User presets normalized, the preset selection reconciled with the prompts, numbers
  // clamped (NaN takes the lower bound), custom models normalized; prompts, backend, model
  // and endpoint unchanged.
  TranscriptProcessingConfiguration validated() const;
  bool isValid() const { return validated() == *this; }

  // The user message for one transcript: the template with every "{{transcript}}"
  // replaced; without a placeholder, the trimmed template, a blank line and the
  // transcript (only the transcript when the template is blank).
  std::string renderedUserPrompt(std::string_view transcript) const;

  bool operator==(const TranscriptProcessingConfiguration&) const = default;
};

std::string_view rawValue(TranscriptProcessingConfiguration::Backend backend);
template <>
std::optional<TranscriptProcessingConfiguration::Backend> fromRawValue<TranscriptProcessingConfiguration::Backend>(
    std::string_view text);
BackendCategory backendCategory(TranscriptProcessingConfiguration::Backend backend);

// Encoding writes all fourteen keys, leaving "selectedPresetID" out when absent, and
// throws NonFiniteNumberError rather than write a NaN or an infinity. Decoding is lenient
// per key: a value that does not decode takes its field's default on its own, and the two
// lists lose only their entries that do not decode; the preset selection
// is reconciled with the prompts read (a legacy default prompt is brought to the default
// preset). No clamping.
void to_json(nlohmann::json& j, const TranscriptProcessingConfiguration& value);
void from_json(const nlohmann::json& j, TranscriptProcessingConfiguration& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::TranscriptProcessingConfiguration> {
  std::size_t operator()(const kestrova::TranscriptProcessingConfiguration& c) const noexcept;
};

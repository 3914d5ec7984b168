/*
 * Answers lookups over a fixed table of vision and planner models and converts its rows to and
 * from JSON. A row is identified by repository and modality together, since one repository can
 * serve both roles with different settings. spec(), models() and approxBytes() scan the table in
 * order and return copies. The coordinate convention of a row is stored as a short word, and
 * space() turns it into the coordinate space in which the model's answers are to be read.
 */
#include "kit/models/vision_model_catalog.h"

#include "kit/support/hash.h"
#include "kit/support/json_fields.h"

namespace kestrova {

std::string_view rawValue(CoordinateConvention value) {
  switch (value) {
    case CoordinateConvention::pixels: return "pixels";
    case CoordinateConvention::normalized1000: return "normalized1000";
    case CoordinateConvention::unit: return "unit";
  }
  // The switch has no default, so a compiler can warn about an enumerator left out; this line only
  // serves values outside the enum, and space() falls back to pixels in the same way.
  return "pixels";
}

template <>
std::optional<CoordinateConvention> fromRawValue<CoordinateConvention>(std::string_view text) {
  // Comparing against rawValue() keeps the spellings in one place, but a new convention must be
  // added to this list or its own written form would not be read back. The match is exact,
  // including case.
  for (auto value : {CoordinateConvention::pixels, CoordinateConvention::normalized1000, CoordinateConvention::unit})
    if (rawValue(value) == text) return value;
  return std::nullopt;
}

ModelCoordinateSpace space(CoordinateConvention value) {
  switch (value) {
    case CoordinateConvention::pixels: return ModelCoordinateSpace::imagePixels();
    // Treats the answers as pixels of a picture 1000 wide and 1000 high, so an x of 500 is halfway
    // across, whatever the real screenshot measures.
    case CoordinateConvention::normalized1000: return ModelCoordinateSpace::downsampledPixels(Size{1000, 1000});
    case CoordinateConvention::unit: return ModelCoordinateSpace::normalizedUnit();
  }
  return ModelCoordinateSpace::imagePixels();
}

// The modality prefix keeps ids apart when a repository is listed twice, as
// mlx-community/Qwen3.6-27B-4bit is for planning and for vision.
std::string VLMModelSpec::id() const { return std::string(rawValue(modality)) + ":" + repoID; }

ModelTechnicalDetails VLMModelSpec::technicalDetails() const {
  return ModelTechnicalDetails::inferred(displayName + " " + repoID, "MLX", std::nullopt);
}

std::size_t hashValue(const VLMModelSpec& spec) {
  // The same eleven fields that the JSON functions carry.
  return hashValues(spec.repoID, spec.displayName, spec.modality, spec.adapterID, spec.approxBytes,
                    spec.defaultMaxTokens, spec.runtimeSupported, spec.supportsNativeTools, spec.coordinateConvention,
                    spec.describePromptID, spec.settleTimeoutMs);
}

void to_json(nlohmann::json& j, CoordinateConvention value) { j = std::string(rawValue(value)); }

void from_json(const nlohmann::json& j, CoordinateConvention& value) {
  // Any JSON type other than a string is treated like an unknown word and gives the same error.
  const auto parsed = j.is_string() ? fromRawValue<CoordinateConvention>(j.get<std::string>()) : std::nullopt;
  if (!parsed) throw JSONDecodingError("The coordinate convention must be pixels, normalized1000 or unit.");
  value = *parsed;
}

void to_json(nlohmann::json& j, const VLMModelSpec& spec) {
  j = nlohmann::json{{"repoID", spec.repoID},
                     {"displayName", spec.displayName},
                     {"modality", spec.modality},
                     {"adapterID", spec.adapterID},
                     {"approxBytes", spec.approxBytes},
                     {"defaultMaxTokens", spec.defaultMaxTokens},
                     {"runtimeSupported", spec.runtimeSupported},
                     {"supportsNativeTools", spec.supportsNativeTools},
                     {"coordinateConvention", spec.coordinateConvention},
                     {"settleTimeoutMs", spec.settleTimeoutMs}};
  // Written only when set, unlike the ten keys above, which are always present.
  if (spec.describePromptID) j["describePromptID"] = *spec.describePromptID;
}

void from_json(const nlohmann::json& j, VLMModelSpec& spec) {
  using json_fields::readRequired;
  if (!j.is_object()) throw JSONDecodingError("A vision model must be a JSON object.");
  // Read into a local first, so an exception from any key leaves spec unchanged.
  VLMModelSpec out;
  readRequired(j, "repoID", out.repoID);
  readRequired(j, "displayName", out.displayName);
  readRequired(j, "modality", out.modality);
  readRequired(j, "adapterID", out.adapterID);
  readRequired(j, "approxBytes", out.approxBytes);
  readRequired(j, "defaultMaxTokens", out.defaultMaxTokens);
  readRequired(j, "runtimeSupported", out.runtimeSupported);
  readRequired(j, "supportsNativeTools", out.supportsNativeTools);
  readRequired(j, "coordinateConvention", out.coordinateConvention);
  // to_json leaves this key out when it is unset, so this read has to accept its absence for a
  // written model to load again.
  json_fields::readStrict(j, "describePromptID", out.describePromptID);
  readRequired(j, "settleTimeoutMs", out.settleTimeoutMs);
  spec = std::move(out);
}

const std::vector<VLMModelSpec>& VLMModelCatalog::known() {
  using M = ModelModality;
  using C = CoordinateConvention;
  // These strings are made on every call, but the static rows below copy them only on the first.
  const std::string describe(describeAdapterID), planner(jsonPlannerAdapterID), holo(holoAgentAdapterID);
  // The values are matched to fields by position. The two neighbouring bools could be swapped
  // without a compile error, so a new row or a new field needs care. "describe.concise" in the
  // LFM2-VL 450M row is the id of a built-in in PromptLibrary and must be renamed together with
  // it.
  static const std::vector<VLMModelSpec> rows{
      {"lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", "Qwen3-VL 4B (6-bit MLX)", M::vision, describe,
       4100000000, 256, true, false, C::pixels, std::nullopt, 1000},
      {"lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", "Qwen3-VL 4B (6-bit MLX)", M::planner, planner,
       4100000000, 768, true, true, C::normalized1000, std::nullopt, 1000},
      {"mlx-community/Qwen3.6-27B-4bit", "Qwen3.6 27B (4-bit MLX)", M::planner, planner, 16081487838, 768, true,
       true, C::normalized1000, std::nullopt, 1000},
      {"LiquidAI/LFM2.5-VL-450M-MLX-6bit", "LFM2.5-VL 450M (6-bit MLX)", M::vision, describe, 466728348, 256, false,
       false, C::pixels, std::nullopt, 1000},
      {"mlx-community/LFM2.5-VL-1.6B-4bit", "LFM2.5-VL 1.6B (4-bit MLX)", M::vision, describe, 1490000000, 256, true,
       false, C::pixels, std::nullopt, 1000},
      {"mlx-community/LFM2-VL-450M-8bit", "LFM2-VL 450M (8-bit MLX)", M::vision, describe, 564495154, 256, true,
       false, C::pixels, std::string("describe.concise"), 1000},
      {"mlx-community/Qwen3.6-27B-4bit", "Qwen3.6 27B (4-bit MLX)", M::vision, describe, 16081487838, 256, true,
       false, C::pixels, std::nullopt, 1000},
      {"mlx-community/gemma-4-12B-4bit", "Gemma 4 12B (4-bit MLX)", M::vision, describe, 11020120620, 256, false,
       false, C::pixels, std::nullopt, 1000},
      {"mlx-community/gemma-4-e2b-it-4bit", "Gemma 4 E2B (4-bit MLX)", M::vision, describe, 3580000000, 256, true,
       false, C::pixels, std::nullopt, 1000},
      {"mlx-community/gemma-4-e4b-it-4bit", "Gemma 4 E4B (4-bit MLX)", M::vision, describe, 5220000000, 256, true,
       false, C::pixels, std::nullopt, 1000},
      {"Hcompany/Holo-3.1-4B", "Holo 3.1 4B (GUI agent)", M::planner, holo, 11120000000, 512, false, false, C::unit,
       std::nullopt, 1000},
  };
  return rows;
}

std::optional<VLMModelSpec> VLMModelCatalog::spec(std::string_view repoID, ModelModality modality) {
  // Both parts must match exactly. For mlx-community/Qwen3.6-27B-4bit, planner gives the row with
  // 768 tokens and vision the one with 256.
  for (const auto& row : known())
    if (row.repoID == repoID && row.modality == modality) return row;
  return std::nullopt;
}

std::vector<VLMModelSpec> VLMModelCatalog::models(ModelModality modality) {
  std::vector<VLMModelSpec> rows;
  // Table order is kept and runtime support is not considered, so asking for planners yields
  // Qwen3-VL 4B, Qwen3.6 27B and Holo 3.1 4B, although the last is marked unsupported.
  for (const auto& row : known())
    if (row.modality == modality) rows.push_back(row);
  return rows;
}

std::int64_t VLMModelCatalog::approxBytes(std::string_view repoID, ModelModality modality, std::int64_t fallback) {
  const auto row = spec(repoID, modality);
  // The fallback also applies when the repository is known only under the other modality, such as
  // Gemma 4 E2B asked for as a planner.
  return row ? row->approxBytes : fallback;
}

}  // namespace kestrova

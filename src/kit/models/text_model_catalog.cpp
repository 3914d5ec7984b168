/*
 * Combines the curated text models with the user's additions and narrows the result to what can be
 * picked. Custom entries pass through normalizedCustomModels() each time all() is called, so raw
 * user input may be handed to the lookups directly. spec() and approxBytes() search that combined
 * list, while selectableModels() filters it by runtime support, adds the current choice and then
 * applies a caller's download test; downloadedModels() supplies the test against the disk. The
 * only lasting state is the two constant tables, built on first use.
 */
#include "kit/models/text_model_catalog.h"

#include <unicode/uchar.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kit/models/model_disk_locator.h"
#include "kit/models/model_download_checks.h"
#include "kit/models/model_identifiers.h"
#include "kit/support/hash.h"
#include "kit/support/json_codable.h"
#include "kit/support/text.h"

namespace kestrova {

ModelTechnicalDetails TextModelSpec::technicalDetails() const {
  return ModelTechnicalDetails::inferred(displayName + " " + repoID, "MLX text", std::nullopt);
}

std::size_t hashValue(const TextModelSpec& spec) {
  // Uses the same five fields that equality compares; a field added to the struct should be added
  // here and to both JSON functions.
  return hashValues(spec.repoID, spec.displayName, spec.approxBytes, spec.runtimeSupported, spec.modelType);
}

void to_json(nlohmann::json& j, const TextModelSpec& spec) {
  j = nlohmann::json::object();
  j["repoID"] = spec.repoID;
  j["displayName"] = spec.displayName;
  j["approxBytes"] = spec.approxBytes;
  j["runtimeSupported"] = spec.runtimeSupported;
  if (spec.modelType) j["modelType"] = *spec.modelType;
}

void from_json(const nlohmann::json& j, TextModelSpec& spec) {
  if (!j.is_object()) throw JSONDecodingError("text model: not an object");
  auto requiredString = [&](const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) throw JSONDecodingError(std::string("text model: bad ") + key);
    return it->get<std::string>();
  };
  // Filled separately and moved into spec last, so a failed decode does not leave the caller with
  // a half-read model.
  TextModelSpec out;
  out.repoID = requiredString("repoID");
  out.displayName = requiredString("displayName");
  const auto bytes = j.find("approxBytes");
  // The end iterator must not be dereferenced, so a missing key becomes an empty optional and
  // shares the error below with a value that is not an integer.
  const auto integer = bytes == j.end() ? std::nullopt : jsonInteger(*bytes);
  if (!integer) throw JSONDecodingError("text model: bad approxBytes");
  out.approxBytes = *integer;
  const auto supported = j.find("runtimeSupported");
  if (supported == j.end() || !supported->is_boolean()) {
    throw JSONDecodingError("text model: bad runtimeSupported");
  }
  out.runtimeSupported = supported->get<bool>();
  // Missing and null both leave modelType unset; any other value that is not a string is an error,
  // not ignored.
  if (const auto type = j.find("modelType"); type != j.end() && !type->is_null()) {
    if (!type->is_string()) throw JSONDecodingError("text model: bad modelType");
    out.modelType = type->get<std::string>();
  }
  spec = std::move(out);
}

const std::vector<TextModelSpec>& TextModelCatalog::known() {
  static const std::vector<TextModelSpec> models = {
      {"mlx-community/Qwen3-1.7B-4bit", "Qwen3 1.7B (4-bit MLX)", 1'100'000'000, true, std::nullopt},
      {"mlx-community/Llama-3.2-3B-Instruct-4bit", "Llama 3.2 3B Instruct (4-bit MLX)", 2'000'000'000, true,
       std::nullopt},
      {"mlx-community/Qwen3-4B-4bit", "Qwen3 4B (4-bit MLX)", 2'500'000'000, true, std::nullopt},
      {"mlx-community/Qwen2.5-7B-Instruct-4bit", "Qwen2.5 7B Instruct (4-bit MLX)", 4'500'000'000, true,
       std::nullopt},
      {"mlx-community/Qwen3-8B-4bit", "Qwen3 8B (4-bit MLX)", 5'000'000'000, true, std::nullopt},
      {"mlx-community/gpt-oss-20b-MXFP4-Q8", "GPT-OSS 20B (MXFP4/Q8 MLX)", 12'000'000'000, true, std::nullopt},
  };
  return models;
}

const std::set<std::string, std::less<>>& TextModelCatalog::supportedModelTypes() {
  static const std::set<std::string, std::less<>> types = {
      "acereason", "afmoe", "apertus", "baichuan_m1", "bailing_moe", "bitnet", "cohere", "deepseek_v3",
      "ernie4_5", "exaone4", "falcon_h1", "gemma", "gemma2", "gemma3", "gemma3_text", "gemma3n", "gemma4",
      "gemma4_text", "glm4", "glm4_moe", "glm4_moe_lite", "gpt_oss", "granite", "granitemoehybrid",
      "internlm2", "jamba_3b", "lfm2", "lfm2_moe", "lille-130m", "llama", "mimo", "mimo_v2_flash",
      "minicpm", "minimax", "mistral", "mistral3", "nanochat", "nemotron_h", "olmo2", "olmo3", "olmoe",
      "openelm", "phi", "phi3", "phimoe", "qwen2", "qwen3", "qwen3_5", "qwen3_5_moe", "qwen3_5_text",
      "qwen3_moe", "qwen3_next", "smollm3", "starcoder2"};
  return types;
}

bool TextModelCatalog::isValidRepoID(std::string_view text) {
  // With "a/b" the slash is at 1 and the size is 3, so both parts have text. "/b" fails at slash
  // 0, "a/" fails because 1 + 1 equals the size 2, and text without a slash, including empty text,
  // fails at npos.
  const auto slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return false;
  if (text.find('/', slash + 1) != std::string_view::npos) return false;
  std::size_t offset = 0;
  while (offset < text.size()) {
    // decodeUtf8 moves offset past the character, so its starting byte is kept to recognise the
    // slash, whose position is a byte offset too.
    const std::size_t start = offset;
    const char32_t c = decodeUtf8(text, offset);
    if (start == slash) continue;
    if (c == U'.' || c == U'_' || c == U'-') continue;
    // The mask has a single bit set for the character's general category. The N group covers every
    // kind of number, so "½" passes as well as "5", while a space fails.
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    // Invalid bytes decode as U+FFFD, a symbol, so they fail here.
    if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
  }
  return true;
}

std::vector<TextModelSpec> TextModelCatalog::normalizedCustomModels(const std::vector<TextModelSpec>& models) {
  std::set<std::string, std::less<>> seen;
  // Seeding the set with the curated ids means a custom entry cannot shadow or repeat a shipped
  // model.
  for (const auto& spec : known()) seen.insert(spec.repoID);
  std::vector<TextModelSpec> out;
  for (const auto& spec : models) {
    const std::string id(trimWhitespace(spec.repoID));
    // The id is checked after trimming, and an invalid one is never recorded. insert() reports
    // false for an id already seen, so " a/b " followed by "a/b" yields one model, the first.
    if (!isValidRepoID(id) || !seen.insert(id).second) continue;
    // Copied field by field, so a new field of TextModelSpec is lost here unless it gets its own
    // line.
    TextModelSpec kept;
    kept.repoID = id;
    const std::string_view name = trimWhitespace(spec.displayName);
    kept.displayName = name.empty() ? id : std::string(name);
    kept.approxBytes = std::max<std::int64_t>(spec.approxBytes, 0);
    kept.runtimeSupported = spec.runtimeSupported;
    // A type made up only of blanks stays present as an empty string; it does not become unset.
    if (spec.modelType) kept.modelType = std::string(trimWhitespace(*spec.modelType));
    out.push_back(std::move(kept));
  }
  return out;
}

std::vector<TextModelSpec> TextModelCatalog::all(const std::vector<TextModelSpec>& customModels) {
  // A copy, since known() returns the shared constant table, which must not be appended to.
  std::vector<TextModelSpec> out = known();
  auto custom = normalizedCustomModels(customModels);
  out.insert(out.end(), std::make_move_iterator(custom.begin()), std::make_move_iterator(custom.end()));
  return out;
}

std::optional<TextModelSpec> TextModelCatalog::spec(std::string_view repoID,
                                                    const std::vector<TextModelSpec>& customModels) {
  // Custom ids in this list are already trimmed but repoID is compared as given, so " a/b" finds
  // nothing.
  for (auto& spec : all(customModels)) {
    if (spec.repoID == repoID) return spec;
  }
  return std::nullopt;
}

std::int64_t TextModelCatalog::approxBytes(std::string_view repoID, const std::vector<TextModelSpec>& customModels,
                                          std::int64_t fallback) {
  const auto found = spec(repoID, customModels);
  return found ? found->approxBytes : fallback;
}

std::vector<TextModelSpec> TextModelCatalog::selectableModels(
    std::string_view including, const std::vector<TextModelSpec>& customModels,
    const std::function<bool(const TextModelSpec&)>& isDownloaded) {
  std::vector<TextModelSpec> candidates;
  // all() returns a fresh list, so its elements can be moved out without touching the curated
  // table.
  for (auto& spec : all(customModels)) {
    if (spec.runtimeSupported) candidates.push_back(std::move(spec));
  }
  const std::string current(trimWhitespace(including));
  // The comparison sees only runtime-supported models. A current choice that the catalog lists as
  // unsupported therefore also comes back as a bare entry, and its id is not checked for validity.
  if (!current.empty() &&
      std::none_of(candidates.begin(), candidates.end(), [&](const auto& s) { return s.repoID == current; })) {
    candidates.insert(candidates.begin(), TextModelSpec{current, current, 0, true, std::nullopt});
  }
  std::vector<TextModelSpec> out;
  // The added current choice goes through the same test, so it too disappears when its files are
  // not there.
  for (auto& spec : candidates) {
    if (isDownloaded(spec)) out.push_back(std::move(spec));
  }
  return out;
}

std::vector<TextModelSpec> TextModelCatalog::downloadedModels(const std::filesystem::path& modelsFolder,
                                                              std::string_view including,
                                                              const std::vector<TextModelSpec>& customModels) {
  return selectableModels(including, customModels, [&](const TextModelSpec& spec) {
    // An id for which repoKey gives no key counts as not downloaded. The bare current entry passes
    // size 0, so any byte on disk is enough for it, whereas the 1'100'000'000-byte Qwen3 1.7B
    // needs at least 550'000'000.
    const auto key = ModelCatalog::repoKey(spec.repoID);
    return key && ModelDownloadChecks::isDownloaded(*key, spec.approxBytes, modelsFolder);
  });
}

}  // namespace kestrova

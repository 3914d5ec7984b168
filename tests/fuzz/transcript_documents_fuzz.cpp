// Reads arbitrary bytes as the two transcript documents that come from outside the
// program: an imported vocabulary file and the rewrite preset catalog (and, when the bytes
// are a JSON list, as the user's own presets). Checks for any input:
//  - a vocabulary import gives a validated vocabulary or one of the documented errors;
//    exporting what was imported and importing it again gives the same vocabulary;
//  - loading a catalog never fails: it gives presets that keep the catalog's rules, or
//    exactly the fallback preset and the one log line that says why;
//  - the user's presets come out with unique, trimmed ids apart from the built-in ones,
//    and cleaning them again changes nothing.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "kit/support/json_codable.h"
#include "kit/support/text.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "kit/transcript/transcript_vocabulary_document.h"

using namespace kestrova;
using fuzzing::require;
using Library = TranscriptRewritePresetLibrary;

namespace {

void importVocabulary(std::string_view bytes) {
  TranscriptTransformConfiguration imported;
  try {
    imported = TranscriptVocabularyDocument::read(bytes);
  } catch (const TranscriptVocabularyDocument::DocumentError& error) {
    require(error.kind() == TranscriptVocabularyDocument::DocumentError::Kind::unsupportedVersion);
    require(std::string_view(error.what()) == "The vocabulary file has an unsupported version.");
    return;
  } catch (const JSONDecodingError&) {
    return;
  }
  require(imported == imported.validated());
  const std::string exported = TranscriptVocabularyDocument::make(imported).encoded();
  require(TranscriptVocabularyDocument::read(exported) == imported);
}

void loadCatalog(std::string_view bytes) {
  const auto path = fuzzing::freshFile(Library::kCatalogFileName, bytes);
  fuzzing::capturedLog().clear();
  const auto presets = Library::loadCatalog(path);
  const auto messages = fuzzing::capturedLog().messages("app");
  require(!presets.empty());
  if (messages.size() == 1) {
    require(messages.front().starts_with("failed to load bundled transcript rewrite presets: "));
    require(presets.size() == 1 && presets.front() == Library::fallbackPreset());
    return;
  }
  require(messages.empty());
  std::set<std::string> ids;
  bool hasDefault = false;
  for (const auto& preset : presets) {
    require(preset.builtin && preset.category != TranscriptRewritePresetCategory::custom);
    require(preset.id.starts_with("rewrite.") && trimWhitespace(preset.id) == preset.id);
    require(ids.insert(preset.id).second);
    require(preset.userPromptTemplate.find("{{transcript}}") != std::string::npos);
    hasDefault = hasDefault || preset.id == Library::defaultID;
  }
  require(hasDefault);
}

void cleanUserPresets(std::string_view bytes) {
  const auto list = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) return;
  std::vector<TranscriptRewritePreset> presets;
  for (const auto& element : list) {
    try {
      presets.push_back(element.get<TranscriptRewritePreset>());
    } catch (const JSONDecodingError&) {
    }
  }
  const auto cleaned = Library::normalizedUserPresets(presets);
  std::set<std::string> ids;
  for (const auto& preset : cleaned) {
    require(!preset.builtin && preset.category == TranscriptRewritePresetCategory::custom);
    require(!preset.id.empty() && trimWhitespace(preset.id) == preset.id && !preset.name.empty());
    require(ids.insert(preset.id).second);
    require(!Library::entry(preset.id, {}).has_value());
  }
  require(Library::normalizedUserPresets(cleaned) == cleaned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  importVocabulary(bytes);
  loadCatalog(bytes);
  cleanUserPresets(bytes);
  return 0;
}

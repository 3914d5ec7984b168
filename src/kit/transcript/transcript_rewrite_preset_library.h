#pragma once
// The rewrite presets: the built-ins read once from the bundled catalog
// "TranscriptRewritePresets.json", the user's own presets, and one fallback preset that
// always exists. Maps prompts back to a preset (match) and an id to its preset (entry).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/support/error.h"
#include "kit/transcript/transcript_rewrite_preset.h"

namespace kestrova {

struct TranscriptRewritePresetLibrary {
  // A catalog that cannot be used; what() is the message the log shows.
  class CatalogError : public Error {
   public:
    enum class Kind {
      unsupportedSchemaVersion, invalidField, invalidCategory, insufficientExamples, invalidExample,
      duplicateID, duplicateName, missingTranscriptPlaceholder, missingDefaultPreset, missingResource,
      emptyCatalog
    };
    static CatalogError unsupportedSchemaVersion(long long version);
    static CatalogError invalidField(const std::string& id, const std::string& field);
    static CatalogError invalidCategory(const std::string& id);
    static CatalogError insufficientExamples(const std::string& id);
    static CatalogError invalidExample(const std::string& id, int index, const std::string& field);
    static CatalogError duplicateID(const std::string& id);
    static CatalogError duplicateName(const std::string& name);
    static CatalogError missingTranscriptPlaceholder(const std::string& id);
    static CatalogError missingDefaultPreset(const std::string& id);
    static CatalogError missingResource();
    static CatalogError emptyCatalog();

    Kind kind() const { return kind_; }
    bool operator==(const CatalogError& other) const {
      return kind_ == other.kind_ && std::string_view(what()) == other.what();
    }

   private:
    CatalogError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
    Kind kind_;
  };

  static constexpr std::string_view kCatalogFileName = "TranscriptRewritePresets.json";
  static constexpr std::string_view defaultID = "rewrite.faithful-cleanup";

  // The catalog presets in file order, loaded once on first use; only the fallback preset
  // when the catalog cannot be loaded (the reason is logged once in the "app" category).
  static const std::vector<TranscriptRewritePreset>& builtins();
  // The first built-in with defaultID, else the fallback preset.
  static const TranscriptRewritePreset& defaultPreset();
  // The preset that exists even without a catalog.
  static const TranscriptRewritePreset& fallbackPreset();

  // Reads and decodes the catalog at a location (none: the resource is missing). Never
  // fails: on any error it logs "failed to load bundled transcript rewrite presets: <why>"
  // in the "app" category and returns only the fallback preset. builtins() is this, once,
  // for catalogLocation().
  static std::vector<TranscriptRewritePreset> loadCatalog(const std::optional<std::filesystem::path>& location);

  // Catalog bytes to the built-in presets; throws CatalogError or the JSON error.
  static std::vector<TranscriptRewritePreset> decodeBundledCatalog(std::string_view bytes);

  // User presets cleaned for storage: blank ids or names and built-in ids dropped; id,
  // name and summary trimmed; category custom, builtin false; one preset per id (the
  // last given, at the place where the id first occurred).
  static std::vector<TranscriptRewritePreset> normalizedUserPresets(
      const std::vector<TranscriptRewritePreset>& presets);
  // builtins() followed by normalizedUserPresets(userPresets).
  static std::vector<TranscriptRewritePreset> all(const std::vector<TranscriptRewritePreset>& userPresets);
  // The first preset of all(userPresets) with exactly this id.
  static std::optional<TranscriptRewritePreset> entry(std::string_view id,
                                                      const std::vector<TranscriptRewritePreset>& userPresets);
  // The first preset of all(userPresets) whose two prompts equal these exactly.
  static std::optional<TranscriptRewritePreset> match(std::string_view systemPrompt,
                                                      std::string_view userPromptTemplate,
                                                      const std::vector<TranscriptRewritePreset>& userPresets);

  // Where the catalog is read from: the file named by useCatalogFile, else the first that
  // exists of <executable folder>/TranscriptRewritePresets.json (the build tree) and
  // <executable folder>/../share/kestrova/TranscriptRewritePresets.json (an install).
  static std::optional<std::filesystem::path> catalogLocation();
  // Reads the catalog from this file instead. Only has an effect before the first use of
  // builtins(); meant for tests and tools that need a fixed catalog.
  static void useCatalogFile(std::filesystem::path path);
};

}  // namespace kestrova

/*
 * Turns the bundled JSON catalog into built-in presets and combines them with the user's own for
 * lookup. catalogLocation picks the file, loadCatalog reads it, and decodeBundledCatalog first
 * parses the entries, then checks them and composes their system prompts; any error on that path
 * leaves just the fallback preset. builtins keeps the result for the life of the process, so a
 * file set with useCatalogFile must be named before that first load. The lookups search the
 * built-ins first, then the user presets as cleaned by normalizedUserPresets.
 */
#include "kit/transcript/transcript_rewrite_preset_library.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"
#include "kit/support/log.h"
#include "kit/support/text.h"

namespace kestrova {

namespace fs = std::filesystem;
using Library = TranscriptRewritePresetLibrary;
using CatalogError = Library::CatalogError;

CatalogError CatalogError::unsupportedSchemaVersion(long long version) {
  return {Kind::unsupportedSchemaVersion, "unsupported schemaVersion " + std::to_string(version)};
}
CatalogError CatalogError::invalidField(const std::string& id, const std::string& field) {
  return {Kind::invalidField, "preset " + id + " has an invalid " + field};
}
CatalogError CatalogError::invalidCategory(const std::string& id) {
  return {Kind::invalidCategory, "preset " + id + " cannot use the custom category"};
}
CatalogError CatalogError::insufficientExamples(const std::string& id) {
  return {Kind::insufficientExamples, "preset " + id + " must contain at least two examples"};
}
// The index counts from 0 as in the examples vector, while the message counts from 1: index 0
// reads "example 1", the same number the composed prompt shows.
CatalogError CatalogError::invalidExample(const std::string& id, int index, const std::string& field) {
  return {Kind::invalidExample,
          "preset " + id + " example " + std::to_string(index + 1) + " has an invalid " + field};
}
CatalogError CatalogError::duplicateID(const std::string& id) {
  return {Kind::duplicateID, "duplicate preset id " + id};
}
CatalogError CatalogError::duplicateName(const std::string& name) {
  return {Kind::duplicateName, "duplicate preset name " + name};
}
CatalogError CatalogError::missingTranscriptPlaceholder(const std::string& id) {
  return {Kind::missingTranscriptPlaceholder, "preset " + id + " template must contain {{transcript}}"};
}
CatalogError CatalogError::missingDefaultPreset(const std::string& id) {
  return {Kind::missingDefaultPreset, "catalog is missing default preset " + id};
}
CatalogError CatalogError::missingResource() {
  return {Kind::missingResource, "TranscriptRewritePresets.json is missing"};
}
CatalogError CatalogError::emptyCatalog() { return {Kind::emptyCatalog, "catalog contains no presets"}; }

namespace {

// Searched for as exact text, so "{{ transcript }}" with inner spaces does not count as the
// placeholder.
constexpr std::string_view kPlaceholder = "{{transcript}}";

std::string trimmed(std::string_view text) { return std::string(trimWhitespace(text)); }

// Changes a to z and leaves other bytes alone, whatever the locale, so UTF-8 sequences stay
// intact. "Light" becomes "LIGHT".
std::string asciiUppercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The value under a key that must be a string.
std::string requiredString(const nlohmann::json& object, const char* key, const char* what) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    throw JSONDecodingError(std::string(what) + ": missing or invalid \"" + key + "\"");
  }
  return it->get<std::string>();
}

// The value under an optional key that, when present, must be a string.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key, const char* what) {
  const auto it = object.find(key);
  // Null is treated like a missing key; a value of another type is an error, not an absence.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw JSONDecodingError(std::string(what) + ": invalid \"" + key + "\"");
  return it->get<std::string>();
}

struct CatalogExample {
  std::string before;
  std::string after;
};

// A catalog entry after its JSON types are checked but before its content is. The optionals keep
// "not given" apart from "given but empty", so decodeBundledCatalog can report a missing field
// together with the preset's id.
struct CatalogPreset {
  std::string id, name, summary, systemPrompt;
  TranscriptRewritePresetCategory category{};
  std::optional<TranscriptRewriteIntensity> intensity;
  std::optional<std::string> userPromptTemplate;
  std::optional<std::vector<CatalogExample>> examples;
};

// Checks shape, not content: missing keys, wrong types and unknown enum words throw
// JSONDecodingError, while blank strings pass and are left to decodeBundledCatalog.
CatalogPreset readCatalogPreset(const nlohmann::json& j) {
  if (!j.is_object()) throw JSONDecodingError("catalog preset: not an object");
  CatalogPreset p;
  p.id = requiredString(j, "id", "catalog preset");
  p.name = requiredString(j, "name", "catalog preset");
  p.summary = requiredString(j, "summary", "catalog preset");
  const auto category = fromRawValue<TranscriptRewritePresetCategory>(requiredString(j, "category", "catalog preset"));
  if (!category) throw JSONDecodingError("catalog preset: unknown category");
  p.category = *category;
  // An absent intensity stays empty here and is rejected later as an invalid field; an unknown
  // word is rejected at once.
  if (const auto intensity = optionalString(j, "intensity", "catalog preset")) {
    p.intensity = fromRawValue<TranscriptRewriteIntensity>(*intensity);
    if (!p.intensity) throw JSONDecodingError("catalog preset: unknown intensity");
  }
  p.systemPrompt = requiredString(j, "systemPrompt", "catalog preset");
  p.userPromptTemplate = optionalString(j, "userPromptTemplate", "catalog preset");
  if (const auto it = j.find("examples"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw JSONDecodingError("catalog preset: invalid \"examples\"");
    std::vector<CatalogExample> examples;
    for (const auto& e : *it) {
      if (!e.is_object()) throw JSONDecodingError("catalog example: not an object");
      examples.push_back({requiredString(e, "before", "catalog example"), requiredString(e, "after", "catalog example")});
    }
    p.examples = std::move(examples);
  }
  return p;
}

// Requires p.examples to hold a value, since it is dereferenced without a test;
// decodeBundledCatalog checks that before calling. The result becomes the preset's systemPrompt,
// which match compares in full, so even a changed line break here stops older copies of the prompt
// from matching.
std::string composedSystemPrompt(const CatalogPreset& p, TranscriptRewriteIntensity intensity) {
  std::string out = "TRANSFORMATION CONTROL\nPreset: " + trimmed(p.name);
  out += "\nCategory: " + std::string(displayName(p.category));
  out += "\nGoal: " + trimmed(p.summary);
  out += "\nRewrite intensity: " + asciiUppercased(displayName(intensity));
  out += "\nIntensity meaning: " + std::string(modelDirective(intensity));
  out +=
      "\nDo not infer missing facts, silently resolve ambiguity, or make unstated assumptions. Apply only the "
      "transformation contract below.\n\nTRANSFORMATION CONTRACT\n";
  out += trimmed(p.systemPrompt);
  out +=
      "\n\nTRANSFORMATION EXAMPLES\nThese examples demonstrate what to change and how to change it. They are "
      "illustrative, not exhaustive. Generalize the same transformation behavior to new transcripts while "
      "obeying the factual and semantic constraints above.\n\n";
  const auto& examples = *p.examples;
  for (std::size_t i = 0; i < examples.size(); ++i) {
    // The blank line goes between examples, not after the last one, so the prompt ends with the
    // last "After" text.
    if (i > 0) out += "\n\n";
    out += "Example " + std::to_string(i + 1) + "\nBefore: " + trimmed(examples[i].before) +
           "\nAfter: " + trimmed(examples[i].after);
  }
  return out;
}

// Resolves the link Linux keeps to the running program, so the result does not depend on the
// working directory: /opt/x/bin/tool gives /opt/x/bin. The error_code overload turns a failed read
// into nullopt instead of an exception.
std::optional<fs::path> executableFolder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self.parent_path();
}

// A function-local static is built on first call, so the mutex exists even if another static
// initializer gets here early.
std::mutex& overrideMutex() {
  static std::mutex mutex;
  return mutex;
}

// Takes no lock itself: callers must hold overrideMutex for as long as they use the returned
// reference.
std::optional<fs::path>& catalogOverride() {
  static std::optional<fs::path> path;
  return path;
}

}  // namespace

// Written out in full rather than composed, so it depends on no file. It carries defaultID and the
// transcript placeholder, as a catalog must provide for its default preset.
const TranscriptRewritePreset& Library::fallbackPreset() {
  static const TranscriptRewritePreset preset{
      std::string(defaultID),
      "Faithful cleanup",
      "Correct clear transcription, grammar, punctuation, and repetition while preserving voice.",
      TranscriptRewritePresetCategory::cleanup,
      TranscriptRewriteIntensity::light,
      "You revise speech-to-text transcripts. Preserve the speaker's intended meaning, facts, names, numbers, "
      "tone, and level of certainty. Correct only clear transcription mistakes, grammar, punctuation, "
      "formatting, and accidental semantic repetition. Do not add facts, explanations, headings, quotation "
      "marks, or commentary. Put only the complete final transcript in the transcript field required by "
      "Kestrova's response protocol. If no change is needed, return the original transcript unchanged in that "
      "field.",
      "Rewrite the transcript below only when necessary.\nReturn the result using the required JSON response "
      "protocol.\n\n{{transcript}}",
      true};
  return preset;
}

std::optional<fs::path> Library::catalogLocation() {
  {
    std::lock_guard lock(overrideMutex());
    // Returned without checking that the file exists; a wrong path shows up in loadCatalog as a
    // missing resource, not as a switch to the standard places. The copy is made while the lock is
    // held.
    if (catalogOverride()) return catalogOverride();
  }
  const auto folder = executableFolder();
  if (!folder) return std::nullopt;
  // With the program in /usr/bin this tries /usr/bin itself, then /usr/bin/../share/kestrova,
  // which is returned as /usr/share/kestrova plus the file name.
  for (const fs::path& candidate : {*folder / kCatalogFileName, *folder / ".." / "share" / "kestrova" / kCatalogFileName}) {
    std::error_code ec;
    // With an error_code, a path that cannot be examined counts as not found and the next one is
    // tried. lexically_normal removes the ".." by text alone, without following links.
    if (fs::is_regular_file(candidate, ec)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

void Library::useCatalogFile(fs::path path) {
  std::lock_guard lock(overrideMutex());
  catalogOverride() = std::move(path);
}

// Decoding reports problems by throwing, so a single bad entry discards the whole catalog; the
// entries before it are not kept.
std::vector<TranscriptRewritePreset> Library::loadCatalog(const std::optional<fs::path>& location) {
  try {
    if (!location) throw CatalogError::missingResource();
    std::ifstream in(*location, std::ios::binary);
    // A file that cannot be opened is reported like one that was not found.
    if (!in) throw CatalogError::missingResource();
    std::ostringstream bytes;
    // Copies the file as raw bytes. An empty file yields an empty string, which the JSON parser
    // rejects, so it also ends in the fallback.
    bytes << in.rdbuf();
    if (in.bad()) throw Error("cannot read " + location->string());
    return decodeBundledCatalog(bytes.str());
  } catch (const std::exception& error) {
    Log::app().error("failed to load bundled transcript rewrite presets: {}", error.what());
    return {fallbackPreset()};
  }
}

const std::vector<TranscriptRewritePreset>& Library::builtins() {
  // The language runs this initializer once, with other threads waiting for it. The vector is
  // const afterwards, so references to its elements stay valid.
  static const std::vector<TranscriptRewritePreset> presets = loadCatalog(catalogLocation());
  return presets;
}

const TranscriptRewritePreset& Library::defaultPreset() {
  static const TranscriptRewritePreset preset = [] {
    for (const auto& p : builtins()) {
      // Returns a copy, which the static then owns. A decoded catalog must contain defaultID and
      // the fallback carries it too, so either outcome of loadCatalog provides a match.
      if (p.id == defaultID) return p;
    }
    return fallbackPreset();
  }();
  return preset;
}

// Works in two passes, so a type error in any entry is reported before an unsupported version, an
// empty catalog or a content error in an earlier entry.
std::vector<TranscriptRewritePreset> Library::decodeBundledCatalog(std::string_view bytes) {
  const nlohmann::json root = nlohmann::json::parse(bytes);
  if (!root.is_object()) throw JSONDecodingError("catalog: not an object");
  const auto version = root.find("schemaVersion");
  const auto schemaVersion = version == root.end() ? std::nullopt : jsonInteger(*version);
  if (!schemaVersion) throw JSONDecodingError("catalog: missing or invalid \"schemaVersion\"");
  const auto presetsValue = root.find("presets");
  if (presetsValue == root.end() || !presetsValue->is_array()) {
    throw JSONDecodingError("catalog: missing or invalid \"presets\"");
  }
  std::vector<CatalogPreset> read;
  for (const auto& p : *presetsValue) read.push_back(readCatalogPreset(p));

  if (*schemaVersion != 2) throw CatalogError::unsupportedSchemaVersion(*schemaVersion);
  if (read.empty()) throw CatalogError::emptyCatalog();

  std::set<std::string> seenIDs;
  std::set<std::string> seenNames;
  std::vector<TranscriptRewritePreset> out;
  for (const CatalogPreset& p : read) {
    const std::string id = trimmed(p.id);
    // Surrounding white space is an error here rather than trimmed away, so ids stay exactly as
    // the file spells them. rfind from position 0 tests the prefix: "rewrite.notes" passes,
    // "notes" and " rewrite.notes" do not.
    if (id != p.id || id.empty() || id.rfind("rewrite.", 0) != 0) throw CatalogError::invalidField(id, "id");
    const std::string name = trimmed(p.name);
    if (name != p.name || name.empty()) throw CatalogError::invalidField(id, "name");
    if (trimmed(p.summary).empty()) throw CatalogError::invalidField(id, "summary");
    if (trimmed(p.systemPrompt).empty()) throw CatalogError::invalidField(id, "systemPrompt");
    // The custom category is kept for user presets, which normalizedUserPresets puts there.
    if (p.category == TranscriptRewritePresetCategory::custom) throw CatalogError::invalidCategory(id);
    if (!p.intensity) throw CatalogError::invalidField(id, "intensity");
    // insert reports false when the id is already present, so the later of two entries raises the
    // error.
    if (!seenIDs.insert(id).second) throw CatalogError::duplicateID(id);
    // Two names collide when foldedForComparison gives the same text for both, even if they are
    // spelled differently; the message shows the name as written.
    if (!seenNames.insert(foldedForComparison(name)).second) throw CatalogError::duplicateName(name);
    if (!p.userPromptTemplate || trimmed(*p.userPromptTemplate).empty()) {
      throw CatalogError::invalidField(id, "userPromptTemplate");
    }
    if (p.userPromptTemplate->find(kPlaceholder) == std::string::npos) {
      throw CatalogError::missingTranscriptPlaceholder(id);
    }
    // Must come before composedSystemPrompt, which dereferences examples.
    if (!p.examples || p.examples->size() < 2) throw CatalogError::insufficientExamples(id);
    for (std::size_t i = 0; i < p.examples->size(); ++i) {
      const std::string before = trimmed((*p.examples)[i].before);
      const std::string after = trimmed((*p.examples)[i].after);
      if (before.empty()) throw CatalogError::invalidExample(id, static_cast<int>(i), "before");
      // Both sides are compared after trimming, so "ok" and "ok " count as unchanged, and the
      // "after" text is the one reported.
      if (after.empty() || after == before) throw CatalogError::invalidExample(id, static_cast<int>(i), "after");
    }
    // The catalog's own systemPrompt survives just as a section of the composed one. The template
    // is kept untrimmed, and the final true marks the preset as built in.
    out.push_back(TranscriptRewritePreset{id, name, trimmed(p.summary), p.category, *p.intensity,
                                          composedSystemPrompt(p, *p.intensity), *p.userPromptTemplate, true});
  }
  // Tested after the loop, so an error in a single preset is reported ahead of a missing default.
  if (seenIDs.count(std::string(defaultID)) == 0) throw CatalogError::missingDefaultPreset(std::string(defaultID));
  return out;
}

std::vector<TranscriptRewritePreset> Library::normalizedUserPresets(
    const std::vector<TranscriptRewritePreset>& presets) {
  std::set<std::string, std::less<>> builtinIDs;
  // The reserved ids come from the catalog actually loaded: if that failed, defaultID is the sole
  // reserved id, and user presets with other catalog ids are kept.
  for (const auto& p : builtins()) builtinIDs.insert(p.id);
  std::vector<TranscriptRewritePreset> out;
  // Maps an id to its index in out. Indexes stay right while the vector grows, where pointers or
  // iterators could become invalid.
  std::unordered_map<std::string, std::size_t> positions;
  for (const auto& p : presets) {
    const std::string id = trimmed(p.id);
    const std::string name = trimmed(p.name);
    // Skipping comes before the duplicate handling, so a later entry with a blank name does not
    // replace an earlier good one.
    if (id.empty() || name.empty() || builtinIDs.count(id) != 0) continue;
    // The prompts are carried over without trimming because match compares them character for
    // character.
    TranscriptRewritePreset kept{id, name, trimmed(p.summary), TranscriptRewritePresetCategory::custom,
                                 p.intensity, p.systemPrompt, p.userPromptTemplate, false};
    if (const auto it = positions.find(id); it != positions.end()) {
      // For ids a, b, a the result holds the second a at index 0 and b at index 1.
      out[it->second] = std::move(kept);
    } else {
      positions.emplace(id, out.size());
      out.push_back(std::move(kept));
    }
  }
  return out;
}

std::vector<TranscriptRewritePreset> Library::all(const std::vector<TranscriptRewritePreset>& userPresets) {
  // Copies the built-ins, because the shared vector must not be changed; the user presets are a
  // local result and can be moved in below.
  std::vector<TranscriptRewritePreset> out = builtins();
  auto user = normalizedUserPresets(userPresets);
  out.insert(out.end(), std::make_move_iterator(user.begin()), std::make_move_iterator(user.end()));
  return out;
}

// Searches in the order of all() without copying the built-ins into a new list. The id is not
// trimmed here, while stored ids are, so one with outer spaces finds nothing.
std::optional<TranscriptRewritePreset> Library::entry(std::string_view id,
                                                      const std::vector<TranscriptRewritePreset>& userPresets) {
  for (const auto& p : builtins()) {
    if (p.id == id) return p;
  }
  // The temporary vector lives until the loop ends, and the returned optional holds its own copy.
  for (auto& p : normalizedUserPresets(userPresets)) {
    if (p.id == id) return p;
  }
  return std::nullopt;
}

// Built-ins are compared by their composed prompt, not by the catalog's systemPrompt text. A user
// preset whose two prompts equal those of a built-in therefore resolves to the built-in, and a
// change to either prompt ends the match.
std::optional<TranscriptRewritePreset> Library::match(std::string_view systemPrompt,
                                                      std::string_view userPromptTemplate,
                                                      const std::vector<TranscriptRewritePreset>& userPresets) {
  for (const auto& p : builtins()) {
    if (p.systemPrompt == systemPrompt && p.userPromptTemplate == userPromptTemplate) return p;
  }
  for (auto& p : normalizedUserPresets(userPresets)) {
    if (p.systemPrompt == systemPrompt && p.userPromptTemplate == userPromptTemplate) return p;
  }
  return std::nullopt;
}

}  // namespace kestrova

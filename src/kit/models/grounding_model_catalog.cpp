/*
 * Holds the curated table of grounding builds and answers lookups from it. Rows are made once by
 * GroundingModelSpec::make, and the supported list, the size lookup and the local path all derive
 * from that one table, the last two through spec(). Descriptor ids are the row ids behind a fixed
 * prefix, added by modelID and removed by id. The JSON functions carry single specs in and out and
 * do not consult the table.
 */
#include "kit/models/grounding_model_catalog.h"

#include "kit/models/api_endpoint_config.h"
#include "kit/models/model_disk_locator.h"
#include "kit/support/hash.h"
#include "kit/support/json_fields.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

std::string hubDownloadURL(std::string_view repoID, std::string_view fileName) {
  return "https://huggingface.co/" + std::string(repoID) + "/resolve/main/" + std::string(fileName);
}

// A successful parse is not enough, since "models/x.gguf" is a valid relative reference; both a
// scheme and a host are needed. An address such as "file:x" has a scheme but no host and is
// refused too.
bool isAbsoluteAddress(std::string_view text) {
  const auto parsed = APIEndpointConfig::parseURL(text);
  return parsed && !parsed->scheme.empty() && parsed->hasHost;
}

}  // namespace

GroundingModelSpec GroundingModelSpec::make(std::optional<std::string> id, std::string repoID,
                                            std::optional<std::string> fileName, std::string displayName,
                                            std::int64_t approxBytes, bool runtimeSupported, BackendCategory runtime,
                                            std::optional<std::string> diskKey,
                                            std::optional<std::string> downloadURL) {
  GroundingModelSpec spec;
  // Must come before the next line: the fallback copies repoID, which is moved away right after.
  spec.id = id ? std::move(*id) : repoID;
  spec.repoID = std::move(repoID);
  spec.fileName = std::move(fileName);
  spec.displayName = std::move(displayName);
  spec.approxBytes = approxBytes;
  spec.runtimeSupported = runtimeSupported;
  spec.runtime = runtime;
  spec.diskKey = std::move(diskKey);
  spec.downloadURL = std::move(downloadURL);
  return spec;
}

// Shows what the names give away. The q8_0 row yields parameters "3B", quantization "q8_0" and
// representation "GGUF"; the 8-bit MLX row has no file name, so its representation comes from the
// runtime's label. The architecture stays absent because nothing in the names is read for it.
ModelTechnicalDetails GroundingModelSpec::technicalDetails() const {
  const std::string file = fileName.value_or("");
  const bool gguf = lowercased(file).ends_with(".gguf");
  return ModelTechnicalDetails::inferred(displayName + " " + repoID + " " + file,
                                         gguf ? std::string("GGUF") : std::string(runsLabel(runtime)), std::nullopt);
}

// Covers the same nine fields as the defaulted equality, so equal specs hash alike. A field added
// to the struct has to be added here for the hash to tell specs apart by it, and to both JSON
// functions to survive a round trip.
std::size_t hashValue(const GroundingModelSpec& spec) {
  return hashValues(spec.id, spec.repoID, spec.fileName, spec.displayName, spec.approxBytes, spec.runtimeSupported,
                    spec.runtime, spec.diskKey, spec.downloadURL);
}

void to_json(nlohmann::json& j, const GroundingModelSpec& spec) {
  j = nlohmann::json{{"id", spec.id},
                     {"repoID", spec.repoID},
                     {"displayName", spec.displayName},
                     {"approxBytes", spec.approxBytes},
                     {"runtimeSupported", spec.runtimeSupported},
                     {"runtime", spec.runtime}};
  if (spec.fileName) j["fileName"] = *spec.fileName;
  if (spec.diskKey) j["diskKey"] = *spec.diskKey;
  if (spec.downloadURL) j["downloadURL"] = *spec.downloadURL;
}

void from_json(const nlohmann::json& j, GroundingModelSpec& spec) {
  using json_fields::readRequired;
  using json_fields::readStrict;
  if (!j.is_object()) throw JSONDecodingError("A grounding model must be a JSON object.");
  // Filled apart from the target, so a missing field, a wrong type or a bad address throws while
  // spec still has its old value.
  GroundingModelSpec out;
  readRequired(j, "id", out.id);
  readRequired(j, "repoID", out.repoID);
  readStrict(j, "fileName", out.fileName);
  readRequired(j, "displayName", out.displayName);
  readRequired(j, "approxBytes", out.approxBytes);
  readRequired(j, "runtimeSupported", out.runtimeSupported);
  readRequired(j, "runtime", out.runtime);
  readStrict(j, "diskKey", out.diskKey);
  readStrict(j, "downloadURL", out.downloadURL);
  // Runs after the type checks and only when an address is present; an absent one is allowed, as
  // in the MLX rows.
  if (out.downloadURL && !isAbsoluteAddress(*out.downloadURL)) {
    throw JSONDecodingError("The value of \"downloadURL\" must be an absolute address.");
  }
  spec = std::move(out);
}

// Row order is part of the behavior, because spec() returns the first match and the two GGUF rows
// share a repository id. Each GGUF row's id must equal its repository id, ":" and its file name,
// and the same file name is repeated in its download address, so these change together. The MLX
// rows pass no id and are known by their repository id.
const std::vector<GroundingModelSpec>& GroundingModelCatalog::known() {
  static const std::vector<GroundingModelSpec> rows{
      GroundingModelSpec::make(std::string(locateAnythingCppQ8), std::string(locateAnythingCppRepo),
                               "locate-anything-q8_0.gguf", "LocateAnything 3B GGUF (q8_0)", 6'300'000'000, true,
                               BackendCategory::native, "locate-anything-q8_0",
                               hubDownloadURL(locateAnythingCppRepo, "locate-anything-q8_0.gguf")),
      GroundingModelSpec::make(std::string(locateAnythingCppQ4), std::string(locateAnythingCppRepo),
                               "locate-anything-q4_k.gguf", "LocateAnything 3B GGUF (q4_k)", 4'700'000'000, true,
                               BackendCategory::native, "locate-anything-q4_k",
                               hubDownloadURL(locateAnythingCppRepo, "locate-anything-q4_k.gguf")),
      GroundingModelSpec::make(std::nullopt, std::string(locateAnything8Bit), std::nullopt,
                               "LocateAnything 3B (8-bit MLX)", 4'140'000'000, false, BackendCategory::mlx,
                               std::nullopt, std::nullopt),
      GroundingModelSpec::make(std::nullopt, std::string(locateAnything4Bit), std::nullopt,
                               "LocateAnything 3B (4-bit MLX)", 2'960'000'000, false, BackendCategory::mlx,
                               std::nullopt, std::nullopt),
  };
  return rows;
}

const std::vector<GroundingModelSpec>& GroundingModelCatalog::supported() {
  // Filtered once, on the first call, into copies of the rows. With the table above, the two GGUF
  // builds remain and both MLX builds drop out.
  static const std::vector<GroundingModelSpec> rows = [] {
    std::vector<GroundingModelSpec> out;
    for (const auto& row : known())
      if (row.runtimeSupported) out.push_back(row);
    return out;
  }();
  return rows;
}

// Returns a copy. Asking by the repository id that the two GGUF rows share finds the q8_0 row,
// since it is listed first; only the full id reaches the q4_k row.
std::optional<GroundingModelSpec> GroundingModelCatalog::spec(std::string_view id) {
  for (const auto& row : known())
    if (row.id == id || row.repoID == id) return row;
  return std::nullopt;
}

std::string GroundingModelCatalog::modelID(std::string_view id) { return std::string(locateAnythingPrefix) + std::string(id); }

// Undoes modelID. The rest of the text is not looked up in the table, so a result does not prove
// that such a build exists; the prefix alone gives an empty id, while a missing prefix gives no
// value.
std::optional<std::string> GroundingModelCatalog::id(std::string_view from) {
  if (!from.starts_with(locateAnythingPrefix)) return std::nullopt;
  return std::string(from.substr(locateAnythingPrefix.size()));
}

std::optional<std::filesystem::path> GroundingModelCatalog::localModelURL(std::string_view id,
                                                                          const std::filesystem::path& modelsFolder) {
  const auto row = spec(id);
  // Whole-repository rows stop here, as they have neither a disk key nor a file name.
  if (!row || !row->diskKey || !row->fileName) return std::nullopt;
  // For the q8_0 row this asks for locate-anything-q8_0/locate-anything-q8_0.gguf below the models
  // folder.
  return ModelStorage::confinedPath(modelsFolder, {*row->diskKey, *row->fileName});
}

// A lookup by the shared GGUF repository id gives the q8_0 size, 6,300,000,000 bytes. The fallback
// is used only when no row matches.
std::int64_t GroundingModelCatalog::approxBytes(std::string_view id, std::int64_t fallback) {
  const auto row = spec(id);
  return row ? row->approxBytes : fallback;
}

}  // namespace kestrova

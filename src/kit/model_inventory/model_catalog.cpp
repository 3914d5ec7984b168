/*
 * Builds the list of model descriptors a configuration offers and derives each feature's disk
 * status from it. Rows come in a fixed order: speech engines, rewrite models, vision, planner,
 * grounding, with an API row for each role except grounding. The descriptor id is the join key:
 * ModelManagerRenderer::selectedIDs names the chosen id per role and the status code searches this
 * list for it, so both sides must spell ids alike. requiredFeature decides which rows a set of
 * registered features may see. Fresh disk statuses can then be merged into the ones already held
 * through reconcile.
 */
#include "kit/model_inventory/model_catalog.h"

#include <algorithm>

#include "kit/config/configuration.h"
#include "kit/model_inventory/model_size_catalog.h"
#include "kit/models/grounding_model_catalog.h"
#include "kit/models/disk_probe.h"
#include "kit/models/text_model_catalog.h"
#include "kit/models/vision_model_catalog.h"

namespace kestrova {

namespace {

using SttBackend = SpeechToTextConfiguration::Backend;

// Fills only the third field. The order is positional, as in addSpeechEngines: parameters first,
// representation third, architecture last.
ModelTechnicalDetails representationOnly(std::string representation) {
  return ModelTechnicalDetails{std::nullopt, std::nullopt, std::move(representation), std::nullopt};
}

// Describes one API endpoint, whether or not it is the role's current choice. An API category in
// `chosen` wins; otherwise, as when the role runs an in-process model, the category is inferred
// from the endpoint settings. No disk key is set and the expected size is 0, because nothing is
// downloaded for it.
ModelDescriptor endpointDescriptor(std::string id, ModelModality modality, const APIEndpointConfig& api,
                                   std::optional<BackendCategory> chosen) {
  const BackendCategory category =
      chosen && isAPICategory(*chosen) ? *chosen : ModelCatalog::inferAPICategory(api);
  ModelDescriptor d;
  d.id = std::move(id);
  d.displayName = !api.model.empty() ? api.model
                                     : (category == BackendCategory::localAPI ? "API (local)" : "API (remote)");
  d.modality = modality;
  d.category = category;
  d.expectedBytes = 0;
  // The address is kept only when it parses, so a half-typed URL leaves the row without an
  // endpoint instead of showing a broken one.
  if (!api.baseURL.empty() && APIEndpointConfig::parseURL(api.baseURL)) d.endpoint = api.baseURL;
  d.technicalDetails = representationOnly("OpenAI-compatible API");
  return d;
}

// The API category a subsystem's backend choice names, if it names one.
template <class Backend>
std::optional<BackendCategory> apiCategoryOf(Backend backend) {
  // Works for each backend enum that has these two enumerators. Any in-process backend gives none,
  // which makes endpointDescriptor infer the category.
  if (backend == Backend::localAPI) return BackendCategory::localAPI;
  if (backend == Backend::remoteAPI) return BackendCategory::remoteAPI;
  return std::nullopt;
}

// Rows whose repositories give the same key share one disk key, which the renderer uses to count
// their bytes once.
std::optional<std::string> diskKeyOf(std::string_view repoID) { return ModelCatalog::repoKey(repoID); }

// Adds the in-process speech engines from a fixed table. Each id must equal what modelID returns
// for the row's backend, since selection and ModelInventorySnapshot::downloadedSpeechBackends
// match on that string.
void addSpeechEngines(std::vector<ModelDescriptor>& out) {
  struct Row {
    const char* id;
    const char* name;
    BackendCategory category;
    SttBackend backend;
    const char* diskKey;
    const char* parameters;
    const char* representation;
    const char* architecture;
  };
  static const Row rows[] = {
      {"stt.appleSpeechAnalyzer", "PocketSphinx", BackendCategory::system, SttBackend::appleSpeechAnalyzer, nullptr,
       nullptr, "PocketSphinx", nullptr},
      {"stt.whisperKit", "WhisperKit", BackendCategory::coreML, SttBackend::whisperKit, "whisper", "74M", "CoreML",
       "Whisper base"},
      {"stt.fluidAudio", "Parakeet", BackendCategory::coreML, SttBackend::fluidAudio, "parakeet", "0.6B",
       "CoreML / ANE", "Parakeet TDT v3"},
      {"stt.nemotron", "Nemotron", BackendCategory::coreML, SttBackend::nemotron, "nemotron", "0.6B", "CoreML / ANE",
       "FastConformer RNNT"},
  };
  // A null table cell has to become an absent value here, because constructing a std::string from
  // a null pointer is undefined behaviour.
  auto optional = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
  for (const Row& r : rows) {
    ModelDescriptor d;
    d.id = r.id;
    d.displayName = r.name;
    d.modality = ModelModality::speechToText;
    d.category = r.category;
    d.expectedBytes = ModelSizeCatalog::expectedBytes(r.backend);
    d.diskKey = optional(r.diskKey);
    d.technicalDetails = ModelTechnicalDetails{optional(r.parameters), std::nullopt, optional(r.representation),
                                               optional(r.architecture)};
    out.push_back(std::move(d));
  }
}

}  // namespace

// Rewrite models are visible with speech-to-text and grounding models with the agent, so neither
// has a feature of its own. The switch has no default, which lets a compiler warn about a new
// modality; the final return covers values outside the enum.
FeatureID ModelCatalog::requiredFeature(ModelModality modality) {
  switch (modality) {
    case ModelModality::speechToText:
    case ModelModality::transcriptProcessing:
      return FeatureID::speechToText;
    case ModelModality::vision:
      return FeatureID::windowSearch;
    case ModelModality::planner:
    case ModelModality::grounding:
      return FeatureID::agent;
  }
  return FeatureID::agent;
}

// Row order matters: the renderer keeps it within each section. The configured rewrite, vision and
// planner models get a row even when no catalog knows them, so that the id from selectedIDs can be
// found here.
std::vector<ModelDescriptor> ModelCatalog::descriptors(const Configuration& configuration) {
  std::vector<ModelDescriptor> out;
  const auto& stt = configuration.speechToText;
  const auto& rewrite = stt.transcriptProcessing;
  const auto& search = configuration.windowSearch;
  const auto& planner = configuration.agent.vlmPlanner;

  addSpeechEngines(out);
  out.push_back(endpointDescriptor("stt.api", ModelModality::speechToText, stt.api, apiCategoryOf(stt.backend)));

  // Text models: the runtime-supported catalog and custom models, then the configured one
  // when no catalog row names it.
  const auto normalizedCustom = TextModelCatalog::normalizedCustomModels(rewrite.customModels);
  bool configuredListed = false;
  for (const auto& spec : TextModelCatalog::all(rewrite.customModels)) {
    // Support is part of the test because unsupported rows are skipped just below. If the
    // configured model is in the catalog but unsupported, configuredListed stays false and the
    // fallback row after the loop still lists it.
    if (spec.repoID == rewrite.modelID) configuredListed = configuredListed || spec.runtimeSupported;
    if (!spec.runtimeSupported) continue;
    out.push_back({.id = ModelCatalog::transcriptModelID(spec.repoID),
                   .displayName = spec.displayName,
                   .modality = ModelModality::transcriptProcessing,
                   .category = BackendCategory::mlx,
                   .expectedBytes = spec.approxBytes,
                   .endpoint = std::nullopt,
                   .diskKey = diskKeyOf(spec.repoID),
                   .technicalDetails = spec.technicalDetails(),
                   .isUserManaged = std::any_of(normalizedCustom.begin(), normalizedCustom.end(),
                                                [&](const TextModelSpec& c) { return c.repoID == spec.repoID; })});
  }
  // Without this row the selected id would match nothing and the user's current choice would
  // vanish from the list. The raw model id serves as the name, and the details are inferred from
  // it.
  if (!configuredListed) {
    out.push_back({.id = ModelCatalog::transcriptModelID(rewrite.modelID),
                   .displayName = rewrite.modelID,
                   .modality = ModelModality::transcriptProcessing,
                   .category = BackendCategory::mlx,
                   .expectedBytes = TextModelCatalog::approxBytes(rewrite.modelID, rewrite.customModels, 0),
                   .endpoint = std::nullopt,
                   .diskKey = diskKeyOf(rewrite.modelID),
                   .technicalDetails = ModelTechnicalDetails::inferred(rewrite.modelID, "MLX text", std::nullopt)});
  }
  out.push_back(endpointDescriptor("transcript.api", ModelModality::transcriptProcessing, rewrite.api,
                                   apiCategoryOf(rewrite.backend)));

  out.push_back({.id = "vlm.ocrOnly",
                 .displayName = "OCR only (no VLM)",
                 .modality = ModelModality::vision,
                 .category = BackendCategory::system,
                 .endpoint = std::nullopt,
                 .diskKey = std::nullopt,
                 .technicalDetails = representationOnly("Tesseract OCR")});
  // There is one in-process vision row with the fixed id "vlm.mlx", so changing the vision model
  // alters its name, size and disk key but not the selected id. A model the catalog lacks shows
  // its raw id and the default VLM size.
  const auto vision = VLMModelCatalog::spec(search.vlmModel, ModelModality::vision);
  out.push_back({.id = "vlm.mlx",
                 .displayName = vision ? vision->displayName : search.vlmModel,
                 .modality = ModelModality::vision,
                 .category = BackendCategory::mlx,
                 .expectedBytes = vision ? vision->approxBytes : ModelSizeCatalog::defaultVLMBytes,
                 .endpoint = std::nullopt,
                 .diskKey = diskKeyOf(search.vlmModel),
                 .technicalDetails = vision ? vision->technicalDetails()
                                            : ModelTechnicalDetails::inferred(search.vlmModel, "MLX", std::nullopt)});
  out.push_back(endpointDescriptor("vlm.api", ModelModality::vision, search.api, apiCategoryOf(search.describeBackend)));

  bool plannerListed = false;
  for (const auto& spec : VLMModelCatalog::models(ModelModality::planner)) {
    plannerListed = plannerListed || spec.repoID == planner.modelID;
    out.push_back({.id = ModelCatalog::plannerModelID(spec.repoID),
                   .displayName = spec.displayName,
                   .modality = ModelModality::planner,
                   .category = BackendCategory::mlx,
                   .expectedBytes = spec.approxBytes,
                   .endpoint = std::nullopt,
                   .diskKey = diskKeyOf(spec.repoID),
                   .technicalDetails = spec.technicalDetails()});
  }
  // Same fallback as for rewrite models: with catalog models A and B and C configured, the list
  // holds A, B and then C. When B is configured, no extra row is added.
  if (!plannerListed) {
    out.push_back({.id = ModelCatalog::plannerModelID(planner.modelID),
                   .displayName = planner.modelID,
                   .modality = ModelModality::planner,
                   .category = BackendCategory::mlx,
                   .expectedBytes = VLMModelCatalog::approxBytes(planner.modelID, ModelModality::planner,
                                                                 ModelSizeCatalog::defaultVLMBytes),
                   .endpoint = std::nullopt,
                   .diskKey = diskKeyOf(planner.modelID),
                   .technicalDetails = ModelTechnicalDetails::inferred(planner.modelID, "MLX", std::nullopt)});
  }
  out.push_back(endpointDescriptor("planner.api", ModelModality::planner, planner.api, apiCategoryOf(planner.backend)));

  // This built-in row is what selectedIDs falls back to for grounding, so it has to be listed
  // under all configurations.
  out.push_back({.id = std::string(GroundingModelCatalog::plannerVLMID),
                 .displayName = "Planner VLM coarse-to-fine",
                 .modality = ModelModality::grounding,
                 .category = BackendCategory::system,
                 .endpoint = std::nullopt,
                 .diskKey = std::nullopt,
                 .technicalDetails = representationOnly("planner VLM")});
  // A disk key given by the catalog entry takes precedence; the key derived from the repository id
  // is used only when there is none.
  for (const auto& spec : GroundingModelCatalog::supported()) {
    out.push_back({.id = GroundingModelCatalog::modelID(spec.id),
                   .displayName = spec.displayName,
                   .modality = ModelModality::grounding,
                   .category = spec.runtime,
                   .expectedBytes = spec.approxBytes,
                   .endpoint = std::nullopt,
                   .diskKey = spec.diskKey ? spec.diskKey : diskKeyOf(spec.repoID),
                   .technicalDetails = spec.technicalDetails()});
  }
  return out;
}

std::vector<ModelDescriptor> ModelCatalog::descriptors(const Configuration& configuration,
                                                               const std::set<FeatureID>& registeredFeatures) {
  std::vector<ModelDescriptor> out;
  // With no features registered no row could pass the filter, so the full list is not built.
  if (registeredFeatures.empty()) return out;
  // Moving from the elements is fine because the list is a temporary owned by this loop. The
  // relative order of the kept rows does not change.
  for (auto& d : descriptors(configuration)) {
    if (registeredFeatures.count(requiredFeature(d.modality))) out.push_back(std::move(d));
  }
  return out;
}

// Each feature appears once, since the results are keyed by feature and a second modality would
// overwrite the first. Rewrite and grounding are therefore left out: they share speech-to-text and
// the agent with the roles listed here.
const std::map<ModelModality, FeatureID>& FeatureModelResolver::featureForModality() {
  static const std::map<ModelModality, FeatureID> table = {{ModelModality::speechToText, FeatureID::speechToText},
                                                           {ModelModality::vision, FeatureID::windowSearch},
                                                           {ModelModality::planner, FeatureID::agent}};
  return table;
}

ModelStatus FeatureModelResolver::diskStatus(const ModelDescriptor& descriptor,
                                             const std::filesystem::path& modelsDirectory) {
  return DiskProbe::probe(descriptor, modelsDirectory).status;
}

// Joins three lookups: modality to feature, modality to selected id, and id to offered descriptor.
// A miss at any step leaves the feature out of the result, for example vision when describing is
// off, so callers must treat a missing entry as "no status" rather than as an error.
std::map<FeatureID, ModelStatus> FeatureModelResolver::diskStatuses(const Configuration& configuration,
                                                                    const std::set<FeatureID>& registeredFeatures,
                                                                    const std::filesystem::path& modelsDirectory) {
  std::map<FeatureID, ModelStatus> out;
  const auto offered = ModelCatalog::descriptors(configuration, registeredFeatures);
  const auto selected = ModelManagerRenderer::selectedIDs(configuration);
  for (const auto& [modality, feature] : featureForModality()) {
    if (!registeredFeatures.count(feature)) continue;
    const auto id = selected.find(modality);
    if (id == selected.end()) continue;
    const auto descriptor = std::find_if(offered.begin(), offered.end(),
                                         [&](const ModelDescriptor& d) { return d.id == id->second; });
    // An API model has no files to probe, so it is dropped before the disk is read.
    if (descriptor == offered.end() || isAPICategory(descriptor->category)) continue;
    out[feature] = diskStatus(*descriptor, modelsDirectory);
  }
  return out;
}

// Starts from current, so features missing from baseline keep their status and features only in
// baseline are added. Example: current {speech: downloading, agent: ready} and baseline {speech:
// notDownloaded, agent: notDownloaded} give {speech: downloading, agent: notDownloaded}.
std::map<FeatureID, ModelStatus> FeatureModelResolver::reconcile(const std::map<FeatureID, ModelStatus>& current,
                                                                 const std::map<FeatureID, ModelStatus>& baseline) {
  std::map<FeatureID, ModelStatus> out = current;
  for (const auto& [feature, status] : baseline) {
    const auto it = out.find(feature);
    // The disk shows neither a running download nor why one failed, so a baseline read from it
    // must not replace these two states.
    if (it != out.end() && (it->second.kind() == ModelStatus::Case::downloading ||
                            it->second.kind() == ModelStatus::Case::failed)) {
      continue;
    }
    out[feature] = status;
  }
  return out;
}

}  // namespace kestrova

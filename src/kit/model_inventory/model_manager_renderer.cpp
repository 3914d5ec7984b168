/*
 * Turns probed model infos and a configuration into the display state of the model manager:
 * sections of rows, totals and endpoint editors. render first finds the selected ids and shared
 * disk keys, then builds each row with its permitted actions, and finally sums sizes and ready
 * models. selectedIDs is also the lookup that the disk status and snapshot code use to find each
 * role's model. Everything here is computed from the arguments, and nothing is kept between calls.
 */
#include "kit/model_inventory/model_manager_renderer.h"

#include "kit/config/configuration.h"
#include "kit/models/grounding_model_catalog.h"
#include "kit/models/model_disk_locator.h"
#include "kit/models/model_identifiers.h"
#include "kit/models/platform_availability.h"

namespace kestrova {

namespace {

// An empty key counts as no key; otherwise unrelated rows with empty keys would look as if they
// shared files.
bool hasKey(const std::optional<std::string>& key) { return key && !key->empty(); }

std::string sizeOrEmpty(std::int64_t bytes) { return bytes >= 1 ? ModelStorage::humanSize(bytes) : std::string(); }

// The category a subsystem's backend names: mlx, localAPI or remoteAPI.
template <class Backend>
BackendCategory categoryOf(Backend backend) {
  if (backend == Backend::localAPI) return BackendCategory::localAPI;
  if (backend == Backend::remoteAPI) return BackendCategory::remoteAPI;
  return BackendCategory::mlx;
}

}  // namespace

std::string_view rawValue(ModelRowAction action) {
  switch (action) {
    case ModelRowAction::use: return "use";
    case ModelRowAction::download: return "download";
    case ModelRowAction::reveal: return "reveal";
    case ModelRowAction::delete_: return "delete";
    case ModelRowAction::configure: return "configure";
    case ModelRowAction::forget: return "forget";
  }
  return {};
}

template <>
std::optional<ModelRowAction> fromRawValue<ModelRowAction>(std::string_view text) {
  // Searching through rawValue keeps the spellings in one place, so "delete" finds delete_.
  // Unknown text gives none.
  for (const auto action : kAllModelRowActions) {
    if (rawValue(action) == text) return action;
  }
  return std::nullopt;
}

bool ModelRow::runsHere(BackendCategory category) { return PlatformAvailability::runsHere(category); }

// A model that cannot run on this platform shows that fact in place of its disk status, even when
// its files are present.
std::string ModelRow::statusLabel() const {
  return runsHere() ? status.menuLabel() : std::string(PlatformAvailability::kNotAvailableText);
}

std::string ModelRow::statusText() const {
  return runsHere() ? status.glyph() + " " + status.menuLabel() : statusLabel();
}

// "active" means the choice is usable or its state is not yet known; a chosen model that is, say,
// not downloaded or still downloading is only "selected".
std::string ModelRow::selectionLabel() const {
  if (!isSelected) return {};
  const auto kind = status.kind();
  return kind == ModelStatus::Case::ready || kind == ModelStatus::Case::unknown ? "active" : "selected";
}

std::string ModelRow::runsText() const { return std::string(runsLabel(category)); }

std::string ModelRow::sizeText() const { return sizeOrEmpty(onDiskBytes); }

std::string ModelRow::downloadSizeText() const { return sizeOrEmpty(expectedBytes); }

// Measured bytes take precedence over the expected size, so a partly downloaded model shows what
// is really on disk.
std::string ModelRow::footprintText() const {
  if (onDiskBytes >= 1) return "On disk " + ModelStorage::humanSize(onDiskBytes);
  if (expectedBytes >= 1) return "Download size " + ModelStorage::humanSize(expectedBytes);
  return {};
}

std::string ModelRow::technicalText() const {
  std::string out = footprintText();
  const std::string summary = technicalDetails ? technicalDetails->summaryText() : std::string();
  if (!summary.empty()) out += (out.empty() ? "" : " · ") + summary;
  return out;
}

// Bytes in the cache folder that no listed model accounts for. With a cache of 10 GB and models of
// 7 GB this is 3 GB; when the models total more than the cache it is 0, never negative.
std::int64_t ModelManagerViewState::reclaimableBytes() const {
  return cacheOnDiskBytes > totalOnDiskBytes ? cacheOnDiskBytes - totalOnDiskBytes : 0;
}

std::string ModelManagerViewState::cacheLine() const {
  const std::int64_t reclaimable = reclaimableBytes();
  if (reclaimable < kCacheLineThreshold) return {};
  return "Cache folder: " + ModelStorage::humanSize(cacheOnDiskBytes) + " (" + ModelStorage::humanSize(reclaimable) +
         " reclaimable)";
}

// Takes several passes over infos because a row must know whether its disk key is shared before it
// is built, and that depends on all the other infos.
ModelManagerViewState ModelManagerRenderer::render(const std::vector<ModelInfo>& infos, const Configuration& config,
                                                   std::int64_t cacheOnDiskBytes) {
  const auto selected = selectedIDs(config);
  std::map<std::string, int> keyCounts;
  for (const auto& info : infos) {
    if (hasKey(info.descriptor.diskKey)) ++keyCounts[*info.descriptor.diskKey];
  }
  std::set<std::string> sharedKeys;
  for (const auto& [key, count] : keyCounts) {
    // Two infos with one key are enough: their rows are marked as sharing files, so deleting one
    // affects the other.
    if (count >= 2) sharedKeys.insert(key);
  }

  ModelManagerViewState state;
  for (const auto& [modality, title] : kModalityTitles) {
    ModelManagerSection section{modality, std::string(title), {}};
    const auto chosen = selected.find(modality);
    for (const auto& info : infos) {
      if (info.descriptor.modality != modality) continue;
      const bool isSelected = chosen != selected.end() && chosen->second == info.descriptor.id;
      section.rows.push_back(row(info, isSelected, sharedKeys));
    }
    // A role without any info gets no section, although buildEndpointStates still gives it an
    // endpoint entry.
    if (!section.rows.empty()) state.sections.push_back(std::move(section));
  }

  std::set<std::string> counted;
  int ready = 0;
  for (const auto& info : infos) {
    const auto& key = info.descriptor.diskKey;
    // Infos with the same key measure the same files, so only the first one adds its bytes; infos
    // without a key all add theirs. Two ready rows sharing 4 GB give a total of 4 GB but a ready
    // count of 2, since that count is per row.
    if (!hasKey(key) || counted.insert(*key).second) state.totalOnDiskBytes += info.onDiskBytes;
    if (info.status == ModelStatus::ready()) ++ready;
  }
  state.cacheOnDiskBytes = cacheOnDiskBytes;
  state.summaryLine =
      "Models: " + ModelStorage::humanSize(state.totalOnDiskBytes) + " · " + std::to_string(ready) + " ready";
  state.endpoints = buildEndpointStates(config);
  return state;
}

// Decides what the user may do with one model; the order of the checks is the order of the actions
// in the row.
ModelRow ModelManagerRenderer::row(const ModelInfo& for_, bool isSelected, const std::set<std::string>& sharedKeys) {
  const ModelDescriptor& d = for_.descriptor;
  std::vector<ModelRowAction> actions;
  // A model whose runtime this build lacks is listed but neither chosen nor fetched here.
  const bool runs = ModelRow::runsHere(d.category);
  if (!isSelected && runs) actions.push_back(ModelRowAction::use);
  // Offered only for exactly notDownloaded, so a download in progress does not offer a second one.
  if (runs && d.isInProcess() && for_.status == ModelStatus::notDownloaded()) {
    actions.push_back(ModelRowAction::download);
  }
  // Does not depend on the platform, so files of a model that cannot run here can still be found
  // and removed.
  if (for_.onDiskBytes > 0) {
    actions.push_back(ModelRowAction::reveal);
    actions.push_back(ModelRowAction::delete_);
  }
  if (isAPICategory(d.category)) actions.push_back(ModelRowAction::configure);
  // Only models the user added can be forgotten, and only once their files are gone and another
  // model is selected. This avoids leaving files behind without a row or a selection that names a
  // removed model.
  if (for_.onDiskBytes == 0 && d.isUserManaged && !isSelected) actions.push_back(ModelRowAction::forget);
  return ModelRow{.id = d.id,
                  .displayName = d.displayName,
                  .modality = d.modality,
                  .category = d.category,
                  .status = for_.status,
                  .expectedBytes = d.expectedBytes,
                  .onDiskBytes = for_.onDiskBytes,
                  .technicalDetails = d.technicalDetails,
                  .isSelected = isSelected,
                  .actions = std::move(actions),
                  .sharesDiskKey = hasKey(d.diskKey) && sharedKeys.count(*d.diskKey) > 0,
                  .isUserManaged = d.isUserManaged};
}

std::vector<EndpointEditorState> ModelManagerRenderer::buildEndpointStates(const Configuration& config) {
  using STT = SpeechToTextConfiguration::Backend;
  using Describe = WindowSearchConfiguration::DescribeBackend;
  const auto& stt = config.speechToText;
  const auto& planner = config.agent.vlmPlanner;

  // Core ML stands for the speech backends not tested below, in line with their rows in
  // addSpeechEngines.
  BackendCategory speech = BackendCategory::coreML;
  if (stt.backend == STT::appleSpeechAnalyzer) speech = BackendCategory::system;
  if (stt.backend == STT::localAPI) speech = BackendCategory::localAPI;
  if (stt.backend == STT::remoteAPI) speech = BackendCategory::remoteAPI;

  BackendCategory vision = BackendCategory::system;
  switch (config.windowSearch.describeBackend) {
    case Describe::off:
    case Describe::ocrOnly: vision = BackendCategory::system; break;
    case Describe::onDeviceVLM: vision = BackendCategory::mlx; break;
    case Describe::localAPI: vision = BackendCategory::localAPI; break;
    case Describe::remoteAPI: vision = BackendCategory::remoteAPI; break;
  }

  const BackendCategory grounding =
      planner.groundingBackend == VLMPlannerConfiguration::GroundingBackend::locateAnything ? BackendCategory::native
                                                                                             : BackendCategory::system;

  // Paired with kModalityTitles by index, so both must have the same length and order: speech,
  // rewrite, vision, planner, grounding. Adding or moving a modality in one means changing the
  // other, or editors get the wrong endpoint. Grounding has no API, hence the empty endpoint.
  const std::pair<BackendCategory, APIEndpointConfig> choices[] = {
      {speech, stt.api},
      {categoryOf(stt.transcriptProcessing.backend), stt.transcriptProcessing.api},
      {vision, config.windowSearch.api},
      {categoryOf(planner.backend), planner.api},
      {grounding, APIEndpointConfig::empty()},
  };
  std::vector<EndpointEditorState> out;
  for (std::size_t i = 0; i < kModalityTitles.size(); ++i) {
    const ModelModality modality = kModalityTitles[i].first;
    // In Hyper Mode the race decides which speech engines run, not this choice.
    const bool waitsForHyperOff = modality == ModelModality::speechToText && stt.hyperMode;
    out.push_back({modality, std::string(kModalityTitles[i].second), choices[i].first, choices[i].second,
                   waitsForHyperOff ? std::string(EndpointEditorState::kHyperModeChoiceNote) : std::string()});
  }
  return out;
}

// Gives the id of the chosen model per role. The strings must match those built in
// ModelCatalog::descriptors exactly, because callers compare them for equality; a mismatch makes
// the role look as if nothing were selected.
std::map<ModelModality, std::string> ModelManagerRenderer::selectedIDs(const Configuration& configuration) {
  using Describe = WindowSearchConfiguration::DescribeBackend;
  std::map<ModelModality, std::string> out;
  const auto& rewrite = configuration.speechToText.transcriptProcessing;
  const auto& planner = configuration.agent.vlmPlanner;
  out[ModelModality::speechToText] = modelID(configuration.speechToText.backend);
  // Local and remote API share one id, since a role has a single API row whose category tells them
  // apart.
  out[ModelModality::transcriptProcessing] = rewrite.backend == TranscriptProcessingConfiguration::Backend::mlx
                                                 ? ModelCatalog::transcriptModelID(rewrite.modelID)
                                                 : "transcript.api";
  switch (configuration.windowSearch.describeBackend) {
    // With describing off there is no vision entry at all, so no vision row is marked selected and
    // no status is reported for window search.
    case Describe::off: break;
    case Describe::ocrOnly: out[ModelModality::vision] = "vlm.ocrOnly"; break;
    case Describe::onDeviceVLM: out[ModelModality::vision] = "vlm.mlx"; break;
    case Describe::localAPI:
    case Describe::remoteAPI: out[ModelModality::vision] = "vlm.api"; break;
  }
  out[ModelModality::planner] = planner.backend == VLMPlannerConfiguration::Backend::mlx
                                    ? ModelCatalog::plannerModelID(planner.modelID)
                                    : "planner.api";
  const auto grounding = GroundingModelCatalog::spec(planner.groundingModelID);
  // The configured grounding model counts only when its backend is chosen, the catalog knows it
  // and the runtime supports it. If any of these fails, the selection falls back to the planner
  // VLM row, which is always listed.
  out[ModelModality::grounding] =
      planner.groundingBackend == VLMPlannerConfiguration::GroundingBackend::locateAnything && grounding &&
              grounding->runtimeSupported
          ? GroundingModelCatalog::modelID(planner.groundingModelID)
          : std::string(GroundingModelCatalog::plannerVLMID);
  return out;
}

}  // namespace kestrova

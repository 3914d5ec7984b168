/*
 * Answers questions about the stored infos without touching the disk again. The two download
 * queries collect the ids of ready infos first and then filter a list of known models or engines
 * by them. The status query joins the stored configuration's selection with the infos by id.
 */
#include "kit/model_inventory/model_inventory_snapshot.h"

#include "kit/model_inventory/model_catalog.h"
#include "kit/models/model_identifiers.h"

namespace kestrova {

namespace {

bool isReady(const ModelInfo& info) { return info.status == ModelStatus::ready(); }

}  // namespace

std::vector<TextModelSpec> ModelInventorySnapshot::downloadedTextModels(
    std::string_view including, const std::vector<TextModelSpec>& customModels) const {
  std::set<std::string> downloaded;
  for (const auto& info : infos) {
    if (info.descriptor.modality != ModelModality::transcriptProcessing || !isReady(info)) continue;
    if (auto repo = ModelCatalog::transcriptRepoID(info.descriptor.id)) downloaded.insert(std::move(*repo));
  }
  // The catalog decides the order and the contents; the collected repository ids serve only as its
  // readiness test.
  return TextModelCatalog::selectableModels(
      including, customModels, [&](const TextModelSpec& spec) { return downloaded.count(spec.repoID) > 0; });
}

std::set<SpeechToTextConfiguration::Backend> ModelInventorySnapshot::downloadedSpeechBackends() const {
  std::set<std::string> ready;
  for (const auto& info : infos) {
    if (info.descriptor.modality == ModelModality::speechToText && isReady(info)) ready.insert(info.descriptor.id);
  }
  std::set<SpeechToTextConfiguration::Backend> out;
  // Walking the in-process list, not the ready ids, is what keeps API backends out.
  for (const auto backend : SpeechToTextConfiguration::inProcessBackends) {
    if (ready.count(modelID(backend))) out.insert(backend);
  }
  return out;
}

std::map<FeatureID, ModelStatus> ModelInventorySnapshot::selectedFeatureStatuses() const {
  const auto selected = ModelManagerRenderer::selectedIDs(configuration);
  // Keys and pointers refer into infos, which stays unchanged during this const call. emplace
  // ignores a repeated id, so the first info wins.
  std::map<std::string_view, const ModelInfo*> byID;
  for (const auto& info : infos) byID.emplace(info.descriptor.id, &info);
  std::map<FeatureID, ModelStatus> out;
  for (const auto& [modality, feature] : FeatureModelResolver::featureForModality()) {
    if (!registeredFeatures.count(feature)) continue;
    const auto id = selected.find(modality);
    if (id == selected.end()) continue;
    const auto info = byID.find(id->second);
    if (info == byID.end() || isAPICategory(info->second->descriptor.category)) continue;
    out[feature] = info->second->status;
  }
  return out;
}

}  // namespace kestrova

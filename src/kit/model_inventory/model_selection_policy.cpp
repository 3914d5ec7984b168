#include "kit/model_inventory/model_selection_policy.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "kit/model_inventory/model_catalog.h"
#include "kit/models/grounding_model_catalog.h"
#include "kit/models/model_identifiers.h"

namespace kestrova {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// localAPI when the endpoint's host is loopback, else remoteAPI, as a backend of type B.
template <class B>
B apiBackend(const APIEndpointConfig& api) {
  return ModelCatalog::inferAPICategory(api) == BackendCategory::localAPI ? B::localAPI : B::remoteAPI;
}

struct Endpoint {
  BackendCategory selectedCategory;
  APIEndpointConfig api;
};

// The backend family chosen for a role and the endpoint it would use.
Endpoint endpointState(ModelModality modality, const Configuration& configuration) {
  using STT = SpeechToTextConfiguration::Backend;
  using Describe = WindowSearchConfiguration::DescribeBackend;
  const auto& planner = configuration.agent.vlmPlanner;
  const auto& rewrite = configuration.speechToText.transcriptProcessing;
  auto byName = [](auto backend) {
    using B = decltype(backend);
    if (backend == B::localAPI) return BackendCategory::localAPI;
    if (backend == B::remoteAPI) return BackendCategory::remoteAPI;
    return BackendCategory::mlx;
  };
  switch (modality) {
    case ModelModality::speechToText: {
      const STT backend = configuration.speechToText.backend;
      BackendCategory category = BackendCategory::coreML;
      if (backend == STT::appleSpeechAnalyzer) category = BackendCategory::system;
      if (backend == STT::localAPI) category = BackendCategory::localAPI;
      if (backend == STT::remoteAPI) category = BackendCategory::remoteAPI;
      return {category, configuration.speechToText.api};
    }
    case ModelModality::transcriptProcessing: return {byName(rewrite.backend), rewrite.api};
    case ModelModality::vision: {
      BackendCategory category = BackendCategory::system;
      switch (configuration.windowSearch.describeBackend) {
        case Describe::off:
        case Describe::ocrOnly: category = BackendCategory::system; break;
        case Describe::onDeviceVLM: category = BackendCategory::mlx; break;
        case Describe::localAPI: category = BackendCategory::localAPI; break;
        case Describe::remoteAPI: category = BackendCategory::remoteAPI; break;
      }
      return {category, configuration.windowSearch.api};
    }
    case ModelModality::planner: return {byName(planner.backend), planner.api};
    case ModelModality::grounding:
      return {planner.groundingBackend == VLMPlannerConfiguration::GroundingBackend::locateAnything
                  ? BackendCategory::native
                  : BackendCategory::system,
              APIEndpointConfig::empty()};
  }
  return {BackendCategory::system, {}};
}

bool isReady(const ModelInfo& info) { return info.status == ModelStatus::ready(); }

// The one row meeting the test; none when no row or several do.
std::optional<std::string> exactlyOne(const std::vector<const ModelInfo*>& rows,
                                      const std::function<bool(const ModelInfo&)>& test) {
  std::optional<std::string> found;
  for (const ModelInfo* row : rows) {
    if (!test(*row)) continue;
    if (found) return std::nullopt;
    found = row->descriptor.id;
  }
  return found;
}

std::optional<std::string> preferredSelection(ModelModality modality, const std::vector<const ModelInfo*>& rows,
                                              const Endpoint& endpoint, const Configuration& configuration) {
  if (modality == ModelModality::vision &&
      configuration.windowSearch.describeBackend == WindowSearchConfiguration::DescribeBackend::off) {
    return std::nullopt;
  }
  const auto selected = ModelManagerRenderer::selectedIDs(configuration);
  const ModelInfo* current = nullptr;
  if (const auto id = selected.find(modality); id != selected.end()) {
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [&](const ModelInfo* row) { return row->descriptor.id == id->second; });
    if (it != rows.end()) current = *it;
  }
  if (current) {
    if (modality == ModelModality::speechToText && !isAPICategory(current->descriptor.category)) return std::nullopt;
    if (isReady(*current)) return std::nullopt;
  }
  BackendCategory target = endpoint.selectedCategory;
  if (isAPICategory(target) && !endpoint.api.isConfigured()) {
    target = modality == ModelModality::transcriptProcessing || modality == ModelModality::planner
                 ? BackendCategory::mlx
                 : BackendCategory::system;
  }
  if (auto id = exactlyOne(rows, [&](const ModelInfo& r) { return r.descriptor.category == target && isReady(r); })) {
    return id;
  }
  if (auto id = exactlyOne(
          rows, [](const ModelInfo& r) { return r.descriptor.category == BackendCategory::system && isReady(r); })) {
    return id;
  }
  if (auto id = exactlyOne(rows, isReady)) return id;
  if (current && current->descriptor.category == target) return std::nullopt;
  if (modality == ModelModality::planner) {
    const std::string configured = ModelCatalog::plannerModelID(configuration.agent.vlmPlanner.modelID);
    for (const ModelInfo* row : rows) {
      if (row->descriptor.category == target && row->descriptor.id == configured) return configured;
    }
  }
  return exactlyOne(rows, [&](const ModelInfo& r) { return r.descriptor.category == target; });
}

}  // namespace

void ModelSelection::apply(std::string_view id, Configuration& configuration) {
  using STT = SpeechToTextConfiguration::Backend;
  using Describe = WindowSearchConfiguration::DescribeBackend;
  auto& stt = configuration.speechToText;
  auto& rewrite = stt.transcriptProcessing;
  auto& planner = configuration.agent.vlmPlanner;
  if (id == "stt.api") {
    stt.backend = apiBackend<STT>(stt.api);
    return;
  }
  if (startsWith(id, "stt.")) {
    if (const auto backend = fromRawValue<STT>(id.substr(4))) {
      stt.backend = *backend;
      return;
    }
  }
  if (const auto repo = ModelCatalog::plannerRepoID(id)) {
    planner.backend = VLMPlannerConfiguration::Backend::mlx;
    planner.modelID = *repo;
    return;
  }
  if (const auto repo = ModelCatalog::transcriptRepoID(id)) {
    rewrite.backend = TranscriptProcessingConfiguration::Backend::mlx;
    rewrite.modelID = *repo;
    return;
  }
  if (startsWith(id, GroundingModelCatalog::locateAnythingPrefix)) {
    const std::string model(id.substr(GroundingModelCatalog::locateAnythingPrefix.size()));
    if (const auto spec = GroundingModelCatalog::spec(model); spec && spec->runtimeSupported) {
      planner.grounded = true;
      planner.groundingBackend = VLMPlannerConfiguration::GroundingBackend::locateAnything;
      planner.groundingModelID = model;
      return;
    }
  }
  if (id == "vlm.ocrOnly") {
    configuration.windowSearch.describeBackend = Describe::ocrOnly;
  } else if (id == "vlm.mlx") {
    configuration.windowSearch.describeBackend = Describe::onDeviceVLM;
  } else if (id == "vlm.api") {
    configuration.windowSearch.describeBackend = apiBackend<Describe>(configuration.windowSearch.api);
  } else if (id == "planner.mlx") {
    planner.backend = VLMPlannerConfiguration::Backend::mlx;
  } else if (id == "planner.api") {
    planner.backend = apiBackend<VLMPlannerConfiguration::Backend>(planner.api);
  } else if (id == "transcript.api") {
    rewrite.backend = apiBackend<TranscriptProcessingConfiguration::Backend>(rewrite.api);
  } else if (id == GroundingModelCatalog::plannerVLMID) {
    planner.grounded = true;
    planner.groundingBackend = VLMPlannerConfiguration::GroundingBackend::plannerVLM;
  }
}

Configuration ModelSelectionPolicy::reconcile(const Configuration& configuration, const std::vector<ModelInfo>& infos) {
  Configuration copy = configuration;
  for (ModelModality modality : kAllModelModalities) {
    std::vector<const ModelInfo*> rows;
    for (const ModelInfo& info : infos) {
      if (info.descriptor.modality == modality) rows.push_back(&info);
    }
    if (rows.empty()) continue;
    const Endpoint endpoint = endpointState(modality, configuration);
    if (const auto id = preferredSelection(modality, rows, endpoint, copy)) ModelSelection::apply(*id, copy);
  }
  return copy.validated();
}

}  // namespace kestrova

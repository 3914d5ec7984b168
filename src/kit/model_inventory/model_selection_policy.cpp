/*
 * Turns a model id or a backend family into edits of a Configuration, and finds a replacement for
 * a role whose present choice cannot work. The repair renders the probed infos into rows once,
 * asks preferredSelection about each section, and passes an id it gets to ModelSelection::apply,
 * which writes the backend and, where the id carries one, the model. The edits gather in one copy,
 * so a later section is judged against the configuration the earlier ones left, while rows and
 * endpoint states stay those of the first render. The caller's configuration is untouched, and
 * validation runs once, after the last edit.
 */
#include "kit/model_inventory/model_selection_policy.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include "kit/model_inventory/model_catalog.h"
#include "kit/model_inventory/model_manager_renderer.h"
#include "kit/models/grounding_model_catalog.h"
#include "kit/models/model_identifiers.h"
#include "kit/models/platform_availability.h"

namespace kestrova {

namespace {

// substr clamps the length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// localAPI when the endpoint's host is loopback, else remoteAPI, as a backend of type B.
template <class B>
B apiBackend(const APIEndpointConfig& api) {
  return ModelCatalog::inferAPICategory(api) == BackendCategory::localAPI ? B::localAPI : B::remoteAPI;
}

// Ready, and of a family that runs on this desktop: an MLX model's files in the cache do
// not make it usable here.
bool isReady(const ModelRow& row) { return row.status == ModelStatus::ready() && row.runsHere(); }

// The one row meeting the test; none when no row or several do.
std::optional<std::string> exactlyOne(const std::vector<ModelRow>& rows,
                                      const std::function<bool(const ModelRow&)>& test) {
  std::optional<std::string> found;
  for (const ModelRow& row : rows) {
    if (!test(row)) continue;
    // A second match ends the search with nothing: the order of the rows never decides between two
    // candidates.
    if (found) return std::nullopt;
    found = row.id;
  }
  return found;
}

// Returns the id the role should move to, or nothing to leave the choice alone. The reasons to
// stay are checked first, then the ready rows from the narrowest group to the widest, and only at
// the end rows that are not ready.
std::optional<std::string> preferredSelection(ModelModality modality, const std::vector<ModelRow>& rows,
                                              const EndpointEditorState& endpoint, const Configuration& configuration) {
  // With describing off there is no selected vision id, so without this exit the search below
  // could pick a ready vision row and turn describing on again.
  if (modality == ModelModality::vision &&
      configuration.windowSearch.describeBackend == WindowSearchConfiguration::DescribeBackend::off) {
    return std::nullopt;
  }
  const auto selected = ModelManagerRenderer::selectedIDs(configuration);
  // Points into rows. It stays null when the role has no selected id or its section has no row
  // with that id; the reasons to stay are then skipped and the search begins at once.
  const ModelRow* current = nullptr;
  if (const auto id = selected.find(modality); id != selected.end()) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const ModelRow& row) { return row.id == id->second; });
    if (it != rows.end()) current = &*it;
  }
  if (current) {
    // Stands before the readiness test, so an engine whose row is not ready keeps the role too.
    if (modality == ModelModality::speechToText && !isAPICategory(current->category)) return std::nullopt;
    if (isReady(*current)) return std::nullopt;
    // An endpoint with an address and a model that did not answer its probe (no server
    // yet at login, one restarting, an error status) stays the user's choice: a take
    // fails and says so, and the next answer makes it ready again. Moving the role would
    // keep it away for good, since a chosen in-process speech engine is never replaced.
    if (isAPICategory(current->category) && endpoint.api.isConfigured()) return std::nullopt;
  }
  // The family to look in first. An API family without a configured endpoint gives way to mlx for
  // transcript processing and the planner, and to system for speech, vision and grounding.
  BackendCategory target = endpoint.selectedCategory;
  if (isAPICategory(target) && !endpoint.api.isConfigured()) {
    target = modality == ModelModality::transcriptProcessing || modality == ModelModality::planner
                 ? BackendCategory::mlx
                 : BackendCategory::system;
  }
  // Each of these three passes needs a single ready row and otherwise hands on to the next. Two
  // ready rows in the target family and one ready system row, for example, select the system row.
  if (auto id = exactlyOne(rows, [&](const ModelRow& r) { return r.category == target && isReady(r); })) return id;
  if (auto id = exactlyOne(rows, [](const ModelRow& r) { return r.category == BackendCategory::system && isReady(r); })) {
    return id;
  }
  // Succeeds only when one row in the whole section is ready, and that row is then of neither the
  // target nor the system family, since the passes above would have taken it.
  if (auto id = exactlyOne(rows, [](const ModelRow& r) { return isReady(r); })) return id;
  // Nothing of a family that cannot run on this desktop is worth moving to: the choice
  // stays, so an API endpoint that has no address yet keeps waiting for one.
  if (!PlatformAvailability::runsHere(target)) return std::nullopt;
  // From here on a role is moved only from another family, or from having no row at all.
  if (current && current->category == target) return std::nullopt;
  if (modality == ModelModality::planner) {
    // The planner's stored model settles the case of several rows in the target family, which the
    // count below would answer with nothing. The row need not be ready.
    const std::string configured = ModelCatalog::plannerModelID(configuration.agent.vlmPlanner.modelID);
    for (const ModelRow& row : rows) {
      if (row.category == target && row.id == configured) return configured;
    }
  }
  // Readiness is no longer asked: a lone row of the target family is taken as it is, and with two
  // or more the choice stays.
  return exactlyOne(rows, [&](const ModelRow& r) { return r.category == target; });
}

}  // namespace

void ModelSelection::apply(std::string_view id, Configuration& configuration) {
  using STT = SpeechToTextConfiguration::Backend;
  using Describe = WindowSearchConfiguration::DescribeBackend;
  auto& stt = configuration.speechToText;
  auto& rewrite = stt.transcriptProcessing;
  auto& planner = configuration.agent.vlmPlanner;
  // This id does not say whether the endpoint is local or remote, so the host in the settings
  // decides at the moment of the call.
  if (id == "stt.api") {
    stt.backend = apiBackend<STT>(stt.api);
    return;
  }
  if (startsWith(id, "stt.")) {
    // Drops the four characters of the prefix and reads the rest as a backend name. A name that
    // does not parse falls through to the tests below.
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
    // The three grounding fields are written together, and only after the spec is found and
    // supported, so a refused model does not turn grounding on here.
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
    // Changes the backend alone; the stored planner model id stays, unlike with an id that carries
    // a repo.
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

void ModelSelection::applyCategory(BackendCategory category, ModelModality modality, Configuration& configuration) {
  using STT = SpeechToTextConfiguration::Backend;
  using Describe = WindowSearchConfiguration::DescribeBackend;
  auto& stt = configuration.speechToText;
  auto& planner = configuration.agent.vlmPlanner;
  // The API categories name the backend of the same name in every role that has one.
  auto apiOr = [&](auto& backend, auto otherwise) {
    using B = std::remove_reference_t<decltype(backend)>;
    // The category is stored as given, without a look at the endpoint's host. Choosing localAPI
    // for a remote address stores localAPI, whereas apply would store remoteAPI.
    if (category == BackendCategory::localAPI) {
      backend = B::localAPI;
    } else if (category == BackendCategory::remoteAPI) {
      backend = B::remoteAPI;
    } else {
      otherwise();
    }
  };
  switch (modality) {
    case ModelModality::speechToText:
      apiOr(stt.backend, [&] {
        if (category == BackendCategory::system) stt.backend = STT::appleSpeechAnalyzer;
        // Three engines belong to this family, so one that is already chosen is kept: nemotron
        // stays nemotron, while localAPI becomes whisperKit.
        if (category == BackendCategory::coreML && stt.backend != STT::whisperKit && stt.backend != STT::fluidAudio &&
            stt.backend != STT::nemotron) {
          stt.backend = STT::whisperKit;
        }
      });
      return;
    case ModelModality::transcriptProcessing:
      apiOr(stt.transcriptProcessing.backend, [&] {
        if (category == BackendCategory::mlx) stt.transcriptProcessing.backend = TranscriptProcessingConfiguration::Backend::mlx;
      });
      return;
    case ModelModality::vision:
      apiOr(configuration.windowSearch.describeBackend, [&] {
        if (category == BackendCategory::system) configuration.windowSearch.describeBackend = Describe::ocrOnly;
        if (category == BackendCategory::mlx) configuration.windowSearch.describeBackend = Describe::onDeviceVLM;
      });
      return;
    case ModelModality::planner:
      apiOr(planner.backend, [&] {
        if (category == BackendCategory::mlx) planner.backend = VLMPlannerConfiguration::Backend::mlx;
      });
      return;
    case ModelModality::grounding:
      planner.grounded = true;
      if (category == BackendCategory::system) {
        planner.groundingBackend = VLMPlannerConfiguration::GroundingBackend::plannerVLM;
      } else if (category == BackendCategory::native) {
        const auto& supported = GroundingModelCatalog::supported();
        // Takes the first native model in catalog order, whatever was stored, so choosing the
        // family again replaces another native model. If there is none, backend and model id stay
        // as they were.
        const auto native = std::find_if(supported.begin(), supported.end(),
                                         [](const GroundingModelSpec& s) { return s.runtime == BackendCategory::native; });
        if (native != supported.end()) {
          planner.groundingBackend = VLMPlannerConfiguration::GroundingBackend::locateAnything;
          planner.groundingModelID = native->id;
        }
      }
      return;
  }
}

std::vector<BackendCategory> ModelSelection::availableCategories(ModelModality for_) {
  using C = BackendCategory;
  // Each family listed for a role needs a branch in applyCategory, or choosing it would leave the
  // role's backend unchanged.
  switch (for_) {
    case ModelModality::speechToText: return {C::system, C::coreML, C::localAPI, C::remoteAPI};
    case ModelModality::transcriptProcessing: return {C::mlx, C::localAPI, C::remoteAPI};
    case ModelModality::vision: return {C::system, C::mlx, C::localAPI, C::remoteAPI};
    case ModelModality::planner: return {C::mlx, C::localAPI, C::remoteAPI};
    case ModelModality::grounding: return {C::system, C::native};
  }
  return {};
}

Configuration ModelSelectionPolicy::reconcile(const Configuration& configuration, const std::vector<ModelInfo>& infos) {
  // The cache size only feeds the footer, which is not read here, so zero will do.
  const ModelManagerViewState state = ModelManagerRenderer::render(infos, configuration, 0);
  Configuration copy = configuration;
  for (const auto& section : state.sections) {
    const auto endpoint = std::find_if(state.endpoints.begin(), state.endpoints.end(),
                                       [&](const EndpointEditorState& e) { return e.modality == section.modality; });
    if (endpoint == state.endpoints.end()) continue;
    // Reads the edited copy, not the argument: planner and grounding share one settings block, and
    // a later role must see what an earlier one changed.
    if (const auto id = preferredSelection(section.modality, section.rows, *endpoint, copy)) {
      ModelSelection::apply(*id, copy);
    }
  }
  return copy.validated();
}

}  // namespace kestrova

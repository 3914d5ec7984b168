/*
 * Turns a descriptor id into a plan by trying model families in a fixed order: speech backends,
 * planner repositories, transcript repositories, grounding models, then two ids whose repository
 * comes from the configuration. The first family that yields a plan wins. Each plan's closure
 * holds its own copies, so it can run after the configuration and factories passed in are gone.
 */
#include "kit/downloads/model_download_catalog.h"

#include "kit/model_inventory/model_size_catalog.h"
#include "kit/models/model_disk_locator.h"
#include "kit/models/model_identifiers.h"
#include "kit/models/text_model_catalog.h"
#include "kit/models/vision_model_catalog.h"

namespace kestrova {

namespace {

// A repository without a key of its own falls back to its full id, so a transport plan is never
// left without a disk key.
std::string diskKeyOf(const std::string& repoID) { return ModelCatalog::repoKey(repoID).value_or(repoID); }

// A plan whose preparation asks the edition for a transport of the repository.
ModelDownloadPlan transportPlan(const InferenceTransportFactory& factory, std::string repoID, ModelModality modality,
                                std::int64_t expectedBytes) {
  ModelDownloadPlan plan;
  plan.expectedBytes = expectedBytes;
  plan.diskKey = diskKeyOf(repoID);
  plan.prepare = [factory, repoID, modality](const ModelDownloadProgressReporter& reporter, std::stop_token) {
    // An empty factory and a null transport end the same way: the run reports false instead of
    // calling through nothing.
    const auto transport = factory ? factory(repoID, modality) : nullptr;
    return transport ? transport->prepare(reporter) : false;
  };
  return plan;
}

}  // namespace

std::optional<ModelDownloadPlan> ModelDownloadCatalog::prepare(std::string_view id, const Configuration& configuration,
                                                               const ModelDownloadFactories& factories) {
  using Backend = SpeechToTextConfiguration::Backend;
  if (const auto backend = SpeechToTextConfiguration::backendFrom(id)) {
    // Without a speech factory, or for a backend other than these three, the id is not rejected
    // here but goes on to the lookups below.
    if (factories.speechEngineFactory &&
        (*backend == Backend::whisperKit || *backend == Backend::fluidAudio || *backend == Backend::nemotron)) {
      // Must hold an entry for each backend the condition above admits, because at() throws for a
      // missing one.
      static const std::map<Backend, const char*> diskKeys = {
          {Backend::whisperKit, "whisper"}, {Backend::fluidAudio, "parakeet"}, {Backend::nemotron, "nemotron"}};
      // The language is read here, so a later configuration change does not reach this plan.
      auto engine = factories.speechEngineFactory(*backend, APIEndpointConfig::empty(), configuration.speechToText.language);
      ModelDownloadPlan plan;
      plan.expectedBytes = ModelSizeCatalog::expectedBytes(*backend);
      plan.diskKey = diskKeys.at(*backend);
      plan.prepare = [engine](const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
        return engine ? engine(reporter, std::move(stop)) : false;
      };
      return plan;
    }
  }
  if (const auto repo = ModelCatalog::plannerRepoID(id)) {
    return transportPlan(factories.transportFactory, *repo, ModelModality::planner,
                         VLMModelCatalog::approxBytes(*repo, ModelModality::planner, ModelSizeCatalog::defaultVLMBytes));
  }
  if (const auto repo = ModelCatalog::transcriptRepoID(id)) {
    return transportPlan(
        factories.transportFactory, *repo, ModelModality::transcriptProcessing,
        TextModelCatalog::approxBytes(*repo, configuration.speechToText.transcriptProcessing.customModels, 0));
  }
  if (const auto grounding = GroundingModelCatalog::id(id)) {
    if (const auto spec = GroundingModelCatalog::spec(*grounding); spec && spec->runtimeSupported) {
      ModelDownloadPlan plan;
      plan.expectedBytes = spec->approxBytes;
      plan.diskKey = spec->diskKey;
      // The spec is a local and the factories are only borrowed, so both captures are copies. The
      // folder, by contrast, is looked up when the plan runs.
      plan.prepare = [downloader = factories.groundingDownloader, spec = *spec](
                         const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
        return downloader ? downloader(spec, ModelStorage::directory(), reporter, stop) : false;
      };
      return plan;
    }
    // A known grounding id without a supported spec stops here and never reaches the configured
    // ids below.
    return std::nullopt;
  }
  if (id == "vlm.mlx") {
    const std::string repo = configuration.windowSearch.vlmModel;
    return transportPlan(factories.transportFactory, repo, ModelModality::vision,
                         VLMModelCatalog::approxBytes(repo, ModelModality::vision, ModelSizeCatalog::defaultVLMBytes));
  }
  if (id == "planner.mlx") {
    const std::string repo = configuration.agent.vlmPlanner.modelID;
    return transportPlan(factories.transportFactory, repo, ModelModality::planner,
                         VLMModelCatalog::approxBytes(repo, ModelModality::planner, ModelSizeCatalog::defaultVLMBytes));
  }
  return std::nullopt;
}

}  // namespace kestrova

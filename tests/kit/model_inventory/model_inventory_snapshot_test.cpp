/*
 * Checks the answers a ModelInventorySnapshot derives from its infos, configuration and registered
 * features: which speech engines and rewrite models are usable from disk, and what status each
 * selected feature has. The tests fill the public fields by hand, query, then change a field and
 * query again, which works because the answers follow the current fields. The infos mix API rows,
 * unfinished downloads and rows of other modalities to show what must be left out.
 */
#include "kit/model_inventory/model_inventory_snapshot.h"

#include <gtest/gtest.h>

#include "model_info_fixture.h"

#include "kit/models/model_identifiers.h"

namespace kestrova {
namespace {

using STT = SpeechToTextConfiguration::Backend;

using testing::info;

ModelInfo speech(std::string id, BackendCategory category, ModelStatus status) {
  return info(std::move(id), ModelModality::speechToText, category, std::move(status));
}

// The id comes from the same function the catalog uses, so the snapshot can match it to a
// repository. A hand-written id could drift from that form.
ModelInfo rewrite(const std::string& repo, ModelStatus status) {
  return info(ModelCatalog::transcriptModelID(repo), ModelModality::transcriptProcessing, BackendCategory::mlx,
              std::move(status));
}

std::vector<std::string> repos(const std::vector<TextModelSpec>& specs) {
  std::vector<std::string> out;
  for (const auto& s : specs) out.push_back(s.repoID);
  return out;
}

TEST(ModelInventorySnapshot, DownloadedSpeechBackendsAreReadyInProcessEnginesOnly) {
  ModelInventorySnapshot snapshot;
  // One engine is ready and one is half loaded. The last two rows are ready but belong to APIs,
  // and a ready API means no downloaded engine.
  snapshot.infos = {speech("stt.whisperKit", BackendCategory::coreML, ModelStatus::ready()),
                    speech("stt.nemotron", BackendCategory::coreML, ModelStatus::downloading(0.5)),
                    speech("stt.api", BackendCategory::remoteAPI, ModelStatus::ready()),
                    speech("stt.remoteAPI", BackendCategory::remoteAPI, ModelStatus::ready())};
  EXPECT_EQ(snapshot.downloadedSpeechBackends(), (std::set<STT>{STT::whisperKit}));
  snapshot.infos.push_back(speech("stt.appleSpeechAnalyzer", BackendCategory::system, ModelStatus::ready()));
  EXPECT_EQ(snapshot.downloadedSpeechBackends(), (std::set<STT>{STT::appleSpeechAnalyzer, STT::whisperKit}));
}

TEST(ModelInventorySnapshot, DownloadedTextModelsCountOnlyReadyOnDeviceRewriteModels) {
  const std::string curated = "mlx-community/Qwen3-4B-4bit";
  const std::string other = "mlx-community/Qwen3-8B-4bit";
  // This entry's flag is false, and its model stays out of the results below although a ready info
  // for it exists.
  const std::vector<TextModelSpec> custom = {{"me/Unsupported", "Unsupported", 10, false, std::nullopt}};
  ModelInventorySnapshot snapshot;
  snapshot.infos = {
      info("transcript.api", ModelModality::transcriptProcessing, BackendCategory::remoteAPI, ModelStatus::ready()),
      rewrite(other, ModelStatus::notDownloaded()),
      rewrite("me/Unsupported", ModelStatus::ready()),
      rewrite(curated, ModelStatus::ready()),
      rewrite("me/Elsewhere", ModelStatus::downloading(0.9)),
      // A planner info of the same repository is no rewrite model.
      info(ModelCatalog::plannerModelID(other), ModelModality::planner, BackendCategory::mlx, ModelStatus::ready()),
  };
  // The other repository is ready only as a planner; its rewrite info says not downloaded, so it
  // does not count here.
  EXPECT_EQ(repos(snapshot.downloadedTextModels("", custom)), (std::vector<std::string>{curated}));
  // An uncatalogued choice comes first only once a ready info names it.
  EXPECT_EQ(repos(snapshot.downloadedTextModels("me/Elsewhere", custom)), (std::vector<std::string>{curated}));
  // The older info for this id, still downloading, stays in the list, so one ready info among
  // duplicates is enough.
  snapshot.infos.push_back(rewrite("me/Elsewhere", ModelStatus::ready()));
  EXPECT_EQ(repos(snapshot.downloadedTextModels("me/Elsewhere", custom)),
            (std::vector<std::string>{"me/Elsewhere", curated}));
}

TEST(ModelInventorySnapshot, SelectedFeatureStatusesReportInProcessSelectionsOfRegisteredFeatures) {
  // Picks an on-device model for each of the three registered features, so each must report a
  // status.
  Configuration config;
  config.speechToText.backend = STT::whisperKit;
  config.windowSearch.describeBackend = WindowSearchConfiguration::DescribeBackend::onDeviceVLM;
  config.agent.vlmPlanner.backend = VLMPlannerConfiguration::Backend::mlx;
  config.agent.vlmPlanner.modelID = "owner/Planner";
  // The infos must carry the id built from the configured model, since that is how a selection
  // finds its info.
  const auto planner = ModelCatalog::plannerModelID("owner/Planner");

  ModelInventorySnapshot snapshot;
  snapshot.configuration = config;
  snapshot.registeredFeatures = {FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent};
  snapshot.infos = {
      speech("stt.whisperKit", BackendCategory::coreML, ModelStatus::failed("x")),
      speech("stt.api", BackendCategory::remoteAPI, ModelStatus::ready()),
      info("vlm.mlx", ModelModality::vision, BackendCategory::mlx, ModelStatus::notDownloaded()),
      info("vlm.api", ModelModality::vision, BackendCategory::localAPI, ModelStatus::ready()),
      info(planner, ModelModality::planner, BackendCategory::mlx, ModelStatus::downloading(0.5)),
      info(planner, ModelModality::planner, BackendCategory::mlx, ModelStatus::ready()),  // a duplicate id
      rewrite(config.speechToText.transcriptProcessing.modelID, ModelStatus::ready()),
      info("grounding.plannerVLM", ModelModality::grounding, BackendCategory::system, ModelStatus::ready()),
  };
  // Of the two planner infos the first wins, so the agent is downloading and not ready. Speech
  // reports its engine's failure; the ready rewrite model does not hide it.
  EXPECT_EQ(snapshot.selectedFeatureStatuses(),
            (std::map<FeatureID, ModelStatus>{{FeatureID::speechToText, ModelStatus::failed("x")},
                                              {FeatureID::windowSearch, ModelStatus::notDownloaded()},
                                              {FeatureID::agent, ModelStatus::downloading(0.5)}}));

  // API selections, describing off, an unregistered feature and an id no info carries give no entry.
  auto other = snapshot;
  other.configuration.speechToText.backend = STT::remoteAPI;
  other.configuration.windowSearch.describeBackend = WindowSearchConfiguration::DescribeBackend::off;
  other.registeredFeatures.erase(FeatureID::agent);
  EXPECT_TRUE(other.selectedFeatureStatuses().empty());
  // The feature is registered again, so the empty result after the next change can only be due to
  // the unknown id.
  other.registeredFeatures.insert(FeatureID::agent);
  other.configuration.agent.vlmPlanner.modelID = "owner/Unknown";
  EXPECT_TRUE(other.selectedFeatureStatuses().empty());
}

TEST(ModelInventorySnapshot, SnapshotsDifferingInVersionOrTimeAreUnequal) {
  // Each copy changes one field and nothing else, so equality must compare that very field.
  // Otherwise two snapshots with the same infos would pass for the same one.
  ModelInventorySnapshot a;
  auto later = a;
  later.observedAt += std::chrono::seconds(1);
  auto next = a;
  next.version = 1;
  EXPECT_NE(a, later);
  EXPECT_NE(a, next);
}

}  // namespace
}  // namespace kestrova

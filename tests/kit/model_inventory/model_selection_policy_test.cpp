#include "kit/model_inventory/model_selection_policy.h"

#include <gtest/gtest.h>

#include "kit/models/grounding_model_catalog.h"

namespace kestrova {
namespace {

using STT = SpeechToTextConfiguration::Backend;
using Planner = VLMPlannerConfiguration::Backend;

ModelInfo info(std::string id, ModelModality modality, BackendCategory category, ModelStatus status) {
  ModelDescriptor d;
  d.id = std::move(id);
  d.modality = modality;
  d.category = category;
  return ModelInfo{d, std::move(status), 0};
}

TEST(ModelSelection, ApplyMapsIdsToConfigurationFields) {
  Configuration base;
  base.speechToText.api.baseURL = "http://127.0.0.1:8080/v1";
  base.windowSearch.api.baseURL = "https://api.example.com/v1";

  auto applied = [&](std::string_view id) {
    Configuration c = base;
    ModelSelection::apply(id, c);
    return c;
  };
  EXPECT_EQ(applied("stt.whisperKit").speechToText.backend, STT::whisperKit);
  EXPECT_EQ(applied("stt.api").speechToText.backend, STT::localAPI);
  EXPECT_EQ(applied("stt.unknownEngine"), base);
  EXPECT_EQ(applied("something.else"), base);

  const Configuration rewrite = applied("transcript.mlx:owner/Model-4bit");
  EXPECT_EQ(rewrite.speechToText.transcriptProcessing.backend, TranscriptProcessingConfiguration::Backend::mlx);
  EXPECT_EQ(rewrite.speechToText.transcriptProcessing.modelID, "owner/Model-4bit");

  EXPECT_EQ(applied("vlm.api").windowSearch.describeBackend, WindowSearchConfiguration::DescribeBackend::remoteAPI);
  EXPECT_EQ(applied("vlm.mlx").windowSearch.describeBackend, WindowSearchConfiguration::DescribeBackend::onDeviceVLM);

  const Configuration grounded =
      applied(std::string(GroundingModelCatalog::locateAnythingPrefix) + std::string(GroundingModelCatalog::locateAnythingCppQ4));
  EXPECT_TRUE(grounded.agent.vlmPlanner.grounded);
  EXPECT_EQ(grounded.agent.vlmPlanner.groundingBackend, VLMPlannerConfiguration::GroundingBackend::locateAnything);
  EXPECT_EQ(grounded.agent.vlmPlanner.groundingModelID, GroundingModelCatalog::locateAnythingCppQ4);
  // Unknown and unsupported grounding models change nothing.
  EXPECT_EQ(applied("grounding.locateanything:nobody/none"), base);
  EXPECT_EQ(applied(std::string(GroundingModelCatalog::locateAnythingPrefix) +
                    std::string(GroundingModelCatalog::locateAnything4Bit)),
            base);
}

TEST(ModelSelectionPolicy, SpeechKeepsAChosenEngineAndLeavesAnUnusableEndpoint) {
  const std::vector<ModelInfo> infos = {
      info("stt.appleSpeechAnalyzer", ModelModality::speechToText, BackendCategory::system, ModelStatus::ready()),
      info("stt.whisperKit", ModelModality::speechToText, BackendCategory::coreML, ModelStatus::notDownloaded()),
      info("stt.api", ModelModality::speechToText, BackendCategory::remoteAPI, ModelStatus::unknown()),
  };
  Configuration whisper;
  whisper.speechToText.backend = STT::whisperKit;
  EXPECT_EQ(ModelSelectionPolicy::reconcile(whisper, infos).speechToText.backend, STT::whisperKit);

  Configuration remote;
  remote.speechToText.backend = STT::remoteAPI;  // endpoint without a model: not configured
  EXPECT_EQ(ModelSelectionPolicy::reconcile(remote, infos).speechToText.backend, STT::appleSpeechAnalyzer);
}

TEST(ModelSelectionPolicy, PlannerFallsBackToTheConfiguredModelOfTheFamily) {
  Configuration c;
  c.agent.vlmPlanner.backend = Planner::remoteAPI;  // endpoint not configured: target mlx
  c.agent.vlmPlanner.modelID = "owner/B";
  auto rows = [](bool withConfigured) {
    std::vector<ModelInfo> infos = {
        info("planner.mlx:owner/A", ModelModality::planner, BackendCategory::mlx, ModelStatus::notDownloaded()),
        info(withConfigured ? "planner.mlx:owner/B" : "planner.mlx:owner/X", ModelModality::planner,
             BackendCategory::mlx, ModelStatus::notDownloaded()),
        info("planner.mlx:owner/C", ModelModality::planner, BackendCategory::mlx, ModelStatus::notDownloaded()),
        info("planner.api", ModelModality::planner, BackendCategory::remoteAPI, ModelStatus::unknown()),
    };
    return infos;
  };
  const Configuration picked = ModelSelectionPolicy::reconcile(c, rows(true));
  EXPECT_EQ(picked.agent.vlmPlanner.backend, Planner::mlx);
  EXPECT_EQ(picked.agent.vlmPlanner.modelID, "owner/B");
  EXPECT_EQ(ModelSelectionPolicy::reconcile(c, rows(false)), c.validated());

  // An MLX selection that is not ready stays (its category is the target).
  Configuration mlx = c;
  mlx.agent.vlmPlanner.backend = Planner::mlx;
  mlx.agent.vlmPlanner.modelID = "owner/A";
  EXPECT_EQ(ModelSelectionPolicy::reconcile(mlx, rows(true)), mlx.validated());
}

TEST(ModelSelectionPolicy, VisionOffNeverChangesAndAReadyRowWins) {
  const std::vector<ModelInfo> infos = {
      info("vlm.ocrOnly", ModelModality::vision, BackendCategory::system, ModelStatus::ready()),
      info("vlm.mlx", ModelModality::vision, BackendCategory::mlx, ModelStatus::notDownloaded()),
  };
  Configuration off;
  off.windowSearch.describeBackend = WindowSearchConfiguration::DescribeBackend::off;
  EXPECT_EQ(ModelSelectionPolicy::reconcile(off, infos).windowSearch.describeBackend,
            WindowSearchConfiguration::DescribeBackend::off);
  Configuration onDevice;
  onDevice.windowSearch.describeBackend = WindowSearchConfiguration::DescribeBackend::onDeviceVLM;
  EXPECT_EQ(ModelSelectionPolicy::reconcile(onDevice, infos).windowSearch.describeBackend,
            WindowSearchConfiguration::DescribeBackend::ocrOnly);
}

}  // namespace
}  // namespace kestrova

/*
 * Checks how a chosen model id or backend family is written into a Configuration, and how a
 * configuration is then reconciled with the state of the models. The ModelSelection tests copy a
 * base configuration, make one change and look at the copy, often comparing it whole so that a
 * stray write shows. The ModelSelectionPolicy tests pair a configuration with hand-made ModelInfo
 * rows, whose statuses take the place of real probe results. Where reconcile must keep a choice,
 * its result is compared with the validated input; where it must repair one, with the ready row's
 * backend.
 */
#include "kit/model_inventory/model_selection_policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "model_info_fixture.h"

#include "kit/models/grounding_model_catalog.h"

namespace kestrova {
namespace {

using STT = SpeechToTextConfiguration::Backend;
using Planner = VLMPlannerConfiguration::Backend;

using testing::info;

// The part of the id before the dot picks the role, and the part after it picks the engine or
// model within that role. An id that matches nothing is ignored without an error, so the caller
// gets its configuration back as it was.
TEST(ModelSelection, ApplyMapsIdsToConfigurationFields) {
  Configuration base;
  // The ids "stt.api" and "vlm.api" do not say whether the server is local or remote; the role's
  // address does. The loopback address makes "stt.api" end as localAPI, and the https host makes
  // "vlm.api" end as remoteAPI.
  base.speechToText.api.baseURL = "http://127.0.0.1:8080/v1";
  base.windowSearch.api.baseURL = "https://api.example.com/v1";

  // Each call starts from a new copy of base, so one id's changes cannot leak into the next
  // expectation.
  auto applied = [&](std::string_view id) {
    Configuration c = base;
    ModelSelection::apply(id, c);
    return c;
  };
  EXPECT_EQ(applied("stt.whisperKit").speechToText.backend, STT::whisperKit);
  EXPECT_EQ(applied("stt.api").speechToText.backend, STT::localAPI);
  // An unknown engine under a known prefix and an unknown prefix get the same treatment. Comparing
  // with base as a whole also catches a half-done write, such as a changed backend for an id that
  // is then refused.
  EXPECT_EQ(applied("stt.unknownEngine"), base);
  EXPECT_EQ(applied("something.else"), base);

  // What follows the colon is stored as the model id unchanged, slash included:
  // "transcript.mlx:owner/Model-4bit" gives the mlx backend and "owner/Model-4bit".
  const Configuration rewrite = applied("transcript.mlx:owner/Model-4bit");
  EXPECT_EQ(rewrite.speechToText.transcriptProcessing.backend, TranscriptProcessingConfiguration::Backend::mlx);
  EXPECT_EQ(rewrite.speechToText.transcriptProcessing.modelID, "owner/Model-4bit");

  EXPECT_EQ(applied("vlm.api").windowSearch.describeBackend, WindowSearchConfiguration::DescribeBackend::remoteAPI);
  EXPECT_EQ(applied("vlm.mlx").windowSearch.describeBackend, WindowSearchConfiguration::DescribeBackend::onDeviceVLM);

  // One grounding id sets three fields together: the switch, the backend and the model. Setting
  // the model without the switch would leave grounding off.
  const Configuration grounded =
      applied(std::string(GroundingModelCatalog::locateAnythingPrefix) + std::string(GroundingModelCatalog::locateAnythingCppQ4));
  EXPECT_TRUE(grounded.agent.vlmPlanner.grounded);
  EXPECT_EQ(grounded.agent.vlmPlanner.groundingBackend, VLMPlannerConfiguration::GroundingBackend::locateAnything);
  EXPECT_EQ(grounded.agent.vlmPlanner.groundingModelID, GroundingModelCatalog::locateAnythingCppQ4);
  // Unknown and unsupported grounding models change nothing.
  EXPECT_EQ(applied("grounding.locateanything:nobody/none"), base);
  // This model has a constant in the catalog but is not among the rows supported() returns, so
  // being named there is not enough to be selected.
  EXPECT_EQ(applied(std::string(GroundingModelCatalog::locateAnythingPrefix) +
                    std::string(GroundingModelCatalog::locateAnything4Bit)),
            base);
}

// Not being downloaded and not being configured are different things. The first keeps the user's
// engine even though another row is ready; the second has nothing to wait for, so the choice moves
// to the ready row.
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

// A chosen endpoint with an address and a model that did not answer its probe stays
// chosen in every role that has one; without a model name it is not configured, and the
// roles with a ready built-in model are repaired to it.
TEST(ModelSelectionPolicy, AConfiguredEndpointThatDidNotAnswerStaysChosen) {
  using Describe = WindowSearchConfiguration::DescribeBackend;
  // The category has to agree with the address, because it is used twice: in the rows given to
  // reconcile and in the backend that applyCategory selects. The cases vary local against remote,
  // and a refused connection against a timeout, since neither may affect the outcome.
  const struct {
    const char* name;
    BackendCategory category;
    const char* baseURL;
    ModelStatus status;
  } cases[] = {
      {"a local server that refuses the connection", BackendCategory::localAPI, "http://127.0.0.1:9/v1",
       ModelStatus::failed("unreachable")},
      {"a remote name that does not resolve", BackendCategory::remoteAPI, "https://speech.invalid/v1",
       ModelStatus::failed("unreachable")},
      {"a server slower than the probe", BackendCategory::localAPI, "http://localhost:8080/v1",
       ModelStatus::failed("probe timeout")},
  };
  // Grounding is left out because it has no endpoint family; its categories are system and native.
  const ModelModality endpointRoles[] = {ModelModality::speechToText, ModelModality::transcriptProcessing,
                                         ModelModality::vision, ModelModality::planner};
  for (const auto& c : cases) {
    // Speech and vision each have a ready system row beside the failed endpoint, while rewriting
    // and planning have just an MLX row that is not downloaded. That is why a repair can be
    // checked for the first two roles alone.
    const std::vector<ModelInfo> infos = {
        info("stt.appleSpeechAnalyzer", ModelModality::speechToText, BackendCategory::system, ModelStatus::ready()),
        info("stt.api", ModelModality::speechToText, c.category, c.status),
        info("transcript.mlx:owner/R", ModelModality::transcriptProcessing, BackendCategory::mlx,
             ModelStatus::notDownloaded()),
        info("transcript.api", ModelModality::transcriptProcessing, c.category, c.status),
        info("vlm.ocrOnly", ModelModality::vision, BackendCategory::system, ModelStatus::ready()),
        info("vlm.api", ModelModality::vision, c.category, c.status),
        info("planner.mlx:owner/A", ModelModality::planner, BackendCategory::mlx, ModelStatus::notDownloaded()),
        info("planner.api", ModelModality::planner, c.category, c.status),
    };
    // Gives all four roles the same endpoint and selects it in each. An empty model leaves the
    // address in place, so the two calls below differ in nothing but the model name.
    auto endpointsEverywhere = [&](const std::string& model) {
      Configuration configuration;
      const APIEndpointConfig api{c.baseURL, "", model};
      configuration.speechToText.api = api;
      configuration.speechToText.transcriptProcessing.api = api;
      configuration.windowSearch.api = api;
      configuration.agent.vlmPlanner.api = api;
      for (const ModelModality role : endpointRoles) ModelSelection::applyCategory(c.category, role, configuration);
      return configuration;
    };
    const Configuration chosen = endpointsEverywhere("whisper-1");
    // Ready rows exist for two of the roles, so this also shows that a ready model does not
    // displace a configured endpoint. The expected side goes through validated() because reconcile
    // returns a validated configuration, which need not equal the raw one.
    EXPECT_EQ(ModelSelectionPolicy::reconcile(chosen, infos), chosen.validated()) << c.name;

    const Configuration repaired = ModelSelectionPolicy::reconcile(endpointsEverywhere(""), infos);
    EXPECT_EQ(repaired.speechToText.backend, STT::appleSpeechAnalyzer) << c.name;
    EXPECT_EQ(repaired.windowSearch.describeBackend, Describe::ocrOnly) << c.name;
  }
}

// An endpoint without an address falls back to the MLX family, which does not run here:
// the choice stays, whether it is the endpoint or an MLX model, unless a model is ready.
TEST(ModelSelectionPolicy, RewriteAndPlannerStayOffAFamilyThatCannotRunHere) {
  using Rewrite = TranscriptProcessingConfiguration::Backend;
  // No row here is ready, so reconcile has nothing to repair to. There are two planner rows and
  // the cases choose owner/B, the second; a fallback that took the first row would show up as
  // owner/A.
  const std::vector<ModelInfo> infos = {
      info("transcript.mlx:owner/R", ModelModality::transcriptProcessing, BackendCategory::mlx,
           ModelStatus::notDownloaded()),
      info("transcript.api", ModelModality::transcriptProcessing, BackendCategory::localAPI, ModelStatus::unknown()),
      info("planner.mlx:owner/A", ModelModality::planner, BackendCategory::mlx, ModelStatus::notDownloaded()),
      info("planner.mlx:owner/B", ModelModality::planner, BackendCategory::mlx, ModelStatus::notDownloaded()),
      info("planner.api", ModelModality::planner, BackendCategory::localAPI, ModelStatus::unknown()),
  };
  const struct {
    const char* name;
    Rewrite rewrite;
    Planner planner;
  } cases[] = {
      {"a new configuration's endpoints without an address", Rewrite::localAPI, Planner::localAPI},
      {"remote endpoints without an address", Rewrite::remoteAPI, Planner::remoteAPI},
      {"MLX models from a stored file", Rewrite::mlx, Planner::mlx},
  };
  for (const auto& c : cases) {
    // The model ids are set in the endpoint cases too. The whole comparison then proves that
    // neither the backend nor the stored id was replaced.
    Configuration chosen;
    chosen.speechToText.transcriptProcessing.backend = c.rewrite;
    chosen.speechToText.transcriptProcessing.modelID = "owner/R";
    chosen.agent.vlmPlanner.backend = c.planner;
    chosen.agent.vlmPlanner.modelID = "owner/B";
    EXPECT_EQ(ModelSelectionPolicy::reconcile(chosen, infos), chosen.validated()) << c.name;
  }

  // An MLX model whose files are all on disk is no more usable here.
  std::vector<ModelInfo> onDisk = infos;
  // Index 2 is the row "planner.mlx:owner/A", so adding or moving rows above it in infos would
  // mark a different model as ready.
  onDisk[2].status = ModelStatus::ready();
  Configuration fresh;
  fresh.agent.vlmPlanner.backend = Planner::localAPI;
  EXPECT_EQ(ModelSelectionPolicy::reconcile(fresh, onDisk).agent.vlmPlanner.backend, Planner::localAPI);
}

// Off is a choice in its own right and stays even with a ready row beside it. An on-device model
// that is not downloaded gives way to the ready ocrOnly row, unlike speech, where whisperKit is
// kept in the same state.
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

// A family is coarser than a backend: for speech, coreML covers both fluidAudio and whisperKit.
// The current engine stays if it already belongs to the family, otherwise the family's default is
// taken.
TEST(ModelSelection, ApplyCategorySwitchesTheRolesBackendFamily) {
  using C = BackendCategory;
  using M = ModelModality;
  using Describe = WindowSearchConfiguration::DescribeBackend;
  using Rewrite = TranscriptProcessingConfiguration::Backend;
  using Grounding = VLMPlannerConfiguration::GroundingBackend;
  // These values make a needless reset visible. fluidAudio is not the engine coreML falls back to,
  // and the two model ids must survive a change of backend.
  Configuration base;
  base.speechToText.backend = STT::fluidAudio;
  base.agent.vlmPlanner.modelID = "owner/Kept";
  base.speechToText.transcriptProcessing.modelID = "owner/KeptToo";

  auto switched = [&](C category, M modality, const Configuration& from) {
    Configuration c = from;
    ModelSelection::applyCategory(category, modality, c);
    return c;
  };
  // Starts from an engine outside the coreML family, so that switching to coreML has to choose
  // one, and chooses whisperKit.
  Configuration apple = base;
  apple.speechToText.backend = STT::appleSpeechAnalyzer;
  // The from pointers refer to the locals base and apple, which outlive the table. Each predicate
  // looks at the fields its switch is about, not at the whole configuration.
  const struct {
    C category;
    M modality;
    const Configuration* from;
    std::function<bool(const Configuration&)> holds;
  } cases[] = {
      {C::coreML, M::speechToText, &base, [](const auto& c) { return c.speechToText.backend == STT::fluidAudio; }},
      {C::coreML, M::speechToText, &apple, [](const auto& c) { return c.speechToText.backend == STT::whisperKit; }},
      {C::system, M::speechToText, &base,
       [](const auto& c) { return c.speechToText.backend == STT::appleSpeechAnalyzer; }},
      {C::localAPI, M::speechToText, &base, [](const auto& c) { return c.speechToText.backend == STT::localAPI; }},
      {C::remoteAPI, M::transcriptProcessing, &base,
       [](const auto& c) {
         // Moving to an endpoint keeps the on-device model id, so switching back later finds the
         // earlier model again.
         return c.speechToText.transcriptProcessing.backend == Rewrite::remoteAPI &&
                c.speechToText.transcriptProcessing.modelID == "owner/KeptToo";
       }},
      {C::system, M::vision, &base, [](const auto& c) { return c.windowSearch.describeBackend == Describe::ocrOnly; }},
      {C::mlx, M::vision, &base, [](const auto& c) { return c.windowSearch.describeBackend == Describe::onDeviceVLM; }},
      {C::localAPI, M::planner, &base,
       [](const auto& c) {
         return c.agent.vlmPlanner.backend == Planner::localAPI && c.agent.vlmPlanner.modelID == "owner/Kept";
       }},
      {C::system, M::grounding, &base,
       [](const auto& c) { return c.agent.vlmPlanner.grounded && c.agent.vlmPlanner.groundingBackend == Grounding::plannerVLM; }},
      {C::native, M::grounding, &base,
       [](const auto& c) {
         // The native family needs a concrete model file as well as a backend, and the switch
         // leaves the Q8 file selected.
         return c.agent.vlmPlanner.grounded && c.agent.vlmPlanner.groundingBackend == Grounding::locateAnything &&
                c.agent.vlmPlanner.groundingModelID == GroundingModelCatalog::locateAnythingCppQ8;
       }},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.holds(switched(c.category, c.modality, *c.from)))
        << rawValue(c.modality) << " " << rawValue(c.category);
  }
  // A family the role does not offer changes nothing, except that grounding is turned on.
  EXPECT_EQ(switched(C::native, M::speechToText, base), base);
  EXPECT_EQ(switched(C::coreML, M::planner, base), base);
  Configuration mlxGrounding = base;
  // With this one flag set by hand, equality proves that the grounding backend and model id were
  // left untouched.
  mlxGrounding.agent.vlmPlanner.grounded = true;
  EXPECT_EQ(switched(C::mlx, M::grounding, base), mlxGrounding);
}

TEST(ModelSelection, AvailableCategoriesInPickerOrder) {
  using C = BackendCategory;
  // The lists are compared as vectors, so the order counts as much as the content: families that
  // run on the device come first, then the local server, then the remote one. The map's own order
  // merely decides which role is checked first.
  const std::map<ModelModality, std::vector<C>> expected = {
      {ModelModality::speechToText, {C::system, C::coreML, C::localAPI, C::remoteAPI}},
      {ModelModality::transcriptProcessing, {C::mlx, C::localAPI, C::remoteAPI}},
      {ModelModality::vision, {C::system, C::mlx, C::localAPI, C::remoteAPI}},
      {ModelModality::planner, {C::mlx, C::localAPI, C::remoteAPI}},
      {ModelModality::grounding, {C::system, C::native}},
  };
  for (const auto& [modality, categories] : expected) {
    EXPECT_EQ(ModelSelection::availableCategories(modality), categories) << rawValue(modality);
  }
}

}  // namespace
}  // namespace kestrova

/*
 * Checks how a Configuration becomes the list of model descriptors, and how sizes, selected ids
 * and disk statuses follow from the same settings. Most tests fill a Configuration, pass it to
 * ModelCatalog::descriptors and look rows up by id with byID, because names, sizes and details
 * vary with the settings. The later tests cover the size sums, the map of selected ids, the
 * readiness judged from a temporary models directory, and the merging of old and new statuses.
 * Tests share no state, so they can run in any order.
 */
#include "kit/model_inventory/model_catalog.h"

#include <fstream>

#include <gtest/gtest.h>

#include "kit/config/configuration.h"
#include "kit/model_inventory/model_size_catalog.h"
#include "kit/models/grounding_model_catalog.h"
#include "test_support.h"

namespace kestrova {
namespace {

// Keeps the order and any duplicates of the input, so the result serves for checks of order and of
// how often an id occurs.
std::vector<std::string> ids(const std::vector<ModelDescriptor>& descriptors) {
  std::vector<std::string> out;
  for (const auto& d : descriptors) out.push_back(d.id);
  return out;
}

// Returns a reference into the given vector, so the vector must stay alive and unchanged while the
// result is used. The first match wins. A missing id throws, which fails the calling test instead
// of comparing against a made-up row.
const ModelDescriptor& byID(const std::vector<ModelDescriptor>& descriptors, std::string_view id) {
  for (const auto& d : descriptors) {
    if (d.id == id) return d;
  }
  throw std::runtime_error("no descriptor " + std::string(id));
}

TEST(ModelTechnicalDetails, InfersParametersAndQuantization) {
  // An absent value means that nothing may be inferred. The first row must yield 1.7B and not take
  // the 4b of "4bit" for a parameter count. The letter case of the text is kept ("20b"), a count
  // after an underscore is not recognised, and of two bit widths the first one wins.
  const struct {
    const char* text;
    std::optional<std::string> parameters;
    std::optional<std::string> quantization;
  } cases[] = {
      {"mlx-community/Qwen3-1.7B-4bit", "1.7B", "4-bit"},
      {"Qwen2.5 7B Instruct (4-bit MLX)", "7B", "4-bit"},
      {"mlx-community/gpt-oss-20b-MXFP4-Q8", "20b", std::nullopt},
      {"mlx-community/LFM2-VL-450M-8bit", "450M", "8-bit"},
      {"mlx-community/gemma-4-e2b-it-4bit", "e2b", "4-bit"},
      {"LocateAnything 3B GGUF (q4_k)", "3B", "q4_k"},
      {"model_7b.gguf", std::nullopt, std::nullopt},
      {"plain b m", std::nullopt, std::nullopt},
      {"8bit and 4bit", std::nullopt, "8-bit"},
      {"NVFP4 weights", std::nullopt, "NVFP4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModelTechnicalDetails::inferParameters(c.text), c.parameters) << c.text;
    EXPECT_EQ(ModelTechnicalDetails::inferQuantization(c.text), c.quantization) << c.text;
  }
  // The quantization is present but empty, so it is skipped like an absent one: four fields give
  // three parts and no doubled separator.
  EXPECT_EQ((ModelTechnicalDetails{"0.6B", "", "CoreML / ANE", "Parakeet TDT v3"}).summaryText(),
            "0.6B \u00B7 CoreML / ANE \u00B7 Parakeet TDT v3");
  EXPECT_EQ(ModelTechnicalDetails{}.summaryText(), "");
}

TEST(ModelCatalog, FullListOrderAndFilters) {
  const Configuration configuration;
  const auto all = ModelCatalog::descriptors(configuration);
  const auto list = ids(all);
  // This must stop the test when it fails, because the next check reads the first five elements.
  ASSERT_GE(list.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + 5),
            (std::vector<std::string>{"stt.appleSpeechAnalyzer", "stt.whisperKit", "stt.fluidAudio", "stt.nemotron",
                                      "stt.api"}));
  // The system engine is named for what runs it here.
  EXPECT_EQ(all.front().displayName, "PocketSphinx");
  ASSERT_TRUE(all.front().technicalDetails);
  EXPECT_EQ(all.front().technicalDetails->representation, "PocketSphinx");
  // A missing id gives list.size(). On the left of the adjacency checks below that makes size + 1,
  // which no position can equal, so a lost row fails there.
  auto position = [&](std::string_view id) { return std::find(list.begin(), list.end(), id) - list.begin(); };
  EXPECT_LT(position("transcript.api"), position("vlm.ocrOnly"));
  EXPECT_EQ(position("vlm.ocrOnly") + 1, position("vlm.mlx"));
  EXPECT_EQ(position("vlm.mlx") + 1, position("vlm.api"));
  EXPECT_LT(position("vlm.api"), position("planner.api"));
  EXPECT_EQ(position("planner.api") + 1, position("grounding.plannerVLM"));
  // The default rewrite model is a catalog row: no extra descriptor for it.
  EXPECT_EQ(std::count(list.begin(), list.end(),
                       ModelCatalog::transcriptModelID(configuration.speechToText.transcriptProcessing.modelID)),
            1);

  EXPECT_EQ(ids(ModelCatalog::descriptors(configuration, {FeatureID::windowSearch})),
            (std::vector<std::string>{"vlm.ocrOnly", "vlm.mlx", "vlm.api"}));
  // A feature without models and an empty feature set both give an empty list. Leaving the
  // argument out, as at the top of this test, gives the full list instead.
  EXPECT_TRUE(ModelCatalog::descriptors(configuration, {FeatureID::windowManager}).empty());
  EXPECT_TRUE(ModelCatalog::descriptors(configuration, {}).empty());
  for (const auto& d : ModelCatalog::descriptors(configuration, {FeatureID::agent})) {
    EXPECT_TRUE(d.modality == ModelModality::planner || d.modality == ModelModality::grounding) << d.id;
  }
}

TEST(ModelCatalog, UnlistedConfiguredModelsAndEndpoints) {
  Configuration configuration;
  // Row ids are a prefix plus the model id, so an empty model id leaves the bare "transcript.mlx:"
  // and "planner.mlx:" looked up below.
  configuration.speechToText.transcriptProcessing.modelID = "";
  configuration.agent.vlmPlanner.modelID = "";
  configuration.speechToText.backend = SpeechToTextConfiguration::Backend::whisperKit;
  configuration.speechToText.api = APIEndpointConfig{"http://127.0.0.1:8080/v1", "", ""};
  auto all = ModelCatalog::descriptors(configuration);
  const auto& rewrite = byID(all, "transcript.mlx:");
  EXPECT_EQ(rewrite.displayName, "");
  // An unlisted rewrite model has no known size and reports 0, while an unlisted planner model
  // still gets a default size.
  EXPECT_EQ(rewrite.expectedBytes, 0);
  EXPECT_FALSE(rewrite.diskKey);
  EXPECT_EQ(byID(all, "planner.mlx:").expectedBytes, 3'500'000'000);
  const auto& speech = byID(all, "stt.api");
  EXPECT_EQ(speech.displayName, "API (local)");
  EXPECT_EQ(speech.category, BackendCategory::localAPI);
  EXPECT_EQ(speech.endpoint, "http://127.0.0.1:8080/v1");

  configuration.speechToText.backend = SpeechToTextConfiguration::Backend::remoteAPI;
  // Assigning to the vector replaces its elements, so the references rewrite and speech must not
  // be read from here on. The checks below look the rows up again.
  all = ModelCatalog::descriptors(configuration);
  // The URL is still the loopback address, yet the row is now remote: the category follows the
  // chosen backend and not the address.
  EXPECT_EQ(byID(all, "stt.api").category, BackendCategory::remoteAPI);
  EXPECT_EQ(byID(all, "stt.api").displayName, "API (remote)");
  EXPECT_FALSE(byID(all, "transcript.api").endpoint);
}

TEST(ModelCatalog, RowsCarryTheirCatalogDetailsAndOnlyUnlistedModelsInferFromTheirID) {
  using D = ModelTechnicalDetails;
  Configuration configuration;
  // This model is in the catalog and the two set next are not, so one configuration covers both
  // sources of details. The source shows in the spelling: the catalog gives "E2B", where inference
  // from the same id would give "e2b".
  configuration.windowSearch.vlmModel = "mlx-community/gemma-4-e2b-it-4bit";
  configuration.speechToText.transcriptProcessing.modelID = "me/tiny-0.5b-4bit";
  configuration.agent.vlmPlanner.modelID = "me/Planner-7B-8bit";
  const auto all = ModelCatalog::descriptors(configuration);
  const std::string q8 = GroundingModelCatalog::modelID(GroundingModelCatalog::locateAnythingCppQ8);
  const std::string q4 = GroundingModelCatalog::modelID(GroundingModelCatalog::locateAnythingCppQ4);
  const struct {
    std::string id;
    ModelTechnicalDetails details;
  } cases[] = {
      // Catalog rows keep the display name's spelling of the parameter count.
      {"transcript.mlx:mlx-community/gpt-oss-20b-MXFP4-Q8", D{"20B", std::nullopt, "MLX text", std::nullopt}},
      {"vlm.mlx", D{"E2B", "4-bit", "MLX", std::nullopt}},
      {"planner.mlx:Hcompany/Holo-3.1-4B", D{"4B", std::nullopt, "MLX", std::nullopt}},
      {q8, D{"3B", "q8_0", "GGUF", std::nullopt}},
      {q4, D{"3B", "q4_k", "GGUF", std::nullopt}},
      {"vlm.ocrOnly", D{std::nullopt, std::nullopt, "Tesseract OCR", std::nullopt}},
      // Configured models no catalog lists infer from their id.
      {"transcript.mlx:me/tiny-0.5b-4bit", D{"0.5b", "4-bit", "MLX text", std::nullopt}},
      {"planner.mlx:me/Planner-7B-8bit", D{"7B", "8-bit", "MLX", std::nullopt}},
  };
  // The left side is an optional, and an empty one is unequal to any value, so a row without
  // details fails here without a separate guard.
  for (const auto& c : cases) EXPECT_EQ(byID(all, c.id).technicalDetails, c.details) << c.id;
  EXPECT_EQ(byID(all, "planner.mlx:me/Planner-7B-8bit").expectedBytes, ModelSizeCatalog::defaultVLMBytes);

  configuration.windowSearch.vlmModel = "me/Viewer-2B";
  const auto again = ModelCatalog::descriptors(configuration);
  // The row id stays "vlm.mlx" whichever vision model is configured. Only the details and the size
  // follow the model.
  const auto& unlisted = byID(again, "vlm.mlx");
  EXPECT_EQ(unlisted.technicalDetails, (D{"2B", std::nullopt, "MLX", std::nullopt}));
  EXPECT_EQ(unlisted.expectedBytes, ModelSizeCatalog::defaultVLMBytes);
}

TEST(ModelSizeCatalog, SpeechEngineSizesAndSums) {
  using B = SpeechToTextConfiguration::Backend;
  // The sum runs over the list as given: 150 + 650 + 0 million make 800 million, and a repeated
  // backend counts twice. System and API backends add nothing, and an empty list gives 0.
  const struct {
    std::vector<B> backends;
    std::int64_t bytes;
  } cases[] = {
      {{B::whisperKit}, 150'000'000},
      {{B::fluidAudio}, 650'000'000},
      {{B::nemotron}, 600'000'000},
      {{B::appleSpeechAnalyzer, B::localAPI, B::remoteAPI}, 0},
      {{B::whisperKit, B::fluidAudio, B::remoteAPI}, 800'000'000},
      {{B::nemotron, B::nemotron}, 1'200'000'000},
      {{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ModelSizeCatalog::expectedBytes(c.backends), c.bytes) << c.bytes;
  // The catalog's speech rows carry these sizes.
  const auto all = ModelCatalog::descriptors(Configuration{});
  for (const B backend : SpeechToTextConfiguration::inProcessBackends) {
    EXPECT_EQ(byID(all, modelID(backend)).expectedBytes, ModelSizeCatalog::expectedBytes(backend));
  }
}

TEST(ModelManagerRenderer, SelectedIDs) {
  Configuration configuration;
  // With describing off, the map has no vision key at all, so callers must test for the key before
  // using at().
  configuration.windowSearch.describeBackend = WindowSearchConfiguration::DescribeBackend::off;
  configuration.agent.vlmPlanner.groundingBackend = VLMPlannerConfiguration::GroundingBackend::locateAnything;
  // An id that names no grounding model falls back to the planner's own grounding row, even though
  // the locateAnything backend is chosen.
  configuration.agent.vlmPlanner.groundingModelID = "not/a-grounding-model";
  const auto selected = ModelManagerRenderer::selectedIDs(configuration);
  EXPECT_FALSE(selected.count(ModelModality::vision));
  EXPECT_EQ(selected.at(ModelModality::grounding), "grounding.plannerVLM");
  EXPECT_EQ(selected.at(ModelModality::speechToText), "stt.appleSpeechAnalyzer");
}

TEST(FeatureModelResolver, DiskStatusesUseHalfTheExpectedBytes) {
  testing::TempDir models;
  Configuration configuration;
  configuration.speechToText.backend = SpeechToTextConfiguration::Backend::fluidAudio;
  const auto parakeet = models / "parakeet";
  std::filesystem::create_directories(parakeet);
  {
    std::ofstream file(parakeet / "weights.bin");
  }
  // The engine's expected size is 650,000,000 bytes, so the limit is 325,000,000 and counts as
  // ready, while one byte less does not. resize_file sets the length without the test writing that
  // much data. The stream above is closed first by its block.
  std::filesystem::resize_file(parakeet / "weights.bin", 325'000'000);
  EXPECT_EQ(FeatureModelResolver::diskStatuses(configuration, {FeatureID::speechToText}, models.path())
                .at(FeatureID::speechToText),
            ModelStatus::ready());
  std::filesystem::resize_file(parakeet / "weights.bin", 324'999'999);
  EXPECT_EQ(FeatureModelResolver::diskStatuses(configuration, {FeatureID::speechToText}, models.path())
                .at(FeatureID::speechToText),
            ModelStatus::notDownloaded());
  // The size now matches in full, so the result below can only come from the .incomplete file
  // beside the weights.
  std::filesystem::resize_file(parakeet / "weights.bin", 650'000'000);
  { std::ofstream partial(parakeet / "blob.incomplete"); }
  EXPECT_EQ(FeatureModelResolver::diskStatuses(configuration, {FeatureID::speechToText}, models.path())
                .at(FeatureID::speechToText),
            ModelStatus::notDownloaded());

  // A remote backend has nothing on disk to judge, so the feature gets no entry instead of a
  // status.
  configuration.speechToText.backend = SpeechToTextConfiguration::Backend::remoteAPI;
  EXPECT_FALSE(FeatureModelResolver::diskStatuses(configuration, {FeatureID::speechToText}, models.path())
                   .count(FeatureID::speechToText));
  EXPECT_EQ(FeatureModelResolver::diskStatuses(configuration, {FeatureID::windowSearch}, models.path())
                .at(FeatureID::windowSearch),
            ModelStatus::ready());
}

TEST(FeatureModelResolver, ReconcileKeepsDownloadsAndFailures) {
  using S = ModelStatus;
  // The first map holds the known statuses, the second those read from disk. A running download
  // beats a ready from disk, and a failure survives although the disk map has no entry for it.
  const auto merged = FeatureModelResolver::reconcile(
      {{FeatureID::speechToText, S::downloading(0.4)}, {FeatureID::windowSearch, S::failed("x")}},
      {{FeatureID::speechToText, S::ready()}, {FeatureID::agent, S::notDownloaded()}});
  EXPECT_EQ(merged.at(FeatureID::speechToText), S::downloading(0.4));
  EXPECT_EQ(merged.at(FeatureID::windowSearch), S::failed("x"));
  EXPECT_EQ(merged.at(FeatureID::agent), S::notDownloaded());
  // An earlier ready is not kept: once the files are gone, the disk's answer replaces it.
  EXPECT_EQ(FeatureModelResolver::reconcile({{FeatureID::speechToText, S::ready()}},
                                            {{FeatureID::speechToText, S::notDownloaded()}})
                .at(FeatureID::speechToText),
            S::notDownloaded());
}

}  // namespace
}  // namespace kestrova

/*
 * Checks how a descriptor id and a configuration turn into a download plan, and at which moment
 * the plan's factories are called. The factories built here record what they are asked for in an
 * Asked value, which lets a test tell preparing a plan from running it. A table pairs ids with the
 * size and disk key of their plan, or with no plan. A second test then runs one plan that needs a
 * transport and one that needs a speech engine.
 */
#include "kit/downloads/model_download_catalog.h"

#include <gtest/gtest.h>

#include "kit/model_inventory/model_size_catalog.h"

namespace kestrova {
namespace {

// Requests made to the factories, in call order. The lambdas from factories() hold a reference to
// it, so it has to outlive them and whatever keeps copies of them.
struct Asked {
  std::vector<std::pair<std::string, ModelModality>> transports;
  std::vector<SpeechToTextConfiguration::Backend> engines;
};

ModelDownloadFactories factories(Asked& asked, bool withSpeech) {
  ModelDownloadFactories f;
  f.transportFactory = [&asked](const std::string& id, ModelModality modality) -> std::shared_ptr<InferenceTransport> {
    asked.transports.emplace_back(id, modality);
    // With no transport to give, a plan that depends on one has to answer false when it runs.
    return nullptr;
  };
  // Without speech the factory stays unset. That alone separates the two stt.whisperKit rows
  // below: one has a plan, the other none.
  if (withSpeech) {
    f.speechEngineFactory = [&asked](SpeechToTextConfiguration::Backend backend, const APIEndpointConfig&,
                                     const std::optional<std::string>&) {
      asked.engines.push_back(backend);
      // Ready unless asked to stop: the session's token reaches the engine.
      return [](const ModelDownloadProgressReporter&, std::stop_token stop) { return !stop.stop_requested(); };
    };
  }
  return f;
}

TEST(ModelDownloadCatalog, PlansByDescriptorId) {
  Configuration configuration;
  configuration.windowSearch.vlmModel = "";
  const std::string q8 = std::string(GroundingModelCatalog::locateAnythingPrefix) +
                         std::string(GroundingModelCatalog::locateAnythingCppQ8);
  const auto q8Spec = GroundingModelCatalog::spec(GroundingModelCatalog::locateAnythingCppQ8);
  ASSERT_TRUE(q8Spec);
  const struct {
    std::string id;
    bool withSpeech;
    std::optional<std::int64_t> bytes;  // none: no plan
    // For planner.mlx:owner/Name the key is Name: the owner is dropped and the case is kept.
    std::optional<std::string> diskKey;
  } cases[] = {
      {"stt.whisperKit", true, 150'000'000, "whisper"},
      {"stt.fluidAudio", true, 650'000'000, "parakeet"},
      {"stt.nemotron", true, 600'000'000, "nemotron"},
      {"stt.whisperKit", false, std::nullopt, std::nullopt},
      {"stt.appleSpeechAnalyzer", true, std::nullopt, std::nullopt},
      {"planner.mlx:owner/Name", false, ModelSizeCatalog::defaultVLMBytes, "Name"},
      {"transcript.mlx:nobody/unknown-model", false, 0, "unknown-model"},
      {"vlm.mlx", false, ModelSizeCatalog::defaultVLMBytes, ""},
      {q8, false, q8Spec->approxBytes, q8Spec->diskKey},
      {std::string(GroundingModelCatalog::locateAnythingPrefix) + std::string(GroundingModelCatalog::locateAnything4Bit),
       false, std::nullopt, std::nullopt},
      {"grounding.plannerVLM", false, std::nullopt, std::nullopt},
      {"stt.api", true, std::nullopt, std::nullopt},
      {"vlm.ocrOnly", false, std::nullopt, std::nullopt},
      {"transcript.api", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Asked asked;
    const auto plan = ModelDownloadCatalog::prepare(c.id, configuration, factories(asked, c.withSpeech));
    // Stops the test on a mismatch, since c.bytes is dereferenced below. A size of 0 still counts
    // as a plan, as the unknown transcript model shows.
    ASSERT_EQ(plan.has_value(), c.bytes.has_value()) << c.id;
    if (!plan) continue;
    EXPECT_EQ(plan->expectedBytes, *c.bytes) << c.id;
    EXPECT_EQ(plan->diskKey, c.diskKey) << c.id;
  }
}

TEST(ModelDownloadCatalog, TransportIsMadeWhenThePlanRunsAndItsAbsenceFails) {
  Configuration configuration;
  configuration.windowSearch.vlmModel = "";
  Asked asked;
  const auto plan = ModelDownloadCatalog::prepare("vlm.mlx", configuration, factories(asked, false));
  ASSERT_TRUE(plan);
  EXPECT_TRUE(asked.transports.empty());
  EXPECT_FALSE(plan->prepare(ModelDownloadProgressReporter::discarding(), {}));
  ASSERT_EQ(asked.transports.size(), 1u);
  EXPECT_EQ(asked.transports[0], (std::pair<std::string, ModelModality>{"", ModelModality::vision}));

  // A speech engine is made with the plan, and its preparation is the plan's.
  const auto speech = ModelDownloadCatalog::prepare("stt.fluidAudio", configuration, factories(asked, true));
  ASSERT_TRUE(speech);
  // The engine is already on record here, before speech->prepare has run.
  EXPECT_EQ(asked.engines, std::vector{SpeechToTextConfiguration::Backend::fluidAudio});
  EXPECT_TRUE(speech->prepare(ModelDownloadProgressReporter::discarding(), {}));
  // The same plan is run a second time. The fake engine answers true unless its token is stopped,
  // so false proves that the token was handed on.
  std::stop_source stopping;
  stopping.request_stop();
  EXPECT_FALSE(speech->prepare(ModelDownloadProgressReporter::discarding(), stopping.get_token()));
}

}  // namespace
}  // namespace kestrova

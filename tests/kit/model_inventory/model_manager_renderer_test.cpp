/*
 * Checks how probed models, a Configuration and the size of the cache folder become the state
 * shown by the model manager. render builds the whole state: sections with rows, totals, summary
 * line and endpoint editors. row and buildEndpointStates are also called directly, to test one row
 * or the editors alone. Many expectations depend on the platform: on Linux, Core ML and MLX rows
 * are listed but cannot be chosen or downloaded.
 */
#include "kit/model_inventory/model_manager_renderer.h"

#include <gtest/gtest.h>

#include "model_info_fixture.h"

#include "kit/config/configuration.h"
#include "kit/models/model_disk_locator.h"
#include "kit/models/model_identifiers.h"

namespace kestrova {
namespace {

using Action = ModelRowAction;
using Describe = WindowSearchConfiguration::DescribeBackend;

using testing::info;

TEST(ModelManagerRenderer, NoInfosGiveNoSectionsButFiveEndpointEditors) {
  // The editors are built from the configuration and not from the infos, so they are present even
  // without a single model. The last argument is the size of the cache folder in bytes.
  const auto state = ModelManagerRenderer::render({}, Configuration(), 0);
  EXPECT_TRUE(state.sections.empty());
  EXPECT_EQ(state.totalOnDiskBytes, 0);
  EXPECT_EQ(state.summaryLine, "Models: 0 B \u00B7 0 ready");
  std::vector<std::string> titles;
  for (const auto& e : state.endpoints) titles.push_back(e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Speech to Text", "Transcript Processing", "Search", "Agent Planner",
                                              "Agent Grounding"}));
}

TEST(ModelManagerRenderer, SectionsFollowTheModalityTableAndASharedDiskKeyCountsOnce) {
  Configuration config;
  config.windowSearch.describeBackend = Describe::onDeviceVLM;
  config.agent.vlmPlanner.modelID = "owner/Shared-VL";
  const auto planner = ModelCatalog::plannerModelID("owner/Shared-VL");
  // The modalities are mixed on purpose. Sections come out in a fixed order, while rows inside a
  // section keep the order given here. The first two infos share one disk key, as one download can
  // serve as both planner and vision model.
  const std::vector<ModelInfo> infos = {
      info(planner, ModelModality::planner, BackendCategory::mlx, ModelStatus::ready(), 3000, "Shared-VL"),
      info("vlm.mlx", ModelModality::vision, BackendCategory::mlx, ModelStatus::ready(), 3000, "Shared-VL"),
      info("stt.whisperKit", ModelModality::speechToText, BackendCategory::coreML, ModelStatus::ready(), 500, "whisper"),
      info("stt.appleSpeechAnalyzer", ModelModality::speechToText, BackendCategory::system, ModelStatus::ready()),
      info("vlm.ocrOnly", ModelModality::vision, BackendCategory::system, ModelStatus::ready(), 0, ""),
      info("planner.api", ModelModality::planner, BackendCategory::remoteAPI, ModelStatus::failed("unreachable"), 20),
  };
  const auto state = ModelManagerRenderer::render(infos, config, 0);

  // Flattens titles, row ids and flags into one list, so a single comparison covers order,
  // selection and sharing.
  std::vector<std::string> layout;
  for (const auto& section : state.sections) {
    layout.push_back(section.title + ":");
    for (const auto& row : section.rows) {
      layout.push_back(row.id + (row.isSelected ? " selected" : "") + (row.sharesDiskKey ? " shares" : ""));
    }
  }
  EXPECT_EQ(layout, (std::vector<std::string>{"Speech to Text:", "stt.whisperKit", "stt.appleSpeechAnalyzer selected",
                                              "Search:", "vlm.mlx selected shares", "vlm.ocrOnly", "Agent Planner:",
                                              planner + " selected shares", "planner.api"}));
  // The shared key once (3000), whisper (500), and the keyless API row (20).
  EXPECT_EQ(state.totalOnDiskBytes, 3520);
  // The ready count goes by rows and not by disk keys: both sharing rows count, which makes five
  // of six. The failed API row is left out of it, though its 20 bytes are in the total.
  EXPECT_EQ(state.summaryLine, "Models: " + ModelStorage::humanSize(3520) + " \u00B7 5 ready");
}

TEST(ModelManagerRenderer, RowsOfferTheirActionsInOrder) {
  auto userAdded = info("transcript.mlx:me/Mine", ModelModality::transcriptProcessing, BackendCategory::mlx,
                        ModelStatus::notDownloaded());
  // The helper has no parameter for this flag, so it is set afterwards. It is what brings the
  // forget action into the cases below.
  userAdded.descriptor.isUserManaged = true;
  // The actions follow a few rules. Use needs an unselected row that can run here. Download needs
  // a runnable model that is not downloaded; a running or failed download does not offer it.
  // Reveal and delete need bytes on disk, whatever the platform or selection. Configure belongs to
  // API rows, and forget to user-added models that are not selected.
  const struct {
    const char* name;
    ModelInfo info;
    bool selected;
    std::vector<Action> actions;
  } cases[] = {
      {"selected built-in", info("s", ModelModality::speechToText, BackendCategory::system, ModelStatus::ready()), true,
       {}},
      {"built-in", info("s", ModelModality::speechToText, BackendCategory::system, ModelStatus::ready()), false,
       {Action::use}},
      {"not downloaded", info("m", ModelModality::grounding, BackendCategory::native, ModelStatus::notDownloaded()),
       false, {Action::use, Action::download}},
      {"partly on disk", info("m", ModelModality::grounding, BackendCategory::native, ModelStatus::notDownloaded(), 9),
       false, {Action::use, Action::download, Action::reveal, Action::delete_}},
      {"downloading", info("m", ModelModality::grounding, BackendCategory::native, ModelStatus::downloading(0.5), 9),
       false, {Action::use, Action::reveal, Action::delete_}},
      {"failed", info("m", ModelModality::grounding, BackendCategory::native, ModelStatus::failed("x")), false,
       {Action::use}},
      // Core ML and MLX do not run here: neither chosen nor fetched, but files on disk can go.
      {"MLX, not downloaded", info("m", ModelModality::planner, BackendCategory::mlx, ModelStatus::notDownloaded()),
       false, {}},
      {"user added MLX", userAdded, false, {Action::forget}},
      {"user added MLX, selected", userAdded, true, {}},
      {"Core ML on disk", info("m", ModelModality::speechToText, BackendCategory::coreML, ModelStatus::notDownloaded(), 9),
       false, {Action::reveal, Action::delete_}},
      {"selected, ready", info("m", ModelModality::planner, BackendCategory::coreML, ModelStatus::ready(), 9), true,
       {Action::reveal, Action::delete_}},
      {"API", info("a", ModelModality::planner, BackendCategory::localAPI, ModelStatus::unknown()), false,
       {Action::use, Action::configure}},
      {"selected API", info("a", ModelModality::planner, BackendCategory::remoteAPI, ModelStatus::ready()), true,
       {Action::configure}},
      // A CoreML speech engine cannot run on Linux: neither chosen nor downloaded.
      {"CoreML speech engine", info("stt.whisperKit", ModelModality::speechToText, BackendCategory::coreML,
                                    ModelStatus::notDownloaded()),
       false, {}},
      {"CoreML speech engine with files",
       info("stt.nemotron", ModelModality::speechToText, BackendCategory::coreML, ModelStatus::ready(), 9), false,
       {Action::reveal, Action::delete_}},
  };
  for (const auto& c : cases) {
    // The name goes into the message because several cases share an id and could not be told apart
    // by it.
    EXPECT_EQ(ModelManagerRenderer::row(c.info, c.selected, {}).actions, c.actions) << c.name;
  }
  std::vector<std::string> raw;
  // Each action must survive the trip to text and back. The enumerator delete_ has its underscore
  // because delete is a C++ keyword, but its text is plain "delete".
  for (const auto action : kAllModelRowActions) {
    raw.emplace_back(rawValue(action));
    EXPECT_EQ(fromRawValue<ModelRowAction>(rawValue(action)), action);
  }
  EXPECT_EQ(raw, (std::vector<std::string>{"use", "download", "reveal", "delete", "configure", "forget"}));
  // Parsing is case-sensitive, and unknown text gives no value instead of a default action.
  EXPECT_EQ(fromRawValue<ModelRowAction>("Delete"), std::nullopt);
}

TEST(ModelManagerRenderer, EnginesThatCannotRunHereSaySo) {
  // For an engine that cannot run here, the platform note replaces whatever the probe found, even
  // a failure with its own reason. The system engine shows the usual pair: the text has a tick,
  // the label has none.
  const struct {
    ModelInfo info;
    std::string statusText;
    std::string statusLabel;
  } rows[] = {
      {info("stt.fluidAudio", ModelModality::speechToText, BackendCategory::coreML, ModelStatus::failed("unsupported locale")),
       "not available on Linux", "not available on Linux"},
      {info("stt.whisperKit", ModelModality::speechToText, BackendCategory::coreML, ModelStatus::notDownloaded()),
       "not available on Linux", "not available on Linux"},
      {info("stt.appleSpeechAnalyzer", ModelModality::speechToText, BackendCategory::system, ModelStatus::ready()),
       "\u2713 ready", "ready"},
  };
  for (const auto& r : rows) {
    const ModelRow row = ModelManagerRenderer::row(r.info, false, {});
    EXPECT_EQ(row.statusText(), r.statusText) << row.id;
    EXPECT_EQ(row.statusLabel(), r.statusLabel) << row.id;
  }
}

TEST(ModelManagerRenderer, InHyperModeTheSpeechChoiceSaysWhenItTakesEffect) {
  Configuration config;
  // The same configuration goes through both values, so the second pass also shows that the note
  // disappears again. An empty info list is enough because the editors do not depend on it.
  for (const bool hyper : {true, false}) {
    config.speechToText.hyperMode = hyper;
    const auto endpoints = ModelManagerRenderer::render({}, config, 0).endpoints;
    for (const auto& endpoint : endpoints) {
      // The note belongs to the speech editor alone; the other editors must stay without one in
      // either mode.
      const bool noted = hyper && endpoint.modality == ModelModality::speechToText;
      EXPECT_EQ(endpoint.choiceNote,
                noted ? "Hyper Mode is on: the engine chosen here takes effect when Hyper Mode is off." : "")
          << endpoint.title << " hyper " << hyper;
    }
  }
}

TEST(ModelManagerRenderer, RowTextsLeaveOutWhatIsAbsentOrEmpty) {
  const ModelTechnicalDetails details{"0.6B", "4-bit", std::nullopt, std::nullopt};
  const ModelTechnicalDetails blank{std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // Bytes on disk take precedence over the expected size: 2048 on disk and 4096 expected give "On
  // disk 2.0 KB", in units of 1024. With nothing on disk the download size is shown, and with
  // neither the footprint is empty. The short size text knows bytes on disk only. Details that are
  // missing or blank add no separator.
  const struct {
    std::int64_t onDisk;
    std::int64_t expected;
    std::optional<ModelTechnicalDetails> details;
    std::string footprint;
    std::string technical;
    std::string size;
  } cases[] = {
      {2048, 4096, details, "On disk 2.0 KB", "On disk 2.0 KB \u00B7 0.6B \u00B7 4-bit", "2.0 KB"},
      {0, 4096, details, "Download size 4.0 KB", "Download size 4.0 KB \u00B7 0.6B \u00B7 4-bit", ""},
      {0, 0, details, "", "0.6B \u00B7 4-bit", ""},
      {0, 0, blank, "", "", ""},
      {512, 0, std::nullopt, "On disk 512 B", "On disk 512 B", "512 B"},
  };
  for (const auto& c : cases) {
    auto i = info("m", ModelModality::planner, BackendCategory::mlx, ModelStatus::ready(), c.onDisk);
    // The helper leaves the expected size and the details at their defaults, so both are filled in
    // here before the row is made.
    i.descriptor.expectedBytes = c.expected;
    i.descriptor.technicalDetails = c.details;
    const auto row = ModelManagerRenderer::row(i, false, {});
    EXPECT_EQ(row.footprintText(), c.footprint);
    EXPECT_EQ(row.technicalText(), c.technical);
    EXPECT_EQ(row.sizeText(), c.size);
  }

  // A selected row is "active" when its model is ready or its status is unknown, and merely
  // "selected" while it is failed, loading or missing. An unselected row has no label. The rows
  // are MLX, so the label does not depend on what can run here.
  const struct {
    ModelStatus status;
    bool selected;
    const char* label;
  } labels[] = {
      {ModelStatus::ready(), true, "active"},           {ModelStatus::unknown(), true, "active"},
      {ModelStatus::failed("x"), true, "selected"},     {ModelStatus::downloading(), true, "selected"},
      {ModelStatus::notDownloaded(), true, "selected"}, {ModelStatus::ready(), false, ""},
  };
  for (const auto& l : labels) {
    const auto row = ModelManagerRenderer::row(info("m", ModelModality::planner, BackendCategory::mlx, l.status),
                                               l.selected, {});
    EXPECT_EQ(row.selectionLabel(), l.label) << l.status.menuLabel();
  }
  // An API row is used because it can run on this platform; a Core ML row would show the platform
  // note in place of its status.
  const auto ready = ModelManagerRenderer::row(
      info("m", ModelModality::planner, BackendCategory::localAPI, ModelStatus::ready()), false, {});
  EXPECT_EQ(ready.statusText(), "\u2713 ready");
  EXPECT_EQ(ready.runsText(), "local API");
}

TEST(ModelManagerRenderer, TheCacheLineAppearsFromFiftyMebibytesReclaimable) {
  const std::int64_t models = 1'000'000;
  // Reclaimable is the cache size minus the bytes of the listed models, and never below 0: a cache
  // one byte smaller than the models gives 0, not -1. The limit is 50 * 1024 * 1024 = 52,428,800
  // bytes and is inclusive, so one byte less hides the line.
  const struct {
    std::int64_t cache;
    std::int64_t reclaimable;
    bool line;
  } cases[] = {
      {models + 52'428'800, 52'428'800, true},
      {models + 52'428'799, 52'428'799, false},
      {models - 1, 0, false},
  };
  for (const auto& c : cases) {
    const auto state = ModelManagerRenderer::render(
        {info("m", ModelModality::planner, BackendCategory::mlx, ModelStatus::ready(), models)}, Configuration(),
        c.cache);
    // The amount is reported even when it is too small for the line, so the limit applies to the
    // text and not to the number.
    EXPECT_EQ(state.reclaimableBytes(), c.reclaimable);
    EXPECT_EQ(state.cacheLine(), c.line ? "Cache folder: " + ModelStorage::humanSize(c.cache) + " (" +
                                              ModelStorage::humanSize(c.reclaimable) + " reclaimable)"
                                        : "");
  }
}

TEST(ModelManagerRenderer, EndpointEditorsReadEachRolesBackendFamily) {
  using STT = SpeechToTextConfiguration::Backend;
  using Rewrite = TranscriptProcessingConfiguration::Backend;
  using Planner = VLMPlannerConfiguration::Backend;
  using C = BackendCategory;
  // Three configurations cover the backend families. The first stays on the device with describing
  // off, the second mixes families, and the third leaves the rewrite, planner and grounding
  // choices at their defaults.
  Configuration a;
  a.speechToText.backend = STT::appleSpeechAnalyzer;
  a.speechToText.transcriptProcessing.backend = Rewrite::mlx;
  a.windowSearch.describeBackend = Describe::off;
  a.agent.vlmPlanner.backend = Planner::mlx;
  a.agent.vlmPlanner.groundingBackend = VLMPlannerConfiguration::GroundingBackend::locateAnything;
  Configuration b;
  b.speechToText.backend = STT::nemotron;
  b.speechToText.transcriptProcessing.backend = Rewrite::localAPI;
  b.windowSearch.describeBackend = Describe::onDeviceVLM;
  b.agent.vlmPlanner.backend = Planner::remoteAPI;
  b.agent.vlmPlanner.api = {"https://api.example.com/v1", "key", "model"};
  Configuration c;
  c.speechToText.backend = STT::remoteAPI;
  c.windowSearch.describeBackend = Describe::localAPI;
  c.windowSearch.api = {"http://127.0.0.1:1234/v1", "", "vlm"};
  // Each list follows the editor order: speech, rewriting, search, planner, grounding. Describing
  // off counts as system, the locateAnything grounding as native, and the default grounding as
  // system.
  const struct {
    const Configuration* config;
    std::vector<C> categories;
  } cases[] = {
      {&a, {C::system, C::mlx, C::system, C::mlx, C::native}},
      {&b, {C::coreML, C::localAPI, C::mlx, C::remoteAPI, C::system}},
      {&c, {C::remoteAPI, C::mlx, C::localAPI, C::mlx, C::system}},
  };
  for (const auto& k : cases) {
    const auto states = ModelManagerRenderer::buildEndpointStates(*k.config);
    std::vector<C> categories;
    for (const auto& s : states) categories.push_back(s.selectedCategory);
    EXPECT_EQ(categories, k.categories);
    // The fifth editor is grounding, which carries no endpoint in any of these configurations,
    // even when the planner has one.
    EXPECT_EQ(states[4].api, APIEndpointConfig::empty());
  }
  const auto states = ModelManagerRenderer::buildEndpointStates(b);
  // Index 3 is the planner, whose endpoint must arrive unchanged. Index 2 is search, which uses
  // the on-device model in this configuration and so no API.
  EXPECT_EQ(states[3].api, b.agent.vlmPlanner.api);
  EXPECT_TRUE(states[3].usesAPI());
  EXPECT_TRUE(states[3].isConfigured());
  EXPECT_FALSE(states[2].usesAPI());
  // A URL without a model is not enough, and neither is a model without a URL: both must be filled
  // in.
  EXPECT_FALSE((EndpointEditorState{ModelModality::planner, "", C::remoteAPI, {"https://h/v1", "", ""}}.isConfigured()));
  EXPECT_FALSE((EndpointEditorState{ModelModality::planner, "", C::remoteAPI, {"", "", "model"}}.isConfigured()));
}

TEST(ModelManagerRenderer, WithDescribingOffNoVisionRowIsSelected) {
  Configuration config;
  // Off must not fall back to the OCR row: with nothing selected, that row still offers use as the
  // way to turn describing on.
  config.windowSearch.describeBackend = Describe::off;
  const auto state = ModelManagerRenderer::render(
      {info("vlm.ocrOnly", ModelModality::vision, BackendCategory::system, ModelStatus::ready()),
       info("vlm.mlx", ModelModality::vision, BackendCategory::mlx, ModelStatus::notDownloaded())},
      config, 0);
  // Both size checks stop the test on failure, because the lines after them index into the section
  // and its rows.
  ASSERT_EQ(state.sections.size(), 1u);
  ASSERT_EQ(state.sections[0].rows.size(), 2u);
  for (const auto& row : state.sections[0].rows) EXPECT_FALSE(row.isSelected);
  EXPECT_EQ(state.sections[0].rows[0].actions, std::vector<ModelRowAction>{ModelRowAction::use});
  EXPECT_TRUE(state.sections[0].rows[1].actions.empty()) << "MLX is not offered here";
}

}  // namespace
}  // namespace kestrova

/*
 * Checks what the processing controls derive from a configuration model: the evaluator picker's
 * entries and current index, the notice and remote warning, and the template editor's size. Each
 * test builds a model and passes it to static functions, or passes plain frame sizes, and compares
 * the returned values, so no window is needed. The picker's entries and its selection belong
 * together, because the selection is an index into the very list that was built.
 */
#include "kit/review/transcript_processing_controls.h"

#include <gtest/gtest.h>

#include "review_test_catalog.h"

namespace kestrova {
namespace {

using Model = TranscriptProcessingConfigurationModel;
using Backend = TranscriptProcessingConfiguration::Backend;
using Evaluator = TranscriptProcessingEvaluator;
using Picker = TranscriptProcessingEvaluatorPicker;
using Item = Picker::Item;
using Controls = TranscriptProcessingControls;
using Notice = Controls::Notice;

// Leaving out the last two arguments gives an API with neither URL nor model, which the picker
// labels "not configured".
TranscriptProcessingConfiguration configuration(Backend backend, std::string modelID, std::string url = "",
                                                std::string apiModel = "") {
  TranscriptProcessingConfiguration c;
  c.backend = backend;
  c.modelID = std::move(modelID);
  c.api.baseURL = std::move(url);
  c.api.model = std::move(apiModel);
  return c;
}

TEST(TranscriptProcessingEvaluatorPickerTest, ItemsListDownloadedModelsThenTheTwoAPIs) {
  const Model withModels(configuration(Backend::mlx, "b/two", "https://api.example.com/v1", " gpt-x "),
                         {{"a/one", "One", 0, true, {}}, {"b/two", "Two", 0, true, {}}});
  const auto items = Picker::items(withModels);
  // On-device entries follow the order of the downloaded list. Both API entries share the single
  // configured model name, trimmed from " gpt-x ", and they stay selectable while an on-device
  // model is in use.
  const std::vector<Item> expected = {
      {Item::Kind::choice, "On-device \u2014 One", Evaluator::mlx("a/one"), true},
      {Item::Kind::choice, "On-device \u2014 Two", Evaluator::mlx("b/two"), true},
      {Item::Kind::divider, "", {}, false},
      {Item::Kind::choice, "Local API \u2014 gpt-x", Evaluator::localAPI(), true},
      {Item::Kind::choice, "Remote API \u2014 gpt-x", Evaluator::remoteAPI(), true},
  };
  EXPECT_EQ(items, expected);
  // The index counts every item, the divider included, so here the local API would be 3 and the
  // remote API 4.
  EXPECT_EQ(Picker::selection(items, withModels), 1u);

  // Without downloaded models the disabled placeholder stands for the configured model
  // and is the current choice.
  const Model none(configuration(Backend::mlx, "c/three"), {});
  const auto placeholder = Picker::items(none);
  ASSERT_EQ(placeholder.size(), 4u);
  EXPECT_EQ(placeholder[0], (Item{Item::Kind::choice, "On-device \u2014 no downloaded models",
                                  Evaluator::mlx("c/three"), false}));
  EXPECT_EQ(placeholder[2].label, "Local API \u2014 not configured");
  EXPECT_EQ(Picker::selection(placeholder, none), 0u);
  const Model remote(configuration(Backend::remoteAPI, "c/three"), {});
  // With only the placeholder above it, the divider is item 1 and the APIs are items 2 and 3, so
  // the remote choice is 3 rather than 4.
  EXPECT_EQ(Picker::selection(Picker::items(remote), remote), 3u);
}

TEST(TranscriptProcessingControlsTest, AtMostOneNoticeThenTheRemoteWarning) {
  struct Case {
    const char* name;
    TranscriptProcessingConfiguration configuration;
    std::vector<TextModelSpec> downloaded;
    std::optional<Notice> notice;
    bool remoteWarning;
  };
  const std::vector<TextModelSpec> one = {{"a/one", "One", 0, true, {}}};
  // An unready evaluator shows its readiness message. A ready on-device one shows the
  // downloaded-models hint instead, and a ready API shows no notice. The remote warning follows
  // the backend alone, so in the last row it appears together with a readiness notice.
  const std::vector<Case> cases = {
      {"none downloaded", configuration(Backend::mlx, "a/one"), {}, Notice{Notice::Kind::readiness,
                                                                          std::string(Model::kNoneDownloadedMessage)},
       false},
      {"ready on-device", configuration(Backend::mlx, "a/one"), one,
       Notice{Notice::Kind::downloadedModelsHint, std::string(Controls::kDownloadedModelsHint)}, false},
      {"local API without a model", configuration(Backend::localAPI, "a/one", "http://127.0.0.1:8080/v1"), one,
       Notice{Notice::Kind::readiness, std::string(Model::kLocalAPIMessage)}, false},
      {"ready local API", configuration(Backend::localAPI, "a/one", "http://127.0.0.1:8080/v1", "m"), one,
       std::nullopt, false},
      {"ready remote API", configuration(Backend::remoteAPI, "a/one", "https://api.example.com/v1", "m"), one,
       std::nullopt, true},
      {"unready remote API", configuration(Backend::remoteAPI, "a/one", "http://api.example.com/v1", "m"), one,
       Notice{Notice::Kind::readiness, std::string(Model::kRemoteAPIMessage)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Model model(c.configuration, c.downloaded);
    EXPECT_EQ(Controls::notice(model), c.notice);
    EXPECT_EQ(Controls::showsRemoteWarning(model), c.remoteWarning);
  }
}

TEST(TranscriptProcessingControlsTest, TemplateWindowSizeFollowsTheVisibleFrame) {
  // Width and height are worked out separately between a floor of 600 by 440 and a cap of 760 by
  // 560. In the second row each side is 80 less than the frame: 700 gives 620 and 560 gives 480.
  // The third row shows that the floor wins even when the result is larger than the frame itself.
  const std::vector<std::pair<std::pair<double, double>, Controls::Size>> cases = {
      {{1280, 800}, {760, 560}},
      {{700, 560}, {620, 480}},
      {{500, 400}, {600, 440}},
      {{3840, 2100}, {760, 560}},
  };
  for (const auto& [visible, size] : cases) {
    EXPECT_EQ(Controls::templateEditorSize(visible.first, visible.second), size) << visible.first;
  }
}

}  // namespace
}  // namespace kestrova

/*
 * Checks how the configuration model reconciles the configuration it is given, announces changes,
 * and derives evaluator readiness and labels from it. Tests build a model from a configuration and
 * a list of downloaded models, act on it, then compare whole configurations, so a stray change to
 * an unrelated field fails too. Two channels are watched: observers hear about both edits and
 * direct assignments, while the owner's onChange hears about edits only. Readiness depends on the
 * chosen backend: an on-device model must be in the downloaded list, while an API needs a model
 * name and an acceptable URL.
 */
#include "kit/review/transcript_processing_configuration_model.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "review_test_catalog.h"

namespace kestrova {
namespace {

using Model = TranscriptProcessingConfigurationModel;
using Backend = TranscriptProcessingConfiguration::Backend;
using Evaluator = TranscriptProcessingEvaluator;

TextModelSpec model(std::string id, std::string name = "") { return {std::move(id), std::move(name), 0, true, {}}; }

// Everything but the backend and model id keeps its default, so a test sets only the further
// fields it depends on.
TranscriptProcessingConfiguration withBackend(Backend backend, std::string modelID) {
  TranscriptProcessingConfiguration c;
  c.backend = backend;
  c.modelID = std::move(modelID);
  return c;
}

// Counts what the owner and one observing view hear.
struct Listener {
  std::vector<TranscriptProcessingConfiguration> changes, published;
  Model::Subscription subscription;
  // Both callbacks capture this, so a Listener must stay where it was built, and the model must
  // not be changed once the Listener is gone. The tests declare it after the model and make their
  // last change while it is alive.
  explicit Listener(Model& m) {
    m.onChange = [this](const auto& c) { changes.push_back(c); };
    subscription = m.observe([this](const auto& c) { published.push_back(c); });
  }
};

TEST(TranscriptProcessingConfigurationModelTest, ConstructionReconcilesOnlyAnOnDeviceModelMissingFromTheList) {
  struct Case {
    const char* name;
    Backend backend;
    std::string modelID;
    std::vector<TextModelSpec> downloaded;
    std::string expectedModelID;
    bool ready;
    std::optional<std::string_view> message;
  };
  // Replacement needs both an on-device backend and a non-empty list. With "x/gone" and {a/one,
  // b/two} the id becomes "a/one"; with an empty list there is nothing to switch to, so "x/gone"
  // stays and the model reports not ready. The "A/One" row shows that ids are matched by exact
  // case.
  const std::vector<Case> cases = {
      {"missing id takes the first", Backend::mlx, "x/gone", {model("a/one"), model("b/two")}, "a/one", true, {}},
      {"present id stays", Backend::mlx, "b/two", {model("a/one"), model("b/two")}, "b/two", true, {}},
      {"case differs: replaced", Backend::mlx, "A/One", {model("a/one")}, "a/one", true, {}},
      {"nothing downloaded", Backend::mlx, "x/gone", {}, "x/gone", false, Model::kNoneDownloadedMessage},
      {"API backend keeps its id", Backend::localAPI, "x/gone", {model("a/one")}, "x/gone", false,
       Model::kLocalAPIMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto given = withBackend(c.backend, c.modelID);
    Model m(given, c.downloaded);
    // Starting from the given configuration and changing only the id makes the comparison cover
    // every other field, which construction must leave alone.
    auto expected = given;
    expected.modelID = c.expectedModelID;
    EXPECT_EQ(m.configuration(), expected);
    EXPECT_EQ(m.evaluatorIsReady(), c.ready);
    EXPECT_EQ(m.evaluatorReadinessMessage(), c.message ? std::optional<std::string>(*c.message) : std::nullopt);
  }
}

TEST(TranscriptProcessingConfigurationModelTest, EveryEditIsPublishedAndReportedOnceUnvalidatedButAssignmentIsNotReported) {
  Model m(TranscriptProcessingConfiguration{}, {});
  Listener listener(m);
  const bool before = m.configuration().enabled;

  // Setting a field to the value it already holds still counts as an edit. That is why three set
  // calls give three reports, and why the first reported value equals a default configuration.
  m.set(&TranscriptProcessingConfiguration::enabled, before);  // unchanged value
  m.set(&TranscriptProcessingConfiguration::maxTokens, std::int64_t{99999});
  m.set(&TranscriptProcessingConfiguration::systemPrompt, "");
  // A fatal check, because the lines below index into the list and would read past its end if a
  // report were missing.
  ASSERT_EQ(listener.changes.size(), 3u);
  EXPECT_EQ(listener.published, listener.changes);
  EXPECT_EQ(listener.changes[0], TranscriptProcessingConfiguration{});
  EXPECT_EQ(listener.changes[2].maxTokens, 99999) << "never clamped";
  EXPECT_EQ(listener.changes[2].systemPrompt, "");
  EXPECT_EQ(m.configuration(), listener.changes[2]);

  // An assignment reaches observers but not onChange, so the published list grows to four while
  // the reported one stays at three. An owner can therefore push its own value in without hearing
  // it back as an edit.
  auto assigned = m.configuration();
  assigned.userPromptTemplate = "owner's {{transcript}}";
  m.setConfiguration(assigned);
  EXPECT_EQ(listener.changes.size(), 3u) << "a direct assignment is not an edit";
  ASSERT_EQ(listener.published.size(), 4u);
  EXPECT_EQ(listener.published.back(), assigned);
  EXPECT_EQ(m.configuration(), assigned);
}

TEST(TranscriptProcessingConfigurationModelTest, ObserversSeeTheNewValueBeforeTheOwnerAndMayCancelWhileTold) {
  Model m(TranscriptProcessingConfiguration{}, {});
  std::vector<std::string> order;
  // Declared ahead of the first subscription so that the first callback can capture it by
  // reference. It is filled in afterwards, before any edit is made.
  Model::Subscription second;
  auto first = m.observe([&](const auto& c) {
    // The model already holds the new value when observers run, so a callback may read either its
    // argument or the model.
    EXPECT_EQ(m.configuration(), c);
    order.push_back("first");
    second.cancel();
  });
  second = m.observe([&](const auto&) { order.push_back("second"); });
  m.onChange = [&](const auto&) { order.push_back("owner"); };

  m.set(&TranscriptProcessingConfiguration::enabled, true);
  // The second observer was still subscribed when the edit began, but the first cancelled it
  // during the round, so it is skipped. The owner comes last even though its handler was set after
  // both observers.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "owner"}));

  first.cancel();
  order.clear();
  m.set(&TranscriptProcessingConfiguration::enabled, false);
  EXPECT_EQ(order, (std::vector<std::string>{"owner"}));

  // A subscription may outlive its model.
  auto outliving = std::make_unique<Model>(TranscriptProcessingConfiguration{}, std::vector<TextModelSpec>{});
  auto late = outliving->observe([](const auto&) {});
  // Destroying the model first means the later cancel has no model left to unsubscribe from, and
  // it must still be harmless.
  outliving.reset();
  late.cancel();
}

TEST(TranscriptProcessingConfigurationModelTest, EvaluatorSelectionMapsOntoBackendAndModel) {
  Model m(withBackend(Backend::mlx, "a/one"), {model("a/one"), model("b/two")});
  Listener listener(m);
  EXPECT_EQ(m.evaluator(), Evaluator::mlx("a/one"));

  m.selectEvaluator(Evaluator::localAPI());
  EXPECT_EQ(m.configuration().backend, Backend::localAPI);
  // Keeping the id lets a user try an API and return to the same on-device model.
  EXPECT_EQ(m.configuration().modelID, "a/one") << "an API choice keeps the on-device id";
  EXPECT_EQ(m.evaluator(), Evaluator::localAPI());

  m.selectEvaluator(Evaluator::remoteAPI());
  EXPECT_EQ(m.evaluator(), Evaluator::remoteAPI());
  EXPECT_EQ(m.configuration().modelID, "a/one");

  m.selectEvaluator(Evaluator::mlx("b/two"));
  EXPECT_EQ(m.configuration().backend, Backend::mlx);
  EXPECT_EQ(m.configuration().modelID, "b/two");
  EXPECT_TRUE(m.evaluatorIsReady());

  // The list holds "b/two", so this id matches nothing. Unlike construction, a selection is not
  // reconciled: the model becomes unready instead of falling back to the first entry. The message
  // also differs from the one for an empty list, since other models are downloaded.
  m.selectEvaluator(Evaluator::mlx("B/Two"));
  EXPECT_FALSE(m.evaluatorIsReady()) << "ids compare case-sensitively";
  EXPECT_EQ(m.evaluatorReadinessMessage(), std::string(Model::kNotDownloadedMessage));
  // Four selections give four reports, one for each call, even though a selection can change both
  // backend and model id.
  EXPECT_EQ(listener.changes.size(), 4u);

  // Five values go in and four remain, because the two "a/one" evaluators are equal and hash
  // alike. The on-device choices differ by id and the two APIs differ by kind.
  const std::unordered_set<Evaluator> choices = {Evaluator::mlx("a/one"), Evaluator::mlx("a/one"),
                                                 Evaluator::mlx("b/two"), Evaluator::localAPI(),
                                                 Evaluator::remoteAPI()};
  EXPECT_EQ(choices.size(), 4u);
}

TEST(TranscriptProcessingConfigurationModelTest, RestoringTheDefaultPromptsIsOneEditOfBothPromptsAndTheSelection) {
  const auto& defaultPreset = testing::reviewTestBuiltin("rewrite.faithful-cleanup");
  auto given = withBackend(Backend::remoteAPI, "a/one");
  given.systemPrompt = "mine";
  given.userPromptTemplate = "mine {{transcript}}";
  given.selectedPresetID = "rewrite.pirate";
  // Temperature and the user's own presets are given distinctive values so that a restore which
  // reset more than the prompts and the selection would fail the comparison.
  given.temperature = 0.7;
  given.userPromptPresets = {{"rewrite.user.1", "Mine", "", TranscriptRewritePresetCategory::custom,
                              TranscriptRewriteIntensity::light, "mine", "mine {{transcript}}", false}};
  Model m(given, {});
  Listener listener(m);

  m.restoreDefaultPrompts();
  // The second call changes nothing, yet it is reported again, so the expected list holds the same
  // configuration twice.
  m.restoreDefaultPrompts();
  auto expected = given;
  expected.systemPrompt = defaultPreset.systemPrompt;
  expected.userPromptTemplate = defaultPreset.userPromptTemplate;
  expected.selectedPresetID = "rewrite.faithful-cleanup";
  EXPECT_EQ(listener.changes, (std::vector{expected, expected}));
}

TEST(TranscriptProcessingConfigurationModelTest, APIEvaluatorsNeedAModelAndTheirKindOfURLButNoKey) {
  struct Case {
    Backend backend;
    std::string baseURL;
    std::string model;
    bool ready;
  };
  // The local API accepts loopback hosts over http or https, in upper case or as a bracketed IPv6
  // address, and rejects other hosts. The remote API requires https unless the host is loopback.
  // An empty model name blocks both kinds, but the last row shows that a name made of spaces
  // counts as present for readiness.
  const std::vector<Case> cases = {
      {Backend::localAPI, "http://LOCALHOST:8080/v1", "m", true},
      {Backend::localAPI, "http://[::1]:8080/v1", "m", true},
      {Backend::localAPI, "https://127.0.0.1/v1", "m", true},
      {Backend::localAPI, "https://api.example.com/v1", "m", false},
      {Backend::remoteAPI, "https://api.example.com/v1", "m", true},
      {Backend::localAPI, "http://localhost:8080/v1", "", false},
      {Backend::localAPI, "", "m", false},
      {Backend::localAPI, "ftp://localhost/v1", "m", false},
      {Backend::localAPI, "http://local host/v1", "m", false},
      {Backend::remoteAPI, "http://api.example.com/v1", "m", false},
      {Backend::remoteAPI, "https://api.example.com/v1", "", false},
      {Backend::remoteAPI, "http://localhost:11434/v1", "m", true},
      {Backend::remoteAPI, "https://api.example.com/v1", "   ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.backend)) + " " + c.baseURL + " '" + c.model + "'");
    auto configuration = withBackend(c.backend, "a/one");
    // The middle field stays empty in every row, including the ready ones, so readiness cannot
    // depend on it.
    configuration.api = {c.baseURL, "", c.model};
    const Model m(configuration, {model("a/one")});
    EXPECT_EQ(m.evaluatorIsReady(), c.ready);
    const std::string_view message =
        c.backend == Backend::localAPI ? Model::kLocalAPIMessage : Model::kRemoteAPIMessage;
    EXPECT_EQ(m.evaluatorReadinessMessage(), c.ready ? std::nullopt : std::optional<std::string>(message));
  }
}

TEST(TranscriptProcessingConfigurationModelTest, LabelsNameTheEndpointModelOrTheCatalogModel) {
  // Taken from the catalog itself so the expected name follows its first entry. The catalog must
  // not be empty, or front() is undefined.
  const TextModelSpec& curated = TextModelCatalog::known().front();
  struct Case {
    Backend backend;
    std::string apiModel;
    std::string modelID;
    std::string apiLabel;
    std::string activeModelName;
  };
  // The label trims the API model name and says "not configured" when nothing is left, while the
  // active name is given untrimmed: "  qwen-7b \n" is labelled "qwen-7b" but returned whole. Only
  // an empty name falls back to "configured API". On-device names come from the catalog, then the
  // custom models, then the bare id.
  const std::vector<Case> cases = {
      {Backend::localAPI, "  qwen-7b \n", "a/one", "Local API \u2014 qwen-7b", "  qwen-7b \n"},
      {Backend::localAPI, "   ", "a/one", "Local API \u2014 not configured", "   "},
      {Backend::remoteAPI, "", "a/one", "Local API \u2014 not configured", "configured API"},
      {Backend::mlx, "gpt", curated.repoID, "Local API \u2014 gpt", curated.displayName},
      {Backend::mlx, "gpt", "me/custom-model", "Local API \u2014 gpt", "My custom model"},
      {Backend::mlx, "gpt", "me/unknown", "Local API \u2014 gpt", "me/unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modelID + " '" + c.apiModel + "'");
    auto configuration = withBackend(c.backend, c.modelID);
    configuration.api = {"http://localhost:8080/v1", "", c.apiModel};
    configuration.customModels = {model("me/custom-model", "My custom model")};
    // No model is downloaded here, so the names must come from the catalog and the configuration.
    // The empty list also keeps construction from replacing the on-device id.
    const Model m(configuration, {});
    EXPECT_EQ(m.apiLabel("Local API"), c.apiLabel);
    EXPECT_EQ(m.activeModelName(), c.activeModelName);
  }
}

}  // namespace
}  // namespace kestrova

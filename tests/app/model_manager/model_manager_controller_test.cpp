/*
 * Runs the real controller against a fake coordinator, a fake inventory and a run loop that the
 * test turns by hand. User actions enter through the model's callbacks or through control(); the
 * controller passes them to the coordinator, which records them and keeps the completions for the
 * test to call. Results come back as rows, progress, failures and the status line of the model.
 * Refresh results are delivered through the loop, so a test runs it until idle before it reads
 * them. The last test uses the model alone, without a controller.
 */
#include "app/model_manager/model_manager_controller.h"

#include <gtest/gtest.h>

#include "kit/models/model_identifiers.h"
#include "test_support.h"

namespace kestrova::app {
namespace {

using Reason = ModelInventoryService::InvalidationReason;
using Phase = ModelDownloadProgress::Phase;

// Answers at once from fixed infos, or holds the answers until the test lets them go.
class FakeInventory final : public ModelInventoryService {
 public:
  FakeInventory() : ModelInventoryService(30, std::make_shared<ManualClock>(), nullptr) {}

  std::vector<ModelInfo> infos;
  std::int64_t cacheBytes = 0;
  bool holdAnswers = false;
  std::vector<std::function<void()>> held;
  std::vector<Reason> invalidations;

  // The snapshot is filled when the request is made, not when the answer is released. A held
  // answer thus carries the configuration of the request, even if the coordinator's has changed
  // since.
  void requestSnapshot(const Configuration& configuration, const std::set<FeatureID>& features,
                       Completion done) override {
    ModelInventorySnapshot snapshot;
    snapshot.configuration = configuration;
    snapshot.registeredFeatures = features;
    snapshot.infos = infos;
    snapshot.disk.totalCacheBytes = cacheBytes;
    // Captures copies, so a held answer stays complete after this call has returned and after a
    // test changes infos.
    auto answer = [done, snapshot] { done(snapshot); };
    if (holdAnswers) {
      held.push_back(answer);
    } else {
      answer();
    }
  }
  // Only records the reason. The infos stay as the test set them, so a changed probe result has to
  // be put there before the refresh.
  void invalidate(Reason reason) override { invalidations.push_back(reason); }
};

class FakeCoordinator final : public ModelManagerCoordinating {
 public:
  // One object per accepted downloadModel call. The test can call its callbacks at any time, even
  // after the stop function ran, which is how late reports from an old attempt are played.
  struct Download {
    std::function<void(const ModelDownloadProgress&)> onProgress;
    std::function<void(bool, const std::string&)> completion;
    int stops = 0;
  };

  Configuration configuration;
  std::set<FeatureID> features = {FeatureID::speechToText};
  std::shared_ptr<FakeInventory> inventory = std::make_shared<FakeInventory>();
  std::vector<Configuration> sent;
  std::map<std::string, std::vector<std::shared_ptr<Download>>> downloads;
  // Ids without a download job: their completion comes before downloadModel returns.
  std::set<std::string> withoutPlan;
  std::vector<std::function<void(ModelDeletion::Result)>> deletions;
  std::vector<std::pair<ModelModality, APIEndpointConfig>> endpoints;
  std::vector<TextModelSpec> added;
  int reveals = 0;

  Configuration currentConfiguration() const override { return configuration; }
  std::set<FeatureID> registeredFeatures() const override { return features; }
  std::shared_ptr<ModelInventoryService> modelInventoryService() const override { return inventory; }
  // Adopts the configuration at once, so the next currentConfiguration() returns what was sent.
  // Without this a second refresh would find the same thing to repair again.
  void sendConfigChanged(const Configuration& c) override {
    sent.push_back(c);
    configuration = c;
  }
  std::function<void()> downloadModel(const std::string& id,
                                      std::function<void(const ModelDownloadProgress&)> onProgress,
                                      std::function<void(bool, const std::string&)> completion) override {
    if (withoutPlan.count(id)) {
      completion(false, "");
      return [] {};
    }
    // Shared between the downloads map and the returned stop function, so stopping works even
    // after the coordinator is gone. In the map the index is the number of the attempt for that
    // id.
    auto download = std::make_shared<Download>(Download{std::move(onProgress), std::move(completion)});
    downloads[id].push_back(download);
    return [download] { ++download->stops; };
  }
  // Ignores the id and keeps the completion, so the test decides when the deletion ends and with
  // which result.
  void deleteModel(const std::string&, std::function<void(ModelDeletion::Result)> completion) override {
    deletions.push_back(std::move(completion));
  }
  // Refuses every endpoint, as an insecure one is refused.
  void setEndpoint(ModelModality modality, const APIEndpointConfig& endpoint) override {
    endpoints.emplace_back(modality, endpoint);
  }
  // Declines every model.
  void addCustomTranscriptModel(const TextModelSpec& model) override { added.push_back(model); }
  void revealModelsDirectory() override { ++reveals; }
};

struct Fixture {
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  std::shared_ptr<FakeCoordinator> coordinator = std::make_shared<FakeCoordinator>();
  std::shared_ptr<ModelManagerController> controller;

  Fixture() {
    // The lambda reads the fixture's pointer on each call instead of holding a copy. Resetting
    // that pointer is therefore enough to make the coordinator disappear for the controller.
    controller = ModelManagerController::make([this] { return coordinator; }, loop);
  }
  ModelManagerModel& model() { return controller->model(); }
  // The reference points into the model's view state, so read it at once and fetch the row again
  // after an action. A missing row throws, which fails the test with the id in the message.
  const ModelRow& row(ModelModality modality, std::string_view id) {
    for (const auto& section : model().viewState().sections) {
      if (section.modality != modality) continue;
      for (const auto& row : section.rows) {
        if (row.id == id) return row;
      }
    }
    throw std::runtime_error("no row " + std::string(id));
  }
  // Needs holdAnswers to be false, or the completion does not arrive while the loop runs. A failed
  // ASSERT in a helper leaves only the helper, so the calling test would go on.
  void refresh() {
    bool done = false;
    model().onRefresh([&] { done = true; });
    loop->runUntilIdle();
    ASSERT_TRUE(done);
  }
};

// Takes the descriptor from the real catalog for a default configuration with only the speech
// feature, so the probed rows match catalog rows by id. An id outside that catalog throws.
ModelInfo info(std::string id, ModelStatus status, std::int64_t bytes = 0) {
  const auto descriptors = ModelCatalog::descriptors(Configuration{}, {FeatureID::speechToText});
  for (const auto& descriptor : descriptors) {
    if (descriptor.id == id) return ModelInfo{descriptor, std::move(status), bytes};
  }
  throw std::runtime_error("no descriptor " + id);
}

// Before the first probe the rows come straight from the catalog with unknown status. The expected
// ids are read from the catalog as well, so the test does not depend on a fixed list.
TEST(ModelManagerController, RendersTheCatalogAsUnknownUntilARefreshProbesAfresh) {
  Fixture f;
  const auto catalog = ModelCatalog::descriptors(f.coordinator->configuration, f.coordinator->features);
  std::vector<std::string> catalogSpeech;
  for (const auto& d : catalog) {
    if (d.modality == ModelModality::speechToText) catalogSpeech.push_back(d.id);
  }
  std::vector<std::string> speechRows;
  for (const auto& row : f.model().rows(ModelModality::speechToText)) {
    speechRows.push_back(row.id);
    EXPECT_EQ(row.status, ModelStatus::unknown()) << row.id;
  }
  EXPECT_EQ(speechRows, catalogSpeech);
  EXPECT_EQ(f.model().endpoints().size(), 5u);

  // Only one engine is probed. The others must keep their rows with unknown status instead of
  // vanishing from the section.
  f.coordinator->inventory->infos = {info("stt.whisperKit", ModelStatus::ready(), 5)};
  f.coordinator->inventory->cacheBytes = 99;
  f.refresh();
  EXPECT_EQ(f.coordinator->inventory->invalidations, std::vector<Reason>{Reason::userRefresh});
  EXPECT_EQ(f.row(ModelModality::speechToText, "stt.whisperKit").status, ModelStatus::ready());
  EXPECT_EQ(f.row(ModelModality::speechToText, "stt.nemotron").status, ModelStatus::unknown());
  EXPECT_EQ(f.model().viewState().cacheOnDiskBytes, 99);
  // The probed rows come first, the rest in catalog order.
  EXPECT_EQ(f.model().rows(ModelModality::speechToText).front().id, "stt.whisperKit");
  // Nothing needed repair, so showing fresh probe results must not send a configuration.
  EXPECT_TRUE(f.coordinator->sent.empty());
}

// Checks that a repair starts from the configuration in force when the answer arrives, and that it
// is not repeated on the next refresh.
TEST(ModelManagerController, ARefreshRepairsTheConfigurationCurrentWhenTheSnapshotArrivesOnce) {
  Fixture f;
  f.coordinator->inventory->infos = {info("stt.appleSpeechAnalyzer", ModelStatus::ready())};
  f.coordinator->inventory->holdAnswers = true;
  // The request goes out inside this call, before the loop runs, and waits in held. No completion
  // is given, which has to be accepted.
  f.model().onRefresh(nullptr);
  // Meanwhile the user picked an endpoint engine without an endpoint.
  f.coordinator->configuration.speechToText.backend = SpeechToTextConfiguration::Backend::remoteAPI;
  f.coordinator->configuration.speechToText.language = "de";
  ASSERT_EQ(f.coordinator->inventory->held.size(), 1u);
  // Releases an answer that still carries the default configuration from the time of the request.
  f.coordinator->inventory->held[0]();
  f.loop->runUntilIdle();
  ASSERT_EQ(f.coordinator->sent.size(), 1u);
  // The remote backend without an endpoint is replaced by the engine that was probed as ready. The
  // language "de" was set after the request, so finding it here shows that the repair did not
  // start from the snapshot's older copy.
  EXPECT_EQ(f.coordinator->sent[0].speechToText.backend, SpeechToTextConfiguration::Backend::appleSpeechAnalyzer);
  EXPECT_EQ(f.coordinator->sent[0].speechToText.language, std::optional<std::string>("de"));

  f.coordinator->inventory->holdAnswers = false;
  f.refresh();
  // The count stays at 1, because the coordinator now holds the repaired configuration.
  EXPECT_EQ(f.coordinator->sent.size(), 1u);
}

// A selection is sent even when it changes nothing, and a category change also leaves a timing
// line in the log.
TEST(ModelManagerController, SelectionsAlwaysSendAndTheCategoryChangeIsTimed) {
  Fixture f;
  f.coordinator->features.insert(FeatureID::windowSearch);
  kestrova::testing::ScopedLogCapture log;
  const Configuration before = f.coordinator->configuration;
  // Neither call changes the choice: the first names the engine already in use, the second an
  // unknown id. Both still send the configuration, in its validated form.
  f.model().onUse(modelID(before.speechToText.backend));
  f.model().onUse("no.such.model");
  ASSERT_EQ(f.coordinator->sent.size(), 2u);
  EXPECT_EQ(f.coordinator->sent[0], before.validated());
  EXPECT_EQ(f.coordinator->sent[1], before.validated());

  f.model().onSetCategory(ModelModality::vision, BackendCategory::remoteAPI);
  ASSERT_EQ(f.coordinator->sent.size(), 3u);
  // The row is selected without a turn of the loop, so the controller renders a category change
  // directly and does not wait for a probe.
  EXPECT_EQ(f.row(ModelModality::vision, "vlm.api").isSelected, true);
  bool timed = false;
  // rfind with position 0 tests whether the line starts with the prefix. The rest of the line is
  // left out of the comparison, since a measured time differs from run to run.
  for (const auto& line : log->messages("perf")) timed = timed || line.rfind("ModelManager.setCategory: ", 0) == 0;
  EXPECT_TRUE(timed);
}

// Names and values are matched with their exact case, so "Use" and "RemoteAPI" are refused. A
// "use" without an id is dropped without an error line, unlike a category command with a missing
// parameter.
TEST(ModelManagerController, AutomationActionsMatchExactlyAndBadInputChangesNothing) {
  struct Case {
    std::string action;
    std::map<std::string, std::string> parameters;
    bool sends;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"category", {{"modality", "vision"}, {"category", "remoteAPI"}}, true, ""},
      {"category", {{"modality", "audio"}, {"category", "remoteAPI"}}, false,
       "drive category: bad modality/category params"},
      {"category", {{"modality", "vision"}}, false, "drive category: bad modality/category params"},
      {"category", {{"modality", "vision"}, {"category", "RemoteAPI"}}, false,
       "drive category: bad modality/category params"},
      {"use", {{"id", "stt.api"}}, true, ""},
      {"use", {}, false, ""},
      {"Use", {{"id", "stt.api"}}, false, "drive: unknown action Use"},
      {"", {}, false, "drive: unknown action "},
  };
  for (const auto& c : cases) {
    // A new fixture and log capture for each case keep the sent configurations and errors of one
    // command out of the next.
    Fixture f;
    kestrova::testing::ScopedLogCapture log;
    f.controller->control(c.action, c.parameters);
    f.loop->runUntilIdle();
    EXPECT_EQ(f.coordinator->sent.size(), c.sends ? 1u : 0u) << c.action;
    std::vector<std::string> errors;
    for (const auto& record : log->records()) {
      if (record.category == "app" && record.level == LogLevel::error) errors.push_back(record.message);
    }
    EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error}) << c.action;
    // These commands must not cause a probe even after the loop has run.
    EXPECT_TRUE(f.coordinator->inventory->invalidations.empty()) << c.action;
  }
  // The category command does what the tab does.
  Fixture byTab;
  Fixture byCommand;
  // Both fixtures start from the same defaults, so the complete lists of sent configurations can
  // be compared. Neither loop is turned, so the command has to act within the call, as the tab
  // does.
  byTab.model().onSetCategory(ModelModality::vision, BackendCategory::remoteAPI);
  byCommand.controller->control("category", {{"modality", "vision"}, {"category", "remoteAPI"}});
  EXPECT_EQ(byCommand.coordinator->sent, byTab.coordinator->sent);

  for (const char* action : {"open", "refresh"}) {
    Fixture f;
    f.controller->control(action, {});
    // Unlike the category command, these two only queue their work: nothing is invalidated until
    // the loop runs. Opening probes afresh just as an explicit refresh does.
    EXPECT_TRUE(f.coordinator->inventory->invalidations.empty());
    f.loop->runUntilIdle();
    EXPECT_EQ(f.coordinator->inventory->invalidations, std::vector<Reason>{Reason::userRefresh}) << action;
  }
}

// Two attempts for the same id share one progress entry, so the controller has to tell the
// attempts apart. Reports from a cancelled attempt must change neither the entry nor the status
// line, and must not cause a refresh.
TEST(ModelManagerController, ACancelledOrSupersededDownloadLeavesNoTrace) {
  Fixture f;
  auto& model = f.model();
  const std::string id = "stt.whisperKit";
  // A message left over from earlier has to go when a new download starts.
  model.setStatusMessage("Download cancelled.");
  model.onDownload(id);
  EXPECT_EQ(model.statusMessage(), std::nullopt);
  // The entry exists as soon as the download is requested, before the coordinator has reported
  // anything.
  EXPECT_EQ(model.downloadProgress(id), ModelDownloadProgress(Phase::resolving));

  // A second start is ignored and clears nothing.
  model.setStatusMessage("kept");
  model.onDownload(id);
  EXPECT_EQ(f.coordinator->downloads[id].size(), 1u);
  EXPECT_EQ(model.statusMessage(), "kept");

  // Cancelling calls the stop function once and removes the entry at once, without waiting for the
  // completion of the stopped attempt.
  model.onCancelDownload(id);
  const auto first = f.coordinator->downloads[id][0];
  EXPECT_EQ(first->stops, 1);
  EXPECT_FALSE(model.isDownloading(id));
  EXPECT_EQ(model.statusMessage(), "Download cancelled.");
  // A late report must not bring the removed entry back.
  first->onProgress(ModelDownloadProgress(Phase::downloading, 0.5));
  EXPECT_FALSE(model.isDownloading(id));

  model.onDownload(id);
  const auto second = f.coordinator->downloads[id][1];
  // The first attempt now reports success and then 0.9 while the second is running. Matched by id
  // alone, these would end the new download or show the wrong share; the entry has to stay at
  // resolving.
  first->completion(true, "");
  first->onProgress(ModelDownloadProgress(Phase::downloading, 0.9));
  EXPECT_EQ(model.downloadProgress(id), ModelDownloadProgress(Phase::resolving));
  EXPECT_EQ(model.statusMessage(), std::nullopt);
  EXPECT_TRUE(f.coordinator->inventory->invalidations.empty());

  second->onProgress(ModelDownloadProgress(Phase::downloading, 0.25));
  EXPECT_EQ(model.downloadProgress(id), ModelDownloadProgress(Phase::downloading, 0.25));
  // Set before the completion, because a finished download starts the refresh that reads these
  // infos.
  f.coordinator->inventory->infos = {info(id, ModelStatus::ready(), 10)};
  second->completion(true, "");
  f.loop->runUntilIdle();
  EXPECT_FALSE(model.isDownloading(id));
  EXPECT_EQ(model.statusMessage(), "Downloaded.");
  EXPECT_EQ(f.row(ModelModality::speechToText, id).status, ModelStatus::ready());
  // One refresh in the whole test: the cancelled attempt and its late completion add none.
  EXPECT_EQ(f.coordinator->inventory->invalidations.size(), 1u);

  // Cancelling what is not downloading says nothing.
  model.onCancelDownload(id);
  EXPECT_EQ(model.statusMessage(), "Downloaded.");
}

// A failure is kept per model and survives until the next attempt, while the status line stays
// free for messages that belong to a section.
TEST(ModelManagerController, AFailedDownloadSaysWhatHappenedUnderItsModelOnlyAndRefreshes) {
  Fixture f;
  auto& model = f.model();
  model.onDownload("stt.nemotron");
  f.coordinator->downloads["stt.nemotron"][0]->completion(false, "Couldn't resolve host name");
  // The raw transport error is turned into a sentence for the user.
  EXPECT_EQ(model.downloadFailure("stt.nemotron"), "No network connection (could not reach huggingface.co).");
  EXPECT_EQ(model.statusMessage(), std::nullopt) << "not a line under every section";
  EXPECT_EQ(model.downloadFailure("stt.whisperKit"), std::nullopt);

  // Without a download job the answer comes at once; nothing is left to cancel.
  f.coordinator->withoutPlan.insert("stt.fluidAudio");
  model.onDownload("stt.fluidAudio");
  EXPECT_FALSE(model.isDownloading("stt.fluidAudio"));
  // The completion came with an empty reason before downloadModel returned. The general text is
  // used, and the stop function returned afterwards must not leave the model marked as
  // downloading.
  EXPECT_EQ(model.downloadFailure("stt.fluidAudio"), "Download failed.");
  // Nothing is running, so the cancel has to leave the failure text in place.
  model.onCancelDownload("stt.fluidAudio");
  EXPECT_EQ(model.downloadFailure("stt.fluidAudio"), "Download failed.");
  f.loop->runUntilIdle();
  // Both failed attempts refresh, one each, although neither was successful.
  EXPECT_EQ(f.coordinator->inventory->invalidations.size(), 2u);

  // The next attempt clears the failure; its success is said in the model's own section.
  model.onDownload("stt.nemotron");
  EXPECT_EQ(model.downloadFailure("stt.nemotron"), std::nullopt);
  f.coordinator->downloads["stt.nemotron"][1]->completion(true, "");
  EXPECT_EQ(model.statusMessage(), "Downloaded.");
  // The success line carries the modality of the model, which ties it to one section.
  EXPECT_EQ(model.statusModality(), ModelModality::speechToText);
}

// A text in the result is shown as it is and takes precedence over the byte count. Without one, 0
// bytes reads "Nothing to delete." and 2048 bytes, divided by 1024, reads "Freed 2.0 KB."
TEST(ModelManagerController, DeletionsReportWhatHappenedThenRefresh) {
  const std::string busy =
      "This speech model is in use or still finishing native work. Try again after it finishes.";
  const std::vector<std::pair<ModelDeletion::Result, std::string>> cases = {
      {{0, 0, busy}, busy},
      {{4096, 1, std::string("Freed 4.0 KB. Some of this model's files could not be deleted.")},
       "Freed 4.0 KB. Some of this model's files could not be deleted."},
      {{0, 0, std::nullopt}, "Nothing to delete."},
      {{2048, 1, std::nullopt}, "Freed 2.0 KB."},
  };
  for (const auto& [result, text] : cases) {
    Fixture f;
    f.model().onDelete("stt.whisperKit");
    ASSERT_EQ(f.coordinator->deletions.size(), 1u);
    f.coordinator->deletions[0](result);
    f.loop->runUntilIdle();
    EXPECT_EQ(f.model().statusMessage(), text);
    // The refresh follows whatever the result was, even when the files were busy and nothing was
    // removed.
    EXPECT_EQ(f.coordinator->inventory->invalidations.size(), 1u) << text;
  }
}

// Goes through several actions on one model in sequence, so the status line and the counters carry
// over from step to step.
TEST(ModelManagerController, CustomModelsEndpointsAndRefreshesKeepOrSetTheStatusLine) {
  Fixture f;
  auto& model = f.model();
  auto& configuration = f.coordinator->configuration;
  const TextModelSpec spare{"someone/spare-4bit", "Spare", 1, true, "llama"};
  const TextModelSpec other{"someone/other-4bit", "Other", 1, true, "llama"};
  configuration.speechToText.transcriptProcessing.customModels = {spare, other};
  // Makes the first custom model the one in use, which is what protects it from being removed
  // below.
  configuration.speechToText.transcriptProcessing.modelID = spare.repoID;

  model.onAddCustomTextModel(TextModelSpec{"someone/declined", "Declined", 0, false, std::nullopt});
  EXPECT_EQ(f.coordinator->added.size(), 1u);
  EXPECT_EQ(model.statusMessage(), "Added Declined to the catalog.");
  // The fake coordinator took the request without changing its configuration, so the list still
  // holds just the two configured models.
  EXPECT_EQ(model.customTextModels(), (std::vector<TextModelSpec>{spare, other}));

  // The text model in use stays, and nothing is sent.
  model.onForgetCustomTextModel(spare.repoID);
  EXPECT_TRUE(f.coordinator->sent.empty());
  EXPECT_EQ(model.statusMessage(), "Removed custom model from the catalog.");
  // This model is not in use, so one configuration goes out in which only the other entry is left.
  // The model's own list follows at once, without a turn of the loop.
  model.onForgetCustomTextModel(other.repoID);
  ASSERT_EQ(f.coordinator->sent.size(), 1u);
  EXPECT_EQ(f.coordinator->sent[0].speechToText.transcriptProcessing.customModels,
            std::vector<TextModelSpec>{spare});
  EXPECT_EQ(model.customTextModels(), std::vector<TextModelSpec>{spare});

  // A refused endpoint, a selection and a refresh leave the line as it is.
  model.onSaveEndpoint(ModelModality::vision, APIEndpointConfig{"http://example.com/v1", "", "m"});
  EXPECT_EQ(f.coordinator->endpoints.size(), 1u);
  f.loop->runUntilIdle();
  // The count covers the whole test so far: adding, removing and saving together led to a single
  // refresh.
  EXPECT_EQ(f.coordinator->inventory->invalidations.size(), 1u);
  model.onUse("stt.api");
  f.refresh();
  EXPECT_EQ(model.statusMessage(), "Removed custom model from the catalog.");

  model.onReveal();
  EXPECT_EQ(f.coordinator->reveals, 1);
}

// Every action that needs the coordinator has to end quietly without it. The download is started
// first, so that a running one is left to cancel.
TEST(ModelManagerController, NothingHappensOnceTheCoordinatorIsGone) {
  Fixture f;
  auto& model = f.model();
  model.onDownload("stt.whisperKit");
  f.coordinator.reset();
  bool done = false;
  model.onRefresh([&] { done = true; });
  // The completion is called at once, without the loop, so a caller waiting for the refresh is not
  // left hanging.
  EXPECT_TRUE(done);
  model.onUse("stt.api");
  model.onDelete("stt.whisperKit");
  model.onAddCustomTextModel(TextModelSpec{"a/b", "B", 0, true, "llama"});
  // None of the three actions may claim a result in the status line.
  EXPECT_EQ(model.statusMessage(), std::nullopt);
  // A cancel needs no coordinator.
  model.onCancelDownload("stt.whisperKit");
  EXPECT_EQ(model.statusMessage(), "Download cancelled.");
  f.controller->control("refresh", {});
  // The one task is the queued command itself. Without a coordinator it must not queue any further
  // work.
  EXPECT_EQ(f.loop->runUntilIdle(), 1u);
}

// Observers are told once per real change. Setting an equal value, or reporting progress for an id
// without a download entry, tells nobody.
TEST(ModelManagerModel, TellsEachPropertysObserversOnlyWhenItChanged) {
  ModelManagerModel model;
  EXPECT_EQ(model.viewState().summaryLine, "Models: —");
  std::map<ModelManagerProperty, int> told;
  std::vector<ModelManagerModel::Observation> observations;
  for (auto property : {ModelManagerProperty::viewState, ModelManagerProperty::endpoints,
                        ModelManagerProperty::downloads, ModelManagerProperty::statusMessage,
                        ModelManagerProperty::customTextModels}) {
    // The property is captured by value, because the loop variable changes with each round. The
    // returned observation has to be kept, since destroying it ends the subscription.
    observations.push_back(model.observe(property, [&told, property] { ++told[property]; }));
  }
  Configuration configuration;
  model.apply(ModelManagerViewState{}, configuration);
  // Equal to the state applied just before, so the counts must stay at 1.
  model.apply(ModelManagerViewState{}, configuration);
  model.updateDownload("x", ModelDownloadProgress(Phase::loading));  // no entry: nothing
  model.setStatusMessage("a");
  model.setStatusMessage("a");
  // A key enters the map only when its observer runs, so the missing entries for downloads and
  // customTextModels show that those were not told at all.
  EXPECT_EQ(told, (std::map<ModelManagerProperty, int>{{ModelManagerProperty::viewState, 1},
                                                      {ModelManagerProperty::endpoints, 1},
                                                      {ModelManagerProperty::statusMessage, 1}}));
  EXPECT_FALSE(model.isDownloading("x"));
  // Destroys the subscriptions while the model lives on. The message set next must no longer reach
  // the counter.
  observations.clear();
  model.setStatusMessage("b");
  EXPECT_EQ(told[ModelManagerProperty::statusMessage], 1);
}

}  // namespace
}  // namespace kestrova::app

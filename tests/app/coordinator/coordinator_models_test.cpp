#include "app/coordinator/coordinator_models.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "coordinator_fakes.h"
#include "kit/model_inventory/model_manager_renderer.h"
#include "test_support.h"

namespace kestrova::app {
namespace {

using Event = AppStateMachine::Event;
using testing::ManualBackground;

class FakeInventory : public ModelInventoryService {
 public:
  ModelInventorySnapshot value;
  int snapshots = 0;
  std::vector<InvalidationReason> invalidations;
  ModelInventorySnapshot snapshot(const Configuration&, const std::set<FeatureID>&) override {
    ++snapshots;
    return value;
  }
  void invalidate(InvalidationReason reason) override { invalidations.push_back(reason); }
};

class FakeSttRuntime : public testing::FakeRuntime<>, public SttRuntimeControlling {
 public:
  int modelChanges = 0;
  std::vector<std::set<SpeechToTextConfiguration::Backend>> updates;
  void cancelPracticeTake(const std::string&) override {}
  void modelsDidChange() override { ++modelChanges; }
  void updateAvailableSpeechBackends(const std::set<SpeechToTextConfiguration::Backend>& backends,
                                     const std::optional<std::string>&) override {
    updates.push_back(backends);
  }
};

struct Fixture {
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  ManualBackground background;
  Configuration configuration;
  std::vector<Event> sent;
  std::shared_ptr<FakeInventory> inventory = std::make_shared<FakeInventory>();
  std::shared_ptr<FakeSttRuntime> stt = std::make_shared<FakeSttRuntime>();
  std::unique_ptr<FeatureHost> host;
  std::map<FeatureID, ModelStatus> statuses;
  std::set<SpeechToTextConfiguration::Backend> downloaded;
  std::map<SpeechToTextConfiguration::Backend, ModelStatus> engineStatuses;  // the endpoint rows
  std::vector<std::optional<SpeechLanguageGap>> languageGaps;
  TranscriberFactory transcriberFactory;
  int renders = 0;
  std::shared_ptr<SpeechModelResourceRegistry> registry = std::make_shared<SpeechModelResourceRegistry>();
  kestrova::testing::TempDir models;
  ModelDownloadFactories factories;

  std::shared_ptr<CoordinatorModels> make(bool speechRegistered = false) {
    std::vector<FeatureDescriptor> descriptors;
    if (speechRegistered) {
      descriptors.push_back(testing::descriptor(FeatureID::speechToText, {}, [](const Configuration&) { return true; },
                                                stt));
    }
    host = std::make_unique<FeatureHost>(descriptors, configuration, PermissionStatus{});
    host->reconcile();
    CoordinatorModels::Dependencies d;
    d.main = loop;
    d.configuration = [this] { return configuration; };
    d.featureHost = [this]() -> FeatureHost& { return *host; };
    d.send = [this](const Event& e) { sent.push_back(e); };
    d.inventory = inventory;
    d.downloadFactories = factories;
    d.modelStatuses = [this] { return statuses; };
    d.storeModelStatuses = [this](auto s) {
      statuses = std::move(s);
      ++renders;
    };
    d.storeSttEndpointStatuses = [this](std::map<SpeechToTextConfiguration::Backend, ModelStatus> statuses) {
      engineStatuses = std::move(statuses);
    };
    d.transcriberFactory = transcriberFactory;
    d.storeSttLanguageGap = [this](std::optional<SpeechLanguageGap> gap) { languageGaps.push_back(std::move(gap)); };
    d.sttDownloadedBackends = [this] { return downloaded; };
    d.storeSttDownloadedBackends = [this](auto b) {
      downloaded = std::move(b);
      ++renders;
    };
    d.runBackground = background.runner();
    d.modelsDirectory = [this] { return models.path(); };
    d.registry = registry;
    return CoordinatorModels::make(std::move(d));
  }
  void settle() {
    for (int i = 0; i < 8 && (!background.pending.empty() || loop->pendingCount() > 0); ++i) {
      background.runAll();
      loop->runUntilIdle();
    }
  }
  std::optional<Configuration> lastSentConfiguration() const {
    if (sent.empty()) return std::nullopt;
    return std::visit(
        [](const auto& e) -> std::optional<Configuration> {
          if constexpr (requires { e.configuration; }) return e.configuration;
          return std::nullopt;
        },
        sent.back().value);
  }
};

TEST(CoordinatorModels, EndpointsAreStoredOnlyWhenAKeyCouldSafelyGoThere) {
  const struct {
    const char* baseURL;
    bool stored;
  } cases[] = {
      {"http://localhost:11434/v1/chat", true},
      {"http://127.0.0.1/v1", true},
      {"http://[::1]:8080", true},
      {"HTTPS://api.example.com/v1", true},
      {"https://192.168.1.20/v1", true},
      {"", true},                         // clears the address
      {"http://exa mple.com/v1", true},   // no URL: stored unchanged, no key ever goes there
      {"http://192.168.1.20:8080/v1", false},
      {"http://example.com", false},
      {"ftp://example.com/models", false},
      {"example.com/v1", false},          // no scheme
  };
  for (const auto& c : cases) {
    Fixture f;
    f.configuration.windowSearch.api.baseURL = "https://old.example.com";
    auto models = f.make();
    kestrova::testing::ScopedLogCapture log;
    const APIEndpointConfig endpoint{c.baseURL, "sk-secret", "model-x"};
    models->setEndpoint(ModelModality::vision, endpoint);
    if (c.stored) {
      ASSERT_EQ(f.sent.size(), 1u) << c.baseURL;
      EXPECT_TRUE(std::holds_alternative<Event::ConfigChanged>(f.sent[0].value));
      EXPECT_EQ(f.lastSentConfiguration()->windowSearch.api, endpoint) << c.baseURL;
    } else {
      EXPECT_TRUE(f.sent.empty()) << c.baseURL;
      EXPECT_TRUE(log->contains(std::string("rejected insecure API endpoint (cleartext http to a non-loopback host): ") +
                                c.baseURL))
          << c.baseURL;
    }
  }

  // The refusal is logged without the password an address may hold, and shortened.
  const struct {
    std::string baseURL;
    std::string logged;
  } hidden[] = {
      {"http://user:pass@192.168.1.20/v1", "http://<redacted>@192.168.1.20/v1"},
      {"http://example.com/" + std::string(10 << 20, 'p'), "http://example.com/" + std::string(237, 'p') + "\u2026"},
  };
  for (const auto& c : hidden) {
    Fixture f;
    auto models = f.make();
    kestrova::testing::ScopedLogCapture log;
    models->setEndpoint(ModelModality::vision, {c.baseURL, "sk-secret", "model-x"});
    EXPECT_TRUE(f.sent.empty());
    EXPECT_EQ(log->messages("app"),
              std::vector<std::string>{"rejected insecure API endpoint (cleartext http to a non-loopback host): " +
                                       c.logged});
  }
}

TEST(CoordinatorModels, EachModalityStoresItsOwnEndpointAndGroundingNone) {
  const APIEndpointConfig endpoint{"https://api.example.com/v1", "", "m"};
  for (ModelModality modality : kAllModelModalities) {
    Fixture f;
    auto models = f.make();
    models->setEndpoint(modality, endpoint);
    ASSERT_EQ(f.sent.size(), 1u);
    Configuration expected = f.configuration;
    switch (modality) {
      case ModelModality::speechToText: expected.speechToText.api = endpoint; break;
      case ModelModality::transcriptProcessing: expected.speechToText.transcriptProcessing.api = endpoint; break;
      case ModelModality::vision: expected.windowSearch.api = endpoint; break;
      case ModelModality::planner: expected.agent.vlmPlanner.api = endpoint; break;
      case ModelModality::grounding: break;
    }
    EXPECT_EQ(f.lastSentConfiguration(), expected.validated()) << rawValue(modality);
  }
}

TEST(CoordinatorModels, OnlyQualifyingCustomRewriteModelsAreAdded) {
  const std::string type = *TextModelCatalog::supportedModelTypes().begin();
  const struct {
    TextModelSpec spec;
    bool added;
  } cases[] = {
      {{"owner/new-model", "New", 100, true, type}, true},
      {{"owner/new-model", "New", 100, false, type}, false},
      {{"not a repo", "New", 100, true, type}, false},
      {{"owner/new-model", "New", 100, true, std::nullopt}, false},
      {{"owner/new-model", "New", 100, true, "no-such-architecture"}, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto models = f.make();
    models->addCustomTranscriptModel(c.spec);
    ASSERT_EQ(f.sent.size(), c.added ? 1u : 0u) << c.spec.repoID;
    if (c.added) {
      const auto sentConfiguration = f.lastSentConfiguration();
      const auto& custom = sentConfiguration->speechToText.transcriptProcessing.customModels;
      ASSERT_EQ(custom.size(), 1u);
      EXPECT_EQ(custom[0].repoID, "owner/new-model");
    }
  }
}

TEST(CoordinatorModels, OnlyTheCurrentReconcileMaySendItsResult) {
  Fixture f;
  f.configuration.speechToText.backend = SpeechToTextConfiguration::Backend::remoteAPI;  // endpoint not configured
  ModelDescriptor apple;
  apple.id = "stt.appleSpeechAnalyzer";
  apple.category = BackendCategory::system;
  f.inventory->value.infos = {ModelInfo{apple, ModelStatus::ready(), 0}};
  auto models = f.make();

  kestrova::testing::ScopedLogCapture log;
  models->reconcileModelSelection("launch");
  models->reconcileModelSelection("refresh");
  f.settle();
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Event::ConfigReconciled>(f.sent[0].value));
  EXPECT_EQ(f.lastSentConfiguration()->speechToText.backend, SpeechToTextConfiguration::Backend::appleSpeechAnalyzer);
  EXPECT_TRUE(log->contains("model selection reconciled: refresh"));
  EXPECT_FALSE(log->contains("model selection reconciled: launch"));

  // A configuration change while the snapshot loads, or a cancel, drops the result.
  f.sent.clear();
  models->reconcileModelSelection("changed");
  f.configuration.moveEnabled = !f.configuration.moveEnabled;
  f.settle();
  models->reconcileModelSelection("cancelled");
  models->cancelReconcile();
  f.settle();
  EXPECT_TRUE(f.sent.empty());
}

// A speech endpoint with an address and a model that did not answer stays chosen at the
// launch, and the menu's endpoint rows show the probe's answer; an endpoint without a
// model is not set up, which no row calls a failure.
TEST(CoordinatorModels, ASpeechEndpointThatDidNotAnswerStaysChosenAndItsRowSaysSo) {
  using Backend = SpeechToTextConfiguration::Backend;
  const struct {
    const char* name;
    Backend backend;
    APIEndpointConfig api;
    BackendCategory category;
    ModelStatus probed;
    std::map<Backend, ModelStatus> rows;
  } cases[] = {
      {"a local server that refuses the connection", Backend::localAPI, {"http://127.0.0.1:9/v1", "", "whisper-1"},
       BackendCategory::localAPI, ModelStatus::failed("unreachable"),
       {{Backend::localAPI, ModelStatus::failed("unreachable")}, {Backend::remoteAPI, ModelStatus::unknown()}}},
      {"a remote name that does not resolve", Backend::remoteAPI, {"https://speech.invalid/v1", "", "whisper-1"},
       BackendCategory::remoteAPI, ModelStatus::failed("unreachable"),
       {{Backend::localAPI, ModelStatus::unknown()}, {Backend::remoteAPI, ModelStatus::failed("unreachable")}}},
      {"a server that answers", Backend::remoteAPI, {"https://speech.example.com/v1", "", "whisper-1"},
       BackendCategory::remoteAPI, ModelStatus::ready(),
       {{Backend::localAPI, ModelStatus::unknown()}, {Backend::remoteAPI, ModelStatus::ready()}}},
      {"PocketSphinx chosen, an endpoint without a model", Backend::appleSpeechAnalyzer,
       {"http://127.0.0.1:9/v1", "", ""}, BackendCategory::localAPI, ModelStatus::failed("unreachable"),
       {{Backend::localAPI, ModelStatus::unknown()}, {Backend::remoteAPI, ModelStatus::unknown()}}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.configuration.speechToText.backend = c.backend;
    f.configuration.speechToText.api = c.api;
    auto& value = f.inventory->value;
    value.configuration = f.configuration;
    value.registeredFeatures = {FeatureID::speechToText};
    ModelDescriptor pocketSphinx;
    pocketSphinx.id = "stt.appleSpeechAnalyzer";
    pocketSphinx.category = BackendCategory::system;
    ModelDescriptor endpoint;
    endpoint.id = "stt.api";
    endpoint.category = c.category;
    value.infos = {ModelInfo{pocketSphinx, ModelStatus::ready(), 0}, ModelInfo{endpoint, c.probed, 0}};
    auto models = f.make(/*speechRegistered=*/true);

    kestrova::testing::ScopedLogCapture log;
    models->reconcileModelSelection("launch");
    f.settle();
    EXPECT_TRUE(f.sent.empty()) << c.name;
    EXPECT_TRUE(log->contains("model selection unchanged: launch")) << c.name;

    models->refreshModelStatuses();
    f.settle();
    EXPECT_EQ(f.engineStatuses, c.rows) << c.name;
    // The rows show the probe's answer over the endpoint engine's own "prepared".
    const auto shown = CoordinatorModels::sttRowStatuses(
        {{Backend::localAPI, ModelStatus::ready()}, {Backend::remoteAPI, ModelStatus::ready()}}, f.engineStatuses);
    for (const auto& [backend, status] : c.rows) {
      EXPECT_EQ(shown.at(backend), status == ModelStatus::unknown() ? ModelStatus::ready() : status) << c.name;
    }
  }
}

// The status menu learns of a dictating engine without a model for the language set, from
// an engine the edition makes off the main thread, while the configuration is the same.
TEST(CoordinatorModels, TheMenuLearnsOfAnEngineWithoutAModelForTheLanguage) {
  using Backend = SpeechToTextConfiguration::Backend;
  // PocketSphinx as the edition makes it: US English models only.
  class English final : public Transcribing {
   public:
    using Transcribing::prepare;
    Backend backend() const override { return Backend::appleSpeechAnalyzer; }
    bool prepare(std::stop_token) override { return false; }
    std::string transcribe(const CapturedAudio&, std::stop_token) override { return {}; }
    SpeechEngineReadiness readiness(std::stop_token) override { return {false, {}, false, {}, {"en-US"}}; }
  };
  Fixture f;
  f.configuration.speechToText.backend = Backend::appleSpeechAnalyzer;
  f.configuration.speechToText.language = "de-DE";
  f.inventory->value.configuration = f.configuration;
  f.transcriberFactory = [](Backend, const APIEndpointConfig&, const std::optional<std::string>&) {
    return std::shared_ptr<Transcribing>(std::make_shared<English>());
  };
  auto models = f.make();
  models->refreshModelStatuses();
  f.settle();
  ASSERT_EQ(f.languageGaps.size(), 1u);
  EXPECT_EQ(f.languageGaps[0], (SpeechLanguageGap{Backend::appleSpeechAnalyzer, "de-DE", {"en-US"}}));

  // An answer for a configuration changed meanwhile is dropped.
  models->refreshModelStatuses();
  f.configuration.speechToText.language = "en-US";
  f.settle();
  EXPECT_EQ(f.languageGaps.size(), 1u);
}

// A speech engine that uses a model, as the registry sees it.
struct ModelUser final : SpeechModelResourceRegistry::Resource {
  bool busy = false;
  std::function<void()> onRetire;
  bool retireForDeletion() override {
    if (onRetire) onRetire();
    return !busy;
  }
};

TEST(CoordinatorModels, ABusySpeechModelIsNotDeleted) {
  Fixture f;
  std::filesystem::create_directories(f.models / "models--nvidia--parakeet");
  kestrova::testing::writeFile(f.models / "models--nvidia--parakeet" / "weights", "weights");
  // A rewrite model whose key is the engine's in other capitals reaches the same folders.
  f.configuration.speechToText.transcriptProcessing.modelID = "me/Parakeet";
  auto models = f.make();
  auto user = std::make_shared<ModelUser>();
  user->busy = true;
  ASSERT_TRUE(f.registry->acquire("parakeet", user));
  for (const char* id : {"stt.fluidAudio", "transcript.mlx:me/Parakeet"}) {
    std::optional<ModelDeletion::Result> result;
    models->deleteModel(id, [&](ModelDeletion::Result r) { result = r; });
    f.settle();
    ASSERT_TRUE(result) << id;
    EXPECT_EQ(*result, (ModelDeletion::Result{0, 0, std::string(CoordinatorModels::kBusySpeechModelText)})) << id;
  }
  EXPECT_TRUE(std::filesystem::exists(f.models / "models--nvidia--parakeet"));
  EXPECT_FALSE(f.registry->isBeingDeleted("parakeet"));
  EXPECT_TRUE(f.inventory->invalidations.empty());  // no resync
}

TEST(CoordinatorModels, ASpeechModelIsDeletedOffTheMainThreadOnceItsEnginesLetGo) {
  Fixture f;
  std::filesystem::create_directories(f.models / "whisper");
  kestrova::testing::writeFile(f.models / "whisper" / "model.bin", "12345678");
  auto models = f.make(/*speechRegistered=*/true);
  auto user = std::make_shared<ModelUser>();
  bool markedFirst = false;
  bool filesStillThere = false;
  user->onRetire = [&] {
    markedFirst = f.registry->isBeingDeleted("whisper");
    filesStillThere = std::filesystem::exists(f.models / "whisper" / "model.bin");
  };
  ASSERT_TRUE(f.registry->acquire("whisper", user));
  std::optional<ModelDeletion::Result> result;
  models->deleteModel("stt.whisperKit", [&](ModelDeletion::Result r) { result = r; });
  EXPECT_FALSE(f.registry->isBeingDeleted("whisper"));  // nothing happens on the main thread
  f.settle();
  ASSERT_TRUE(result);
  EXPECT_TRUE(markedFirst);
  EXPECT_TRUE(filesStillThere);
  EXPECT_EQ(*result, (ModelDeletion::Result{8, 1, std::nullopt}));
  EXPECT_FALSE(f.registry->isBeingDeleted("whisper"));
  EXPECT_FALSE(std::filesystem::exists(f.models / "whisper"));
  EXPECT_EQ(f.inventory->invalidations,
            std::vector{ModelInventoryService::InvalidationReason::modelStorageChanged});
  EXPECT_EQ(f.stt->modelChanges, 1);

  // Nothing to delete: an unknown id or a model without files of its own.
  for (const char* id : {"no.such.model", "stt.appleSpeechAnalyzer"}) {
    std::optional<ModelDeletion::Result> empty;
    models->deleteModel(id, [&](ModelDeletion::Result r) { empty = r; });
    EXPECT_EQ(empty, ModelDeletion::Result{}) << id;
  }
}

TEST(CoordinatorModels, DeletionRefusesFoldersOtherModelsKeepFilesIn) {
  namespace fs = std::filesystem;
  const std::string shared(CoordinatorModels::kSharedFoldersText);
  const struct {
    const char* name;
    const char* rewriteModel;  // the configured rewrite model, offered with its own disk key
    std::string id;            // what is deleted
    ModelDeletion::Result result;
    std::vector<const char*> removed;
  } cases[] = {
      // Keys that name no folder of another model find nothing to delete.
      {"a key naming other models' owner", "me/mlx-community", "transcript.mlx:me/mlx-community", {}, {}},
      {"a key naming the folder that holds them all", "me/hub", "transcript.mlx:me/hub", {}, {}},
      {"a key naming a folder of the cache's layout", "me/models", "transcript.mlx:me/models", {}, {}},
      {"a folder holding another model's folder", "me/bundle", "transcript.mlx:me/bundle", {0, 0, shared}, {}},
      {"a model alone in its folders", "me/other", "transcript.mlx:mlx-community/Qwen3-8B-4bit",
       {3, 1, std::nullopt}, {"hub/models--mlx-community--Qwen3-8B-4bit"}},
      // The vision and planner rows of one repository share its key and go together.
      {"descriptors with one key", "me/other", "vlm.mlx", {4, 1, std::nullopt},
       {"hub/models--lmstudio-community--Qwen3-VL-4B-Instruct-MLX-6bit"}},
  };
  const std::vector<const char*> folders = {"hub/models--acme--whisper", "hub/models--mlx-community--Qwen3-4B-4bit",
                                            "hub/models--mlx-community--Qwen3-8B-4bit",
                                            "hub/models--lmstudio-community--Qwen3-VL-4B-Instruct-MLX-6bit",
                                            "bundle/models--acme--whisper"};
  for (const auto& c : cases) {
    Fixture f;
    int size = 1;
    for (const char* folder : folders) {
      fs::create_directories(f.models / folder);
      kestrova::testing::writeFile(f.models / folder / "weights", std::string(size++, 'w'));
    }
    f.configuration.speechToText.transcriptProcessing.modelID = c.rewriteModel;
    f.configuration.windowSearch.vlmModel = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
    auto models = f.make();
    std::optional<ModelDeletion::Result> result;
    models->deleteModel(c.id, [&](ModelDeletion::Result r) { result = r; });
    f.settle();
    EXPECT_EQ(result, c.result) << c.name;
    for (const char* folder : folders) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(), std::string_view(folder)) != c.removed.end();
      EXPECT_EQ(fs::exists(f.models / folder), !removed) << c.name << ": " << folder;
    }
    // A refusal changed nothing, so nothing is resynchronized.
    EXPECT_EQ(f.inventory->invalidations.empty(), c.result.blockedReason == shared) << c.name;
  }
}

TEST(CoordinatorModels, FilesThatSurviveTheDeletionAreReported) {
  namespace fs = std::filesystem;
  // Permissions do not stop root from removing files.
  if (kestrova::testing::ranInUnprivilegedChild()) return;
  // A folder whose contents cannot be removed; its permissions are restored for cleanup.
  struct Locked {
    fs::path path;
    explicit Locked(fs::path p) : path(std::move(p)) {
      fs::create_directories(path);
      kestrova::testing::writeFile(path / "weights", "1234");
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
    }
    ~Locked() { fs::permissions(path, fs::perms::owner_all); }
  };
  const struct {
    bool removable;  // whether a second, removable folder of the model is on disk
    ModelDeletion::Result result;
  } cases[] = {
      {false, {0, 0, std::string(CoordinatorModels::kNotDeletedText)}},
      {true, {8, 1, "Freed 8 B" + std::string(CoordinatorModels::kPartlyDeletedText)}},
  };
  for (const auto& c : cases) {
    Fixture f;
    Locked locked(f.models / "models--a--whisper" / "locked");
    if (c.removable) {
      fs::create_directories(f.models / "models--b--whisper");
      kestrova::testing::writeFile(f.models / "models--b--whisper" / "model.bin", "12345678");
    }
    auto models = f.make();
    std::optional<ModelDeletion::Result> result;
    models->deleteModel("stt.whisperKit", [&](ModelDeletion::Result r) { result = r; });
    f.settle();
    EXPECT_EQ(result, c.result) << c.removable;
    EXPECT_TRUE(fs::exists(locked.path / "weights"));
    EXPECT_FALSE(fs::exists(f.models / "models--b--whisper"));
    EXPECT_FALSE(f.registry->isBeingDeleted("whisper"));
  }
}

TEST(CoordinatorModels, NoMarkIsLeftWhenTheDeletionCannotStart) {
  Fixture f;
  auto models = f.make();
  // Replace the background runner by one that fails to start anything.
  CoordinatorModels::Dependencies d;
  d.main = f.loop;
  d.configuration = [&] { return f.configuration; };
  d.featureHost = [&]() -> FeatureHost& { return *f.host; };
  d.inventory = f.inventory;
  d.runBackground = [](std::function<void()>) { throw std::runtime_error("no threads left"); };
  d.modelsDirectory = [&] { return f.models.path(); };
  d.registry = f.registry;
  auto failing = CoordinatorModels::make(std::move(d));
  std::optional<ModelDeletion::Result> result;
  EXPECT_NO_THROW(failing->deleteModel("stt.nemotron", [&](ModelDeletion::Result r) { result = r; }));
  EXPECT_EQ(result, (ModelDeletion::Result{0, 0, std::string(CoordinatorModels::kNotDeletedText)}));
  EXPECT_FALSE(f.registry->isBeingDeleted("nemotron"));
  EXPECT_TRUE(f.registry->beginDeletion("nemotron"));
}

TEST(CoordinatorModels, DownloadsRunThePlanFromTheRecordedBaseline) {
  Fixture f;
  std::vector<ModelDownloadProgress> progress;
  f.factories.speechEngineFactory = [](SpeechToTextConfiguration::Backend, const APIEndpointConfig&,
                                       const std::optional<std::string>&) {
    return [](const ModelDownloadProgressReporter& reporter, std::stop_token) {
      reporter.report({ModelDownloadProgress::Phase::downloading, std::nullopt, 75'000'000});
      return true;
    };
  };
  f.inventory->value.disk = ModelDiskSnapshot({{"whisper", {1000, false}}}, 1000);
  auto models = f.make();

  std::optional<bool> noPlan;
  models->downloadModel("stt.api", {}, [&](bool ok, const std::string&) { noPlan = ok; });
  EXPECT_EQ(noPlan, false);
  EXPECT_EQ(f.inventory->snapshots, 0);  // the inventory was never asked

  std::optional<bool> done;
  models->downloadModel("stt.whisperKit", [&](const ModelDownloadProgress& p) { progress.push_back(p); },
                        [&](bool ok, const std::string&) { done = ok; });
  while (!done) {
    f.settle();
    std::this_thread::yield();
  }
  EXPECT_EQ(done, true);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[1].fractionCompleted, 0.5);  // 75 MB of the expected 150 MB
  EXPECT_EQ(f.inventory->invalidations.size(), 1u);
}

TEST(CoordinatorModels, RefreshKeepsDownloadsAndDropsStaleResults) {
  Fixture f;
  // Speech's built-in engine is ready; the agent's selected planner model is not downloaded.
  auto& value = f.inventory->value;
  value.registeredFeatures = {FeatureID::speechToText, FeatureID::agent};
  const auto plannerID = ModelManagerRenderer::selectedIDs(value.configuration).at(ModelModality::planner);
  auto infoOf = [](std::string id, ModelModality modality, BackendCategory category, ModelStatus status) {
    ModelDescriptor d;
    d.id = std::move(id);
    d.modality = modality;
    d.category = category;
    return ModelInfo{d, status, 0};
  };
  value.infos = {infoOf("stt.appleSpeechAnalyzer", ModelModality::speechToText, BackendCategory::system,
                        ModelStatus::ready()),
                 infoOf(plannerID, ModelModality::planner, BackendCategory::mlx, ModelStatus::notDownloaded())};
  f.statuses = {{FeatureID::speechToText, ModelStatus::downloading(0.4)}};
  auto models = f.make(/*speechRegistered=*/true);

  models->refreshModelStatuses();
  models->refreshSttDownloadedState();
  f.settle();
  EXPECT_EQ(f.statuses, (std::map<FeatureID, ModelStatus>{{FeatureID::speechToText, ModelStatus::downloading(0.4)},
                                                          {FeatureID::agent, ModelStatus::notDownloaded()}}));
  EXPECT_EQ(f.downloaded,
            std::set<SpeechToTextConfiguration::Backend>{SpeechToTextConfiguration::Backend::appleSpeechAnalyzer});
  EXPECT_EQ(f.stt->updates.size(), 1u);
  EXPECT_EQ(f.renders, 2);

  value.infos = {infoOf(plannerID, ModelModality::planner, BackendCategory::mlx, ModelStatus::ready())};
  models->refreshModelStatuses();
  f.configuration.moveEnabled = !f.configuration.moveEnabled;  // changed before the snapshot arrives
  f.settle();
  EXPECT_EQ(f.statuses.at(FeatureID::agent), ModelStatus::notDownloaded());
}

}  // namespace
}  // namespace kestrova::app

#pragma once
// The coordinator's model operations: reconciling the model selection with what is on
// disk, custom rewrite models, endpoints, downloads and deletions, and the model statuses
// the status menu shows. Every configuration change goes through the state machine as a
// configuration event. Results of background work are used only while they are current:
// a newer reconcile, a shut-down or a changed configuration drops them silently.
//
// Main thread only; the inventory walks and file deletions run in the background and
// hop back to the main thread with their results.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kit/config/configuration.h"
#include "kit/downloads/model_download_catalog.h"
#include "kit/downloads/model_download_session.h"
#include "kit/downloads/model_inventory_service.h"
#include "kit/features/feature_host.h"
#include "kit/models/model_disk_locator.h"
#include "kit/models/text_model_catalog.h"
#include "kit/state/app_state_machine.h"
#include "kit/stt/speech_language_gap.h"
#include "kit/stt/speech_model_registry.h"
#include "kit/stt/stt_runtime_controlling.h"
#include "kit/stt/transcribing.h"
#include "kit/support/generation_gate.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {

// A download in progress; cancel() stops it, and its completion then reports false
// unless the preparation finished anyway.
class ModelDownloadTicket {
 public:
  void cancel();
  bool isCancelled() const;

 private:
  friend class CoordinatorModels;
  void attach(std::shared_ptr<ModelDownloadSession> session);
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::shared_ptr<ModelDownloadSession> session_;
};

class CoordinatorModels : public std::enable_shared_from_this<CoordinatorModels> {
 public:
  static constexpr std::string_view kBusySpeechModelText =
      "This speech model is in use or still finishing native work. Try again after it finishes.";
  static constexpr std::string_view kSharedFoldersText =
      "Other models keep files in the same folders; nothing was deleted.";
  static constexpr std::string_view kNotDeletedText = "This model's files could not be deleted.";
  static constexpr std::string_view kPartlyDeletedText = ". Some of this model's files could not be deleted.";

  struct Dependencies {
    std::shared_ptr<MainExecutor> main;
    // The state machine's configuration now.
    std::function<Configuration()> configuration;
    std::function<FeatureHost&()> featureHost;
    // Sends an event through the state machine.
    std::function<void(const AppStateMachine::Event&)> send;
    std::shared_ptr<ModelInventoryService> inventory;
    ModelDownloadFactories downloadFactories;
    // The per-feature model statuses the menu shows; storing them redraws the menu.
    std::function<std::map<FeatureID, ModelStatus>()> modelStatuses;
    std::function<void(std::map<FeatureID, ModelStatus>)> storeModelStatuses;
    // What the probe says of the speech endpoint, for the status menu's API rows
    // (sttEndpointStatuses()); storing it redraws the menu.
    std::function<void(std::map<SpeechToTextConfiguration::Backend, ModelStatus>)> storeSttEndpointStatuses;
    // The in-process engines whose models are here, as last stored; none before the first.
    std::function<std::optional<std::set<SpeechToTextConfiguration::Backend>>()> sttDownloadedBackends;
    std::function<void(std::set<SpeechToTextConfiguration::Backend>)> storeSttDownloadedBackends;
    // The edition's speech engines, asked whether they have a model for the language set;
    // none: nothing is asked. The answer goes to the status menu.
    TranscriberFactory transcriberFactory;
    std::function<void(std::optional<SpeechLanguageGap>)> storeSttLanguageGap;
    // Runs blocking work off the main thread; a background task of its own when empty.
    std::function<void(std::function<void()>)> runBackground;
    // The models folder; ModelStorage::directory() when empty.
    std::function<std::filesystem::path()> modelsDirectory;
    // The process-wide registry when null.
    std::shared_ptr<SpeechModelResourceRegistry> registry;
  };

  static std::shared_ptr<CoordinatorModels> make(Dependencies dependencies);

  // Starts a background reconcile; a later call or cancelReconcile() supersedes it.
  void reconcileModelSelection(std::string_view reason);
  void cancelReconcile();
  // Adds a runtime-supported model with a valid repository id and a supported model type
  // to the rewrite models; ignores anything else.
  void addCustomTranscriptModel(const TextModelSpec& model);
  // Stores an https endpoint, an http endpoint on a loopback host, an empty address or
  // an address that is no URL; refuses cleartext http to any other host with an error
  // log line and changes nothing.
  void setEndpoint(ModelModality modality, const APIEndpointConfig& endpoint);
  // The completion's success, and on failure the raw reason (the download's own error
  // text; empty after a cancel). False at once (without touching the inventory) when the
  // id has no download plan.
  using DownloadCompletion = std::function<void(bool ok, const std::string& failure)>;
  std::shared_ptr<ModelDownloadTicket> downloadModel(const std::string& id,
                                                     std::function<void(const ModelDownloadProgress&)> onProgress,
                                                     DownloadCompletion completion);
  // Removes the model directories of the descriptor's disk key on a background task and
  // answers on the main thread. Refuses, removing nothing, while the speech side uses the
  // engine's model or when a directory to remove is, holds or lies inside a directory of
  // another offered model's key (a same key, ignoring case, deletes together). When a
  // directory survives the removal, the counts stay and blockedReason says so ("Freed … .
  // Some of …" when something was removed).
  void deleteModel(const std::string& id, std::function<void(ModelDeletion::Result)> completion);

  void resyncRuntimesAfterModelChange();
  // Merges the selected models' statuses into the menu's, gives the speech endpoint's
  // rows the probe's answer (an unreachable server shows as failed there) and asks the
  // dictating engines whether they have a model for the language set.
  void refreshModelStatuses();
  void refreshSttDownloadedState();
  // A take found a speech engine's model other than the last look said (it would not load,
  // or it loaded where it was said missing): the models are looked at again, and the menu
  // and the runtime follow what is there now.
  void recheckSpeechModels();
  // Asks the dictating engines, off the main thread, whether they have a model for the
  // language set, and stores the answer (which the menu tells in place of a failure).
  void refreshSttLanguageGap();
  void withFreshInventory(
      std::function<void(CoordinatorModels&, const Configuration&, const ModelInventorySnapshot&)> apply);

  // The status of the two API rows of the speech engines: the probe's answer on the row
  // of the endpoint's category when the endpoint has an address and a model, unknown
  // (no note) otherwise.
  static std::map<SpeechToTextConfiguration::Backend, ModelStatus> sttEndpointStatuses(
      const ModelInventorySnapshot& snapshot);
  // The statuses the status menu's speech rows show: the engines' own, except that an
  // endpoint's known probe answer takes the place of what its engine said (an HTTP engine
  // is "prepared" whether or not its server answers).
  static std::map<SpeechToTextConfiguration::Backend, ModelStatus> sttRowStatuses(
      std::map<SpeechToTextConfiguration::Backend, ModelStatus> engines,
      const std::map<SpeechToTextConfiguration::Backend, ModelStatus>& endpoints);

  // The in-process speech engines' disk keys, whose deletion waits for their engines.
  static bool isSpeechEngineDiskKey(std::string_view key);

 private:
  explicit CoordinatorModels(Dependencies dependencies);
  void background(std::function<void()> work);
  std::shared_ptr<SttRuntimeControlling> sttRuntime();
  // Removes the key's directories on background work, a speech model's only once its
  // engines (under `engineKey`; empty for other models) have let go of it; completes on
  // the main thread.
  void startDeletion(const std::string& key, std::vector<std::string> otherKeys, const std::string& engineKey,
                     const std::function<void(ModelDeletion::Result)>& completion);

  Dependencies deps_;
  GenerationGate reconcileGate_;
};

}  // namespace kestrova::app

#pragma once
// The models page's owner: asks the model inventory for snapshots, renders them into the
// model's view state, runs downloads, cancellations and deletions, turns every selection
// or endpoint edit into a configuration change for the coordinator, and answers the
// model manager's automation actions. Results go to the model's one status line.
//
// Work started here carries a generation per descriptor id: a cancel or a newer start
// bumps it, and late progress or completions of an older run change nothing.
//
// Created by the settings window controller through make(), which keeps it as long as
// itself. Main thread only; every callback and pending answer holds the controller
// weakly, and reaches the coordinator only through ModelManagerCoordinating, doing
// nothing once it is gone. Qt-free.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/model_manager/model_manager_model.h"
#include "kit/config/configuration.h"
#include "kit/downloads/model_inventory_service.h"
#include "kit/features/feature_id.h"
#include "kit/models/model_descriptor.h"
#include "kit/models/model_disk_locator.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {

// The coordinator as the model manager reaches it. Called on the main thread.
class ModelManagerCoordinating {
 public:
  virtual ~ModelManagerCoordinating() = default;
  virtual Configuration currentConfiguration() const = 0;
  // The features the feature host has registered.
  virtual std::set<FeatureID> registeredFeatures() const = 0;
  virtual std::shared_ptr<ModelInventoryService> modelInventoryService() const = 0;
  // Sends the configuration through the state machine as a configuration change.
  virtual void sendConfigChanged(const Configuration& configuration) = 0;
  // Downloads the model with progress and one completion (its success and, on failure,
  // the raw reason), both on the main thread; the completion may run before this
  // returns. The returned function asks the download to stop.
  virtual std::function<void()> downloadModel(const std::string& id,
                                              std::function<void(const ModelDownloadProgress&)> onProgress,
                                              std::function<void(bool ok, const std::string& failure)> completion) = 0;
  // Deletes the model's files; the result comes on the main thread, perhaps at once.
  virtual void deleteModel(const std::string& id, std::function<void(ModelDeletion::Result)> completion) = 0;
  // Stores a role's endpoint (validated and sent), or refuses an insecure one.
  virtual void setEndpoint(ModelModality modality, const APIEndpointConfig& endpoint) = 0;
  // Adds a usable custom text model; ignores any other.
  virtual void addCustomTranscriptModel(const TextModelSpec& model) = 0;
  // Creates the models folder when missing and shows it in the file manager.
  virtual void revealModelsDirectory() = 0;
};

class ModelManagerController : public std::enable_shared_from_this<ModelManagerController> {
 public:
  static constexpr std::string_view kDownloadedText = "Downloaded.";
  // Where every model of the catalogs is fetched from.
  static constexpr std::string_view kModelHost = "huggingface.co";
  static constexpr std::string_view kDownloadCancelledText = "Download cancelled.";
  static constexpr std::string_view kNothingToDeleteText = "Nothing to delete.";
  static constexpr std::string_view kRemovedCustomModelText = "Removed custom model from the catalog.";

  // The coordinator now; null once it is gone.
  using CoordinatorLookup = std::function<std::shared_ptr<ModelManagerCoordinating>()>;

  // Creates the model, wires its ten callbacks and renders once, so the model holds the
  // catalog (every entry unknown) before any refresh.
  static std::shared_ptr<ModelManagerController> make(CoordinatorLookup coordinator,
                                                      std::shared_ptr<MainExecutor> main);
  ModelManagerController(const ModelManagerController&) = delete;
  ModelManagerController& operator=(const ModelManagerController&) = delete;

  ModelManagerModel& model() { return *model_; }
  // Posts a refresh and returns at once; the settings window calls it when it shows a
  // model-bearing page.
  void appear();
  // An automation action with its parameters: "open", "refresh", "category"
  // ("modality", "category") and "use" ("id"); anything else is logged.
  void control(const std::string& action, const std::map<std::string, std::string>& parameters);

 private:
  ModelManagerController(CoordinatorLookup coordinator, std::shared_ptr<MainExecutor> main);
  void wire();
  // Probes afresh (invalidating the inventory), keeps the infos, repairs the selection
  // of the configuration current when the answer comes and re-renders; `done` then.
  void refresh(std::function<void()> done);
  void finishRefresh(const ModelInventorySnapshot& snapshot);
  void rerender();
  // The role of the row with this id in the published view state.
  std::optional<ModelModality> modalityOf(const std::string& id) const;
  // The last infos, then every catalog descriptor they lack as unknown with 0 bytes.
  std::vector<ModelInfo> mergedInfos(const Configuration& configuration) const;
  void use(const std::string& id);
  void setCategory(ModelModality modality, BackendCategory category);
  void saveEndpoint(ModelModality modality, const APIEndpointConfig& endpoint);
  void addCustomTextModel(const TextModelSpec& model);
  void forgetCustomTextModel(const std::string& repoID);
  void startDownload(const std::string& id);
  void cancelDownload(const std::string& id);
  void startDelete(const std::string& id);

  CoordinatorLookup coordinator_;
  std::shared_ptr<MainExecutor> main_;
  std::shared_ptr<ModelManagerModel> model_;
  std::vector<ModelInfo> lastInfos_;
  std::int64_t lastCacheBytes_ = 0;
  // The stop function of each download started here.
  std::map<std::string, std::function<void()>> downloadTasks_;
  // Only grows; entries are never removed.
  std::map<std::string, std::uint64_t> downloadGen_;
};

}  // namespace kestrova::app

#pragma once
// What the models page draws and how it talks back: the published view state, the
// endpoint settings per role, the live progress of the downloads started here, the one
// status line, the category tab the user looks at per role and the custom text models;
// and the ten callbacks through which the views reach the controller.
//
// Created and owned by ModelManagerController, which sets every callback; the views bind
// to it. Main thread only: state, callbacks and observers. Each published property tells
// only its own observers, and only when its value changed. Qt-free.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/config/configuration.h"
#include "kit/model_inventory/model_manager_view_state.h"
#include "kit/models/api_endpoint_config.h"
#include "kit/models/model_download_progress.h"
#include "kit/models/model_modality.h"
#include "kit/models/text_model_catalog.h"
#include "kit/support/property_observers.h"

namespace kestrova::app {

// The published properties, each observed on its own.
enum class ModelManagerProperty { viewState, endpoints, downloads, statusMessage, viewedCategory, customTextModels };

class ModelManagerModel {
 public:
  // Ends the observation when destroyed; owned by the view that observes.
  using Observation = std::shared_ptr<void>;

  // No sections, both byte totals 0, the summary line "Models: —", nothing else.
  ModelManagerModel();
  ModelManagerModel(const ModelManagerModel&) = delete;
  ModelManagerModel& operator=(const ModelManagerModel&) = delete;

  // Published state.
  const ModelManagerViewState& viewState() const { return viewState_; }
  // Per role, copied from the configuration by apply(); grounding is always empty.
  const std::map<ModelModality, APIEndpointConfig>& endpoints() const { return endpoints_; }
  const std::optional<std::string>& statusMessage() const { return statusMessage_; }
  // The role the status line is about (shown in that role's section only); none shows it
  // in every section.
  const std::optional<ModelModality>& statusModality() const { return statusModality_; }
  // Why the last download of a model failed, as a person reads it; kept until its next
  // download starts. Published with the downloads.
  std::optional<std::string> downloadFailure(const std::string& id) const;
  const std::map<ModelModality, BackendCategory>& viewedCategory() const { return viewedCategory_; }
  const std::vector<TextModelSpec>& customTextModels() const { return customTextModels_; }

  // Publishes the view state and copies the endpoints and custom text models out of the
  // configuration.
  void apply(const ModelManagerViewState& viewState, const Configuration& config);
  // The rows of the first section of the role; empty when there is none.
  std::vector<ModelRow> rows(ModelModality for_) const;
  // The live progress of a download started here; none when the id is not downloading.
  std::optional<ModelDownloadProgress> downloadProgress(const std::string& id) const;
  bool isDownloading(const std::string& id) const;
  // Replaces the progress of a download that has an entry; never creates one.
  void updateDownload(const std::string& id, const ModelDownloadProgress& progress);

  // Written by the controller: a download's entry appears in the resolving phase and is
  // removed when it ends or is cancelled; a download's failure; the status line and the
  // role it is about.
  void beginDownload(const std::string& id);
  void endDownload(const std::string& id);
  void setStatusMessage(std::optional<std::string> message, std::optional<ModelModality> modality = std::nullopt);
  void setDownloadFailure(const std::string& id, std::optional<std::string> failure);
  // Written by the views: the category tab picked for a role.
  void setViewedCategory(ModelModality modality, BackendCategory category);

  // Calls `changed` after every change of that property, until the result is dropped.
  [[nodiscard]] Observation observe(ModelManagerProperty property, std::function<void()> changed);

  // Callbacks, set by the controller and called by the views on the main thread. Each
  // may be unset.
  // The toolbar's "Refresh"; `done` (may be empty) runs on the main thread once the
  // refreshed rows are published.
  std::function<void(std::function<void()> done)> onRefresh;
  // Selects the model with this descriptor id.
  std::function<void(const std::string&)> onUse;
  // The "Local API" and "Remote API" tabs and their counterparts.
  std::function<void(ModelModality, BackendCategory)> onSetCategory;
  // Shows the models folder in the file manager.
  std::function<void()> onReveal;
  std::function<void(ModelModality, const APIEndpointConfig&)> onSaveEndpoint;
  std::function<void(const std::string&)> onDownload;
  // After the views have asked for confirmation.
  std::function<void(const std::string&)> onDelete;
  std::function<void(const std::string&)> onCancelDownload;
  // The hub browser's add action.
  std::function<void(const TextModelSpec&)> onAddCustomTextModel;
  // The confirmed "Remove from catalog", with the hub repository id.
  std::function<void(const std::string&)> onForgetCustomTextModel;

 private:
  void notify(ModelManagerProperty property);

  ModelManagerViewState viewState_;
  std::map<ModelModality, APIEndpointConfig> endpoints_;
  std::map<std::string, ModelDownloadProgress> downloads_;
  std::optional<std::string> statusMessage_;
  std::optional<ModelModality> statusModality_;
  std::map<std::string, std::string> downloadFailures_;
  std::map<ModelModality, BackendCategory> viewedCategory_;
  std::vector<TextModelSpec> customTextModels_;
  PropertyObservers<ModelManagerProperty> observers_;
};

}  // namespace kestrova::app

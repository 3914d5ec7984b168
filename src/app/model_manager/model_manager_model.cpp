/*
 * Holds the state the models page draws and tells observers when a part of it changes. Most
 * setters follow one pattern: compare with the stored value, return quietly when equal, otherwise
 * store and then notify, so an observer reads the new value. The controller feeds it through
 * apply() after each render and through the download and status setters, while the views read it
 * and pick tabs.
 */
#include "app/model_manager/model_manager_model.h"

#include <utility>

namespace kestrova::app {

ModelManagerModel::ModelManagerModel() {
  // Stands until the first apply(), and longer when make() finds no coordinator to render from.
  viewState_.summaryLine = "Models: —";
}

// The three parts are stored and announced one after another. An observer of the view state that
// runs at once can therefore still read the earlier endpoints and custom models.
void ModelManagerModel::apply(const ModelManagerViewState& viewState, const Configuration& config) {
  if (viewState != viewState_) {
    viewState_ = viewState;
    notify(ModelManagerProperty::viewState);
  }
  // Built whole so that one comparison covers each role. The first call always announces the
  // endpoints, even when they are all empty, because endpoints_ starts without any keys.
  std::map<ModelModality, APIEndpointConfig> endpoints = {
      {ModelModality::speechToText, config.speechToText.api},
      {ModelModality::transcriptProcessing, config.speechToText.transcriptProcessing.api},
      {ModelModality::vision, config.windowSearch.api},
      {ModelModality::planner, config.agent.vlmPlanner.api},
      {ModelModality::grounding, APIEndpointConfig::empty()},
  };
  if (endpoints != endpoints_) {
    endpoints_ = std::move(endpoints);
    notify(ModelManagerProperty::endpoints);
  }
  if (config.speechToText.transcriptProcessing.customModels != customTextModels_) {
    customTextModels_ = config.speechToText.transcriptProcessing.customModels;
    notify(ModelManagerProperty::customTextModels);
  }
}

std::vector<ModelRow> ModelManagerModel::rows(ModelModality for_) const {
  for (const auto& section : viewState_.sections) {
    // Returned as a copy, so the caller's rows outlive the next apply().
    if (section.modality == for_) return section.rows;
  }
  return {};
}

std::optional<ModelDownloadProgress> ModelManagerModel::downloadProgress(const std::string& id) const {
  const auto found = downloads_.find(id);
  if (found == downloads_.end()) return std::nullopt;
  return found->second;
}

bool ModelManagerModel::isDownloading(const std::string& id) const { return downloads_.count(id) > 0; }

void ModelManagerModel::updateDownload(const std::string& id, const ModelDownloadProgress& progress) {
  const auto found = downloads_.find(id);
  // Progress that arrives after endDownload() finds no entry and cannot bring the download back.
  if (found == downloads_.end() || found->second == progress) return;
  found->second = progress;
  notify(ModelManagerProperty::downloads);
}

void ModelManagerModel::beginDownload(const std::string& id) {
  // Overwrites an existing entry and notifies without comparing; the controller's isDownloading()
  // check prevents a second start.
  downloads_[id] = ModelDownloadProgress(ModelDownloadProgress::Phase::resolving);
  notify(ModelManagerProperty::downloads);
}

void ModelManagerModel::endDownload(const std::string& id) {
  if (downloads_.erase(id) > 0) notify(ModelManagerProperty::downloads);
}

void ModelManagerModel::setStatusMessage(std::optional<std::string> message, std::optional<ModelModality> modality) {
  // A cleared line has no role, so clearing it twice compares equal and notifies once.
  if (!message) modality.reset();
  // The same text for another role still counts as a change, since it moves to another section.
  if (message == statusMessage_ && modality == statusModality_) return;
  statusMessage_ = std::move(message);
  statusModality_ = modality;
  notify(ModelManagerProperty::statusMessage);
}

std::optional<std::string> ModelManagerModel::downloadFailure(const std::string& id) const {
  const auto found = downloadFailures_.find(id);
  if (found == downloadFailures_.end()) return std::nullopt;
  return found->second;
}

void ModelManagerModel::setDownloadFailure(const std::string& id, std::optional<std::string> failure) {
  // No failure means clear. Clearing an absent entry or storing the same text again notifies
  // nobody.
  const auto found = downloadFailures_.find(id);
  if (!failure) {
    if (found == downloadFailures_.end()) return;
    downloadFailures_.erase(found);
  } else {
    if (found != downloadFailures_.end() && found->second == *failure) return;
    downloadFailures_[id] = std::move(*failure);
  }
  notify(ModelManagerProperty::downloads);
}

void ModelManagerModel::setViewedCategory(ModelModality modality, BackendCategory category) {
  const auto found = viewedCategory_.find(modality);
  // A role's first pick is announced even when it equals the configured category, because the map
  // has no entry for it yet.
  if (found != viewedCategory_.end() && found->second == category) return;
  viewedCategory_[modality] = category;
  notify(ModelManagerProperty::viewedCategory);
}

ModelManagerModel::Observation ModelManagerModel::observe(ModelManagerProperty property,
                                                          std::function<void()> changed) {
  return observers_.observe(property, std::move(changed));
}

void ModelManagerModel::notify(ModelManagerProperty property) { observers_.notify(property); }

}  // namespace kestrova::app

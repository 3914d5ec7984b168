/*
 * Keeps the models page in step with the model inventory and the configuration. A selection edit
 * looks up the coordinator when it runs, changes a copy of its configuration, sends the copy back
 * and redraws through rerender(). A refresh stores the snapshot in lastInfos_ and lastCacheBytes_,
 * and later redraws reuse both without asking the inventory again. Downloads run beside this and
 * report through the model, with a generation number deciding which run may still speak. wire()
 * has to follow the handover to a shared pointer, because the callbacks start from
 * weak_from_this().
 */
#include "app/model_manager/model_manager_controller.h"

#include <algorithm>
#include <set>

#include "kit/downloads/download_failure_text.h"
#include "kit/model_inventory/model_manager_renderer.h"
#include "kit/model_inventory/model_selection_policy.h"
#include "kit/models/model_identifiers.h"
#include "kit/support/log.h"

namespace kestrova::app {

// Construction takes two steps because weak_from_this() yields an empty pointer until a shared
// pointer owns the object, so the constructor itself could not wire anything. The private
// constructor also rules out std::make_shared here.
std::shared_ptr<ModelManagerController> ModelManagerController::make(CoordinatorLookup coordinator,
                                                                     std::shared_ptr<MainExecutor> main) {
  std::shared_ptr<ModelManagerController> controller(
      new ModelManagerController(std::move(coordinator), std::move(main)));
  controller->wire();
  controller->rerender();
  return controller;
}

ModelManagerController::ModelManagerController(CoordinatorLookup coordinator, std::shared_ptr<MainExecutor> main)
    : coordinator_(std::move(coordinator)), main_(std::move(main)), model_(std::make_shared<ModelManagerModel>()) {}

void ModelManagerController::wire() {
  std::weak_ptr<ModelManagerController> weak = weak_from_this();
  // Each callback reaches the controller only while it exists.
  auto with = [weak](auto action) {
    // The lock is held as a shared pointer for the whole action, so the controller cannot be
    // destroyed halfway through it, even if its owner lets go meanwhile.
    return [weak, action](const auto&... arguments) {
      if (auto self = weak.lock()) action(*self, arguments...);
    };
  };
  ModelManagerModel& m = *model_;
  // Written out instead of using the helper above, because a caller waiting on `done` must hear
  // back even when the controller is gone; the helper would silently drop the call.
  m.onRefresh = [weak](std::function<void()> done) {
    auto self = weak.lock();
    if (!self) {
      if (done) done();
      return;
    }
    self->refresh(std::move(done));
  };
  m.onUse = with([](ModelManagerController& self, const std::string& id) { self.use(id); });
  m.onSetCategory = with([](ModelManagerController& self, ModelModality modality, BackendCategory category) {
    self.setCategory(modality, category);
  });
  m.onReveal = with([](ModelManagerController& self) {
    if (auto coordinator = self.coordinator_()) coordinator->revealModelsDirectory();
  });
  m.onSaveEndpoint = with([](ModelManagerController& self, ModelModality modality, const APIEndpointConfig& endpoint) {
    self.saveEndpoint(modality, endpoint);
  });
  m.onDownload = with([](ModelManagerController& self, const std::string& id) { self.startDownload(id); });
  m.onDelete = with([](ModelManagerController& self, const std::string& id) { self.startDelete(id); });
  m.onCancelDownload = with([](ModelManagerController& self, const std::string& id) { self.cancelDownload(id); });
  m.onAddCustomTextModel =
      with([](ModelManagerController& self, const TextModelSpec& model) { self.addCustomTextModel(model); });
  m.onForgetCustomTextModel =
      with([](ModelManagerController& self, const std::string& repoID) { self.forgetCustomTextModel(repoID); });
}

void ModelManagerController::appear() {
  std::weak_ptr<ModelManagerController> weak = weak_from_this();
  // Posted, not called directly, so the caller finishes its own work before any inventory request
  // starts.
  main_->post([weak] {
    if (auto self = weak.lock()) self->refresh(nullptr);
  });
}

void ModelManagerController::control(const std::string& action,
                                     const std::map<std::string, std::string>& parameters) {
  // Keeps a missing key (nullopt) apart from a key that is present with an empty value.
  auto parameter = [&](const char* key) -> std::optional<std::string> {
    const auto found = parameters.find(key);
    if (found == parameters.end()) return std::nullopt;
    return found->second;
  };
  if (action == "open" || action == "refresh") {
    appear();
  } else if (action == "category") {
    const auto modality = parameter("modality");
    const auto category = parameter("category");
    const auto parsedModality = modality ? fromRawValue<ModelModality>(*modality) : std::nullopt;
    const auto parsedCategory = category ? fromRawValue<BackendCategory>(*category) : std::nullopt;
    // A missing parameter and one that does not parse both arrive here as nullopt, so either ends
    // in the same log line and changes nothing.
    if (!parsedModality || !parsedCategory) {
      Log::app().error("drive category: bad modality/category params");
      return;
    }
    // Goes through the model's callback, the same way a view does, so automation and clicks share
    // one code path. Unlike chooseCategory(), this leaves the viewed tab as it is.
    if (model_->onSetCategory) model_->onSetCategory(*parsedModality, *parsedCategory);
  } else if (action == "use") {
    if (const auto id = parameter("id"); id && model_->onUse) model_->onUse(*id);
  } else {
    Log::app().error("drive: unknown action {}", action);
  }
}

// ---- Inventory and rendering ----

void ModelManagerController::refresh(std::function<void()> done) {
  const auto coordinator = coordinator_();
  const auto inventory = coordinator ? coordinator->modelInventoryService() : nullptr;
  // Without an inventory `done` runs at once, inside this call, and the rows stay as they were.
  if (!inventory) {
    if (done) done();
    return;
  }
  const Configuration configuration = coordinator->currentConfiguration();
  const std::set<FeatureID> features = coordinator->registeredFeatures();
  // Has to come before the request, so that the snapshot reflects a new probe and not an earlier
  // answer.
  inventory->invalidate(ModelInventoryService::InvalidationReason::userRefresh);
  std::weak_ptr<ModelManagerController> weak = weak_from_this();
  // The answer is copied into a task on the main executor before any member is touched. The
  // executor is captured by itself, so the hop works even after the controller is gone. `done`
  // runs after finishRefresh(), when the new rows are already published, and also runs when there
  // is no controller left to update.
  inventory->requestSnapshot(configuration, features,
                             [weak, main = main_, done = std::move(done)](const ModelInventorySnapshot& snapshot) {
                               main->post([weak, snapshot, done] {
                                 if (auto self = weak.lock()) self->finishRefresh(snapshot);
                                 if (done) done();
                               });
                             });
}

void ModelManagerController::finishRefresh(const ModelInventorySnapshot& snapshot) {
  // Stored first, because both mergedInfos() and rerender() below read these members.
  lastInfos_ = snapshot.infos;
  lastCacheBytes_ = snapshot.disk.totalCacheBytes;
  if (const auto coordinator = coordinator_()) {
    // The configuration may have changed while the inventory loaded.
    const Configuration current = coordinator->currentConfiguration();
    const Configuration reconciled = ModelSelectionPolicy::reconcile(current, mergedInfos(current));
    // Sent only on a real difference, so a refresh that repairs nothing causes no configuration
    // change.
    if (reconciled != current) coordinator->sendConfigChanged(reconciled);
  }
  rerender();
}

// Searches the rows as last published and takes the first match. With no match the nullopt makes a
// status message show in every section.
std::optional<ModelModality> ModelManagerController::modalityOf(const std::string& id) const {
  for (const auto& section : model_->viewState().sections) {
    for (const auto& row : section.rows) {
      if (row.id == id) return section.modality;
    }
  }
  return std::nullopt;
}

void ModelManagerController::rerender() {
  const auto coordinator = coordinator_();
  // With the coordinator gone the last published state stays on screen.
  if (!coordinator) return;
  const Configuration configuration = coordinator->currentConfiguration();
  model_->apply(ModelManagerRenderer::render(mergedInfos(configuration), configuration, lastCacheBytes_),
                configuration);
}

// With infos for a and b and a catalog of b and c, the result is a, b, then c as unknown. Infos
// come first and keep their order, and one that the catalog no longer lists is kept too. Without a
// coordinator the infos are returned alone.
std::vector<ModelInfo> ModelManagerController::mergedInfos(const Configuration& configuration) const {
  std::set<std::string> known;
  for (const auto& info : lastInfos_) known.insert(info.descriptor.id);
  std::vector<ModelInfo> out = lastInfos_;
  const auto coordinator = coordinator_();
  if (!coordinator) return out;
  for (const auto& descriptor : ModelCatalog::descriptors(configuration, coordinator->registeredFeatures())) {
    if (known.count(descriptor.id) == 0) out.push_back(ModelInfo{descriptor, ModelStatus::unknown(), 0});
  }
  return out;
}

// ---- Selection, endpoints and custom models ----

void ModelManagerController::use(const std::string& id) {
  const auto coordinator = coordinator_();
  if (!coordinator) return;
  Configuration copy = coordinator->currentConfiguration();
  ModelSelection::apply(id, copy);
  // Sent even when nothing changed: the coordinator's answer redraws what shows it.
  coordinator->sendConfigChanged(copy.validated());
  rerender();
}

void ModelManagerController::setCategory(ModelModality modality, BackendCategory category) {
  const auto coordinator = coordinator_();
  if (!coordinator) return;
  // The body borrows the locals by reference, so it must run before this method returns.
  Log::timed("ModelManager.setCategory", [&] {
    Configuration copy = coordinator->currentConfiguration();
    ModelSelection::applyCategory(category, modality, copy);
    coordinator->sendConfigChanged(copy.validated());
  });
  rerender();
}

void ModelManagerController::saveEndpoint(ModelModality modality, const APIEndpointConfig& endpoint) {
  const auto coordinator = coordinator_();
  if (!coordinator) return;
  // The coordinator may refuse the endpoint and gives no result here. The redraw therefore reads
  // the configuration back and shows what it really holds, and the posted refresh then probes with
  // it.
  coordinator->setEndpoint(modality, endpoint);
  rerender();
  appear();
}

void ModelManagerController::addCustomTextModel(const TextModelSpec& model) {
  const auto coordinator = coordinator_();
  if (!coordinator) return;
  coordinator->addCustomTranscriptModel(model);
  rerender();
  // Said whether or not the coordinator took the model. The hub's models are MLX ones,
  // which nothing here can download: the message offers no download.
  model_->setStatusMessage("Added " + model.displayName + " to the catalog.", ModelModality::transcriptProcessing);
}

void ModelManagerController::forgetCustomTextModel(const std::string& repoID) {
  const auto coordinator = coordinator_();
  if (!coordinator) return;
  Configuration copy = coordinator->currentConfiguration();
  auto& processing = copy.speechToText.transcriptProcessing;
  // The text model in use stays in the catalog.
  if (repoID != processing.modelID) {
    // Removes each entry with this repository id; when none matches, the list stays the same and
    // the configuration is still sent.
    std::erase_if(processing.customModels, [&](const TextModelSpec& spec) { return spec.repoID == repoID; });
    coordinator->sendConfigChanged(copy.validated());
  }
  rerender();
  model_->setStatusMessage(std::string(kRemovedCustomModelText), ModelModality::transcriptProcessing);
}

// ---- Downloads and deletions ----

void ModelManagerController::startDownload(const std::string& id) {
  const auto coordinator = coordinator_();
  // A second start for an id that is still downloading is ignored, so one id has at most one live
  // entry.
  if (!coordinator || model_->isDownloading(id)) return;
  model_->setStatusMessage(std::nullopt);
  model_->setDownloadFailure(id, std::nullopt);
  // The entry must exist before the coordinator is called: updateDownload() ignores ids without
  // one, and the completion may run before downloadModel() returns.
  model_->beginDownload(id);
  // Names this run. A first start gets 1, a cancel moves the count to 2 and a restart gets 3, so a
  // late completion of run 1 compares 1 with 3 and is dropped.
  const std::uint64_t generation = ++downloadGen_[id];
  std::weak_ptr<ModelManagerController> weak = weak_from_this();
  // Gives the controller only while it exists and this run is still the latest for the id; both
  // callbacks below begin with it.
  auto current = [weak, id, generation]() -> std::shared_ptr<ModelManagerController> {
    auto self = weak.lock();
    return self && self->downloadGen_[id] == generation ? self : nullptr;
  };
  auto stop = coordinator->downloadModel(
      id,
      [current, id](const ModelDownloadProgress& progress) {
        if (auto self = current()) self->model_->updateDownload(id, progress);
      },
      [current, id](bool ok, const std::string& failure) {
        auto self = current();
        if (!self) return;
        // Finds nothing to erase when the completion runs inside downloadModel(), since the stop
        // function is stored only afterwards.
        self->downloadTasks_.erase(id);
        self->model_->endDownload(id);
        if (ok) {
          self->model_->setStatusMessage(std::string(kDownloadedText), self->modalityOf(id));
        } else {
          // Said once, under the model that failed, in plain words; the raw text is logged.
          Log::app().error("download of {} failed: {}", id, failure.empty() ? "no reason given" : failure);
          self->model_->setDownloadFailure(id, downloadFailureText(failure, kModelHost));
        }
        // Runs after success and failure alike, so the row's status comes from a new probe and not
        // from what the download reported.
        self->refresh(nullptr);
      });
  // A download that ended at once has nothing left to stop.
  if (current() && model_->isDownloading(id)) downloadTasks_[id] = std::move(stop);
}

void ModelManagerController::cancelDownload(const std::string& id) {
  if (!model_->isDownloading(id)) return;
  // Bumped before stop() is called, so a completion that stop() sets off at once already counts as
  // stale and cannot publish a failure.
  ++downloadGen_[id];
  if (const auto task = downloadTasks_.find(id); task != downloadTasks_.end()) {
    // Moved out and erased before the call, so that anything stop() triggers finds no task left
    // for this id and cannot invalidate the function while it runs.
    const auto stop = std::move(task->second);
    downloadTasks_.erase(task);
    if (stop) stop();
  }
  // Needed here because the stale completion will no longer remove the entry.
  model_->endDownload(id);
  model_->setStatusMessage(std::string(kDownloadCancelledText), modalityOf(id));
}

void ModelManagerController::startDelete(const std::string& id) {
  const auto coordinator = coordinator_();
  if (!coordinator) return;
  std::weak_ptr<ModelManagerController> weak = weak_from_this();
  // The role is looked up now and carried along, because the row may have left the view state by
  // the time the result arrives.
  coordinator->deleteModel(id, [weak, modality = modalityOf(id)](const ModelDeletion::Result& result) {
    auto self = weak.lock();
    if (!self) return;
    // A blocked deletion is reported first, whatever the counts say; the freed size is shown only
    // when at least one directory was removed.
    if (result.blockedReason) {
      self->model_->setStatusMessage(*result.blockedReason, modality);
    } else if (result.removedDirectories < 1) {
      self->model_->setStatusMessage(std::string(kNothingToDeleteText), modality);
    } else {
      self->model_->setStatusMessage("Freed " + ModelStorage::humanSize(result.freedBytes) + ".", modality);
    }
    self->refresh(nullptr);
  });
}

}  // namespace kestrova::app

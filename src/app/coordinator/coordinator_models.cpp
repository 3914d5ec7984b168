/*
 * Keeps the model selection, the speech runtime and the menu's statuses in step with the model
 * files on disk, and carries out downloads and deletions. Slow work takes one path: the main
 * thread copies the configuration, a background task works from that copy, and a task posted back
 * to the main thread locks a weak reference before it touches the object again. A successful
 * download and a deletion that may have touched the disk both end in the same resync, which
 * invalidates the inventory before new snapshots are asked for. Configuration edits are made on a
 * copy and sent as an event.
 */
#include "app/coordinator/coordinator_models.h"

#include <algorithm>

#include "kit/http/api_key_rule.h"
#include "kit/model_inventory/model_catalog.h"
#include "kit/model_inventory/model_selection_policy.h"
#include "kit/models/model_identifiers.h"
#include "kit/support/log.h"
#include "kit/support/task.h"
#include "kit/support/text.h"

namespace kestrova::app {

using Event = AppStateMachine::Event;

// The flag is set even when there is no session yet, so that attach() can pass the cancel on
// later. The session is cancelled after the lock is released, because the mutex is not recursive
// and a callback that came back into the ticket would deadlock.
void ModelDownloadTicket::cancel() {
  std::shared_ptr<ModelDownloadSession> session;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    session = session_;
  }
  if (session) session->cancel();
}

bool ModelDownloadTicket::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// Storing the session and reading the flag under one lock leaves no gap between this and cancel().
// A cancel() that came first found no session but left the flag, which is acted on here; one that
// comes later finds the session itself. The session must not be null, since it is dereferenced
// after an early cancel.
void ModelDownloadTicket::attach(std::shared_ptr<ModelDownloadSession> session) {
  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    session_ = session;
    cancelled = cancelled_;
  }
  if (cancelled) session->cancel();
}

// The constructor is private, which puts std::make_shared out of reach. Shared ownership is
// required: without it weak_from_this() gives an empty pointer and the background results would be
// dropped.
std::shared_ptr<CoordinatorModels> CoordinatorModels::make(Dependencies dependencies) {
  return std::shared_ptr<CoordinatorModels>(new CoordinatorModels(std::move(dependencies)));
}

CoordinatorModels::CoordinatorModels(Dependencies dependencies) : deps_(std::move(dependencies)) {
  // These two get defaults so that the deletion code can use them unchecked. The main executor,
  // the configuration, the feature host and the inventory have no default and must be supplied.
  if (!deps_.modelsDirectory) deps_.modelsDirectory = [] { return ModelStorage::directory(); };
  if (!deps_.registry) deps_.registry = SpeechModelResourceRegistry::shared();
}

void CoordinatorModels::background(std::function<void()> work) {
  if (deps_.runBackground) {
    deps_.runBackground(std::move(work));
    return;
  }
  // Nobody waits for the detached task and its stop token is ignored, so the work must own what it
  // uses. That is why callers capture copies, shared pointers and a weak reference instead of
  // `this`.
  BackgroundTask task("model-inventory", [work = std::move(work)](std::stop_token) { work(); });
  task.detach();
}

std::shared_ptr<SttRuntimeControlling> CoordinatorModels::sttRuntime() {
  // The cast gives null when the runtime is missing or does not offer this interface, so callers
  // test the result.
  return std::dynamic_pointer_cast<SttRuntimeControlling>(deps_.featureHost().runtime(FeatureID::speechToText));
}

bool CoordinatorModels::isSpeechEngineDiskKey(std::string_view key) {
  // The comparison is exact, so callers lowercase the key first: "Whisper" fails here while
  // "whisper" matches.
  return key == "whisper" || key == "parakeet" || key == "nemotron";
}

void CoordinatorModels::reconcileModelSelection(std::string_view reason) {
  // Taking a new generation at the start makes every reconcile still under way stale at once, even
  // one whose snapshot is already waiting on the main thread.
  const auto generation = reconcileGate_.next();
  const Configuration copy = deps_.configuration();
  const std::set<FeatureID> features = deps_.featureHost().registeredFeatures();
  std::weak_ptr<CoordinatorModels> weak = weak_from_this();
  background([weak, generation, copy, features, reason = std::string(reason), inventory = deps_.inventory,
              main = deps_.main] {
    auto snapshot = std::make_shared<ModelInventorySnapshot>(inventory->snapshot(copy, features));
    main->post([weak, generation, copy, snapshot, reason] {
      auto self = weak.lock();
      // The result is stale if the object is gone, a newer call or a cancel moved the generation
      // on, or the configuration was edited meanwhile. The last check matters because the event
      // carries a whole configuration: one built from the old copy would undo the edit.
      if (!self || !self->reconcileGate_.isCurrent(generation) || self->deps_.configuration() != copy) return;
      const Configuration reconciled = ModelSelectionPolicy::reconcile(copy, snapshot->infos);
      if (reconciled == copy) {
        Log::app().info("model selection unchanged: {}", reason);
        return;
      }
      Log::app().notice("model selection reconciled: {}", reason);
      self->deps_.send(Event::configReconciled(reconciled));
    });
  });
}

// A walk already running is not interrupted; its result fails the generation check when it reaches
// the main thread.
void CoordinatorModels::cancelReconcile() { reconcileGate_.invalidate(); }

void CoordinatorModels::addCustomTranscriptModel(const TextModelSpec& model) {
  // The model type is optional, and this test must come before the lookup below, which
  // dereferences it.
  if (!model.runtimeSupported || !TextModelCatalog::isValidRepoID(model.repoID) || !model.modelType) return;
  const auto& supported = TextModelCatalog::supportedModelTypes();
  if (supported.find(lowercased(*model.modelType)) == supported.end()) return;
  Configuration copy = deps_.configuration();
  auto& models = copy.speechToText.transcriptProcessing.customModels;
  // The model is appended first and the whole list normalized afterwards, so the new entry goes
  // through the same rules as the ones already stored.
  models.push_back(model);
  models = TextModelCatalog::normalizedCustomModels(models);
  deps_.send(Event::configChanged(copy.validated()));
}

void CoordinatorModels::setEndpoint(ModelModality modality, const APIEndpointConfig& endpoint) {
  if (!endpoint.baseURL.empty()) {
    // The scheme can be judged only on an address that parses, so one that does not parse passes
    // on to be stored.
    if (const auto parsed = APIEndpointConfig::parseURL(endpoint.baseURL);
        parsed && !APIEndpointConfig::schemeAllowsKey(*parsed)) {
      Log::app().error("rejected insecure API endpoint (cleartext http to a non-loopback host): {}",
                       APIKeyRule::loggable(endpoint.baseURL));
      return;
    }
  }
  Configuration copy = deps_.configuration();
  switch (modality) {
    case ModelModality::speechToText: copy.speechToText.api = endpoint; break;
    case ModelModality::transcriptProcessing: copy.speechToText.transcriptProcessing.api = endpoint; break;
    case ModelModality::vision: copy.windowSearch.api = endpoint; break;
    case ModelModality::planner: copy.agent.vlmPlanner.api = endpoint; break;
    // Grounding has no endpoint of its own here, so the copy goes out without an endpoint change.
    case ModelModality::grounding: break;
  }
  deps_.send(Event::configChanged(copy.validated()));
}

std::shared_ptr<ModelDownloadTicket> CoordinatorModels::downloadModel(
    const std::string& id, std::function<void(const ModelDownloadProgress&)> onProgress,
    DownloadCompletion completion) {
  auto ticket = std::make_shared<ModelDownloadTicket>();
  const Configuration configuration = deps_.configuration();
  auto plan = ModelDownloadCatalog::prepare(id, configuration, deps_.downloadFactories);
  if (!plan) {
    // This completion runs before the function returns, so a caller cannot count on holding the
    // ticket by then. The ticket returned never gets a session.
    if (completion) completion(false, "this model has nothing to download in this build");
    return ticket;
  }
  const std::set<FeatureID> features = deps_.featureHost().registeredFeatures();
  std::weak_ptr<CoordinatorModels> weak = weak_from_this();
  auto sharedPlan = std::make_shared<ModelDownloadPlan>(std::move(*plan));
  background([weak, ticket, sharedPlan, configuration, features, onProgress, completion,
              inventory = deps_.inventory, main = deps_.main] {
    // The inventory is taken before the download starts, because the session needs to know what
    // was on disk beforehand.
    auto snapshot = std::make_shared<ModelInventorySnapshot>(inventory->snapshot(configuration, features));
    main->post([weak, ticket, sharedPlan, snapshot, onProgress, completion, main] {
      auto self = weak.lock();
      // No session exists yet at this point, so a cancel made during the inventory walk ends here
      // and nothing is downloaded. The empty reason tells it apart from a failure.
      if (!self || ticket->isCancelled()) {
        if (completion) completion(false, "");
        return;
      }
      // Bytes the model's key already occupies. It stays 0 when the plan has no disk key or the
      // inventory has no record for it; a record of 300 bytes gives 300.
      std::int64_t baseline = 0;
      if (sharedPlan->diskKey) {
        if (const auto record = snapshot->disk.record(*sharedPlan->diskKey)) baseline = record->bytes;
      }
      ModelDownloadSession::Options options;
      options.expectedDeltaBytes = sharedPlan->expectedBytes;
      options.diskKey = sharedPlan->diskKey;
      options.baselineBytes = baseline;
      // The session is known here before its completion can run: that is posted to this
      // thread once the preparation returns.
      auto running = std::make_shared<std::weak_ptr<ModelDownloadSession>>();
      // The completion callback is made before the session exists, so it captures an empty holder
      // that is filled in once run() returns. The holder is weak so that a session keeping its
      // callback does not keep itself alive through it.
      auto session = ModelDownloadSession::run(
          main, options, sharedPlan->prepare, onProgress, [weak, completion, running](bool ok) {
            if (ok) {
              // The resync is started before the caller's completion, which therefore finds the
              // inventory already invalidated. The refreshed statuses arrive later, from
              // background work.
              if (auto again = weak.lock()) again->resyncRuntimesAfterModelChange();
            }
            const auto ran = running->lock();
            if (completion) completion(ok, ok || !ran ? std::string() : ran->failure());
          });
      *running = session;
      // A cancel made from another thread since the check above is caught here, because attach()
      // looks at the flag again.
      ticket->attach(session);
    });
  });
  return ticket;
}

namespace {

// Clears a speech model's deletion mark when the deletion ends, whatever path that is.
class DeletionFence {
 public:
  // Takes over a mark that beginDeletion() has already set; constructing the fence marks nothing
  // itself.
  DeletionFence(std::shared_ptr<SpeechModelResourceRegistry> registry, std::string key, UUID token)
      : registry_(std::move(registry)), key_(std::move(key)), token_(token) {}
  ~DeletionFence() { registry_->endDeletion(key_, token_); }
  // A copy would end the same deletion a second time, so copying is ruled out.
  DeletionFence(const DeletionFence&) = delete;
  DeletionFence& operator=(const DeletionFence&) = delete;

 private:
  std::shared_ptr<SpeechModelResourceRegistry> registry_;
  std::string key_;
  UUID token_;
};

// Removes the key's directories unless another model keeps files in them, then says
// whether any of them survived. Blocks on the disk.
ModelDeletion::Result deleteDirectories(const std::string& key, const std::vector<std::string>& otherKeys,
                                        const std::filesystem::path& root) {
  // The list is made before anything is removed, because the check for survivors needs the same
  // paths afterwards.
  const auto directories = ModelDiskLocator::matchingDirectories(key, root);
  if (ModelDeletion::sharesFolders(directories, key, otherKeys, root)) {
    return {0, 0, std::string(CoordinatorModels::kSharedFoldersText)};
  }
  ModelDeletion::Result result = ModelDeletion::delete_(directories);
  const bool leftOver = std::any_of(directories.begin(), directories.end(), [](const std::filesystem::path& d) {
    std::error_code ec;
    // symlink_status() looks at the entry itself, so a link whose target is gone still counts as
    // left over. A path that cannot be examined does not report not_found either, and so also
    // counts as not deleted.
    return std::filesystem::symlink_status(d, ec).type() != std::filesystem::file_type::not_found;
  });
  if (leftOver) {
    // With nothing removed the plain failure text is used. Otherwise the freed size is joined to
    // kPartlyDeletedText, which begins with the full stop that closes the first sentence.
    result.blockedReason =
        result.removedDirectories == 0
            ? std::string(CoordinatorModels::kNotDeletedText)
            : "Freed " + ModelStorage::humanSize(result.freedBytes) + std::string(CoordinatorModels::kPartlyDeletedText);
  }
  return result;
}

}  // namespace

void CoordinatorModels::deleteModel(const std::string& id, std::function<void(ModelDeletion::Result)> completion) {
  const auto descriptors = ModelCatalog::descriptors(deps_.configuration());
  const auto descriptor =
      std::find_if(descriptors.begin(), descriptors.end(), [&](const ModelDescriptor& d) { return d.id == id; });
  // An unknown id or a model without a disk key has nothing to remove and completes at once with
  // an empty result. An empty key is caught here so that it never reaches the directory matching.
  if (descriptor == descriptors.end() || !descriptor->diskKey || descriptor->diskKey->empty()) {
    if (completion) completion(ModelDeletion::Result{});
    return;
  }
  const std::string key = *descriptor->diskKey;
  std::vector<std::string> otherKeys;
  for (const ModelDescriptor& other : descriptors) {
    // The chosen model's own key is in this list too, as the loop skips no descriptor; the sharing
    // check is given the key separately to tell them apart.
    if (other.diskKey && !other.diskKey->empty()) otherKeys.push_back(*other.diskKey);
  }
  // Folders match keys ignoring case, so another spelling of an engine's key takes the
  // engine's files too and waits for the same engines.
  const std::string engineKey = lowercased(key);
  // Finding the models folder or starting the task can throw before any work is queued. The
  // completion is passed by reference and not moved, so it can still be called in the handler.
  try {
    startDeletion(key, std::move(otherKeys), isSpeechEngineDiskKey(engineKey) ? engineKey : std::string(),
                  completion);
  } catch (const std::exception& error) {
    Log::app().error("model deletion could not start: {}", error.what());
    if (completion) completion(ModelDeletion::Result{0, 0, std::string(kNotDeletedText)});
  }
}

void CoordinatorModels::startDeletion(const std::string& key, std::vector<std::string> otherKeys,
                                      const std::string& engineKey,
                                      const std::function<void(ModelDeletion::Result)>& completion) {
  std::weak_ptr<CoordinatorModels> weak = weak_from_this();
  // A null registry marks a model that no speech engine holds, and the background work then skips
  // the fence.
  const std::shared_ptr<SpeechModelResourceRegistry> registry = engineKey.empty() ? nullptr : deps_.registry;
  // The captures are evaluated here, so the modelsDirectory callback runs on the calling thread
  // and not in the background.
  background([weak, registry, engineKey, key, otherKeys = std::move(otherKeys), completion,
              root = deps_.modelsDirectory(), main = deps_.main] {
    // A speech model is marked first; the engines that hold it unload here, off the
    // main thread, and a busy one refuses the deletion.
    std::optional<DeletionFence> fence;
    if (registry) {
      const auto token = registry->beginDeletion(engineKey);
      if (!token) {
        main->post([completion] {
          if (completion) completion(ModelDeletion::Result{0, 0, std::string(kBusySpeechModelText)});
        });
        // Returns before a fence exists, so a refused deletion does not clear a mark it never
        // obtained.
        return;
      }
      fence.emplace(registry, engineKey, *token);
    }
    ModelDeletion::Result result;
    // An exception must not leave the background task, or the completion would never be posted.
    // The counts stay at zero then, but the resync still runs, since some files may already be
    // gone.
    try {
      result = deleteDirectories(key, otherKeys, root);
    } catch (const std::exception& error) {
      Log::app().error("model deletion failed: {}", error.what());
      result.blockedReason = std::string(CoordinatorModels::kNotDeletedText);
    }
    // The mark is cleared before the result is posted, so the resync on the main thread does not
    // meet a model still marked for deletion.
    fence.reset();
    // A refusal for shared folders changed nothing on disk: no resync.
    const bool touchedDisk = result.blockedReason != CoordinatorModels::kSharedFoldersText;
    main->post([weak, completion, result, touchedDisk] {
      // Only the resync needs the object; the caller gets its answer even if the object is gone.
      if (auto self = weak.lock(); self && touchedDisk) self->resyncRuntimesAfterModelChange();
      if (completion) completion(result);
    });
  });
}

void CoordinatorModels::resyncRuntimesAfterModelChange() {
  // Invalidation comes first so that the refreshes below do not start from the inventory taken
  // before the change. Those two only queue background work, so the statuses are not yet new when
  // this returns.
  deps_.inventory->invalidate(ModelInventoryService::InvalidationReason::modelStorageChanged);
  if (auto runtime = sttRuntime()) runtime->modelsDidChange();
  deps_.featureHost().apply(deps_.configuration());
  refreshSttDownloadedState();
  refreshModelStatuses();
}

// Unlike the full resync, this neither tells the runtime that its models changed nor applies the
// configuration to the features again.
void CoordinatorModels::recheckSpeechModels() {
  deps_.inventory->invalidate(ModelInventoryService::InvalidationReason::modelStorageChanged);
  refreshSttDownloadedState();
  refreshModelStatuses();
}

void CoordinatorModels::refreshModelStatuses() {
  withFreshInventory([](CoordinatorModels& self, const Configuration&, const ModelInventorySnapshot& snapshot) {
    // The statuses are read when the result arrives, not when the walk began, so the merge keeps
    // what was stored in between. An unchanged map is not stored, which spares a redraw.
    const auto current = self.deps_.modelStatuses();
    auto merged = FeatureModelResolver::reconcile(current, snapshot.selectedFeatureStatuses());
    if (merged != current) self.deps_.storeModelStatuses(std::move(merged));
    if (self.deps_.storeSttEndpointStatuses) self.deps_.storeSttEndpointStatuses(sttEndpointStatuses(snapshot));
  });
  refreshSttLanguageGap();
}

std::map<SpeechToTextConfiguration::Backend, ModelStatus> CoordinatorModels::sttRowStatuses(
    std::map<SpeechToTextConfiguration::Backend, ModelStatus> engines,
    const std::map<SpeechToTextConfiguration::Backend, ModelStatus>& endpoints) {
  for (const auto& [backend, status] : endpoints) {
    // If an engine reports prepared and its endpoint's probe failed, the row shows the failure; if
    // the probe is unknown, the row stays prepared. An endpoint with no engine entry gets a row of
    // its own.
    if (status != ModelStatus::unknown()) engines.insert_or_assign(backend, status);
  }
  return engines;
}

void CoordinatorModels::refreshSttLanguageGap() {
  if (!deps_.transcriberFactory || !deps_.storeSttLanguageGap) return;
  const Configuration copy = deps_.configuration();
  std::weak_ptr<CoordinatorModels> weak = weak_from_this();
  background([weak, copy, factory = deps_.transcriberFactory, main = deps_.main] {
    const auto gap = SpeechLanguageGap::find(copy.speechToText, factory);
    main->post([weak, copy, gap] {
      auto self = weak.lock();
      // The answer depends on the language in the copied configuration, so it is dropped if that
      // changed. An empty answer is stored as well and replaces an earlier gap.
      if (!self || self->deps_.configuration() != copy) return;
      self->deps_.storeSttLanguageGap(gap);
    });
  });
}


std::map<SpeechToTextConfiguration::Backend, ModelStatus> CoordinatorModels::sttEndpointStatuses(
    const ModelInventorySnapshot& snapshot) {
  using Backend = SpeechToTextConfiguration::Backend;
  // Both rows are in every result. When an endpoint moves from local to remote, the local row is
  // thus reset to unknown instead of keeping its old status.
  std::map<Backend, ModelStatus> out{{Backend::localAPI, ModelStatus::unknown()},
                                     {Backend::remoteAPI, ModelStatus::unknown()}};
  // An endpoint without an address or a model is not set up yet, which is no failure.
  if (!snapshot.configuration.speechToText.api.isConfigured()) return out;
  const auto endpoint = std::find_if(snapshot.infos.begin(), snapshot.infos.end(),
                                     [](const ModelInfo& info) { return info.descriptor.id == "stt.api"; });
  if (endpoint == snapshot.infos.end()) return out;
  const BackendCategory category = endpoint->descriptor.category;
  if (category == BackendCategory::localAPI) out[Backend::localAPI] = endpoint->status;
  if (category == BackendCategory::remoteAPI) out[Backend::remoteAPI] = endpoint->status;
  return out;
}

void CoordinatorModels::refreshSttDownloadedState() {
  withFreshInventory([](CoordinatorModels& self, const Configuration& configuration,
                        const ModelInventorySnapshot& snapshot) {
    const auto backends = snapshot.downloadedSpeechBackends();
    if (auto runtime = self.sttRuntime()) {
      // The runtime is told even when the set of engines is the same, because the language passed
      // along may differ.
      runtime->updateAvailableSpeechBackends(backends, configuration.speechToText.language);
    }
    // Before the first store the optional is empty and differs from every set, so a first look
    // that finds no engines is stored too.
    if (backends != self.deps_.sttDownloadedBackends()) self.deps_.storeSttDownloadedBackends(backends);
  });
}

// Takes the inventory off the main thread and hands it to `apply` on the main thread,
// only while the configuration it was taken for is still the one in force.
void CoordinatorModels::withFreshInventory(
    std::function<void(CoordinatorModels&, const Configuration&, const ModelInventorySnapshot&)> apply) {
  const Configuration copy = deps_.configuration();
  const std::set<FeatureID> features = deps_.featureHost().registeredFeatures();
  std::weak_ptr<CoordinatorModels> weak = weak_from_this();
  background([weak, copy, features, apply = std::move(apply), inventory = deps_.inventory, main = deps_.main] {
    auto snapshot = std::make_shared<ModelInventorySnapshot>(inventory->snapshot(copy, features));
    main->post([weak, copy, snapshot, apply] {
      auto self = weak.lock();
      // A dropped result is not retried here. The whole configuration is compared by value, so one
      // that was changed and changed back still counts as current.
      if (!self || self->deps_.configuration() != copy) return;
      apply(*self, copy, *snapshot);
    });
  });
}

}  // namespace kestrova::app

/*
 * Ties the application's state machine to the engine, the feature host, the configuration store,
 * the menu and the helpers built here. An event enters through send, which reduces it, performs
 * the resulting effects, brings the feature host up to date and draws the menu. Some effects send
 * further events, so send is re-entered. Work from other places comes back through the main queue,
 * and status callbacks store their value and draw again. Changes to the configuration file take
 * the same path as changes made in the program, with a flag that keeps them from being saved back.
 */
#include "app/shell/app_coordinator.h"

#include <utility>

#include "kit/diagnostics/build_info.h"
#include "kit/downloads/grounding_model_downloader.h"
#include "kit/support/log.h"

namespace kestrova::app {

using Event = AppStateMachine::Event;
using SideEffect = AppStateMachine::SideEffect;

// How long Quit waits for another program's write to config.json to complete, so that a
// change made in the program meanwhile is saved on it.
constexpr Duration kWaitingChangeAtQuit = std::chrono::seconds(2);

// Returns the settings for the activity meter, with detection forced off when neither speech to
// text nor window search is enabled. With speech off and window search on, the configured
// detection stays. The change is made on a copy, so the stored configuration keeps the user's
// choice for when a feature is turned on again.
BluetoothAudioDelayConfiguration meterSettings(const Configuration& configuration) {
  BluetoothAudioDelayConfiguration settings = configuration.speechToText.bluetoothAudioDelay;
  if (!configuration.speechToText.enabled && !configuration.windowSearch.enabled) {
    settings.activityDetection = BluetoothAudioDelayConfiguration::ActivityDetection::disabled;
  }
  return settings;
}

// Names an event for the timing labels in send. The visitor has no catch-all, so an event type
// added to the variant doesn't compile until it is named here.
std::string_view eventName(const Event& event) {
  struct Names {
    std::string_view operator()(const Event::Launched&) const { return "launched"; }
    std::string_view operator()(const Event::PermissionChanged&) const { return "permissionChanged"; }
    std::string_view operator()(const Event::ConfigChanged&) const { return "configChanged"; }
    std::string_view operator()(const Event::ConfigReconciled&) const { return "configReconciled"; }
    std::string_view operator()(const Event::EngineStartResult&) const { return "engineStartResult"; }
    std::string_view operator()(const Event::Tick&) const { return "tick"; }
    std::string_view operator()(const Event::MenuOpened&) const { return "menuOpened"; }
    std::string_view operator()(const Event::UserRequestedPermission&) const { return "userRequestedPermission"; }
  };
  return std::visit(Names{}, event.value);
}

// Construction takes two steps because weak_from_this yields an empty pointer until a shared_ptr
// owns the object. Callbacks made inside the constructor would never reach the coordinator.
std::shared_ptr<AppCoordinator> AppCoordinator::make(const Configuration& configuration, Dependencies dependencies) {
  std::shared_ptr<AppCoordinator> coordinator(new AppCoordinator(configuration, std::move(dependencies)));
  coordinator->construct();
  return coordinator;
}

AppCoordinator::AppCoordinator(const Configuration& configuration, Dependencies dependencies)
    : deps_(std::move(dependencies)), machine_(configuration) {
  // Reads the permissions at once, so deps_.permissions must be set; unlike many other
  // dependencies it is not tested for null.
  featureHost_ = std::make_unique<FeatureHost>(deps_.featureDescriptors, configuration, deps_.permissions->current());
  if (deps_.systemAudioActivityMeter) deps_.systemAudioActivityMeter->apply(meterSettings(configuration));
}

// The parts that hand out weak references to the coordinator.
void AppCoordinator::construct() {
  buildCollaborators();
  if (deps_.configurationWatch) {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    // An empty configurationFile means the store's default path. The callback holds the
    // coordinator weakly, so watching the file doesn't keep it alive.
    configurationFollower_ = ConfigurationFileFollower::make(
        deps_.configurationWatch, deps_.main,
        deps_.configurationFile.empty() ? FileConfigurationStore::defaultFileURL() : deps_.configurationFile, [weak] {
          if (auto self = weak.lock()) self->readConfigurationFile();
        });
    configurationFollower_->follow();
  }
  if (deps_.observeScreenChanges) {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    screenObserver_ = deps_.observeScreenChanges([weak] {
      auto self = weak.lock();
      // A screen change is ignored while no engine runs or when there is no source for the
      // screens.
      if (!self || !self->engine_ || !self->deps_.currentScreens) return;
      self->engine_->updateScreens(self->deps_.currentScreens());
    });
  }
}

AppCoordinator::~AppCoordinator() = default;

// The feature commands, the model operations and the support services. They live inside
// the coordinator, so their callbacks may reach it directly; their background work holds
// them weakly and drops its result once they are gone. The feature commands wire the
// screen-inventory panel's actions.
void AppCoordinator::buildCollaborators() {
  // Filled in before the model dependencies are built below, which take it from deps_.
  if (!deps_.modelInventoryService) deps_.modelInventoryService = std::make_shared<ModelInventoryService>();

  CoordinatorFeatureCommands::Dependencies commands;
  commands.main = deps_.main;
  // The configuration is handed over as a function, so each use reads the state machine's value of
  // that moment rather than the one at construction.
  commands.configuration = [this] { return machine_.configuration(); };
  commands.featureHost = [this]() -> FeatureHost& { return *featureHost_; };
  commands.runBackground = deps_.runBackground;
  commands.presentScreenInventoryFailure = deps_.presentScreenInventoryFailure;
  commands.askScreenInventoryCommand = deps_.askScreenInventoryCommand;
  commands.activateApplication = deps_.activateApplication;
  commands.panel = deps_.screenInventoryPanel;
  commands.overlay = deps_.screenInventoryOverlay;
  featureCommands_ = CoordinatorFeatureCommands::make(std::move(commands));

  CoordinatorModels::Dependencies models;
  models.main = deps_.main;
  models.configuration = [this] { return machine_.configuration(); };
  models.featureHost = [this]() -> FeatureHost& { return *featureHost_; };
  models.send = [this](const Event& event) { send(event); };
  models.inventory = deps_.modelInventoryService;
  models.downloadFactories.transportFactory = deps_.transportFactory;
  models.downloadFactories.groundingDownloader = [](const GroundingModelSpec& spec, const std::filesystem::path& folder,
                                                    const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
    return GroundingModelDownloader::prepare(spec, folder, reporter, std::move(stop));
  };
  if (deps_.transcriberFactory) {
    models.downloadFactories.speechEngineFactory = [factory = deps_.transcriberFactory](
                                                       SpeechToTextConfiguration::Backend backend,
                                                       const APIEndpointConfig& endpoint,
                                                       const std::optional<std::string>& language) {
      std::shared_ptr<Transcribing> engine = factory(backend, endpoint, language);
      // The closure shares ownership of the engine, so the engine lives as long as its preparation
      // can still be called. A factory that returns null gives a preparation that reports false.
      return ModelDownloadFactories::SpeechEnginePreparation(
          [engine](const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
            return engine && engine->prepare(reporter, std::move(stop));
          });
    };
  }
  models.modelStatuses = [this] { return modelStatuses_; };
  models.storeModelStatuses = [this](std::map<FeatureID, ModelStatus> statuses) {
    modelStatuses_ = std::move(statuses);
    render();
  };
  models.storeSttEndpointStatuses = [this](std::map<SpeechToTextConfiguration::Backend, ModelStatus> statuses) {
    // Unchanged endpoint statuses stop here, so a repeated probe with the same outcome doesn't
    // rebuild the menu. The language gap below is handled alike.
    if (statuses == sttEndpointStatuses_) return;
    sttEndpointStatuses_ = std::move(statuses);
    render();
  };
  models.transcriberFactory = deps_.transcriberFactory;
  models.storeSttLanguageGap = [this](std::optional<SpeechLanguageGap> gap) {
    if (gap == sttLanguageGap_) return;
    sttLanguageGap_ = std::move(gap);
    render();
  };
  models.sttDownloadedBackends = [this] { return sttDownloadedBackends_; };
  models.storeSttDownloadedBackends = [this](std::set<SpeechToTextConfiguration::Backend> backends) {
    sttDownloadedBackends_ = std::move(backends);
    render();
  };
  models.runBackground = deps_.runBackground;
  models_ = CoordinatorModels::make(std::move(models));

  CoordinatorSupport::Dependencies support;
  support.configuration = [this] { return machine_.configuration(); };
  support.permissionGrants = [this] { return permissionGrants(); };
  support.sttEngineStatuses = [this] { return sttEngineStatuses_; };
  support.meter = deps_.systemAudioMeterReading;
  support.monitor = deps_.systemAudioOutputMonitor;
  support.store = deps_.store;
  // Set only for a path given explicitly; otherwise the support service is left with its own
  // default.
  if (!deps_.configurationFile.empty()) support.configFile = [file = deps_.configurationFile] { return file; };
  support.revealFile = deps_.revealFile;
  if (!support.revealFile) {
    support.revealFile = [desktop = deps_.desktop](const std::filesystem::path& file) {
      DesktopOpener(desktop).openFile(file, {"application/json", "text/plain"});
    };
  }
  support_ = std::make_unique<CoordinatorSupport>(std::move(support));
}

// Runs one event through all stages, in this order: reduce, perform, feature host, render. The
// effects are held in a local list, so an effect may call send again. For example, startEngine
// sends engineStartResult, and that inner event passes through every stage, its render included,
// before the outer event's next effect is performed.
void AppCoordinator::send(const Event& event) {
  const std::string label = "send(" + std::string(eventName(event)) + ")";
  Log::timed(label + " reduce+perform", [&] {
    const auto effects = machine_.reduce(event);
    for (const auto& effect : effects) perform(effect);
  });
  Log::timed(label + " syncFeatureHost", [&] { syncFeatureHost(event); });
  // Done before the render below, so the menu being opened shows the login setting as it is now
  // and not the cached one.
  if (std::holds_alternative<Event::MenuOpened>(event.value)) {
    readStartsAtLogin();
    refreshModelStatuses();
  }
  Log::timed(label + " render", [&] { render(); });
}

void AppCoordinator::perform(const SideEffect& effect) {
  switch (effect.kind) {
    case SideEffect::Kind::startEngine: {
      auto engine = deps_.makeEngine(*effect.configuration);
      // The engine's callback goes through the main queue before it touches the overlay, and the
      // preview is copied into the task. The weak pointer avoids a cycle, as the coordinator owns
      // the engine that holds this callback.
      std::weak_ptr<AppCoordinator> weak = weak_from_this();
      const auto main = deps_.main;
      engine->setOnPendingZoneChanged([weak, main](const std::optional<ZonePreview>& preview) {
        main->post([weak, preview] {
          auto self = weak.lock();
          if (!self || !self->deps_.overlay) return;
          if (preview) {
            self->deps_.overlay->show(*preview);
          } else {
            self->deps_.overlay->hide();
          }
        });
      });
      engine_ = engine;
      const bool ok = engine->start();
      // Dropped before the result is sent, so whatever that event causes finds engine_ null after
      // a failed start.
      if (!ok) engine_.reset();
      send(Event::engineStartResult(ok));
      break;
    }
    case SideEffect::Kind::applyConfig:
      if (engine_) engine_->apply(*effect.configuration);
      break;
    case SideEffect::Kind::persistConfig:
      // Stands before the file-change test on purpose: a change read from the file needs no save,
      // but the meter must still get it.
      if (deps_.systemAudioActivityMeter) deps_.systemAudioActivityMeter->apply(meterSettings(*effect.configuration));
      if (applyingFileChange_) break;  // read from the file, which holds it already
      try {
        deps_.store->save(*effect.configuration);
        // saveFailing_ marks a run of failures. If two saves fail and the third succeeds, the user
        // is told once, both errors are logged, and this notice appears once.
        if (std::exchange(saveFailing_, false)) Log::app().notice("config saved again");
      } catch (const std::exception& error) {
        Log::app().error("failed to save config: {}", error.what());
        // Told once for a run of failures: a slider dragged in Settings saves many times.
        if (!std::exchange(saveFailing_, true) && deps_.presentSaveFailure) deps_.presentSaveFailure(error.what());
      }
      // A change made to the file outside that the save found first is in use from now on,
      // with this change laid over it, as the save wrote them.
      if (auto change = deps_.store->takeChangeFoundBySave()) takeConfigurationFileChange(*change);
      // The first save makes the file's folder, which can be watched from then on.
      followConfigurationFile();
      break;
    case SideEffect::Kind::stopEngine:
      // The engine may be null here, for instance after a failed start; the overlay and the
      // inventory surfaces are still hidden.
      if (engine_) engine_->stop();
      engine_.reset();
      if (deps_.overlay) deps_.overlay->hide();
      hideScreenInventorySurfaces();
      break;
    case SideEffect::Kind::promptForPermission:
      Log::permissions().notice("prompting for accessibility");
      deps_.permissions->requestAccessibility();
      break;
    case SideEffect::Kind::startPolling:
      startPolling();
      break;
    case SideEffect::Kind::stopPolling:
      stopPolling();
      break;
    case SideEffect::Kind::readPermission:
      // Another nested event: the permission is read now and goes through all of send before the
      // remaining effects of the outer event.
      send(Event::permissionChanged(deps_.permissions->current().accessibility()));
      break;
  }
}

// Chooses what the feature host must learn from an event. Permission changes are passed on at
// once, while configuration changes are posted. A reconciled configuration is applied without
// asking for permissions, so a model replaced by the program doesn't bring up a system prompt. An
// engine start result or an opened menu needs nothing here.
void AppCoordinator::syncFeatureHost(const Event& event) {
  const auto& v = event.value;
  if (std::holds_alternative<Event::Launched>(v) || std::holds_alternative<Event::PermissionChanged>(v) ||
      std::holds_alternative<Event::Tick>(v)) {
    featureHost_->permissionsChanged(deps_.permissions->current());
  } else if (std::holds_alternative<Event::ConfigChanged>(v) ||
             std::holds_alternative<Event::UserRequestedPermission>(v)) {
    scheduleFeatureHostApply(true);
  } else if (std::holds_alternative<Event::ConfigReconciled>(v)) {
    scheduleFeatureHostApply(false);
  }
}

void AppCoordinator::scheduleFeatureHostApply(bool thenRequestPermissions) {
  // The task carries a copy of the configuration as it is now, so a later change doesn't alter
  // this apply but posts its own. The strong pointer keeps the coordinator alive until the task
  // has run.
  deps_.main->post([self = shared_from_this(), configuration = machine_.configuration()] {
    Log::timed("featureHost.apply", [&] { self->featureHost_->apply(configuration); });
  });
  if (thenRequestPermissions) requestMissingAIPermissionsIfNeeded();
}

// Asks for permissions that enabled features lack, at most once per launch for each of the two
// kinds. The flags are kept here and not in the configuration, so a refused permission isn't asked
// for again on every settings change. An explicit grantPermission call ignores them.
void AppCoordinator::requestMissingAIPermissionsIfNeeded() {
  const Configuration& configuration = machine_.configuration();
  if (configuration.speechToText.enabled) {
    const auto missing = featureHost_->missingPermissions(FeatureID::speechToText);
    std::string names;
    for (auto p : missing) names += (names.empty() ? "" : ",") + std::string(rawValue(p));
    Log::permissions().notice("auto-request STT: missing=[{}] alreadyRequestedMic={}", names,
                              requestedMicThisLaunch_);
    if (missing.count(Permission::microphone) && !requestedMicThisLaunch_) {
      requestedMicThisLaunch_ = true;
      deps_.main->post([self = shared_from_this()] { self->requestPermission(Permission::microphone); });
    }
  }
  for (auto [enabled, feature] : {std::pair{configuration.windowSearch.enabled, FeatureID::windowSearch},
                                  std::pair{configuration.agent.enabled, FeatureID::agent}}) {
    if (!enabled) continue;
    if (featureHost_->missingPermissions(feature).count(Permission::screenRecording) &&
        !requestedScreenRecordingThisLaunch_) {
      // Set before the task is posted, and shared by both features: with window search and the
      // agent enabled and both lacking screen recording, the first pass posts the request and the
      // second finds the flag set.
      requestedScreenRecordingThisLaunch_ = true;
      deps_.main->post([self = shared_from_this()] { self->requestPermission(Permission::screenRecording); });
    }
  }
}

// Runs work that may wait on the user through the supplied runner. Without a runner it runs in
// place, and the caller waits until it is done.
void AppCoordinator::runBlocking(std::function<void()> work) {
  if (deps_.runBlocking) {
    deps_.runBlocking(std::move(work));
  } else {
    work();
  }
}

// The request goes through runBlocking, and the feature host is told afterwards on the main queue.
// The answer to the request isn't used: the permissions are read afresh, so the host sees the real
// state.
void AppCoordinator::requestPermission(Permission permission) {
  runBlocking([self = shared_from_this(), permission] {
    self->deps_.permissions->request(permission);
    self->deps_.main->post([self] { self->featureHost_->permissionsChanged(self->deps_.permissions->current()); });
  });
}

// Grants a permission at the user's explicit wish. The first post lets the caller return before
// the request starts. Back on the main queue, the host and the menu are updated first, and the
// privacy settings open only if the request was not granted.
void AppCoordinator::grantPermission(Permission permission) {
  deps_.main->post([self = shared_from_this(), permission] {
    self->runBlocking([self, permission] {
      const bool granted = self->deps_.permissions->request(permission);
      self->deps_.main->post([self, permission, granted] {
        self->featureHost_->permissionsChanged(self->deps_.permissions->current());
        self->render();
        if (!granted && self->deps_.openPrivacySettings) self->deps_.openPrivacySettings(permission);
      });
    });
  });
}

// A second start while polling does nothing. Each new start takes a fresh number: if timer 1 is
// stopped and timer 2 started within one interval, the pending firing of 1 finds 2 in pollTimer_
// and ends, so two chains don't run side by side.
void AppCoordinator::startPolling() {
  if (pollTimer_) return;
  pollTimer_ = ++nextTimer_;
  schedulePollFiring(*pollTimer_);
}

// The scheduled firing is not cancelled; it finds no matching number and schedules nothing more.
void AppCoordinator::stopPolling() { pollTimer_.reset(); }

// One timer: each firing schedules the next one first, so the cadence stays 1.5 s; a
// firing of a timer that was stopped (or replaced) ends the chain.
void AppCoordinator::schedulePollFiring(std::uint64_t timer) {
  std::weak_ptr<AppCoordinator> weak = weak_from_this();
  deps_.main->postAfter(kPollInterval, [weak, timer] {
    auto self = weak.lock();
    if (!self || self->pollTimer_ != timer) return;
    self->schedulePollFiring(timer);
    std::weak_ptr<AppCoordinator> again = self;
    // The tick is its own task, so the slow part, reading the permission and running send, comes
    // after the next firing is already scheduled.
    self->deps_.main->post([again] {
      if (auto coordinator = again.lock()) {
        coordinator->send(Event::tick(coordinator->deps_.permissions->current().accessibility()));
      }
    });
  });
}

// Without a reader the answer is false, and it still counts as loaded, so it isn't asked for again
// until the menu is opened.
void AppCoordinator::readStartsAtLogin() {
  startsAtLoginCached_ = deps_.readStartsAtLogin ? deps_.readStartsAtLogin() : false;
  loadedLoginStatus_ = true;
}

bool AppCoordinator::startsAtLogin() {
  if (!loadedLoginStatus_) readStartsAtLogin();
  return startsAtLoginCached_;
}

// Builds the whole menu model from the current state and then reports a changed configuration. The
// menu is held weakly; when it is gone only the drawing is skipped, because the early return
// leaves just the timed block, and the configuration notice below still goes out.
void AppCoordinator::render() {
  if (!loadedLoginStatus_) readStartsAtLogin();
  Log::timed("render menu-build", [&] {
    auto menu = deps_.menu.lock();
    if (!menu) return;
    menu->render(StatusMenuModel{machine_.viewState(), startsAtLoginCached_, AppIdentity::version(),
                                 AppIdentity::displayName(), modelStatuses_, missingPermissionsByFeature(),
                                 CoordinatorModels::sttRowStatuses(sttEngineStatuses_, sttEndpointStatuses_),
                                 sttDownloadedBackends_, featureHost_->runStates(),
                                 featureHost_->registeredFeatures(), sttLanguageGap_});
  });
  if (!lastNotifiedConfig_ || *lastNotifiedConfig_ != machine_.configuration()) {
    // Stored before the callback is called, so a render caused from inside it with the same
    // configuration doesn't notify again. The first render always notifies, as nothing is stored
    // yet.
    lastNotifiedConfig_ = machine_.configuration();
    if (onConfigDidChange) onConfigDidChange();
  }
}

// Returns a validated copy with the mutation applied and leaves the running configuration alone.
// The result takes effect only once it is sent as an event.
Configuration AppCoordinator::config(const std::function<void(Configuration&)>& mutation) const {
  Configuration copy = machine_.configuration();
  mutation(copy);
  return copy.validated();
}

Configuration AppCoordinator::currentConfiguration() const { return machine_.configuration(); }

std::map<Permission, bool> AppCoordinator::permissionGrants() const {
  // Read once for the whole map, so all grants come from the same moment.
  const PermissionStatus status = deps_.permissions->current();
  std::map<Permission, bool> grants;
  for (auto p : kAllPermissions) grants[p] = status.isGranted(p);
  return grants;
}

std::map<FeatureID, std::set<Permission>> AppCoordinator::missingPermissionsByFeature() const {
  std::map<FeatureID, std::set<Permission>> missing;
  for (auto feature : {FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent}) {
    // Each of the three features gets an entry, with an empty set when nothing is missing.
    missing[feature] = featureHost_->missingPermissions(feature);
  }
  return missing;
}

void AppCoordinator::modelStatusChanged(FeatureID feature, const ModelStatus& status) {
  modelStatuses_.insert_or_assign(feature, status);
  render();
}

void AppCoordinator::sttEngineStatusChanged(SpeechToTextConfiguration::Backend backend, const ModelStatus& status) {
  sttEngineStatuses_.insert_or_assign(backend, status);
  // An engine that fails to prepare may lack a model for the language set (changed in the
  // settings meanwhile), or its model files may be gone since the last look; one that loads
  // where that look found none has them back. The models are looked at again: the row then
  // says what is so instead of "failed (prepare)" or "ready".
  const bool failed = status.kind() == ModelStatus::Case::failed;
  // Counts only when an earlier look at the models exists. If that look found backend A alone and
  // backend B now reports ready, the models are looked at again; before any look, a ready status
  // asks for nothing.
  const bool backAgain = status.kind() == ModelStatus::Case::ready && sttDownloadedBackends_ &&
                         !sttDownloadedBackends_->contains(backend);
  // Backends that don't run in this process have no local models to look for, so only their status
  // is stored and drawn.
  if (isInProcess(backend) && (failed || backAgain)) models_->recheckSpeechModels();
  render();
}

void AppCoordinator::sttEndpointAnswered(SpeechToTextConfiguration::Backend backend, bool answered) {
  // Only the row of a set-up endpoint speaks of it, as after a probe.
  const auto row = sttEndpointStatuses_.find(backend);
  // An answer never adds a row; it only updates one that is already there.
  if (row == sttEndpointStatuses_.end() || !currentConfiguration().speechToText.api.isConfigured()) return;
  const ModelStatus status = answered ? ModelStatus::ready() : ModelStatus::failed("unreachable");
  // Answers may repeat, so an unchanged status ends here without drawing the menu again.
  if (row->second == status) return;
  row->second = status;
  render();
}

void AppCoordinator::reconcileModelSelection(std::string_view reason) { models_->reconcileModelSelection(reason); }
void AppCoordinator::refreshModelStatuses() { models_->refreshModelStatuses(); }
void AppCoordinator::refreshSttDownloadedState() { models_->refreshSttDownloadedState(); }

void AppCoordinator::cancelScreenInventoryWork() { featureCommands_->cancelScreenInventoryWork(); }
void AppCoordinator::hideScreenInventorySurfaces() { featureCommands_->hideScreenInventorySurfaces(); }

void AppCoordinator::openConfigFile() const {
  support_->openConfigFile();
  if (configurationFollower_) configurationFollower_->follow();
}

// Called after each save attempt that was not skipped, so a folder that didn't exist when the
// program started can be followed later.
void AppCoordinator::followConfigurationFile() {
  if (configurationFollower_) configurationFollower_->follow();
}

void AppCoordinator::readConfigurationFile() {
  // The running configuration is passed along for the store to compare with; no value back means
  // there is nothing to take over.
  if (auto change = deps_.store->readChange(machine_.configuration())) takeConfigurationFileChange(*change);
}

// Handles the two halves of a file change independently: a configuration that differs from the
// running one is put to use, and a report with something to say is shown even if the configuration
// is the same.
void AppCoordinator::takeConfigurationFileChange(const ConfigurationFileChange& change) {
  if (change.configuration && *change.configuration != machine_.configuration()) {
    Log::app().notice("running on config.json as it was changed outside Kestrova");
    // While this is set, persistConfig stops before the save. That also ends the loop in which a
    // save finds an outside change, which is sent as configChanged, which asks for another save.
    applyingFileChange_ = true;
    send(Event::configChanged(*change.configuration));
    // Cleared before the model selection is reconciled, so that a model replaced there is written
    // to the file.
    applyingFileChange_ = false;
    // As at start: a model the file chose that is not there is replaced (and saved).
    reconcileModelSelection("config file changed");
  }
  if (!change.report.isClean() && deps_.presentConfigurationRead) deps_.presentConfigurationRead(change.report);
}

// Takes everything down directly, without events, so nothing is reduced or drawn on the way out.
// The pending configuration change is settled first, while the rest still stands, and this can
// hold Quit for up to two seconds.
void AppCoordinator::shutdown() {
  // Stopped first, so the write that follows isn't read back as an outside change.
  if (configurationFollower_) configurationFollower_->stop();
  // A change that waits for another program's write to config.json gets its last chance.
  if (const auto waiting = deps_.store->saveWaitingChange(machine_.configuration(), kWaitingChangeAtQuit);
      !waiting.saved() && deps_.presentChangeLostAtQuit) {
    deps_.presentChangeLostAtQuit(
        waiting, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kWaitingChangeAtQuit).count()));
  }
  // Inventory work and model reconciling are cancelled before the feature host they use is shut
  // down.
  cancelScreenInventoryWork();
  models_->cancelReconcile();
  featureHost_->shutdown();
  if (engine_) engine_->stop();
  engine_.reset();
  // Ends the polling chain: the firing still scheduled finds no timer and sends no tick.
  pollTimer_.reset();
  if (deps_.overlay) deps_.overlay->hide();
  screenObserver_.reset();
}

}  // namespace kestrova::app

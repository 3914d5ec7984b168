/*
 * Keeps the settings model and the coordinator in step while the window is open. An edit leaves
 * the model through a callback, reaches the coordinator as an event, and returns through
 * syncFromCoordinator, which overwrites the model's copy. Diagnostics take a second path: a timer
 * loop on the main executor starts background reads, and each result is matched against the number
 * of the loop it began under. show starts that loop and sets the coordinator's change hook, and
 * windowWillClose undoes both.
 */
#include "app/shell/settings_window_controller.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "app/about/app_about_panel.h"
#include "app/panels/panel_placement.h"
#include "app/settings/settings_view.h"
#include "app/menu/qt_workspace.h"
#include "app/shell/app_coordinator.h"
#include "kit/menu/coordinator_alerts.h"
#include "kit/settings/settings_rules.h"
#include "kit/support/log.h"
#include "kit/support/task.h"

namespace kestrova::app {

namespace {

// The model manager's narrow view of the coordinator, held only while one call runs.
class CoordinatorModelManagerLink final : public ModelManagerCoordinating {
 public:
  explicit CoordinatorModelManagerLink(std::shared_ptr<AppCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  Configuration currentConfiguration() const override { return coordinator_->currentConfiguration(); }
  std::set<FeatureID> registeredFeatures() const override {
    return coordinator_->featureHost().registeredFeatures();
  }
  std::shared_ptr<ModelInventoryService> modelInventoryService() const override {
    return coordinator_->modelInventoryService();
  }
  void sendConfigChanged(const Configuration& configuration) override {
    coordinator_->send(AppStateMachine::Event::configChanged(configuration));
  }
  std::function<void()> downloadModel(const std::string& id,
                                      std::function<void(const ModelDownloadProgress&)> onProgress,
                                      std::function<void(bool, const std::string&)> completion) override {
    auto ticket = coordinator_->models().downloadModel(id, std::move(onProgress), std::move(completion));
    // The returned function holds its own copy of the ticket, so the download can still be
    // cancelled after this link has been dropped.
    return [ticket] { ticket->cancel(); };
  }
  void deleteModel(const std::string& id, std::function<void(ModelDeletion::Result)> completion) override {
    coordinator_->models().deleteModel(id, std::move(completion));
  }
  void setEndpoint(ModelModality modality, const APIEndpointConfig& endpoint) override {
    coordinator_->models().setEndpoint(modality, endpoint);
  }
  void addCustomTranscriptModel(const TextModelSpec& model) override {
    coordinator_->models().addCustomTranscriptModel(model);
  }
  void revealModelsDirectory() override {
    CoordinatorAlerts(nullptr, std::make_shared<QtWorkspace>()).revealModelsDirectory();
  }

 private:
  std::shared_ptr<AppCoordinator> coordinator_;
};

// The lookup captures a weak pointer and builds a fresh link on each call, so holding the lookup
// does not keep the coordinator alive. It yields null once the coordinator is gone.
ModelManagerController::CoordinatorLookup modelManagerCoordinator(const std::weak_ptr<AppCoordinator>& weak) {
  return [weak]() -> std::shared_ptr<ModelManagerCoordinating> {
    auto coordinator = weak.lock();
    return coordinator ? std::make_shared<CoordinatorModelManagerLink>(std::move(coordinator)) : nullptr;
  };
}

}  // namespace

std::shared_ptr<SettingsWindowController> SettingsWindowController::make(
    const std::shared_ptr<AppCoordinator>& coordinator, Dependencies dependencies) {
  std::shared_ptr<SettingsWindowController> controller(
      new SettingsWindowController(coordinator, std::move(dependencies)));
  // Must follow construction: weak_from_this is empty until a shared_ptr owns the object, so
  // callbacks wired in the constructor would find no controller and do nothing.
  controller->wireSettings();
  return controller;
}

// The member order in the class matters here: deps_ comes before models_, so deps_.main is already
// in place when the model manager is made, while the parameter has been moved from. A null
// coordinator is accepted and gives the default configuration.
SettingsWindowController::SettingsWindowController(const std::shared_ptr<AppCoordinator>& coordinator,
                                                   Dependencies dependencies)
    : coordinator_(coordinator),
      deps_(std::move(dependencies)),
      models_(ModelManagerController::make(modelManagerCoordinator(coordinator), deps_.main)),
      settings_(coordinator ? coordinator->currentConfiguration() : Configuration::default_()) {
  settings_.transcriberFactory = deps_.transcriberFactory;
  settings_.desktopApplications = deps_.desktopApplications;
  settings_.microphoneTestCapture = deps_.microphoneTestCapture;
  settings_.inputDevices = deps_.inputDevices;
  settings_.mainExecutor = deps_.main;
  settings_.onCancelPractice = [weak = coordinator_] {
    if (auto coordinator = weak.lock()) coordinator->featureCommands().cancelDictation();
  };
}

// windowWillClose has already cleared the hook of a closed window, so only a visible one leaves it
// to be cleared here.
SettingsWindowController::~SettingsWindowController() {
  // The coordinator may outlive the controller: its hook must not call into a dead one.
  if (auto coordinator = coordinator_.lock(); coordinator && window_ && window_->isVisible()) {
    coordinator->onConfigDidChange = nullptr;
  }
}

void SettingsWindowController::wireSettings() {
  std::weak_ptr<SettingsWindowController> weak = weak_from_this();
  // The sync after the send makes the model show what the coordinator now holds, even where that
  // differs from the edit asked for.
  settings_.onUpdate = [weak](const SettingsModel::Mutation& mutation) {
    auto self = weak.lock();
    if (!self) return;
    auto coordinator = self->coordinator_.lock();
    if (!coordinator) return;
    coordinator->send(AppStateMachine::Event::configChanged(coordinator->config(mutation)));
    self->syncFromCoordinator();
  };
  settings_.onRequestPermission = [weak](Permission permission) {
    auto self = weak.lock();
    if (!self) return;
    if (auto coordinator = self->coordinator_.lock()) coordinator->grantPermission(permission);
    // Nothing is synced at once; the state is read again 400 ms after the request. The timer takes
    // the weak pointer, not self, so a pending firing does not prolong the controller's life.
    self->deps_.main->postAfter(kPermissionResyncDelay, [weak] {
      if (auto later = weak.lock()) later->syncFromCoordinator();
    });
  };
  settings_.onSetStartsAtLogin = [weak](bool on) {
    auto self = weak.lock();
    if (!self) return;
    if (auto coordinator = self->coordinator_.lock()) {
      if (self->deps_.loginItems) LoginItem::setEnabled(*self->deps_.loginItems, on);
      // The state is read back instead of trusting `on`: without a login item service nothing was
      // registered, and the sync below returns the switch to what was read.
      coordinator->readStartsAtLogin();
      coordinator->render();
    }
    self->syncFromCoordinator();
  };
  settings_.onOpenConfigFile = [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto coordinator = self->coordinator_.lock()) coordinator->openConfigFile();
  };
  settings_.onShowAbout = [weak, coordinator = coordinator_] {
    auto self = weak.lock();
    if (!self) return;
    // The report needs only the coordinator, so it captures no controller and still works when
    // called after this one is gone. Without a coordinator it gives a fixed text.
    auto report = [coordinator] {
      auto live = coordinator.lock();
      return live ? live->supportReport() : std::string(kLiveStateUnavailable);
    };
    if (self->deps_.showAbout) {
      self->deps_.showAbout(std::move(report));
    } else {
      AppAboutPanel::show(std::move(report));
    }
  };
  syncFromCoordinator();
}

// Copies state one way, from coordinator to model. Once the coordinator is gone it returns early
// and the model keeps its last values. The closing readDiagnostics does nothing unless a refresh
// loop is running, so a sync with the window closed starts no read.
void SettingsWindowController::syncFromCoordinator() {
  auto coordinator = coordinator_.lock();
  if (!coordinator) return;
  coordinator->featureHost().permissionsChanged(coordinator->permissions()->current());
  coordinator->render();
  settings_.setConfig(coordinator->currentConfiguration());
  settings_.setStartsAtLogin(coordinator->startsAtLogin());
  coordinator->featureHost().permissionsChanged(coordinator->permissions()->current());
  settings_.setMissing(coordinator->missingPermissionsByFeature());
  settings_.setGranted(coordinator->permissionGrants());
  settings_.setRegistered(coordinator->featureHost().registeredFeatures());
  readDiagnostics();
}

// One registered feature of the three is enough. With the coordinator gone the answer is false, so
// the model manager is then neither refreshed nor sent actions.
bool SettingsWindowController::hasModelBearingFeatures() const {
  auto coordinator = coordinator_.lock();
  if (!coordinator) return false;
  const auto registered = coordinator->featureHost().registeredFeatures();
  return registered.count(FeatureID::speechToText) || registered.count(FeatureID::windowSearch) ||
         registered.count(FeatureID::agent);
}

// May be called again while the window is open: the window is reused, moved and raised, the
// running refresh loop is kept, and the hook is replaced by an equal one.
void SettingsWindowController::show(std::optional<SettingsPane> pane, std::optional<ModelModality> section) {
  if (pane) navigation_.setSelection(*pane);
  std::weak_ptr<SettingsWindowController> weak = weak_from_this();
  if (!window_) {
    window_ = std::make_unique<SettingsWindow>(
        settings_, models_->model(), navigation_,
        [weak] {
          auto self = weak.lock();
          if (self && self->hasModelBearingFeatures()) self->models_->appear();
        },
        [weak] {
          if (auto self = weak.lock()) self->windowWillClose();
        });
  }
  // Centred on the screen that holds the pointer, and inside it whatever the scale (what no
  // longer fits scrolls inside), then raised and given the focus.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  // screenAt gives null when the pointer lies on no screen.
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
    panel_placement::fitInside(window_.get(), screen->availableGeometry());
  }
  window_->show();
  window_->raise();
  window_->activateWindow();

  syncFromCoordinator();
  // Comes after the sync: on a fresh opening the sync finds no loop and skips its read, and the
  // loop then makes the first one.
  startDiagnosticsRefresh();
  if (auto coordinator = coordinator_.lock()) {
    // Set on every show, because closing cleared it while the window object stayed.
    coordinator->onConfigDidChange = [weak] {
      if (auto self = weak.lock()) self->syncFromCoordinator();
    };
    if (hasModelBearingFeatures()) models_->appear();
  }
  if (section) window_->view()->revealSection(*section);
}

void SettingsWindowController::windowWillClose() {
  settings_.finishPractice(std::nullopt);
  // Ends the loop without touching its timer: the pending firing finds no matching number and
  // schedules nothing.
  diagnosticsRefresh_.reset();
  diagnosticsWanted_ = false;
  if (auto coordinator = coordinator_.lock()) coordinator->onConfigDidChange = nullptr;
}

void SettingsWindowController::startDiagnosticsRefresh() {
  if (diagnosticsRefresh_) return;
  // Each loop gets a new number. If the window closes and opens again within 500 ms, the timer of
  // loop 1 fires, finds 2 and ends; were the number reused, both loops would go on and double the
  // reads.
  diagnosticsRefresh_ = ++nextLoop_;
  refreshDiagnostics(*diagnosticsRefresh_);
}

// One loop: each firing asks for a read and schedules the next; a firing of a loop that
// was stopped (the window closed) ends it.
void SettingsWindowController::refreshDiagnostics(std::uint64_t loop) {
  if (diagnosticsRefresh_ != loop) return;
  readDiagnostics();
  std::weak_ptr<SettingsWindowController> weak = weak_from_this();
  // The next firing is scheduled whether or not the read was started, so a slow or failed read
  // does not stop the loop.
  deps_.main->postAfter(kDiagnosticsInterval, [weak, loop] {
    if (auto self = weak.lock()) self->refreshDiagnostics(loop);
  });
}

void SettingsWindowController::readDiagnostics() {
  if (!diagnosticsRefresh_) return;
  if (diagnosticsReading_) {
    // A flag, not a count: three asks during one read lead to a single further read.
    diagnosticsWanted_ = true;
    return;
  }
  auto coordinator = coordinator_.lock();
  if (!coordinator) return;
  // The reader is fetched here on the main thread and only run in the background. The loop number
  // is taken now, so the result belongs to the opening that asked for it.
  auto work = [read = coordinator->bluetoothAudioDelayDiagnosticsReader(), main = deps_.main,
               weak = weak_from_this(), loop = *diagnosticsRefresh_] {
    std::optional<BluetoothAudioDelayDiagnostics> diagnostics;
    try {
      diagnostics = read();
    } catch (const std::exception& error) {
      Log::app().error("bluetooth delay diagnostics failed: {}", error.what());
    }
    // Posted even when the read failed and there is no value, because diagnosticsRead must clear
    // the reading flag.
    main->post([weak, loop, diagnostics = std::move(diagnostics)] {
      if (auto self = weak.lock()) self->diagnosticsRead(loop, diagnostics);
    });
  };
  // Set before the hand-off: if the result landed during it, setting the flag afterwards would
  // leave it true and block all later reads.
  diagnosticsReading_ = true;
  try {
    if (deps_.runBackground) {
      deps_.runBackground(std::move(work));
    } else {
      BackgroundTask task("bt-diagnostics", [work = std::move(work)](std::stop_token) { work(); });
      task.detach();
    }
  } catch (const std::exception& error) {
    // The work did not start, so no result will come to clear the flag; the loop's next firing
    // tries again.
    diagnosticsReading_ = false;
    Log::app().error("bluetooth delay diagnostics not read: {}", error.what());
  }
}

void SettingsWindowController::diagnosticsRead(std::uint64_t loop,
                                               std::optional<BluetoothAudioDelayDiagnostics> diagnostics) {
  // Cleared for a stale result too. Say loop 1's read is still out when the window reopens as loop
  // 2: the new ask sets diagnosticsWanted_, the old value is dropped, and the last line starts a
  // read for loop 2.
  diagnosticsReading_ = false;
  // A read for a window that has closed since is dropped.
  if (diagnostics && diagnosticsRefresh_ == loop) settings_.setBluetoothAudioDelayDiagnostics(*diagnostics);
  // The flag is cleared before the call, so one ask does not start reads without end.
  if (std::exchange(diagnosticsWanted_, false)) readDiagnostics();
}

void SettingsWindowController::control(const std::string& action,
                                       const std::map<std::string, std::string>& parameters) {
  if (action == "open") {
    show(std::nullopt);
    return;
  }
  // Checked on each action, since the registered features can change while the program runs.
  if (hasModelBearingFeatures()) {
    models_->control(action, parameters);
    return;
  }
  Log::app().notice("{}", kModelManagerControlIgnored);
}

}  // namespace kestrova::app

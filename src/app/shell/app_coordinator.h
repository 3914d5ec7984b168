#pragma once
// The one object that drives the application state machine: every event (launch,
// permission change, configuration change, poll tick, menu opened, user request) enters
// through send(), which reduces it, performs each side effect in list order, keeps the
// feature host in step and redraws the status menu. It owns the running window engine,
// the permission poll timer and the snap preview overlay.
//
// Main thread only. Work that must wait (feature-host apply after a configuration event,
// permission requests, poll ticks, previews from the engine's queue) is posted to the
// main executor; the timer, the engine's preview callback and the screen observer hold
// the coordinator weakly.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/coordinator/coordinator_feature_commands.h"
#include "app/coordinator/coordinator_models.h"
#include "app/coordinator/coordinator_support.h"
#include "app/shell/edition_factories.h"
#include "app/support/desktop_opener.h"
#include "kit/accessibility/permission.h"
#include "kit/config/configuration.h"
#include "kit/config/configuration_file_watch.h"
#include "kit/config/configuration_store.h"
#include "kit/features/feature_host.h"
#include "kit/geometry/screen_snapshot.h"
#include "kit/geometry/zone_preview.h"
#include "kit/models/model_status.h"
#include "kit/state/app_state_machine.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {

// The running window engine as the coordinator drives it.
class WindowEngineControlling {
 public:
  using ZoneCallback = std::function<void(const std::optional<ZonePreview>&)>;
  virtual ~WindowEngineControlling() = default;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void apply(const Configuration& configuration) = 0;
  virtual void updateScreens(ScreenSnapshot screens) = 0;
  // Called on the engine's queue.
  virtual void setOnPendingZoneChanged(ZoneCallback callback) = 0;
};

// The snap preview window.
class SnapPreviewShowing {
 public:
  virtual ~SnapPreviewShowing() = default;
  virtual void show(const ZonePreview& preview) = 0;
  virtual void hide() = 0;
};

// What the status menu is drawn from.
struct StatusMenuModel {
  AppViewState viewState;
  bool startsAtLogin = false;
  std::string version;
  std::string displayName;
  std::map<FeatureID, ModelStatus> modelStatuses;
  std::map<FeatureID, std::set<Permission>> missingPermissions;
  std::map<SpeechToTextConfiguration::Backend, ModelStatus> sttEngineStatuses;
  // None until the models folder was first looked at.
  std::optional<std::set<SpeechToTextConfiguration::Backend>> sttDownloadedBackends;
  std::map<FeatureID, FeatureRunState> featureRunStates;
  std::set<FeatureID> registeredFeatures;
  // A dictating engine without a model for the language set, if one was found.
  std::optional<SpeechLanguageGap> sttLanguageGap = std::nullopt;
};

class StatusMenuRendering {
 public:
  virtual ~StatusMenuRendering() = default;
  virtual void render(const StatusMenuModel& model) = 0;
};

// The meter settings of a configuration: its Bluetooth start-delay settings, with
// activity detection off unless dictation or window search is enabled.
BluetoothAudioDelayConfiguration meterSettings(const Configuration& configuration);

// The name of an event's case ("launched", "configChanged", ...).
std::string_view eventName(const AppStateMachine::Event& event);

class AppCoordinator : public std::enable_shared_from_this<AppCoordinator> {
 public:
  using EngineFactory = std::function<std::shared_ptr<WindowEngineControlling>(const Configuration&)>;
  // Removes the observation when destroyed.
  using ObserverToken = std::shared_ptr<void>;

  struct Dependencies {
    std::shared_ptr<MainExecutor> main;
    std::shared_ptr<PermissionChecking> permissions;
    std::shared_ptr<ConfigurationStoring> store;
    // Called on the main thread whenever the engine is to start.
    EngineFactory makeEngine;
    std::vector<FeatureDescriptor> featureDescriptors;
    std::shared_ptr<ModelInventoryService> modelInventoryService;
    InferenceTransportFactory transportFactory;
    TranscriberFactory transcriberFactory;
    std::shared_ptr<SystemAudioActivityMetering> systemAudioActivityMeter;
    std::weak_ptr<StatusMenuRendering> menu;
    std::shared_ptr<SnapPreviewShowing> overlay;
    // Whether the program is registered to start at login.
    std::function<bool()> readStartsAtLogin;
    // Calls the handler on the main thread after each change of the screens.
    std::function<ObserverToken(std::function<void()>)> observeScreenChanges;
    // The screens now, for a running engine after a change.
    std::function<ScreenSnapshot()> currentScreens;
    // Runs a blocking permission request away from the main thread; inline when empty.
    std::function<void(std::function<void()>)> runBlocking;
    // Tells the user how to grant a permission that a request did not obtain.
    std::function<void(Permission)> openPrivacySettings;

    // The screen inventory's panel and overlay; none until they exist.
    std::shared_ptr<ScreenInventoryPanelShowing> screenInventoryPanel;
    std::shared_ptr<ScreenInventoryOverlayShowing> screenInventoryOverlay;
    // The "Screen inventory unavailable" alert and the "Run item action?" question (see
    // CoordinatorFeatureCommands::Dependencies).
    std::function<void(const std::string&)> presentScreenInventoryFailure;
    std::function<std::unique_ptr<ScreenInventoryQuestion>(const ScreenInventoryCommand&, std::function<void(bool)>)>
        askScreenInventoryCommand;
    // Tells the user, without waiting, that the configuration could not be saved; the text
    // is the error's. Called once for each run of failed saves: again only after a save
    // worked in between.
    std::function<void(const std::string&)> presentSaveFailure;
    // At Quit, tells the user that a change that waited for another program's write to
    // the configuration file is not saved, and why (that write went on past the wait, or
    // the save failed), and returns once the user has read it or the program's end is
    // asked again. Given the seconds waited.
    std::function<void(const WaitingChangeAtQuit& what, int waited)> presentChangeLostAtQuit;
    // Reports writes to the configuration file made by anyone; the file is not followed
    // while the program runs when empty.
    std::shared_ptr<FileChangeWatching> configurationWatch;
    // The file the store keeps; the store's default file when empty.
    std::filesystem::path configurationFile;
    // Tells the user, without waiting, what a read of the configuration file after a change
    // made outside the program could not take as the file holds it.
    std::function<void(const ConfigurationReadReport&)> presentConfigurationRead;
    // Brings the program to the front.
    std::function<void()> activateApplication;
    // What the system-audio meter reports; none without a meter.
    std::shared_ptr<SystemAudioMeterReading> systemAudioMeterReading;
    // The default audio devices; a monitor that knows none when empty.
    std::shared_ptr<SystemAudioOutputMonitor> systemAudioOutputMonitor;
    // Shows the configuration file ("Open Config File…"); by default the desktop opener
    // over `desktop` opens it for editing, or shows its path when nothing can.
    std::function<void(const std::filesystem::path&)> revealFile;
    // What the default opener asks of the system.
    DesktopOpener::Seams desktop = DesktopOpener::system();
    // Runs inventory walks, deletions and feature calls off the main thread; a background
    // task of their own when empty.
    std::function<void(std::function<void()>)> runBackground;
  };

  static constexpr Duration kPollInterval = std::chrono::milliseconds(1500);

  // Builds the state machine over the configuration and the feature host over the
  // descriptors and the present permissions; starts nothing.
  static std::shared_ptr<AppCoordinator> make(const Configuration& configuration, Dependencies dependencies);
  ~AppCoordinator();
  AppCoordinator(const AppCoordinator&) = delete;
  AppCoordinator& operator=(const AppCoordinator&) = delete;

  void send(const AppStateMachine::Event& event);
  void render();
  // A copy of the current configuration with the mutation applied, validated. Changes
  // nothing; callers send the result as configChanged.
  Configuration config(const std::function<void(Configuration&)>& mutation) const;
  Configuration currentConfiguration() const;
  std::map<Permission, bool> permissionGrants() const;
  // Exactly speechToText, windowSearch and agent.
  std::map<FeatureID, std::set<Permission>> missingPermissionsByFeature() const;
  void grantPermission(Permission permission);
  void modelStatusChanged(FeatureID feature, const ModelStatus& status);
  void sttEngineStatusChanged(SpeechToTextConfiguration::Backend backend, const ModelStatus& status);
  // The speech endpoint's server answered a request of a take or a Reprocess, or could not
  // be reached: its row says so at once, whatever the last probe found.
  void sttEndpointAnswered(SpeechToTextConfiguration::Backend backend, bool answered);
  void shutdown();

  // Told once per distinct configuration, on the first render after it changed.
  std::function<void()> onConfigDidChange;

  // Reads the start-at-login status from the login item again and caches it (after a
  // change made through the settings window).
  void readStartsAtLogin();
  // The cached start-at-login status, read from the login item on first use.
  bool startsAtLogin();

  // The model operations; each starts background work and uses its result on the main
  // thread while it is still current.
  void reconcileModelSelection(std::string_view reason);
  void refreshModelStatuses();
  void refreshSttDownloadedState();

  // The support report, the Bluetooth start-delay diagnostics and the configuration file.
  // The diagnostics reader takes the configuration now; run it off the main thread (it
  // asks the sound server).
  std::string supportReport() const { return support_->supportReport(); }
  std::function<BluetoothAudioDelayDiagnostics()> bluetoothAudioDelayDiagnosticsReader() const {
    return support_->bluetoothAudioDelayDiagnosticsReader();
  }
  void openConfigFile() const;

  // Reads the configuration file when it was changed outside the program and runs on what
  // it holds from then on, as on a change made in the tray: every feature gets it, the
  // model selection is reconciled again, and nothing is saved (the file holds it already).
  // A file that could not be read at all changes nothing in use. Whatever the read could
  // not take as the file holds it is told through presentConfigurationRead. Called by the
  // file's follower once a write is complete.
  void readConfigurationFile();
  // Watches the configuration file, unless it is watched already: the coordinator does so
  // when it is made and after each save; the shell again once the folder is sure to exist
  // (after the welcome has saved the preferences beside it).
  void followConfigurationFile();

  // Window search, dictation, agent and screen-inventory commands.
  CoordinatorFeatureCommands& featureCommands() { return *featureCommands_; }
  // Endpoints, custom rewrite models, downloads and deletions.
  CoordinatorModels& models() { return *models_; }

  const std::shared_ptr<PermissionChecking>& permissions() const { return deps_.permissions; }
  FeatureHost& featureHost() { return *featureHost_; }
  const AppStateMachine& machine() const { return machine_; }
  const std::shared_ptr<ModelInventoryService>& modelInventoryService() const { return deps_.modelInventoryService; }
  bool hasEngine() const { return engine_ != nullptr; }
  bool isPolling() const { return pollTimer_.has_value(); }

 private:
  AppCoordinator(const Configuration& configuration, Dependencies dependencies);
  void construct();
  void buildCollaborators();

  void perform(const AppStateMachine::SideEffect& effect);
  void syncFeatureHost(const AppStateMachine::Event& event);
  void scheduleFeatureHostApply(bool thenRequestPermissions);
  void requestMissingAIPermissionsIfNeeded();
  void requestPermission(Permission permission);
  void startPolling();
  void stopPolling();
  void schedulePollFiring(std::uint64_t timer);
  void cancelScreenInventoryWork();
  void hideScreenInventorySurfaces();
  void runBlocking(std::function<void()> work);
  void takeConfigurationFileChange(const ConfigurationFileChange& change);

  Dependencies deps_;
  AppStateMachine machine_;
  std::shared_ptr<WindowEngineControlling> engine_;
  // The live poll timer's identity; firings of any other timer do nothing.
  std::optional<std::uint64_t> pollTimer_;
  std::uint64_t nextTimer_ = 0;
  ObserverToken screenObserver_;
  std::unique_ptr<FeatureHost> featureHost_;
  // The last save of the configuration failed (the user has been told).
  bool saveFailing_ = false;
  // A configuration read from the file is being sent: it is not saved back.
  bool applyingFileChange_ = false;
  std::shared_ptr<ConfigurationFileFollower> configurationFollower_;
  bool requestedMicThisLaunch_ = false;
  bool requestedScreenRecordingThisLaunch_ = false;
  std::map<FeatureID, ModelStatus> modelStatuses_;
  std::map<SpeechToTextConfiguration::Backend, ModelStatus> sttEngineStatuses_;
  // The speech endpoint's probe answer, shown on its row in place of its engine's status.
  std::map<SpeechToTextConfiguration::Backend, ModelStatus> sttEndpointStatuses_;
  std::optional<SpeechLanguageGap> sttLanguageGap_;
  std::optional<std::set<SpeechToTextConfiguration::Backend>> sttDownloadedBackends_;
  bool startsAtLoginCached_ = false;
  bool loadedLoginStatus_ = false;
  std::optional<Configuration> lastNotifiedConfig_;
  std::shared_ptr<CoordinatorFeatureCommands> featureCommands_;
  std::shared_ptr<CoordinatorModels> models_;
  std::unique_ptr<CoordinatorSupport> support_;
};

}  // namespace kestrova::app

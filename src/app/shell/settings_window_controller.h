#pragma once
// The owner of the settings window and its link to the coordinator. It builds the window
// on the first show, turns every edit of the settings model into one validated
// configuration change sent to the coordinator, and copies the coordinator's state back
// into the model before the edit returns. While the window is open it keeps the
// Bluetooth delay diagnostics fresh (every 0.5 s and on every sync) and follows
// configuration changes made elsewhere through the coordinator's change hook; closing ends
// a running practice, stops the refresh and clears the hook.
//
// The diagnostics ask the sound server, so they are read in the background and posted
// back; at most one read runs at a time: asks that come meanwhile fold into one more read
// after it, and a read that lands after the window closed (or closed and opened again) is
// dropped.
//
// The shell makes one at launch and keeps it. Main thread only; every callback and timer
// holds the controller and the coordinator weakly and does nothing once either is gone.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/model_manager/model_manager_controller.h"
#include "kit/settings/settings_model.h"
#include "kit/settings/settings_navigation.h"
#include "kit/support/login_item.h"
#include "kit/support/main_executor.h"

class QWidget;

namespace kestrova::app {

class AppCoordinator;
class SettingsWindow;

class SettingsWindowController : public std::enable_shared_from_this<SettingsWindowController> {
 public:
  static constexpr Duration kPermissionResyncDelay = std::chrono::milliseconds(400);
  static constexpr Duration kDiagnosticsInterval = std::chrono::milliseconds(500);

  struct Dependencies {
    std::shared_ptr<MainExecutor> main = {};
    // The login item that "Start at login" registers; none leaves the state as it is.
    std::shared_ptr<LoginItemService> loginItems = {};
    // Engines for the speech readiness check.
    SettingsModel::TranscriberFactory transcriberFactory = {};
    // Shows the About window with a report function; the About panel when empty.
    std::function<void(std::function<std::string()>)> showAbout = {};
    // The applications the search pane's denylist editor offers and names.
    std::shared_ptr<DesktopApplicationsReading> desktopApplications = {};
    // The microphone test's capture, a lease of owner `diagnostic` on the shared
    // microphone; none disables the test.
    std::shared_ptr<AudioCapturing> microphoneTestCapture = {};
    // Lists the microphones for the input picker; blocking, called off the main thread.
    SettingsModel::InputDeviceLister inputDevices = {};
    // Runs the diagnostics reads off the main thread; a background task of their own when
    // empty.
    std::function<void(std::function<void()>)> runBackground = {};
  };

  // Wires the model's callbacks and syncs it from the coordinator.
  static std::shared_ptr<SettingsWindowController> make(const std::shared_ptr<AppCoordinator>& coordinator,
                                                        Dependencies dependencies);
  ~SettingsWindowController();
  SettingsWindowController(const SettingsWindowController&) = delete;
  SettingsWindowController& operator=(const SettingsWindowController&) = delete;

  // Selects the pane when one is given, builds the window once, activates it centred on
  // the pointer's screen, syncs, starts the diagnostics refresh and installs the hook.
  // With a model role, the pane is scrolled to that role's section.
  void show(std::optional<SettingsPane> pane = std::nullopt, std::optional<ModelModality> section = std::nullopt);
  // An automation action: "open" shows the window; the others go to the model manager
  // where a model-bearing feature is registered, else they are logged as ignored.
  void control(const std::string& action, const std::map<std::string, std::string>& parameters);
  // The window closed.
  void windowWillClose();

  SettingsModel& settings() { return settings_; }
  SettingsNavigationModel& navigation() { return navigation_; }
  ModelManagerController& models() { return *models_; }
  // The window once built; null before.
  SettingsWindow* window() const { return window_.get(); }
  bool diagnosticsRefreshRunning() const { return diagnosticsRefresh_.has_value(); }

 private:
  SettingsWindowController(const std::shared_ptr<AppCoordinator>& coordinator, Dependencies dependencies);
  void wireSettings();
  void syncFromCoordinator();
  void startDiagnosticsRefresh();
  void refreshDiagnostics(std::uint64_t loop);
  // Starts a read of the diagnostics while the window is open, or asks for one more after
  // the read under way.
  void readDiagnostics();
  void diagnosticsRead(std::uint64_t loop, std::optional<BluetoothAudioDelayDiagnostics> diagnostics);
  bool hasModelBearingFeatures() const;

  std::weak_ptr<AppCoordinator> coordinator_;
  Dependencies deps_;
  SettingsNavigationModel navigation_;
  std::shared_ptr<ModelManagerController> models_;
  SettingsModel settings_;
  std::unique_ptr<SettingsWindow> window_;
  // The running refresh loop's identity; a firing of any other loop ends it.
  std::optional<std::uint64_t> diagnosticsRefresh_;
  std::uint64_t nextLoop_ = 0;
  // A diagnostics read is under way; another one was asked for meanwhile.
  bool diagnosticsReading_ = false;
  bool diagnosticsWanted_ = false;
};

}  // namespace kestrova::app

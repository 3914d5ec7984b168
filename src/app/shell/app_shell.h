#pragma once
// The application delegate and the owner of every long-lived object of the process. Its
// construction builds the services that exist before the event loop runs; the launch
// callbacks build the rest in a fixed order and tear it down in a fixed order.
#include <sys/types.h>

#include <QMessageBox>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/app_coordinator.h"
#include "app/shell/edition_factories.h"
#include "kit/accessibility/running_applications.h"
#include "kit/config/configuration_store.h"
#include "kit/input/input_event_hub.h"
#include "kit/input/hotkey_clash_watching.h"
#include "kit/input/keyboard_holding.h"
#include "kit/menu/model_status_sink.h"
#include "kit/stt/exclusive_audio_capture_coordinator.h"
#include "kit/stt/stt_runtime_controlling.h"
#include "kit/support/login_item.h"
#include "kit/support/maintenance_tick_hub.h"
#include "kit/support/preferences_store.h"

class QMenuBar;

namespace kestrova {
class SystemAudioActivityMeter;
class TranscriptPostProcessor;
struct AppFeatureContext;
}  // namespace kestrova

namespace kestrova::pulse {
class MicrophoneFollower;
}  // namespace kestrova::pulse

namespace kestrova::x11 {
class SystemPermissionChecker;
class ScreenReader;
class XInputEventTap;
}  // namespace kestrova::x11

namespace kestrova::app {

class AgentGoalPrompt;
class DictationDelivery;
class FrontmostApplicationTracker;
class QtAlertPresenter;
class StatusMenu;
class QtMainExecutor;
class SettingsWindowController;
class SttIndicator;
class TestControlSocket;
class TranscriptRewriteLabPanel;
class TrayPresence;
class VoiceCommandDispatcher;
class WindowSearchEntry;
class WindowPickerPanel;
class WindowSearchInputPanel;
class WindowSearchTraceOverlay;

// Preference keys the program writes.
inline constexpr const char* kHasOnboardedKey = "com.tarq.kestrova.hasOnboarded";

// The welcome alert's texts for a feature set and the chords in use: the two chords by
// their key names; when a chord needs Hyper, how to get a Hyper key on X11, or, when a key
// of the keyboard already types it (`keyboardTypesHyper`), that it is there; and, with any
// of dictation, window search and the agent registered, the tray menus that turn them on.
struct WelcomeText {
  std::string message;
  std::string informative;
  std::string button;
};
WelcomeText welcomeText(const std::set<FeatureID>& registeredFeatures, Modifier moveChord, Modifier resizeChord,
                        bool keyboardTypesHyper);

// When KESTROVA_RESET is exactly "1": removes the configuration file, the welcome flag
// and the transcript chooser preferences, and logs that it did. Returns whether it did.
bool honourResetRequest(const char* resetValue, ConfigurationStoring& store, PreferencesStore& preferences);

class AppShell : public std::enable_shared_from_this<AppShell> {
 public:
  static std::shared_ptr<AppShell> make(EditionFactories factories);
  ~AppShell();
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  void applicationDidFinishLaunching();
  void applicationDidBecomeActive();
  void applicationWillTerminate();
  // The program is asked to end (a termination signal) and its event loops are ending:
  // a launch held by the welcome alert stops there instead of starting its work, which
  // the shutdown would only have to undo. Main thread.
  void terminationRequested();
  // Quit chosen: while dictated takes are on their way in (recorded, transcribed or being
  // delivered), texts wait to go in or failed takes are held for a retry, a recording is
  // ended, each text's window is brought back in turn for it (from another desktop too),
  // and the program waits for them, saying on the indicator what it waits for. It ends by
  // itself only once every one of them went in. What cannot go on by itself (a take that
  // failed, a text whose window did not come back or is closed) is told and waits for the
  // user: a retry, the user back in that window, or Quit again. A second Quit ends at once
  // and says what it drops. Without anything owed it ends at once. Main thread.
  void quitRequested();
  // Ends without waiting for takes: what is dropped is said in the log and on the
  // indicator first, which stays up to the end. `quitAgain`: the user chose Quit again,
  // and the program's exit status is endStatusDropped when that loses a take or a text (a
  // take whose text is already going in is pasted to the end); else (a termination
  // signal) it is 0. Main thread.
  void endNow(bool quitAgain = false);
  // The exit status of an end that dropped a take or a text.
  static constexpr int endStatusDropped = 1;
  // Automation URLs (kestrova://mm/…) from the command line or another start, each on
  // its own; they reach the settings window's controller once launch has made it. Main
  // thread.
  void openURLs(const std::vector<std::string>& urls);

  const std::shared_ptr<AppCoordinator>& coordinator() const { return coordinator_; }
  const std::shared_ptr<SettingsWindowController>& settingsWindowController() const {
    return settingsWindowController_;
  }
  std::optional<WindowID> lastExternalFrontmostWindow() const;
  // The delivery of dictated text, its recovery and the last comparison; none before
  // launch has begun (main thread).
  const std::shared_ptr<DictationDelivery>& dictationDelivery() const { return delivery_; }

  // The window-search panels, one of each for the life of the shell (main thread).
  WindowSearchTraceOverlay& windowSearchTraceOverlay() const { return *traceOverlay_; }
  WindowSearchInputPanel& windowSearchInputPanel() const { return *inputPanel_; }
  const std::shared_ptr<WindowPickerPanel>& windowPickerPanel() const { return pickerPanel_; }
  // The window-search entry points and the spoken-command and agent-goal routes; none
  // before launch has finished (main thread).
  const std::shared_ptr<WindowSearchEntry>& windowSearchEntry() const { return windowSearchEntry_; }

 private:
  explicit AppShell(EditionFactories factories);

  void installMainMenu();
  // The About window, whose support copy asks the coordinator for the live report.
  void showAboutPanel();
  void startTrackingFrontmostApplication();
  // True once the user answered it (Continue, or the manager's close).
  bool presentWelcome();
  // Tells once, at start, that the configuration file did not load completely and where
  // it is kept; shown without a modal loop, so the tray keeps working while it is open.
  // Shows what a read of the configuration file could not take as the file holds it, in
  // place of an earlier such notice; nothing for a read that took it whole.
  void presentConfigurationNotice(const ConfigurationReadReport& report);
  // The window-search entry, the agent goal prompt and the voice command routes.
  void buildEntryPoints();
  void wireEntryPointMenuRows();
  // The settings show which hotkeys another program has taken too, now and after every
  // check that changes the answer.
  void showHotkeyClashesInSettings();
  // The running dictation runtime; none while dictation does not run.
  std::shared_ptr<SttRuntimeControlling> dictationRuntime() const;
  // Quit's wait, looked at again every tick: ends once nothing is owed, `settled`: also
  // after a turn of the main thread that finds nothing owed still; tells what waits for
  // the user.
  void continueQuitWait(bool settled = false);
  // What the takes in flight are, as the indicator and the log name them.
  std::string describeTakes(const TakesInFlight& takes, bool forIndicator) const;
  // The takes in flight and the texts that wait, as Quit tells them, and how many.
  std::string describeOwed(const TakesInFlight& takes, bool forIndicator) const;
  std::size_t owedCount(const TakesInFlight& takes) const;
  // The delivery over the panels, the running applications and the menu.
  void buildDelivery();
  // The context's dictation callbacks, which lead into the delivery.
  void wireDeliveryCallbacks(AppFeatureContext& context);
  // Another program's keyboard grab holds the active window, as the follower last heard.
  bool keyboardTakenFromUser() const;
  // Shows what waited for the keyboard to be free, once it is.
  void showHeldWhileGrabbed();
  // The rewrite models the panels offer for a rewrite configuration: none without a
  // coordinator; else from the model inventory, taken off the main thread and answered
  // on it.
  void downloadedTextModels(const TranscriptProcessingConfiguration& rewrite,
                            std::function<void(std::vector<TextModelSpec>)> completion);
  // Opens the Rewrite Lab on the rewrite configuration in force (the coordinator's, else
  // the stored one), replacing an open Lab.
  void showRewriteLab();
  std::shared_ptr<WindowEngineControlling> makeEngine(const Configuration& configuration);

  std::shared_ptr<QtMainExecutor> main_;
  std::shared_ptr<x11::SystemPermissionChecker> permissions_;
  std::shared_ptr<FileConfigurationStore> store_;
  PreferencesStore preferences_;
  std::shared_ptr<x11::XInputEventTap> inputTap_;
  std::shared_ptr<InputEventHub> inputEventHub_;
  // Null without a display.
  std::shared_ptr<KeyboardHolding> keyboardHold_;
  // The same object, as it tells which hotkeys another program has taken.
  std::shared_ptr<HotkeyClashWatching> hotkeyClashes_;
  std::shared_ptr<MaintenanceTickHub> maintenanceTickHub_;
  std::shared_ptr<ModelInventoryService> modelInventoryService_;
  std::shared_ptr<ModelStatusSink> modelStatusSink_;
  std::shared_ptr<LoginItemService> loginItems_;
  std::shared_ptr<QtAlertPresenter> alertPresenter_;
  std::shared_ptr<StatusMenu> menuBar_;
  std::unique_ptr<TrayPresence> trayPresence_;
  std::shared_ptr<AppCoordinator> coordinator_;
  std::shared_ptr<SettingsWindowController> settingsWindowController_;
  std::shared_ptr<SystemAudioActivityMeter> systemAudioActivityMeter_;
  std::shared_ptr<SystemAudioOutputMonitor> systemAudioOutputMonitor_;
  std::shared_ptr<SttIndicator> indicator_;
  // The one microphone recorder, lent to dictation, the voice query and the microphone test.
  std::shared_ptr<ExclusiveAudioCaptureCoordinator> microphoneCoordinator_;
  // The sound server's microphones as they come and go, for the tray's microphone row.
  std::unique_ptr<pulse::MicrophoneFollower> microphones_;
  std::unique_ptr<x11::ScreenReader> screens_;
  std::shared_ptr<WindowSearchTraceOverlay> traceOverlay_;
  std::shared_ptr<WindowSearchInputPanel> inputPanel_;
  std::shared_ptr<WindowPickerPanel> pickerPanel_;
  std::shared_ptr<WindowSearchEntry> windowSearchEntry_;
  std::shared_ptr<AgentGoalPrompt> agentGoalPrompt_;
  std::shared_ptr<VoiceCommandDispatcher> voiceCommandDispatcher_;
  std::shared_ptr<TranscriptPostProcessor> transcriptPostProcessor_;
  QPointer<TranscriptRewriteLabPanel> rewriteLabPanel_;
  QPointer<QMessageBox> configurationNotice_;
  std::unique_ptr<QMenuBar> mainMenu_;
  std::shared_ptr<DictationDelivery> delivery_;
  // The X server's running applications, for delivery (main thread) and the dictation
  // target's lookup (the runtime's thread); it serializes its callers.
  std::shared_ptr<RunningApplications> runningApplications_;
  std::unique_ptr<FrontmostApplicationTracker> workspaceActivationObserver_;
  // What waits to be shown until no other program's keyboard grab holds the user's window
  // (a screen locker), oldest first. Main thread.
  std::vector<std::function<void()>> heldWhileGrabbed_;
  std::unique_ptr<TestControlSocket> testControl_;
  EditionFactories factories_;
  bool terminationRequested_ = false;
  bool terminated_ = false;
  // Quit waits for what is owed.
  bool quitWaiting_ = false;
  // What the log said last that Quit waits on the user for (said again only when it changes).
  std::string quitToldStuck_;
  // The end was asked for without waiting; what it drops was told.
  bool endingNow_ = false;
  // The exit status of that end: endStatusDropped when it lost a take or a text.
  int endStatus_ = 0;
};

}  // namespace kestrova::app

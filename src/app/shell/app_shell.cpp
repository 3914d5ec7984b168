#include "app/shell/app_shell.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <iterator>

#include "app/about/app_about_panel.h"
#include "app/menu/qt_alert_presenter.h"
#include "app/menu/qt_workspace.h"
#include "app/menu/status_menu_wiring.h"
#include "app/menu/tray_presence.h"
#include "app/overlay/screen_inventory_overlay.h"
#include "app/panels/screen_inventory_panel.h"
#include "app/overlay/snap_overlay.h"
#include "app/panels/transcript_chooser_panel.h"
#include "app/panels/transcript_processing_review_panel.h"
#include "app/panels/transcript_rewrite_lab_panel.h"
#include "app/panels/window_picker_panel.h"
#include "app/panels/window_search_input_panel.h"
#include "app/panels/window_search_trace_overlay.h"
#include "app/shell/agent_goal_prompt.h"
#include "app/shell/app_launch.h"
#include "app/shell/answer_once.h"
#include "app/shell/automation_urls.h"
#include "app/shell/dictation_delivery.h"
#include "app/shell/app_feature_context.h"
#include "app/shell/frontmost_application_tracker.h"
#include "app/shell/rewrite_lab_preset_saver.h"
#include "app/shell/settings_window_controller.h"
#include "app/shell/test_control.h"
#include "app/shell/voice_command_dispatcher.h"
#include "app/shell/window_search_entry.h"
#include "app/stt/pasteboard_injector.h"
#include "app/stt/stt_indicator.h"
#include "app/support/qt_main_executor.h"
#include "app/support/message_box_text.h"
#include "app/support/message_box_title.h"
#include "app/support/unasked_window.h"
#include "app/support/widget_text.h"
#include "kit/comparison/transcript_comparison_history.h"
#include "kit/diagnostics/build_info.h"
#include "kit/downloads/model_inventory_service.h"
#include "kit/engine/window_manager_engine.h"
#include "kit/keys/key_names.h"
#include "kit/menu/configuration_notice.h"
#include "kit/http/curl_http_transport.h"
#include "kit/models/model_disk_locator.h"
#include "kit/rewrite/transcript_post_processor.h"
#include "kit/stt/input_attribution.h"
#include "kit/stt/stt_runtime_controlling.h"
#include "kit/stt/system_audio_activity_meter.h"
#include "kit/stt/system_audio_output_monitor.h"
#include "kit/support/durable_file.h"
#include "kit/support/log.h"
#include "kit/support/task.h"
#include "kit/support/text.h"
#include "platform/pulse/audio_input_device_monitor.h"
#include "platform/pulse/microphone_follower.h"
#include "platform/pulse/pulse_system_audio_output_monitor.h"
#include "platform/pulse/system_audio_stream.h"
#include "platform/pulse/pulse_microphone_recorder.h"
#include "platform/x11/connection.h"
#include "platform/x11/desktop_applications.h"
#include "platform/x11/keyboard_hold.h"
#include "platform/x11/keyboard_map.h"
#include "platform/x11/running_applications.h"
#include "platform/x11/screen_reader.h"
#include "platform/x11/system_permission_checker.h"
#include "platform/x11/tray_selection_watch.h"
#include "platform/x11/window_access.h"
#include "platform/x11/window_focus.h"
#include "platform/x11/xinput_event_tap.h"
#include "platform/x11/xtest_input_poster.h"
#include "platform/xdg/autostart_entry.h"
#include "platform/xdg/inotify_file_watch.h"

namespace kestrova::app {

namespace {

// Why a dictation press records nothing, told after "This press did not record: ".
constexpr const char* kPressInOwnMenu = "Kestrova\u2019s menu is open \u2014 close it, then press again";
// A move or resize chord over a window the window manager keeps in its tile.
constexpr const char* kKeptInPlaceNotice =
    "The window manager keeps this tiled window in place \u2014 float it first to move or resize it";
constexpr double kKeptInPlaceSeconds = 4;
// How long the press waits for the X server's answer once its first wait went by.
constexpr std::chrono::milliseconds kGrabAwaited{15000};
constexpr const char* kPressUnderGrabSinceStart =
    "the keyboard has been held by a program since Kestrova started \u2014 if it is your full-screen viewer, leave "
    "full screen once";

// Keeps the program's menus open at a bare Alt, which would close them: Alt is a key of the
// dictation chords, and a press made in an open menu is the user in the menu (the press rule
// reads the menu as open at the press).
class MenuAltKeeper final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !qobject_cast<QMenu*>(watched)) return false;
    return static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt;
  }
};

// The window engine over this platform; an engine without a window controller (no X
// display) fails to start.
class WindowEngine final : public WindowEngineControlling {
 public:
  explicit WindowEngine(std::shared_ptr<WindowManagerEngine> engine) : engine_(std::move(engine)) {}
  bool start() override { return engine_ && engine_->start(); }
  void stop() override {
    if (engine_) engine_->stop();
  }
  void apply(const Configuration& configuration) override {
    if (engine_) engine_->apply(configuration);
    // The dictation hotkey's key is no key of the user's typing, nor a shortcut that moves
    // the user to another tab.
    const auto key = configuration.speechToText.hotkey.key;
    x11::PostedInputFifo::shared().setHotkeyKey(key ? std::optional<std::uint16_t>(key->rawValue) : std::nullopt);
  }
  void updateScreens(ScreenSnapshot screens) override {
    if (engine_) engine_->updateScreens(std::move(screens));
  }
  void setOnPendingZoneChanged(ZoneCallback callback) override {
    if (engine_) engine_->setOnPendingZoneChanged(std::move(callback));
  }

 private:
  std::shared_ptr<WindowManagerEngine> engine_;
};

class SnapPreview final : public SnapPreviewShowing {
 public:
  void show(const ZonePreview& preview) override { overlay_.show(preview); }
  void hide() override { overlay_.hide(); }

 private:
  SnapOverlay overlay_;
};

class ScreenInventoryOverlaySurface final : public ScreenInventoryOverlayShowing {
 public:
  explicit ScreenInventoryOverlaySurface(std::shared_ptr<MainExecutor> main) : overlay_(std::move(main)) {}
  void show(const ScreenInventorySnapshot& snapshot, std::chrono::milliseconds duration) override {
    overlay_.show(snapshot, duration);
  }
  void hide() override { overlay_.hide(); }

 private:
  ScreenInventoryOverlay overlay_;
};

class ScreenInventoryPanelSurface final : public ScreenInventoryPanelShowing {
 public:
  ScreenInventoryPanelSurface() : panel_(systemClock()) {}
  void setHandlers(Handlers handlers) override {
    panel_.model().onRefresh = std::move(handlers.onRefresh);
    panel_.model().onCommand = std::move(handlers.onCommand);
    panel_.onClose = std::move(handlers.onClose);
  }
  void showLoading(const std::string& message) override { panel_.showLoading(message); }
  void showProgress(const ScreenInventoryProgress& progress) override { panel_.showProgress(progress); }
  void show(const ScreenInventorySnapshot& snapshot) override { panel_.show(snapshot); }
  void setStatus(const std::string& text, bool loading) override { panel_.setStatus(text, loading); }
  void hide() override { panel_.hide(); }

 private:
  ScreenInventoryPanel panel_;
};

// The "Run item action?" question as a message box in front of every window. Letting go
// of it closes a box still open without an answer.
class ScreenInventoryQuestionBox final : public ScreenInventoryQuestion {
 public:
  ScreenInventoryQuestionBox(const ScreenInventoryCommand& command, std::function<void(bool)> answered)
      : box_(QtAlertPresenter::build(CoordinatorAlerts::screenInventoryConfirmation(command)).release()) {
    QObject::connect(box_, &QDialog::finished, box_,
                     [box = box_.data(), withdrawn = withdrawn_, answered = std::move(answered)] {
                       box->deleteLater();
                       if (!*withdrawn) answered(QtAlertPresenter::response(*box) == std::optional<std::size_t>(0));
                     });
    QtAlertPresenter::bringToFront(*box_);
  }
  ~ScreenInventoryQuestionBox() override {
    *withdrawn_ = true;
    if (!box_) return;
    box_->hide();
    box_->deleteLater();
  }
  void raise() override {
    if (box_ && box_->isVisible()) QtAlertPresenter::bringToFront(*box_);
  }

 private:
  QPointer<QMessageBox> box_;
  std::shared_ptr<bool> withdrawn_ = std::make_shared<bool>(false);
};

AppCoordinator::ObserverToken observeScreens(std::function<void()> handler) {
  auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
  auto shared = std::make_shared<std::function<void()>>(std::move(handler));
  const auto watch = [connections, shared](QScreen* screen) {
    for (auto signal : {&QScreen::geometryChanged, &QScreen::availableGeometryChanged}) {
      connections->push_back(QObject::connect(screen, signal, [shared] { (*shared)(); }));
    }
  };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  connections->push_back(QObject::connect(qApp, &QGuiApplication::screenAdded, [watch, shared](QScreen* screen) {
    watch(screen);
    (*shared)();
  }));
  connections->push_back(
      QObject::connect(qApp, &QGuiApplication::screenRemoved, [shared](QScreen*) { (*shared)(); }));
  return std::shared_ptr<void>(nullptr, [connections](void*) {
    for (const auto& c : *connections) QObject::disconnect(c);
  });
}

// The default audio devices now with the system-audio meter's answer. The meter's answer
// comes first: the sound server is never asked while the meter's lock is held.
std::function<MicStartDelayPolicy::AudioState()> audioStateReader(std::shared_ptr<SystemAudioActivityMeter> meter,
                                                                  std::shared_ptr<SystemAudioOutputMonitor> monitor) {
  return [meter = std::move(meter), monitor = std::move(monitor)] {
    const std::optional<bool> metered = meter->isOutputRecentlyAudible(systemClock()->now());
    return monitor->audioState(metered);
  };
}

// Whether the window manager closed a window (its close button, a key of the manager's):
// a close the server reported, not the program's own closing of every window at Quit.
class ClosedByTheManager final : public QObject {
 public:
  explicit ClosedByTheManager(QWidget& window) : QObject(&window) { window.installEventFilter(this); }
  bool closed = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close && event->spontaneous()) closed = true;
    return false;
  }
};

}  // namespace

WelcomeText welcomeText(const std::set<FeatureID>& registeredFeatures, Modifier moveChord, Modifier resizeChord,
                        bool keyboardTypesHyper) {
  WelcomeText text{"Welcome to Kestrova",
                   "• " + KeyNames::of(moveChord) + " — drag the window under your cursor.\n" + "• " +
                       KeyNames::of(resizeChord) + " — resize it.",
                   "Continue"};
  const bool needsHyper = moveChord.contains(Modifier::fn) || resizeChord.contains(Modifier::fn);
  if (needsHyper && keyboardTypesHyper) {
    text.informative +=
        "\n\nX11 has no Fn key, so these chords use Hyper, which a key of this keyboard already types. To use "
        "other keys, pick chords without Hyper (such as Ctrl+Alt) under “Gestures” in the tray icon’s menu or in "
        "the settings window.";
  } else if (needsHyper) {
    text.informative +=
        "\n\nX11 has no Fn key, so these chords use Hyper. To make Caps Lock a Hyper key, run:\n"
        "setxkbmap -option caps:hyper\n"
        "Or pick chords without Hyper (such as Ctrl+Alt) under “Gestures” in the tray icon’s menu or in the "
        "settings window.";
  }
  // The tray's own menu titles of the features this edition has.
  static constexpr std::pair<FeatureID, const char*> kMenus[] = {{FeatureID::speechToText, "“Speech to Text”"},
                                                                 {FeatureID::windowSearch, "“Window Search”"},
                                                                 {FeatureID::agent, "“Agent (experimental)”"}};
  std::vector<std::string> menus;
  for (const auto& [feature, title] : kMenus) {
    if (registeredFeatures.count(feature)) menus.emplace_back(title);
  }
  if (!menus.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < menus.size(); ++i) {
      joined += (i == 0 ? "" : i + 1 == menus.size() ? " and " : ", ") + menus[i];
    }
    text.informative += "\n\nDictation, window search and the experimental agent are off at first; turn them on in "
                        "the tray icon’s " + joined + (menus.size() > 1 ? " menus" : " menu") + ", or in the settings window.";
  }
  return text;
}

bool honourResetRequest(const char* resetValue, ConfigurationStoring& store, PreferencesStore& preferences) {
  if (!resetValue || std::string_view(resetValue) != "1") return false;
  store.reset();
  preferences.remove(kHasOnboardedKey);
  // The transcript chooser's preferences; with the welcome flag these are all the keys
  // the program writes.
  TranscriptComparisonPreferences::reset(preferences);
  Log::app().info("KESTROVA_RESET=1 — wiped persisted config and app preferences");
  return true;
}

std::shared_ptr<AppShell> AppShell::make(EditionFactories factories) {
  return std::shared_ptr<AppShell>(new AppShell(std::move(factories)));
}

AppShell::AppShell(EditionFactories factories)
    : main_(std::make_shared<QtMainExecutor>()),
      permissions_(std::make_shared<x11::SystemPermissionChecker>()),
      store_(std::make_shared<FileConfigurationStore>()),
      inputTap_(x11::XInputEventTap::make(EventKinds::all)),
      inputEventHub_(InputEventHub::make(inputTap_)),
      keyboardHold_(x11::KeyboardHold::open()),
      maintenanceTickHub_(MaintenanceTickHub::make(60)),
      factories_(std::move(factories)) {
  hotkeyClashes_ = std::dynamic_pointer_cast<HotkeyClashWatching>(keyboardHold_);
  microphoneCoordinator_ = ExclusiveAudioCaptureCoordinator::make(pulse::makeMicrophoneRecorder(true));
  // The system-audio meter listens on the default sink's monitor of the shared sound
  // server connection; the default route is read from the same server.
  systemAudioActivityMeter_ = SystemAudioActivityMeter::make(
      [](SystemAudioActivityMeter::SampleHandler onSample, SystemAudioActivityMeter::StopHandler onStop) {
        return pulse::SystemAudioStream::start(pulse::Connection::shared(), std::move(onSample), std::move(onStop));
      },
      systemClock());
  systemAudioOutputMonitor_ = std::make_shared<pulse::PulseSystemAudioOutputMonitor>(pulse::Connection::shared());
  indicator_ = SttIndicator::make(main_);
  traceOverlay_ = std::make_shared<WindowSearchTraceOverlay>(main_);
  inputPanel_ = std::make_shared<WindowSearchInputPanel>(keyboardHold_);
  pickerPanel_ = WindowPickerPanel::make(main_);
  // In trace mode the overlay is up when the picker opens: the picker opens beside it.
  pickerPanel_->keepClearOf([overlay = std::weak_ptr(traceOverlay_)]() -> std::optional<QRect> {
    const auto shown = overlay.lock();
    return shown ? shown->frameOnScreen() : std::nullopt;
  });
  modelStatusSink_ = std::make_shared<ModelStatusSink>();
  loginItems_ = std::make_shared<xdg::AutostartEntry>(xdg::AutostartEntry::defaultFile(),
                                                       xdg::AutostartEntry::currentExecutable());
  alertPresenter_ = std::make_shared<QtAlertPresenter>();
  modelInventoryService_ = std::make_shared<ModelInventoryService>(factories_.transcriberFactory);
  // The one rewriter: on-device transports from the edition, API requests over curl.
  transcriptPostProcessor_ =
      std::make_shared<TranscriptPostProcessor>(factories_.transportFactory, std::make_shared<CurlHTTPTransport>());
  screens_ = x11::ScreenReader::open();
}

AppShell::~AppShell() = default;

namespace {
// The delegate's entry points belong to the main thread; a call from anywhere else is a
// programming error that is reported, not followed.
bool onMainThread(const MainExecutor& main, std::string_view entry) {
  if (main.isMainThread()) return true;
  Log::app().fault("{} called off the main thread", entry);
  return false;
}

// Asks the main thread and waits for its one answer, for a caller on another thread
// (the dictation runtime's take). `ask` runs on the main thread and answers through the
// callable it is given, now or later; an answer never given (the work dropped, the shell
// gone) is `fallback`. Called on the main thread it cannot wait and answers `fallback`.
template <class T>
T askMain(std::shared_ptr<MainExecutor> main, std::string_view entry, T fallback,
          std::function<void(std::function<void(T)>)> ask) {
  if (main->isMainThread()) {
    Log::app().fault("{} called on the main thread", entry);
    return fallback;
  }
  OneShotPromise<T> answer;
  auto resolve = answerOnce<T>([answer](T value) mutable { answer.resolve(std::move(value)); }, std::move(fallback));
  main->post([ask = std::move(ask), resolve] { ask(resolve); });
  main.reset();  // the wait keeps no executor alive
  return answer.future().get();
}
}  // namespace

void AppShell::applicationDidFinishLaunching() {
  if (!onMainThread(*main_, "applicationDidFinishLaunching")) return;
  qApp->installEventFilter(new MenuAltKeeper(qApp));
  installMainMenu();
  honourResetRequest(std::getenv("KESTROVA_RESET"), *store_, preferences_);
  const Configuration configuration = store_->load();

  menuBar_ = std::make_shared<StatusMenu>();
  // What the last take lost stays on the Speech to Text menu until the next take records.
  if (indicator_) {
    indicator_->setOnLossLine([menu = std::weak_ptr<StatusMenu>(menuBar_)](const std::optional<std::string>& line) {
      if (auto shown = menu.lock()) shown->controller().setTakeLoss(line);
    });
  }
  // The sound server is followed from here on, off the main thread: a stalled server holds
  // up neither the launch nor a menu, and a microphone that comes later is seen.
  microphones_ = pulse::MicrophoneFollower::start(
      pulse::Connection::shared(), [main = std::weak_ptr<QtMainExecutor>(main_),
                                    menu = std::weak_ptr<StatusMenu>(menuBar_)](const MicrophoneAvailability& now) {
        if (auto executor = main.lock()) {
          executor->post([menu, now] {
            if (auto shown = menu.lock()) shown->controller().setMicrophoneAvailability(now);
          });
        }
      });
  trayPresence_ = std::make_unique<TrayPresence>(
      [menu = std::weak_ptr<StatusMenu>(menuBar_)] {
        if (auto m = menu.lock()) m->view().reshow();
      },
      x11::TraySelectionWatch::open());

  AppFeatureContext context;
  context.statusSink = modelStatusSink_;
  context.eventTapFactory = [hub = inputEventHub_](EventKinds events) { return hub->subscription(events); };
  context.inputTap = inputTap_;
  context.keyboardHold = keyboardHold_;
  context.hotkeyClashes = hotkeyClashes_;
  context.maintenanceTickerFactory = [hub = maintenanceTickHub_] { return hub->subscription(); };
  context.transportFactory = factories_.transportFactory;
  context.transcriberFactory = factories_.transcriberFactory;
  context.capture = microphoneCoordinator_->capture(AudioCaptureOwner::dictation);
  buildEntryPoints();
  buildDelivery();
  context.reacquire = [weak = weak_from_this(), main = std::weak_ptr<MainExecutor>(main_)](
                          WindowSearchInput input, const std::string& previousQuery) -> std::optional<std::string> {
    auto executor = main.lock();
    if (!executor) return std::nullopt;
    // The answer comes once: from the panel or the spoken query, or none when the work
    // is dropped unanswered.
    return askMain<std::optional<std::string>>(
        std::move(executor), "reacquire", std::nullopt, [weak, input, previousQuery](auto resolve) {
          auto self = weak.lock();
          if (!self || !self->windowSearchEntry_) return;
          if (input == WindowSearchInput::voice) {
            self->windowSearchEntry_->acquireVoiceQuery(false, resolve);
          } else {
            self->windowSearchEntry_->acquireTextQuery(previousQuery, resolve);
          }
        });
  };
  context.chooseHit = [weak = weak_from_this()](WindowSearchPickerViewState state, WindowSearchThumbnails thumbnails,
                                                WindowSearchInput input) {
    // The shell is read only here, on whatever thread asks; the picker hops to the main
    // thread itself.
    if (auto self = weak.lock()) return self->pickerPanel_->present(std::move(state), std::move(thumbnails), input);
    OneShotPromise<WindowPickerOutcome> cancelled;
    cancelled.resolve(WindowPickerOutcome::cancel());
    return cancelled;
  };
  context.onTextHotkey = [weak = weak_from_this(), main = main_] {
    main->post([weak] {
      if (auto self = weak.lock(); self && self->windowSearchEntry_) {
        self->windowSearchEntry_->startWindowSearch(WindowSearchInput::text);
      }
    });
  };
  context.onVoiceTrigger = [weak = weak_from_this(), main = main_](MicActivationPolicy::Trigger trigger) {
    main->post([weak, trigger] {
      if (auto self = weak.lock(); self && self->windowSearchEntry_) self->windowSearchEntry_->handleVoiceTrigger(trigger);
    });
  };
  context.onSearchEvent = [weak = weak_from_this(), main = main_](const WindowSearchEvent& event) {
    main->post([weak, event] {
      if (auto self = weak.lock(); self && self->windowSearchEntry_) {
        self->windowSearchEntry_->applyWindowSearchEvent(event);
      }
    });
  };
  context.onVoiceCommand = [weak = weak_from_this(), main = main_](const VoiceCommand& command) {
    return syncOnMain(*main, [weak, command] {
      auto self = weak.lock();
      return self && self->voiceCommandDispatcher_ && self->voiceCommandDispatcher_->handleVoiceCommand(command);
    });
  };
  context.audioStateSnapshot = audioStateReader(systemAudioActivityMeter_, systemAudioOutputMonitor_);
  context.selectingInput = [monitor = systemAudioOutputMonitor_](const std::string& uid,
                                                                 const MicStartDelayPolicy::AudioState& state) {
    return monitor->selectingInput(uid, state);
  };
  context.microphones = [weak = weak_from_this()] {
    auto self = weak.lock();
    return self && self->microphones_ ? self->microphones_->current() : MicrophoneAvailability{};
  };
  context.indicator = indicator_;
  context.main = main_;
  context.transcriptPostProcessor = transcriptPostProcessor_;
  wireDeliveryCallbacks(context);
  std::vector<FeatureDescriptor> descriptors = factories_.featureProvider(context);

  std::weak_ptr<AppShell> weak = weak_from_this();
  AppCoordinator::Dependencies deps;
  deps.main = main_;
  deps.permissions = permissions_;
  deps.store = store_;
  deps.makeEngine = [weak](const Configuration& c) -> std::shared_ptr<WindowEngineControlling> {
    auto self = weak.lock();
    if (!self) return std::make_shared<WindowEngine>(nullptr);
    return self->makeEngine(c);
  };
  deps.featureDescriptors = std::move(descriptors);
  deps.modelInventoryService = modelInventoryService_;
  deps.transportFactory = factories_.transportFactory;
  deps.transcriberFactory = factories_.transcriberFactory;
  deps.systemAudioActivityMeter = systemAudioActivityMeter_;
  deps.systemAudioMeterReading = systemAudioActivityMeter_;
  deps.systemAudioOutputMonitor = systemAudioOutputMonitor_;
  deps.menu = menuBar_;
  deps.overlay = std::make_shared<SnapPreview>();
  deps.screenInventoryOverlay = std::make_shared<ScreenInventoryOverlaySurface>(main_);
  deps.screenInventoryPanel = std::make_shared<ScreenInventoryPanelSurface>();
  deps.readStartsAtLogin = [login = loginItems_] { return LoginItem::isEnabled(*login); };
  deps.observeScreenChanges = observeScreens;
  deps.currentScreens = [weak] {
    auto self = weak.lock();
    return self && self->screens_ ? self->screens_->current() : ScreenSnapshot{};
  };
  deps.runBlocking = [](std::function<void()> work) {
    BackgroundTask task("permission", [work = std::move(work)](std::stop_token) { work(); });
    task.detach();
  };
  // This desktop has no privacy settings pages: the user is told how to grant instead.
  deps.openPrivacySettings = [presenter = alertPresenter_](Permission permission) {
    CoordinatorAlerts::openPrivacySettings(permission, *presenter);
  };
  deps.presentScreenInventoryFailure = [presenter = alertPresenter_](const std::string& message) {
    CoordinatorAlerts(presenter, nullptr).presentScreenInventoryFailure(message);
  };
  deps.askScreenInventoryCommand = [](const ScreenInventoryCommand& command, std::function<void(bool)> answered) {
    return std::make_unique<ScreenInventoryQuestionBox>(command, std::move(answered));
  };
  deps.presentSaveFailure = [presenter = alertPresenter_, file = store_->fileURL()](const std::string& reason) {
    presenter->present(ConfigurationNotice::saveFailure(file, reason));
  };
  deps.presentChangeLostAtQuit = [presenter = alertPresenter_, file = store_->fileURL()](const WaitingChangeAtQuit& what,
                                                                                        int waited) {
    const auto target = saveTarget(file).path;
    const bool writing = what.outcome == WaitingChangeAtQuit::Outcome::stillBeingWritten;
    presenter->runUnasked(ConfigurationNotice::changeLostAtQuit(
        target, what, writing ? programsWriting(target) : std::vector<std::string>{}, waited));
  };
  deps.configurationWatch = std::make_shared<xdg::InotifyFileWatch>();
  deps.configurationFile = store_->fileURL();
  deps.presentConfigurationRead = [weak](const ConfigurationReadReport& report) {
    if (auto self = weak.lock()) self->presentConfigurationNotice(report);
  };
  coordinator_ = AppCoordinator::make(configuration, std::move(deps));

  SettingsWindowController::Dependencies settingsDeps;
  settingsDeps.main = main_;
  settingsDeps.loginItems = loginItems_;
  settingsDeps.transcriberFactory = factories_.transcriberFactory;
  settingsDeps.desktopApplications = std::make_shared<x11::XDesktopApplications>();
  settingsDeps.microphoneTestCapture = microphoneCoordinator_->capture(AudioCaptureOwner::diagnostic);
  settingsDeps.inputDevices = [] { return pulse::AudioInputDeviceMonitor(pulse::Connection::shared()).devices(); };
  settingsWindowController_ = SettingsWindowController::make(coordinator_, std::move(settingsDeps));
  showHotkeyClashesInSettings();
  startTrackingFrontmostApplication();
  wireModelStatusSink(*modelStatusSink_, coordinator_);
  // The dictation, window-search, agent and settings commands of the menu are wired with
  // their features; the configuration file and the About window are wired here.
  wireStatusMenu(*menuBar_, coordinator_, loginItems_);
  menuBar_->controller().onOpenConfig = [weak] {
    if (auto self = weak.lock(); self && self->coordinator_) self->coordinator_->openConfigFile();
  };
  menuBar_->controller().onShowAbout = [weak] {
    if (auto self = weak.lock()) self->showAboutPanel();
  };
  wireEntryPointMenuRows();
  menuBar_->controller().onShowModels = [weak] {
    if (auto self = weak.lock(); self && self->settingsWindowController_) {
      self->settingsWindowController_->show(std::nullopt);
    }
  };

  if (!preferences_.boolean(kHasOnboardedKey)) {
    // Seen only once the user answered it: a Quit or a signal while it waits shows it again
    // at the next start.
    const bool answered = presentWelcome();
    if (terminationRequested_ || !answered) return;
    preferences_.setBoolean(kHasOnboardedKey, true);
  }
  // A new user's configuration folder exists from the welcome on: config.json written
  // there by hand before any change is saved is followed too.
  coordinator_->followConfigurationFile();
  // After the welcome: a notice that no tray runs never stands on top of it.
  trayPresence_->start(QSystemTrayIcon::isSystemTrayAvailable());
  presentConfigurationNotice(store_->lastReadReport());

  testControl_ = TestControlSocket::fromEnvironment(
      {[weak]() -> std::shared_ptr<AppCoordinator> {
         auto self = weak.lock();
         return self ? self->coordinator_ : nullptr;
       },
       [weak]() -> std::optional<WindowID> {
         auto self = weak.lock();
         return self ? self->lastExternalFrontmostWindow() : std::nullopt;
       },
       [weak]() -> const QMenu* {
         auto self = weak.lock();
         return self && self->menuBar_ ? self->menuBar_->view().menu(MenuModel::topMenu) : nullptr;
       },
       [weak]() -> const SttIndicator* {
         auto self = weak.lock();
         return self ? self->indicator_.get() : nullptr;
       }});

  coordinator_->send(AppStateMachine::Event::launched(permissions_->current().accessibility()));
  coordinator_->reconcileModelSelection("launch");
  coordinator_->refreshSttDownloadedState();
  coordinator_->refreshModelStatuses();
  Log::app().info("launched (version {})", AppIdentity::version());
}

std::shared_ptr<WindowEngineControlling> AppShell::makeEngine(const Configuration& configuration) {
  auto controller = x11::XWindowController::open({{}, main_, 0});
  if (!controller) return std::make_shared<WindowEngine>(nullptr);
  auto engine = WindowManagerEngine::make(configuration,
                                          inputEventHub_->subscription(EventKinds::windowGestures), controller,
                                          screens_ ? screens_->current() : ScreenSnapshot{});
  // Told at the chord, once per gesture: a tiled window does not follow the pointer.
  engine->setOnWindowKeptInPlace([main = main_, indicator = std::weak_ptr(indicator_)] {
    main->post([indicator] {
      if (auto shown = indicator.lock()) shown->flashNotice(kKeptInPlaceNotice, kKeptInPlaceSeconds);
    });
  });
  return std::make_shared<WindowEngine>(std::move(engine));
}

void AppShell::applicationDidBecomeActive() {
  if (!onMainThread(*main_, "applicationDidBecomeActive") || !coordinator_) return;
  coordinator_->featureHost().permissionsChanged(coordinator_->permissions()->current());
  coordinator_->render();
}

void AppShell::terminationRequested() {
  if (onMainThread(*main_, "terminationRequested")) terminationRequested_ = true;
}

std::shared_ptr<SttRuntimeControlling> AppShell::dictationRuntime() const {
  if (!coordinator_) return nullptr;
  return std::dynamic_pointer_cast<SttRuntimeControlling>(
      coordinator_->featureHost().runtime(FeatureID::speechToText));
}

std::string AppShell::describeTakes(const TakesInFlight& takes, bool forIndicator) const {
  const int count = takes.count();
  std::string text = counted(static_cast<std::size_t>(count), "take");
  std::vector<std::string> names;
  for (const WindowID window : takes.windows) {
    const auto name = window && delivery_ ? delivery_->windowName(window) : std::nullopt;
    const std::string quoted = name ? "\u201c" + *name + "\u201d" : std::string();
    if (name && std::find(names.begin(), names.end(), quoted) == names.end()) names.push_back(quoted);
  }
  if (!names.empty()) text += " for " + joined(names, ", ");
  if (!forIndicator) {
    text += " (" + std::to_string(takes.recording ? 1 : 0) + " recording, " + std::to_string(takes.transcribing) +
            " being transcribed, " + std::to_string(takes.delivering) + " going in)";
  }
  return text;
}

std::string AppShell::describeOwed(const TakesInFlight& takes, bool forIndicator) const {
  std::vector<std::string> parts;
  if (takes.count() > 0) parts.push_back(describeTakes(takes, forIndicator));
  if (delivery_) {
    for (std::string part : {delivery_->describeWaiting(), delivery_->describeFailedTakes()}) {
      if (!part.empty()) parts.push_back(std::move(part));
    }
    if (delivery_->reprocessing()) parts.push_back("the reprocessed take");
  }
  return joined(parts, " and ");
}

std::size_t AppShell::owedCount(const TakesInFlight& takes) const {
  return static_cast<std::size_t>(takes.count()) + (delivery_ ? delivery_->quitOwed().count() : 0);
}

void AppShell::quitRequested() {
  if (!onMainThread(*main_, "quitRequested")) return;
  // Quit again: no more waiting.
  if (quitWaiting_ || endingNow_) return endNow(true);
  const auto runtime = dictationRuntime();
  const TakesInFlight takes = runtime ? runtime->takesInFlight() : TakesInFlight{};
  // A failed take held for a retry counts too.
  if (delivery_) delivery_->deliverWaitingForQuit();
  if (owedCount(takes) == 0) return AppLaunch::endEventLoops();
  // A recording in progress ends as at its release: its take goes in too.
  if (runtime && takes.count() > 0) runtime->endRecording();
  quitWaiting_ = true;
  Log::app().info("Quit waits for {} to go in; Quit again ends at once", describeOwed(takes, false));
  continueQuitWait();
}

void AppShell::continueQuitWait(bool settled) {
  if (!quitWaiting_ || endingNow_) return;
  const auto runtime = dictationRuntime();
  const TakesInFlight takes = runtime ? runtime->takesInFlight() : TakesInFlight{};
  const std::size_t owed = owedCount(takes);
  if (owed == 0) {
    // A take leaves the runtime's queue only after what it tells (a failure, a text that
    // waits) was posted here: one more turn of the main thread, and that has been heard.
    if (!settled) {
      main_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->continueQuitWait(true);
      });
      return;
    }
    Log::app().info("Quit: every take and every waiting text went in");
    quitWaiting_ = false;
    return AppLaunch::endEventLoops();
  }
  const DictationDelivery::QuitOwed delivery = delivery_ ? delivery_->quitOwed() : DictationDelivery::QuitOwed{};
  // What cannot go in by itself: the user's to act on (the failed take's own line says
  // whether Reprocess Previous Audio can retry it).
  std::vector<std::string> stuck;
  if (delivery_) {
    if (std::string failed = delivery_->describeFailedTakes(); !failed.empty()) stuck.push_back(failed);
    if (std::string passed = delivery_->describePassedOver(); !passed.empty()) stuck.push_back(passed);
  }
  const std::string stuckText = joined(stuck, " and ");
  const bool one = delivery.failedTakes + delivery.passedOver == 1;
  const char* const them = one ? "it" : "them";
  if (!stuckText.empty() && stuckText != quitToldStuck_) {
    Log::app().notice("Quit waits for the user: {} {} not in; Quit again drops {}", stuckText, one ? "is" : "are",
                      them);
  }
  quitToldStuck_ = stuckText;
  if (indicator_) {
    if (takes.count() == 0 && delivery.waitsForUser()) {
      indicator_->setEnding("Quit waits for you: " + stuckText + (one ? " is" : " are") +
                            " not in \u2014 Quit again to quit without " + them);
    } else {
      std::vector<std::string> parts;
      if (takes.count() > 0) parts.push_back(describeTakes(takes, true));
      if (delivery_) {
        if (std::string texts = delivery_->describeWaiting(false); !texts.empty()) parts.push_back(texts);
      }
      if (delivery.reprocessing) parts.push_back("the reprocessed take");
      const std::size_t going =
          static_cast<std::size_t>(takes.count()) + delivery.inTurn + (delivery.reprocessing ? 1 : 0);
      std::string line = "Quitting once " + joined(parts, " and ") + (going == 1 ? " is" : " are") + " in\u2026";
      if (!stuckText.empty()) line += " (not in: " + stuckText + ")";
      indicator_->setEnding(line + " Quit again to quit now");
    }
  }
  main_->postAfter(std::chrono::milliseconds(100), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->continueQuitWait();
  });
}

void AppShell::endNow(bool quitAgain) {
  if (!onMainThread(*main_, "endNow")) return;
  if (endingNow_) return AppLaunch::endEventLoops(endStatus_);  // asked once more: at once
  endingNow_ = true;
  quitWaiting_ = false;
  const auto runtime = dictationRuntime();
  const TakesInFlight takes = runtime ? runtime->takesInFlight() : TakesInFlight{};
  if (owedCount(takes) == 0) return AppLaunch::endEventLoops();
  // A take whose text is already going in is pasted to the end (its window fetches it
  // from the clipboard's keeper); everything else is lost. A termination signal ends as
  // it always did.
  TakesInFlight dropped = takes;
  dropped.delivering = 0;
  // Texts go in in the order they were spoken: those going in are the oldest.
  dropped.windows.erase(dropped.windows.begin(),
                        dropped.windows.begin() +
                            std::min<std::ptrdiff_t>(takes.delivering, std::ssize(dropped.windows)));
  const bool loses = owedCount(dropped) > 0;
  endStatus_ = quitAgain && loses ? endStatusDropped : 0;
  const std::string going = takes.delivering == 0 ? std::string()
                                                  : counted(static_cast<std::size_t>(takes.delivering), "take") +
                                                        " already going in " +
                                                        (takes.delivering == 1 ? "finishes" : "finish");
  // The count and the windows, never the words.
  if (!loses) {
    Log::app().notice("Quit ends now; {}", going);
    if (indicator_) indicator_->setEnding("Quitting; " + going);
  } else {
    const std::string also = going.empty() ? std::string() : "; " + going;
    Log::app().notice("Quit drops {} not yet in{}", describeOwed(dropped, false), also);
    if (indicator_) indicator_->setEnding("Quit drops " + describeOwed(dropped, true) + " not yet in" + also);
  }
  // Dropped means dropped: nothing goes in in the moment left.
  if (delivery_) delivery_->endDeliveries();
  // A moment for the indicator to be drawn; a second signal still ends the program at once.
  main_->postAfter(std::chrono::milliseconds(400), [status = endStatus_] { AppLaunch::endEventLoops(status); });
}

void AppShell::applicationWillTerminate() {
  if (!onMainThread(*main_, "applicationWillTerminate") || terminated_) return;
  terminated_ = true;
  Log::app().info("terminating");
  if (delivery_) delivery_->shutdown();
  workspaceActivationObserver_.reset();
  if (coordinator_) coordinator_->shutdown();
  // What Quit dropped stays told to the end.
  if (indicator_ && !endingNow_) indicator_->hide();
  testControl_.reset();
  Log::app().info("terminated");
}

void AppShell::openURLs(const std::vector<std::string>& urls) {
  if (!onMainThread(*main_, "openURLs")) return;
  AutomationURLs::handle(urls, [this](const std::string& action, const std::map<std::string, std::string>& parameters) {
    if (settingsWindowController_) settingsWindowController_->control(action, parameters);
  });
}

void AppShell::installMainMenu() {
  // A parentless menu bar: the desktop shows it where it exports application menus;
  // the shortcuts act on this program's active window.
  mainMenu_ = std::make_unique<QMenuBar>();
  const QString name = widgetText(AppIdentity::displayName());
  const auto toFocus = [](const char* slot) {
    return [slot] {
      if (QWidget* w = QApplication::focusWidget()) QMetaObject::invokeMethod(w, slot);
    };
  };

  QMenu* application = mainMenu_->addMenu(name);
  QAction* about = application->addAction("About " + name);
  std::weak_ptr<AppShell> weak = weak_from_this();
  QObject::connect(about, &QAction::triggered, [weak] {
    if (auto self = weak.lock()) self->showAboutPanel();
  });
  application->addSeparator();
  QAction* quit = application->addAction("Quit " + name);
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  QObject::connect(quit, &QAction::triggered, [] { AppLaunch::quit(); });

  QMenu* edit = mainMenu_->addMenu("Edit");
  const struct {
    const char* title;
    const char* slot;
    QKeySequence keys;
  } editItems[] = {
      {"Undo", "undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
      {"Redo", "redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
      {nullptr, nullptr, {}},
      {"Cut", "cut", QKeySequence(Qt::CTRL | Qt::Key_X)},
      {"Copy", "copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
      {"Paste", "paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
      {"Select All", "selectAll", QKeySequence(Qt::CTRL | Qt::Key_A)},
  };
  for (const auto& item : editItems) {
    if (!item.title) {
      edit->addSeparator();
      continue;
    }
    QAction* action = edit->addAction(item.title);
    action->setShortcut(item.keys);
    QObject::connect(action, &QAction::triggered, toFocus(item.slot));
  }

  QMenu* window = mainMenu_->addMenu("Window");
  QAction* minimize = window->addAction("Minimize");
  minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  QObject::connect(minimize, &QAction::triggered, [] {
    if (QWidget* w = QApplication::activeWindow()) w->showMinimized();
  });
  QAction* close = window->addAction("Close");
  close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  QObject::connect(close, &QAction::triggered, [] {
    if (QWidget* w = QApplication::activeWindow()) w->close();
  });
}

void AppShell::startTrackingFrontmostApplication() {
  std::weak_ptr<AppShell> weak = weak_from_this();
  workspaceActivationObserver_ = FrontmostApplicationTracker::start(
      [weak](WindowID window) {
        if (auto self = weak.lock(); self && self->delivery_) self->delivery_->noteExternalFrontmost(window);
      },
      ::getpid(), main_, x11::WindowFollower::shared());
  if (!workspaceActivationObserver_) return;
  workspaceActivationObserver_->onFocusChanged = [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (self->delivery_) self->delivery_->whereaboutsChanged();
    self->showHeldWhileGrabbed();
  };
  workspaceActivationObserver_->onDestroyed = [weak](WindowID window) {
    if (auto self = weak.lock(); self && self->delivery_) self->delivery_->windowDestroyed(window);
  };
}

bool AppShell::presentWelcome() {
  const std::set<FeatureID> registered =
      coordinator_ ? coordinator_->featureHost().registeredFeatures() : std::set<FeatureID>{};
  const Configuration configuration = coordinator_ ? coordinator_->currentConfiguration() : Configuration::default_();
  // The keyboard as the X server maps it now (under `make run`, Caps Lock types Hyper).
  const auto connection = x11::Connection::open();
  const auto keyboard = connection ? x11::KeyboardMap::read(*connection) : std::nullopt;
  const WelcomeText text = welcomeText(registered, configuration.moveChord.modifiers,
                                       configuration.resizeChord.modifiers, keyboard && keyboard->typesHyper());
  QMessageBox alert;
  alert.setWindowTitle(QString::fromStdString(AppIdentity::displayName()));
  alert.setText(QString::fromStdString(text.message));
  alert.setInformativeText(QString::fromStdString(text.informative));
  QPushButton* continueButton = alert.addButton(widgetText(text.button), QMessageBox::AcceptRole);
  // In front of other windows, as every alert: a window manager may stack a window that did
  // not take the focus below the one that has it.
  alert.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  showTextsPlain(alert);
  keepTitleWhole(alert);
  // The launch waits for it; nothing else of the program shows yet. It comes up in front
  // without the keyboard, as a notice does: started from a terminal the user types on in,
  // the keys stay there, and a Space or Return never presses Continue unread. A click
  // into it gives it the keyboard.
  // Answered by Continue (its Return or Escape too) or the manager's close; Quit closes it
  // with every window, unanswered.
  // (The toolkit counts any close as a press of its one button.)
  bool continued = false;
  QObject::connect(continueButton, &QAbstractButton::clicked, &alert, [&continued] { continued = true; });
  const auto* closed = new ClosedByTheManager(alert);
  QtAlertPresenter::runUntilDone(alert, QtAlertPresenter::Keyboard::notTaken);
  return continued || closed->closed;
}

void AppShell::presentConfigurationNotice(const ConfigurationReadReport& report) {
  const auto request = ConfigurationNotice::request(report);
  if (!request) return;
  // The newest read is the one that holds: a notice about an earlier one goes.
  if (configurationNotice_) configurationNotice_->close();
  auto* box = QtAlertPresenter::build(*request).release();
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, box, [box, kept = report.keptAside] {
    if (kept && QtAlertPresenter::response(*box) == ConfigurationNotice::kShowCopy) QtWorkspace().revealFile(*kept);
  });
  // It comes by itself, also at start: shown without the keyboard, so that what the user
  // types on goes where it went and never answers the notice unread.
  showUnasked(*box);
  configurationNotice_ = box;
}

void AppShell::buildEntryPoints() {
  std::weak_ptr<AppShell> weak = weak_from_this();
  auto coordinator = [weak]() -> std::shared_ptr<AppCoordinator> {
    auto self = weak.lock();
    return self ? self->coordinator_ : nullptr;
  };
  WindowSearchEntry::Dependencies search;
  search.main = main_;
  search.clock = systemClock();
  search.coordinator = coordinator;
  search.store = store_;
  search.permissions = permissions_;
  search.microphoneMissing = [weak](const std::optional<std::string>& chosen) {
    auto self = weak.lock();
    return self && self->microphones_ ? self->microphones_->current().missing(chosen) : std::string();
  };
  search.transcriberFactory = factories_.transcriberFactory;
  search.makeVoiceCapture = [microphone = microphoneCoordinator_] {
    return microphone->capture(AudioCaptureOwner::windowSearchVoice);
  };
  search.audioState = audioStateReader(systemAudioActivityMeter_, systemAudioOutputMonitor_);
  search.indicator = indicator_;
  search.queryPanel = inputPanel_;
  search.picker = pickerPanel_;
  search.traceOverlay = traceOverlay_;
  search.alerts = alertPresenter_;
  search.keyboardHold = keyboardHold_;
  windowSearchEntry_ = WindowSearchEntry::make(std::move(search));

  agentGoalPrompt_ = AgentGoalPrompt::make(
      {coordinator, alertPresenter_, [weak](SettingsPane pane, std::optional<ModelModality> section) {
         auto self = weak.lock();
         if (self && self->settingsWindowController_) self->settingsWindowController_->show(pane, section);
       }});
  voiceCommandDispatcher_ =
      VoiceCommandDispatcher::make({coordinator, windowSearchEntry_, agentGoalPrompt_, alertPresenter_});
}

void AppShell::showHotkeyClashesInSettings() {
  if (!hotkeyClashes_) return;
  std::weak_ptr<AppShell> weak = weak_from_this();
  const auto show = [weak] {
    auto self = weak.lock();
    if (self && self->settingsWindowController_ && self->hotkeyClashes_) {
      self->settingsWindowController_->settings().setTakenHotkeys(self->hotkeyClashes_->clashes());
    }
  };
  // Told on the checking thread.
  hotkeyClashes_->setOnClashesChanged([main = std::weak_ptr<MainExecutor>(main_), show] {
    if (auto executor = main.lock()) executor->post(show);
  });
  show();
}

void AppShell::wireEntryPointMenuRows() {
  std::weak_ptr<AppShell> weak = weak_from_this();
  MenuBarController& menu = menuBar_->controller();
  menu.onSearchWindows = [weak] {
    if (auto self = weak.lock(); self && self->windowSearchEntry_) {
      self->windowSearchEntry_->startWindowSearch(WindowSearchInput::text);
    }
  };
  menu.onSearchWindowsByVoice = [weak] {
    if (auto self = weak.lock(); self && self->windowSearchEntry_) self->windowSearchEntry_->startVoiceSearchFromMenu();
  };
  menu.onRunAgentGoal = [weak] {
    if (auto self = weak.lock(); self && self->agentGoalPrompt_) self->agentGoalPrompt_->promptAgentGoal();
  };
  menu.onShowScreenInventory = [coordinator = coordinator_] { coordinator->featureCommands().showScreenInventory(); };
  menu.onAbortAgent = [coordinator = coordinator_] { coordinator->featureCommands().abortAgent(); };
  menu.onShowRewriteLab = [weak] {
    if (auto self = weak.lock()) self->showRewriteLab();
  };
  menu.onReviewPreviousComparison = [weak] {
    if (auto self = weak.lock(); self && self->delivery_) self->delivery_->reviewPreviousTranscriptComparison();
  };
  menu.onPastePreviousDictation = [weak] {
    if (auto self = weak.lock(); self && self->delivery_) self->delivery_->pastePreviousDictation();
  };
  menu.onReprocessPreviousDictation = [weak] {
    if (auto self = weak.lock(); self && self->delivery_) self->delivery_->reprocessPreviousDictationAudio();
  };
  menu.onDropWaitingTexts = [weak] {
    if (auto self = weak.lock(); self && self->delivery_) self->delivery_->dropWaitingTexts();
  };
  menu.onDismissFailedTakes = [weak] {
    if (auto self = weak.lock(); self && self->delivery_) self->delivery_->dismissFailedTakes();
  };
}

std::optional<WindowID> AppShell::lastExternalFrontmostWindow() const {
  return delivery_ ? delivery_->lastExternalFrontmostWindow() : std::nullopt;
}

void AppShell::buildDelivery() {
  std::weak_ptr<AppShell> weak = weak_from_this();
  DictationDelivery::Dependencies deps;
  deps.main = main_;
  deps.clock = systemClock();
  runningApplications_ = x11::XRunningApplications::shared();
  deps.applications = runningApplications_;
  deps.frontmost = [weak]() -> DictationDelivery::Frontmost {
    auto self = weak.lock();
    if (!self || !self->workspaceActivationObserver_) return {};
    const auto front = self->workspaceActivationObserver_->frontmost();
    return {front.known, front.window};
  };
  deps.readUpTo = [weak](std::uint32_t press) {
    auto self = weak.lock();
    return !self || !self->workspaceActivationObserver_ || self->workspaceActivationObserver_->readUpTo(press);
  };
  deps.focusOwner = [weak] {
    using Owner = DictationDelivery::FocusOwner;
    auto self = weak.lock();
    if (!self || !self->workspaceActivationObserver_) return Owner::none;
    switch (self->workspaceActivationObserver_->frontmostHolder()) {
      case FrontmostApplicationTracker::Holder::own: return Owner::own;
      // Not known yet: as if the user were elsewhere, so nothing is brought back on a guess.
      case FrontmostApplicationTracker::Holder::other:
      case FrontmostApplicationTracker::Holder::unknown: return Owner::other;
      case FrontmostApplicationTracker::Holder::none: break;
    }
    return Owner::none;
  };
  deps.deliveriesHeld = [weak] {
    auto self = weak.lock();
    const auto dictation = self ? self->dictationRuntime() : nullptr;
    return dictation && dictation->deliveriesHeld();
  };
  // A menu of this program (the tray's, a submenu, a panel's context menu) holds the
  // keyboard while it is open.
  deps.ownMenuOpen = [] { return QApplication::activePopupWidget() != nullptr; };
  // Where the user is comes from the window system's events: the take's window's own focus
  // events and destruction, followed from the take's start; no trial grab, no polling.
  // One follower, whose connection also carries the keystroke and its last check.
  deps.followFocus = [weak](WindowID window) {
    auto self = weak.lock();
    if (self && self->workspaceActivationObserver_) self->workspaceActivationObserver_->follow(window);
  };
  deps.presence = [weak](WindowID window) -> std::optional<WindowPresence> {
    auto self = weak.lock();
    if (!self || !self->workspaceActivationObserver_) return std::nullopt;
    return self->workspaceActivationObserver_->presence(window);
  };
  // Counted on the key tap's thread and read when a text goes in: a key typed anywhere
  // wakes nothing here. A window followed counts its own.
  deps.userInput = [] { return x11::PostedInputFifo::shared().userInput(); };
  deps.indicator = indicator_;
  deps.setMenuAvailable = [weak](DictationDelivery::MenuRow row, bool available) {
    auto self = weak.lock();
    if (!self || !self->menuBar_) return;
    MenuBarController& menu = self->menuBar_->controller();
    switch (row) {
      case DictationDelivery::MenuRow::previousComparison:
        return menu.setPreviousComparisonAvailable(available);
      case DictationDelivery::MenuRow::previousDictation:
        return menu.setPreviousDictationAvailable(available);
      case DictationDelivery::MenuRow::previousDictationAudio:
        return menu.setPreviousDictationAudioAvailable(available);
      case DictationDelivery::MenuRow::waitingTexts:
        return menu.setWaitingTextsAvailable(available);
      case DictationDelivery::MenuRow::failedTakes:
        return menu.setFailedTakesAvailable(available);
    }
  };
  deps.setPastePreviousNote = [weak](const std::string& note) {
    if (auto self = weak.lock(); self && self->menuBar_) self->menuBar_->controller().setPreviousDictationNote(note);
  };
  deps.presentChooser = [](TranscriptChooserPanelModel::Request request,
                           std::function<void(std::optional<TranscriptChooserResult>)> completion) {
    TranscriptChooserPanel::present(std::move(request), std::move(completion));
  };
  deps.presentReview = [weak](const std::string& transcript, const TranscriptProcessingConfiguration& rewrite,
                              std::vector<TextModelSpec> models,
                              std::function<void(std::optional<TranscriptProcessingReviewOutcome>)> completion) {
    auto self = weak.lock();
    if (!self) return completion(std::nullopt);
    TranscriptProcessingReviewPanel::present(transcript, rewrite, std::move(models), self->transcriptPostProcessor_,
                                             self->main_, std::move(completion));
  };
  deps.downloadedTextModels = [weak](const TranscriptProcessingConfiguration& rewrite,
                                     std::function<void(std::vector<TextModelSpec>)> completion) {
    if (auto self = weak.lock()) return self->downloadedTextModels(rewrite, std::move(completion));
    completion({});
  };
  deps.currentConfiguration = [weak]() -> std::optional<Configuration> {
    auto self = weak.lock();
    if (!self || !self->coordinator_) return std::nullopt;
    return self->coordinator_->currentConfiguration();
  };
  deps.sendConfiguration = [weak](const Configuration& configuration) {
    if (auto self = weak.lock(); self && self->coordinator_) {
      self->coordinator_->send(AppStateMachine::Event::configChanged(configuration));
    }
  };
  deps.handleVoiceCommand = [weak](const VoiceCommand& command) {
    auto self = weak.lock();
    return self && self->voiceCommandDispatcher_ && self->voiceCommandDispatcher_->handleVoiceCommand(command);
  };
  // Right before each paste keystroke the coordinator asks whether pastes are held back:
  // the hotkey went down again, or the menu opened, since the text's window was chosen.
  const auto holdPastes = [weak, main = main_] {
    const auto coordinator = PasteboardInjector::sharedCoordinator(main);
    if (!coordinator) return;
    coordinator->setPasteHeld([weak] {
      auto self = weak.lock();
      if (!self || !self->delivery_) return false;
      const auto dictation = self->dictationRuntime();
      return (dictation && dictation->deliveriesHeld()) || QApplication::activePopupWidget() != nullptr;
    });
  };
  deps.readClipboardAhead = [main = main_, holdPastes] {
    holdPastes();
    PasteboardInjector::readClipboardAhead(main);
  };
  deps.insertText = [main = main_, holdPastes](const std::string& text, const TextInsertion& how,
                                                std::function<void(InsertionOutcome)> done) {
    holdPastes();
    // Off the main thread: an insertion through accessibility may search for a second.
    BackgroundTask task("insert-text", [main, text, how, done = std::move(done)](std::stop_token) {
      const InsertionOutcome outcome = PasteboardInjector(main).insert(text, how);
      main->post([done, outcome] { done(outcome); });
    });
    task.detach();
  };
  deps.refusedAhead = [](const std::string& text, const TextInsertion& how) {
    return PasteboardInjector::refusedAhead(text, how);
  };
  // An application found to paste a clipboard of its own may no longer take the held text.
  PasteboardInjector::setOnTypingLearned([weak, main = std::weak_ptr<MainExecutor>(main_)] {
    if (const auto executor = main.lock()) executor->post([weak] {
      if (auto self = weak.lock(); self && self->delivery_) self->delivery_->insertionRefusalsChanged();
    });
  });
  deps.transcriberFactory = factories_.transcriberFactory;
  deps.isModelDownloaded = [](DictationDelivery::Backend backend) {
    return isModelDownloaded(backend, ModelStorage::directory());
  };
  deps.endpointAnswered = [weak](DictationDelivery::Backend backend, bool answered) {
    if (auto self = weak.lock(); self && self->coordinator_) self->coordinator_->sttEndpointAnswered(backend, answered);
  };
  deps.deliveryTurn = [weak]() -> std::shared_ptr<DictationTurn> {
    auto self = weak.lock();
    if (!self) return nullptr;
    const auto dictation = self->dictationRuntime();
    return dictation ? dictation->deliveryTurn() : nullptr;
  };
  deps.takesInFlight = [weak]() -> TakesInFlight {
    auto self = weak.lock();
    const auto dictation = self ? self->dictationRuntime() : nullptr;
    return dictation ? dictation->takesInFlight() : TakesInFlight{};
  };
  delivery_ = DictationDelivery::make(std::move(deps));
}

bool AppShell::keyboardTakenFromUser() const {
  const auto follower = x11::WindowFollower::shared();
  if (!follower) return false;
  const auto active = follower->active().window;
  // Whatever window has the focus: a locker over an empty desktop holds the keyboard too.
  if (const auto grab = follower->lastKeyboardGrab(); grab.known) {
    // The program's own menu (the tray's) is the user here, as the active window's own is.
    const bool own = grab.window && *grab.window != follower->connection().root() &&
                     QWidget::find(static_cast<WId>(*grab.window)) != nullptr;
    // A grab the user's own key began (another program's passive grab on a modifier, held
    // with the hotkey) ends as it is let go.
    if (!grab.held || own || grab.begunByKey) return false;
    // A grab the active window's own client holds (on it, inside it, or its menu's).
    const auto presence = active ? follower->presence(*active) : std::nullopt;
    if (presence && presence->holder == KeyboardHolder::ownClient) return false;
    return !(active && follower->grabOfClientOf(grab, *active));
  }
  const auto presence = active ? follower->presence(*active) : std::nullopt;
  return presence && presence->keyboardTakenAway();
}

void AppShell::showHeldWhileGrabbed() {
  const bool taken = keyboardTakenFromUser();
  // Nothing of the program over a screen locker: the indicator waits for its end.
  if (indicator_) indicator_->setHeldBack(taken);
  if (heldWhileGrabbed_.empty() || taken) return;
  for (const auto& show : std::exchange(heldWhileGrabbed_, {})) show();
}

void AppShell::wireDeliveryCallbacks(AppFeatureContext& context) {
  context.onceKeyboardFree = [weak = weak_from_this(), main = main_](std::function<void()> show) {
    main->post([weak, show = std::move(show)] {
      auto self = weak.lock();
      if (!self) return;
      self->heldWhileGrabbed_.push_back(show);
      self->showHeldWhileGrabbed();
    });
  };
  using Delivery = std::shared_ptr<DictationDelivery>;
  // The delivery while the shell lives; none after.
  const auto delivery = [weak = weak_from_this()]() -> Delivery {
    auto self = weak.lock();
    return self ? self->delivery_ : nullptr;
  };
  const std::shared_ptr<MainExecutor> main = main_;
  // A take names its window by id, 0 when none was known as it started.
  const auto window = [](std::uint32_t id) { return id ? std::optional<WindowID>(id) : std::nullopt; };
  context.onDictationPressed = [delivery, main](std::optional<std::uint32_t> serverTime) {
    main->post([delivery, serverTime] {
      if (auto d = delivery()) d->dictationPressed(serverTime);
    });
  };
  context.onDictationRecordingStarted = [delivery, main] {
    main->post([delivery] {
      if (auto d = delivery()) d->dictationRecordingStarted();
    });
  };
  context.onDictationAudioRecoveryDiscarded = [delivery, main] {
    main->post([delivery] {
      if (auto d = delivery()) d->clearRecoverableDictationAudio();
    });
  };
  context.onRecoverableDictationAudio = [delivery, main, window](const CapturedAudio& audio,
                                                                 const SpeechToTextConfiguration& configuration,
                                                                 std::uint64_t take, std::uint32_t source) {
    main->post([delivery, audio, configuration, take, source = window(source)] {
      if (auto d = delivery()) d->recordRecoverableDictationAudio(audio, configuration, take, source);
    });
  };
  context.onDictationTranscriptionEnded = [delivery, main](std::uint64_t take, bool failed) {
    main->post([delivery, take, failed] {
      if (auto d = delivery()) d->dictationTranscriptionEnded(take, failed);
    });
  };
  context.onTranscriptDelivery = [delivery, main](const TranscriptDelivery& record) {
    main->post([delivery, record] {
      if (auto d = delivery()) d->attachDelivery(record);
    });
  };
  context.onTranscriptInsertAttempt = [delivery, main, window](const std::string& text,
                                                               const SpeechToTextConfiguration& configuration,
                                                               std::uint32_t source, std::uint64_t place) {
    // Without an answer the text goes where the focus is, as it would without a target.
    return askMain<InsertionTarget>(main, "onTranscriptInsertAttempt", InsertionTarget{},
                                    [delivery, text, configuration, source = window(source), place](auto answer) {
                                      auto d = delivery();
                                      if (!d) return answer(InsertionTarget{});
                                      d->transcriptInsertAttempt(text, configuration, source, answer, place);
                                    });
  };
  context.reconsiderInsertion = [delivery, main, window](std::uint32_t source, std::uint64_t place) {
    return askMain<InsertionTarget>(main, "reconsiderInsertion", InsertionTarget{0, {}, {}, false},
                                    [delivery, source = window(source), place](auto answer) {
                                      auto d = delivery();
                                      if (!d) return answer(InsertionTarget{0, {}, {}, false});
                                      d->prepareInsertion(source, false, answer, place);
                                    });
  };
  context.onTextWaiting = [delivery, main, window](const std::string& text, std::uint32_t source,
                                                   std::uint64_t place, std::optional<TypedRest> rest) {
    main->post([delivery, text, source = window(source), place, rest] {
      if (auto d = delivery()) d->textWaiting(text, source, false, place, rest);
    });
  };
  context.onTextSettled = [delivery, main, window](std::uint32_t source, std::uint64_t place, bool typedNothing) {
    main->post([delivery, source = window(source), place, typedNothing] {
      if (auto d = delivery()) d->textSettled(source, place, typedNothing);
    });
  };
  context.onTextNotSeenIn = [delivery, main] {
    // What its window shows last is not known, as after a key or click of the user's there.
    main->post([delivery] {
      if (auto d = delivery()) d->lastTextUnknown();
    });
  };
  context.resolveDictationTarget = [delivery, main, applications = runningApplications_,
                                    follower = x11::WindowFollower::shared()] {
    using PressTarget = app::DictationDelivery::PressTarget;
    // Whether a grab holds the keyboard is asked at once, in the server's order right after
    // the press, while the window in front at the press is read.
    std::future<x11::WindowFollower::KeyboardGrab> grabAtPress;
    if (follower) grabAtPress = std::async(std::launch::async, [follower] { return follower->keyboardGrab(); });
    // The program's own menu open at the press, as the main thread sees it then.
    auto menuOpen = std::make_shared<std::atomic<bool>>(false);
    const auto press = askMain<PressTarget>(main, "resolveDictationTarget", PressTarget{},
                                            [delivery, menuOpen](auto answer) {
                                              *menuOpen = QApplication::activePopupWidget() != nullptr;
                                              auto d = delivery();
                                              if (!d) return answer(PressTarget{});
                                              d->dictationTarget(answer);
                                            });
    const std::optional<WindowID> source = press.window;
    DictationTarget target;
    target.window = source.value_or(0);
    // The take holds its place to its end; the delivery forgets it once the take lets it go.
    if (press.place) {
      target.place = std::make_shared<SpokenPlace>(press.place, [delivery, main](std::uint64_t place) {
        main->post([delivery, place] {
          if (auto d = delivery()) d->takeEnded(place);
        });
      });
    }
    // Who holds the keyboard now, whatever window has the input focus (the manager's own,
    // this program's, none): another client's grab (a launcher, a locked screen) records
    // nothing; one of the take's own client (its menu, a viewer) is the user there. Asked of
    // the server, which takes nothing from anyone; without its answer, as the window's own
    // events told the follower.
    const auto presence = source && follower ? follower->presence(*source) : std::nullopt;
    auto grab = follower ? grabAtPress.get() : x11::WindowFollower::KeyboardGrab{};
    if (follower && !grab.known) {
      // Another client holds the X server (a screenshot of a large screen holds it for
      // seconds): the answer is awaited with the microphone open, and a hold let go before
      // it comes sends nothing.
      Log::app().notice("the X server did not say within 500 ms whether a program holds the keyboard at the "
                        "dictation press: its answer is awaited, and nothing of the take is sent before it");
      target.keyboardAnsweredLate = true;
      grab = follower->keyboardGrab(kGrabAwaited);
      if (!grab.known) {
        Log::app().notice("no answer came within {} s: the press records nothing", kGrabAwaited.count() / 1000);
        target.keyboardTakenAway = true;
        target.keyboardRefusal = DictationTarget::kKeyboardNotAnswered;
      }
    }
    if (*menuOpen) {
      // The user is in the program's menu (its grab keeps a locker that starts now from
      // taking the keyboard): nothing is recorded for a window.
      target.keyboardTakenAway = true;
      target.keyboardRefusal = kPressInOwnMenu;
    } else if (target.keyboardTakenAway) {
      // Not answered: refused above.
    } else if (grab.known) {
      const bool windowsOwn = source && ((presence && presence->holder == KeyboardHolder::ownClient) ||
                                         follower->grabOfClientOf(grab, *source));
      const auto whose = InputAttribution::atPress({grab.held, grab.begunByKey, windowsOwn, grab.sinceStart});
      using PressGrab = InputAttribution::PressGrab;
      target.keyboardTakenAway = whose == PressGrab::anotherProgram || whose == PressGrab::sinceStart;
      // Whose a grab held since the start is cannot be told: the user is told how to end it.
      if (whose == PressGrab::sinceStart) target.keyboardRefusal = kPressUnderGrabSinceStart;
    } else {
      target.keyboardTakenAway = presence && presence->holder == KeyboardHolder::menuOrOtherProgram;
    }
    // The X server is asked here, on the runtime's thread, not on the main thread.
    if (const auto identity = source ? applications->identity(*source) : std::nullopt) {
      target.application = DictationTargetContext(identity->bundleIdentifier, identity->localizedName);
    }
    return target;
  };
  context.onTranscriptionFailed = [delivery, main, window](const TranscriptionFailure& failure, std::uint64_t take,
                                                           std::uint32_t source) {
    main->post([delivery, failure, take, source = window(source)] {
      if (auto d = delivery()) d->transcriptionFailed(failure, take, source);
    });
  };
  context.onTranscriptionCutShort = [delivery, main, window](const std::string& reason, const std::string& kept,
                                                             std::uint64_t take, std::uint32_t source) {
    main->post([delivery, reason, kept, take, source = window(source)] {
      if (auto d = delivery()) d->transcriptionCutShort(reason, take, source, kept);
    });
  };
  context.chooseTranscript = [delivery, main, window](const std::vector<TranscriptGroup>& groups,
                                                      const std::vector<SpeechToTextConfiguration::Backend>& missing,
                                                      const SpeechToTextConfiguration& configuration,
                                                      std::uint32_t source) {
    using Outcome = std::optional<TranscriptSelectionOutcome>;
    return askMain<Outcome>(main, "chooseTranscript", std::nullopt,
                            [delivery, groups, missing, configuration, source = window(source)](auto answer) {
                              auto d = delivery();
                              if (!d) return answer(std::nullopt);
                              d->chooseTranscript(groups, missing, configuration, source, answer);
                            });
  };
  context.reviewTranscriptProcessing = [delivery, main, window](const std::string& transcript,
                                                                const TranscriptProcessingConfiguration& rewrite,
                                                                std::uint32_t source) {
    using Outcome = std::optional<TranscriptProcessingReviewOutcome>;
    return askMain<Outcome>(main, "reviewTranscriptProcessing", std::nullopt,
                            [delivery, transcript, rewrite, source = window(source)](auto answer) {
                              auto d = delivery();
                              if (!d) return answer(std::nullopt);
                              d->reviewTranscriptProcessing(transcript, rewrite, source, answer);
                            });
  };
}

void AppShell::downloadedTextModels(const TranscriptProcessingConfiguration& rewrite,
                                    std::function<void(std::vector<TextModelSpec>)> completion) {
  if (!coordinator_ || !coordinator_->modelInventoryService()) {
    completion({});
    return;
  }
  // The inventory may read the disk: it is taken off the main thread.
  BackgroundTask task("text-models", [inventory = coordinator_->modelInventoryService(),
                                      configuration = coordinator_->currentConfiguration(),
                                      features = coordinator_->featureHost().registeredFeatures(), rewrite,
                                      main = std::weak_ptr<MainExecutor>(main_),
                                      completion = std::move(completion)](std::stop_token) {
    std::vector<TextModelSpec> models;
    try {
      models = inventory->snapshot(configuration, features).downloadedTextModels(rewrite.modelID, rewrite.customModels);
    } catch (const std::exception& error) {
      Log::app().error("downloaded text models unavailable: {}", error.what());
    }
    if (auto executor = main.lock()) executor->post([completion, models = std::move(models)] { completion(models); });
  });
  task.detach();
}

void AppShell::showRewriteLab() {
  if (!onMainThread(*main_, "showRewriteLab")) return;
  const Configuration configuration = coordinator_ ? coordinator_->currentConfiguration() : store_->load();
  const TranscriptProcessingConfiguration rewrite = configuration.speechToText.transcriptProcessing;
  std::weak_ptr<AppShell> weak = weak_from_this();
  downloadedTextModels(rewrite, [weak, rewrite](std::vector<TextModelSpec> models) {
    auto self = weak.lock();
    if (!self) return;
    // The Lab replaced here closes; the one that closes itself leaves the pointer empty.
    self->rewriteLabPanel_ =
        TranscriptRewriteLabPanel::open(self->rewriteLabPanel_, rewrite, std::move(models),
                                        self->transcriptPostProcessor_, self->main_,
                                        rewriteLabPresetSaver(self->coordinator_), [] {});
  });
}

void AppShell::showAboutPanel() {
  std::weak_ptr<AppShell> weak = weak_from_this();
  AppAboutPanel::show([weak] {
    auto self = weak.lock();
    if (!self || !self->coordinator_) return std::string("Live state unavailable.");
    return self->coordinator_->supportReport();
  });
}

}  // namespace kestrova::app

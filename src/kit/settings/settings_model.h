#pragma once
// The one model behind the settings window: the mirrored configuration and application
// state that every pane draws from, and the edit funnel every change goes through.
//
// A view never assigns the configuration: it hands a mutation to `onUpdate`, directly or
// through a binding made here. The settings window controller installs the callbacks,
// turns each mutation into a validated configuration change and copies the coordinator's
// state back in with the setters, before the edit returns.
//
// Main thread only: members, bindings, callbacks and observers. Each published property
// tells only its own observers, and only when its value changed (the diagnostics
// snapshot, new on every refresh, tells them every time).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kit/accessibility/permission.h"
#include "kit/config/configuration.h"
#include "kit/settings/desktop_applications.h"
#include "kit/features/feature_id.h"
#include "kit/settings/mod_side.h"
#include "kit/stt/audio_capturing.h"
#include "kit/stt/audio_input_device.h"
#include "kit/stt/system_audio_output_monitor.h"
#include "kit/stt/transcribing.h"
#include "kit/support/clock.h"
#include "kit/support/main_executor.h"
#include "kit/support/property_observers.h"
#include "kit/support/uuid.h"

namespace kestrova {

// A two-way accessor handed to a control: `get` reads the current value on every call,
// `set` writes through the edit funnel.
template <class T>
struct Binding {
  std::function<T()> get;
  std::function<void(const T&)> set;
};

// The published properties, each observed on its own.
enum class SettingsProperty {
  config,
  startsAtLogin,
  missing,
  granted,
  bluetoothAudioDelayDiagnostics,
  practiceActive,
  registered,
  takenHotkeys,
};

class SettingsModel {
 public:
  using Mutation = std::function<void(Configuration&)>;
  // An engine for a backend, an endpoint and a language, for the speech readiness check.
  using TranscriberFactory = std::function<std::shared_ptr<Transcribing>(
      SpeechToTextConfiguration::Backend, const APIEndpointConfig&, const std::optional<std::string>&)>;
  // The machine's input devices, sorted by name; blocking, so called off the main thread.
  using InputDeviceLister = std::function<std::vector<AudioInputDevice>()>;
  // Ends the observation when destroyed; owned by the view that observes.
  using Observation = std::shared_ptr<void>;

  explicit SettingsModel(Configuration config);
  SettingsModel(const SettingsModel&) = delete;
  SettingsModel& operator=(const SettingsModel&) = delete;

  // Published state.
  const Configuration& config() const { return config_; }
  bool startsAtLogin() const { return startsAtLogin_; }
  const std::map<FeatureID, std::set<Permission>>& missing() const { return missing_; }
  const std::map<Permission, bool>& granted() const { return granted_; }
  const BluetoothAudioDelayDiagnostics& bluetoothAudioDelayDiagnostics() const { return diagnostics_; }
  bool practiceActive() const { return practiceActive_; }
  const std::optional<UUID>& practiceID() const { return practiceID_; }
  const std::set<FeatureID>& registered() const { return registered_; }
  // The program's hotkeys that another program has taken too, as last found.
  const std::vector<HotKey>& takenHotkeys() const { return takenHotkeys_; }
  // A missing entry counts as not granted.
  bool isGranted(Permission permission) const;

  // Set by the controller's sync; each tells its observers when the value changed.
  void setConfig(const Configuration& config);
  void setStartsAtLogin(bool on);
  void setMissing(std::map<FeatureID, std::set<Permission>> missing);
  void setGranted(std::map<Permission, bool> granted);
  void setBluetoothAudioDelayDiagnostics(BluetoothAudioDelayDiagnostics diagnostics);
  void setRegistered(std::set<FeatureID> registered);
  void setTakenHotkeys(std::vector<HotKey> hotkeys);

  // Calls `changed` after every change of that property, until the result is dropped.
  [[nodiscard]] Observation observe(SettingsProperty property, std::function<void()> changed);

  // Bindings. A path is a data member pointer of Configuration or a function from
  // Configuration& to the field's reference; it addresses exactly one field.
  template <class Path>
  auto bind(Path path) {
    using T = std::remove_cvref_t<std::invoke_result_t<Path, Configuration&>>;
    return Binding<T>{[this, path] { return T(std::invoke(path, config_)); },
                      [this, path](const T& value) {
                        update([path, value](Configuration& c) { std::invoke(path, c) = value; });
                      }};
  }
  // Whether a set-valued field holds one element; writing inserts or removes it.
  template <class Path, class Element>
  Binding<bool> contains(Path path, Element element) {
    return {[this, path, element] { return std::invoke(path, config_).count(element) > 0; },
            [this, path, element](const bool& on) {
              update([path, element, on](Configuration& c) {
                if (on) {
                  std::invoke(path, c).insert(element);
                } else {
                  std::invoke(path, c).erase(element);
                }
              });
            }};
  }
  // The side of one modifier kind of a hotkey; a write replaces only its modifiers.
  template <class Path>
  Binding<ModSide> hotkeyModifierSide(Path path, Modifier kind) {
    return modifierSide([path](Configuration& c) -> Modifier& { return std::invoke(path, c).modifiers; }, kind);
  }
  // The same for a chord.
  template <class Path>
  Binding<ModSide> chordModifierSide(Path path, Modifier kind) {
    return modifierSide([path](Configuration& c) -> Modifier& { return std::invoke(path, c).modifiers; }, kind);
  }

  // Hands a mutation to onUpdate; dropped while onUpdate is unset.
  void update(const Mutation& mutation);

  // Practice ownership: a practice view starts one under its own token; finishing acts
  // only while one runs and for no owner (the window closes) or the running one's token:
  // onCancelPractice, then the flags are cleared.
  void beginPractice(const UUID& owner);
  void finishPractice(const std::optional<UUID>& owner);

  // The window-search denylist. Adding trims white space of every kind (a pasted
  // identifier with a line break would never match a window's); a blank identifier
  // sends nothing; one already listed (exactly) passes the funnel unchanged. Removing
  // takes every exactly equal entry and keeps the others' order.
  void addVisionDenylist(const std::string& bundleIdentifier);
  void removeVisionDenylist(const std::string& bundleIdentifier);

  // Callbacks, installed by the settings window controller.
  std::function<void(const Mutation&)> onUpdate;
  std::function<void(Permission)> onRequestPermission;
  std::function<void(bool)> onSetStartsAtLogin;
  std::function<void()> onOpenConfigFile;
  std::function<void()> onShowAbout;
  std::function<void()> onCancelPractice;
  TranscriberFactory transcriberFactory;
  // The desktop's applications for the denylist editor; none: nothing runs, nothing is
  // installed.
  std::shared_ptr<DesktopApplicationsReading> desktopApplications;
  // The microphone test's capture: a lease of owner `diagnostic` on the shared microphone.
  // None disables the test.
  std::shared_ptr<AudioCapturing> microphoneTestCapture;
  // Lists the microphones for the picker; an empty lister lists none.
  InputDeviceLister inputDevices;
  // Where the panes' background work (device listing, the microphone test, the readiness
  // check) hands its results back, and the clock of their time limits. Set by the
  // settings window controller; a pane built without them uses the toolkit's main thread
  // and the system clock.
  std::shared_ptr<MainExecutor> mainExecutor;
  std::shared_ptr<Clock> clock;

 private:
  Binding<ModSide> modifierSide(std::function<Modifier&(Configuration&)> modifiers, Modifier kind);
  void publish(SettingsProperty property);

  Configuration config_;
  bool startsAtLogin_ = false;
  std::map<FeatureID, std::set<Permission>> missing_;
  std::map<Permission, bool> granted_;
  BluetoothAudioDelayDiagnostics diagnostics_;
  bool practiceActive_ = false;
  std::optional<UUID> practiceID_;
  std::set<FeatureID> registered_;
  std::vector<HotKey> takenHotkeys_;
  PropertyObservers<SettingsProperty> observers_;
};

}  // namespace kestrova

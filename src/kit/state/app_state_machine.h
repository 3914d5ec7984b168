#pragma once
// Decides the life of the window-management engine from the accessibility permission
// and the configuration. A pure reducer: the coordinator feeds it one event at a time on
// the main thread and performs the returned side effects in list order.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/config/configuration.h"

namespace kestrova {

enum class AccessibilityRow { granted, needsGrant };

// What the status menu shows about the engine.
struct AppViewState {
  std::string statusLine;
  AccessibilityRow accessibilityRow = AccessibilityRow::needsGrant;
  Configuration configuration;
  bool operator==(const AppViewState&) const = default;
};

class AppStateMachine {
 public:
  enum class Mode { uninitialized, needsPermission, starting, active, failedToStart, permissionRevoked };

  struct Event {
    struct Launched {  // the application launched; the permission's state then
      bool granted = false;
    };
    struct PermissionChanged {  // the permission was read again
      bool granted = false;
    };
    struct ConfigChanged {  // an edit produced a new configuration
      Configuration configuration;
    };
    struct ConfigReconciled {  // the model selection was reconciled
      Configuration configuration;
    };
    struct EngineStartResult {
      bool ok = false;
    };
    struct Tick {  // a polling tick with the permission's state
      bool granted = false;
    };
    struct MenuOpened {};
    struct UserRequestedPermission {};

    std::variant<Launched, PermissionChanged, ConfigChanged, ConfigReconciled, EngineStartResult, Tick, MenuOpened,
                 UserRequestedPermission>
        value;

    static Event launched(bool granted) { return {Launched{granted}}; }
    static Event permissionChanged(bool granted) { return {PermissionChanged{granted}}; }
    static Event configChanged(Configuration c) { return {ConfigChanged{std::move(c)}}; }
    static Event configReconciled(Configuration c) { return {ConfigReconciled{std::move(c)}}; }
    static Event engineStartResult(bool ok) { return {EngineStartResult{ok}}; }
    static Event tick(bool granted) { return {Tick{granted}}; }
    static Event menuOpened() { return {MenuOpened{}}; }
    static Event userRequestedPermission() { return {UserRequestedPermission{}}; }
  };

  struct SideEffect {
    enum class Kind {
      startEngine,          // build and start the engine, then send engineStartResult
      applyConfig,          // apply to the running engine
      persistConfig,        // save to the configuration store
      stopEngine,           // stop the running engine
      promptForPermission,  // ask for the accessibility permission
      startPolling,         // re-read the permission periodically, sending tick
      stopPolling,          // stop that polling
      readPermission,       // read the permission once, sending permissionChanged
    };

    Kind kind = Kind::readPermission;
    // The configuration of startEngine, applyConfig and persistConfig.
    std::optional<Configuration> configuration;

    static SideEffect startEngine(Configuration c) { return {Kind::startEngine, std::move(c)}; }
    static SideEffect applyConfig(Configuration c) { return {Kind::applyConfig, std::move(c)}; }
    static SideEffect persistConfig(Configuration c) { return {Kind::persistConfig, std::move(c)}; }
    static SideEffect stopEngine() { return {Kind::stopEngine, std::nullopt}; }
    static SideEffect promptForPermission() { return {Kind::promptForPermission, std::nullopt}; }
    static SideEffect startPolling() { return {Kind::startPolling, std::nullopt}; }
    static SideEffect stopPolling() { return {Kind::stopPolling, std::nullopt}; }
    static SideEffect readPermission() { return {Kind::readPermission, std::nullopt}; }

    // Same case with equal configurations.
    bool operator==(const SideEffect&) const = default;
  };

  // Mode uninitialized, no prompt made yet; the configuration is stored with
  // userWantsEnabled and aiEnabled set.
  explicit AppStateMachine(Configuration configuration);

  Mode mode() const { return mode_; }
  const Configuration& configuration() const { return configuration_; }
  bool hasPromptedThisLaunch() const { return hasPromptedThisLaunch_; }

  // One event in, the side effects to perform in list order out.
  std::vector<SideEffect> reduce(const Event& event);

  AppViewState viewState() const;

 private:
  std::vector<SideEffect> onPermission(bool granted, bool fromLaunch);
  std::vector<SideEffect> onConfigChanged(const Configuration& configuration);

  bool hasPromptedThisLaunch_ = false;
  Configuration configuration_;
  Mode mode_ = Mode::uninitialized;
};

std::string_view rawValue(AppStateMachine::Mode mode);
std::string_view rawValue(AppStateMachine::SideEffect::Kind kind);

}  // namespace kestrova

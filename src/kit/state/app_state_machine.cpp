/*
 * Tracks the accessibility permission and the engine's start result in one mode, and answers
 * events with effects that the caller performs. reduce() sends permission readings to
 * onPermission() and configurations to onConfigChanged(), and handles the rest in place. The mode
 * moves on before the effects are carried out, so starting is left only by an EngineStartResult or
 * by a reading that the permission is gone. Configurations pass through normalized() on their way
 * in, and viewState() derives the menu's text from the mode.
 */
#include "kit/state/app_state_machine.h"

#include <type_traits>

namespace kestrova {

namespace {

// Every configuration the machine keeps or hands out has both switches on.
Configuration normalized(Configuration configuration) {
  configuration.userWantsEnabled = true;
  configuration.aiEnabled = true;
  return configuration;
}

}  // namespace

AppStateMachine::AppStateMachine(Configuration configuration) : configuration_(normalized(std::move(configuration))) {}

std::vector<AppStateMachine::SideEffect> AppStateMachine::reduce(const Event& event) {
  // The return type is spelled out because the braced returns below give the compiler nothing to
  // deduce it from.
  return std::visit(
      [this](const auto& e) -> std::vector<SideEffect> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Event::Launched>) {
          return onPermission(e.granted, true);
        } else if constexpr (std::is_same_v<E, Event::PermissionChanged> || std::is_same_v<E, Event::Tick>) {
          return onPermission(e.granted, false);
        } else if constexpr (std::is_same_v<E, Event::ConfigChanged> || std::is_same_v<E, Event::ConfigReconciled>) {
          return onConfigChanged(e.configuration);
        } else if constexpr (std::is_same_v<E, Event::EngineStartResult>) {
          // A result counts only while starting. If the permission went away meanwhile, the mode
          // is permissionRevoked and a late success must not turn it active.
          if (mode_ == Mode::starting) mode_ = e.ok ? Mode::active : Mode::failedToStart;
          return {};
        } else if constexpr (std::is_same_v<E, Event::MenuOpened>) {
          return {SideEffect::readPermission()};
        } else {
          // A new event type that no branch above handles fails to compile here instead of being
          // taken for a permission request.
          static_assert(std::is_same_v<E, Event::UserRequestedPermission>);
          // These three modes are entered only after a granted reading, so there is nothing to ask
          // for.
          if (mode_ == Mode::starting || mode_ == Mode::active || mode_ == Mode::failedToStart) return {};
          hasPromptedThisLaunch_ = true;
          // permissionRevoked is kept so that the menu goes on saying so; a granted reading leaves
          // either mode the same way.
          if (mode_ != Mode::permissionRevoked) mode_ = Mode::needsPermission;
          return {SideEffect::promptForPermission(), SideEffect::startPolling()};
        }
      },
      event.value);
}

std::vector<AppStateMachine::SideEffect> AppStateMachine::onPermission(bool granted, bool fromLaunch) {
  std::vector<SideEffect> effects;
  if (!granted) {
    switch (mode_) {
      case Mode::uninitialized:
        mode_ = Mode::needsPermission;
        // Only the launch prompts by itself. A first reading that comes as a tick or
        // PermissionChanged just starts polling.
        if (fromLaunch && !hasPromptedThisLaunch_) {
          hasPromptedThisLaunch_ = true;
          effects.push_back(SideEffect::promptForPermission());
        }
        effects.push_back(SideEffect::startPolling());
        break;
      case Mode::starting:
      case Mode::active:
        // stopEngine is sent from starting too, because startEngine was already handed out on
        // entering that mode.
        mode_ = Mode::permissionRevoked;
        effects.push_back(SideEffect::stopEngine());
        effects.push_back(SideEffect::startPolling());
        break;
      case Mode::failedToStart:
        // No engine came up and polling stopped before the start, so polling is all that has to
        // begin again.
        mode_ = Mode::needsPermission;
        effects.push_back(SideEffect::startPolling());
        break;
      // Polling began on the way into these modes; an empty answer keeps each refused tick from
      // starting it again.
      case Mode::needsPermission:
      case Mode::permissionRevoked:
        break;
    }
    return effects;
  }
  switch (mode_) {
    case Mode::uninitialized:
    // A granted reading after a failed start is a retry: MenuOpened gives readPermission, its
    // PermissionChanged(true) lands here, and the engine is started again.
    case Mode::failedToStart:
      mode_ = Mode::starting;
      effects.push_back(SideEffect::startEngine(configuration_));
      break;
    case Mode::needsPermission:
    case Mode::permissionRevoked:
      mode_ = Mode::starting;
      effects.push_back(SideEffect::stopPolling());
      effects.push_back(SideEffect::startEngine(configuration_));
      break;
    // Repeated granted readings must not start a second engine.
    case Mode::starting:
    case Mode::active:
      break;
  }
  return effects;
}

std::vector<AppStateMachine::SideEffect> AppStateMachine::onConfigChanged(const Configuration& configuration) {
  configuration_ = normalized(configuration);
  std::vector<SideEffect> effects;
  // Only an active engine is told of the change. Saving follows in every mode, and a later
  // startEngine carries the stored configuration.
  if (mode_ == Mode::active) effects.push_back(SideEffect::applyConfig(configuration_));
  effects.push_back(SideEffect::persistConfig(configuration_));
  return effects;
}

AppViewState AppStateMachine::viewState() const {
  AppViewState view;
  view.configuration = configuration_;
  switch (mode_) {
    case Mode::uninitialized:
      view.statusLine = "\u2026";
      view.accessibilityRow = AccessibilityRow::needsGrant;
      break;
    case Mode::needsPermission:
      view.statusLine = "\u26a0 Needs Accessibility permission";
      view.accessibilityRow = AccessibilityRow::needsGrant;
      break;
    case Mode::starting:
      view.statusLine = "\u25cf Starting\u2026";
      view.accessibilityRow = AccessibilityRow::granted;
      break;
    case Mode::active:
      view.statusLine = "\u25cf Active";
      view.accessibilityRow = AccessibilityRow::granted;
      break;
    // The permission is there in this mode, so the row must not ask for it; only the engine's
    // start failed.
    case Mode::failedToStart:
      view.statusLine = "\u26a0 Couldn\u2019t start (tap unavailable)";
      view.accessibilityRow = AccessibilityRow::granted;
      break;
    case Mode::permissionRevoked:
      view.statusLine = "\u26a0 Permission revoked \u2014 re-grant to resume";
      view.accessibilityRow = AccessibilityRow::needsGrant;
      break;
  }
  return view;
}

std::string_view rawValue(AppStateMachine::Mode mode) {
  using Mode = AppStateMachine::Mode;
  switch (mode) {
    case Mode::uninitialized: return "uninitialized";
    case Mode::needsPermission: return "needsPermission";
    case Mode::starting: return "starting";
    case Mode::active: return "active";
    case Mode::failedToStart: return "failedToStart";
    case Mode::permissionRevoked: return "permissionRevoked";
  }
  // Reached only by a value outside the enum. Leaving out a default label lets compilers warn when
  // a new mode has no name.
  return "uninitialized";
}

std::string_view rawValue(AppStateMachine::SideEffect::Kind kind) {
  using Kind = AppStateMachine::SideEffect::Kind;
  switch (kind) {
    case Kind::startEngine: return "startEngine";
    case Kind::applyConfig: return "applyConfig";
    case Kind::persistConfig: return "persistConfig";
    case Kind::stopEngine: return "stopEngine";
    case Kind::promptForPermission: return "promptForPermission";
    case Kind::startPolling: return "startPolling";
    case Kind::stopPolling: return "stopPolling";
    case Kind::readPermission: return "readPermission";
  }
  return "readPermission";
}

}  // namespace kestrova

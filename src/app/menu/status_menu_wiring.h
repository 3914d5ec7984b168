#pragma once
// How the delegate connects the status menu and the model status relay to the
// coordinator once it exists. Header-only: it is compiled into the delegate, which links
// the coordinator; the menu library itself never calls the coordinator.
#include <memory>

#include "app/menu/status_menu.h"
#include "app/shell/app_coordinator.h"
#include "app/shell/app_launch.h"
#include "kit/menu/menu_wiring.h"
#include "kit/menu/model_status_sink.h"
#include "kit/support/login_item.h"

namespace kestrova::app {

// The menu's setting rows become validated configuration changes sent to the
// coordinator; the permission rows, the accessibility row and the menu's opening go to
// the coordinator too; start at login changes the login item and then has the
// coordinator read it back; Quit waits for the dictated takes still on their way in, then
// ends the event loops whatever windows are open, as a termination signal does. The callbacks hold the coordinator strongly (it holds the menu
// weakly).
inline void wireStatusMenu(StatusMenu& menu, const std::shared_ptr<AppCoordinator>& coordinator,
                           std::shared_ptr<LoginItemService> loginItems) {
  wireMenu(menu.controller(),
           MenuWiringTargets{[coordinator] { return coordinator->currentConfiguration(); },
                             [coordinator](const AppStateMachine::Event& event) { coordinator->send(event); },
                             [coordinator](Permission permission) { coordinator->grantPermission(permission); },
                             [loginItems](bool on) {
                               if (loginItems) LoginItem::setEnabled(*loginItems, on);
                             },
                             [] { AppLaunch::quit(); }});
}

// Feature and speech-engine statuses reach the coordinator while it exists; afterwards
// they are dropped.
inline void wireModelStatusSink(ModelStatusSink& sink, const std::shared_ptr<AppCoordinator>& coordinator) {
  std::weak_ptr<AppCoordinator> weak = coordinator;
  sink.forward = [weak](FeatureID feature, const ModelStatus& status) {
    if (auto live = weak.lock()) live->modelStatusChanged(feature, status);
  };
  sink.forwardSttEngine = [weak](SpeechToTextConfiguration::Backend backend, const ModelStatus& status) {
    if (auto live = weak.lock()) live->sttEngineStatusChanged(backend, status);
  };
  sink.forwardSttEndpoint = [weak](SpeechToTextConfiguration::Backend backend, bool answered) {
    if (auto live = weak.lock()) live->sttEndpointAnswered(backend, answered);
  };
}

}  // namespace kestrova::app

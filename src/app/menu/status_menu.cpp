/*
 * Pairs the menu controller with the tray view that mirrors its model: each render goes to the
 * controller alone, and the view follows through the model's change callback.
 */
#include "app/menu/status_menu.h"

#include <string>

namespace kestrova::app {

StatusMenu::StatusMenu()
    : controller_(std::make_unique<MenuBarController>()),
      view_(std::make_unique<QtStatusMenu>(controller_->sharedModel(), std::string(MenuBarController::statusToolTip),
                                           MenuBarController::statusFallbackTitle())) {
  view_->show();
}

StatusMenu::~StatusMenu() {
  // The view goes first, as its destructor takes its callback off the controller's model.
  view_.reset();
  controller_.reset();
}

void StatusMenu::render(const StatusMenuModel& model) {
  controller_->render(model.viewState, model.startsAtLogin, model.version, model.displayName, model.modelStatuses,
                      model.missingPermissions, model.sttEngineStatuses, model.sttDownloadedBackends,
                      model.featureRunStates, model.registeredFeatures, model.sttLanguageGap);
}

}  // namespace kestrova::app

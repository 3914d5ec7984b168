#pragma once
// The program's status menu: the menu controller with its tray icon, drawn by the
// coordinator's render step.
#include <memory>

#include "app/menu/qt_status_menu.h"
#include "app/shell/app_coordinator.h"
#include "kit/menu/menu_bar_controller.h"

namespace kestrova::app {

class StatusMenu final : public StatusMenuRendering {
 public:
  // Builds the menu and its tray icon and shows the icon. Main thread, with a
  // QApplication.
  StatusMenu();
  ~StatusMenu() override;

  void render(const StatusMenuModel& model) override;

  MenuBarController& controller() { return *controller_; }
  QtStatusMenu& view() { return *view_; }

 private:
  std::unique_ptr<MenuBarController> controller_;
  std::unique_ptr<QtStatusMenu> view_;
};

}  // namespace kestrova::app

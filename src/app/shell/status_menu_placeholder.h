#pragma once
// Stub of the status-bar menu until the menu issue replaces it: a tray icon whose menu
// shows the state machine's status line and a Quit item, so that the tray-only program
// can be seen and ended. It draws from the same model the real menu renders.
#include <memory>

#include "app/shell/app_coordinator.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace kestrova::app {

class StatusMenuPlaceholder final : public StatusMenuRendering {
 public:
  StatusMenuPlaceholder();
  ~StatusMenuPlaceholder() override;

  void render(const StatusMenuModel& model) override;

 private:
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QAction* status_ = nullptr;
  QAction* quit_ = nullptr;
};

}  // namespace kestrova::app

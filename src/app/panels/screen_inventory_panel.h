#pragma once
// The screen inventory panel: a tool window titled "Screen Inventory" that follows a
// scan's progress and then lists the numbered items, each with buttons that move the
// pointer to the item or click it. It never scans or acts itself: the owner drives it
// and answers its refresh, row and close requests (ScreenInventoryPanelModel's
// callbacks and onClose).
//
// Built once; closing only hides it. Main thread only (needs the QApplication).
#include <functional>
#include <memory>
#include <string>

#include "kit/inventory_views/screen_inventory_panel_model.h"
#include "kit/support/clock.h"

class QWidget;

namespace kestrova::app {

class ScreenInventoryPanel {
 public:
  explicit ScreenInventoryPanel(std::shared_ptr<Clock> clock);
  ~ScreenInventoryPanel();
  ScreenInventoryPanel(const ScreenInventoryPanel&) = delete;
  ScreenInventoryPanel& operator=(const ScreenInventoryPanel&) = delete;

  ScreenInventoryPanelModel& model() { return model_; }
  // Called once per close of the window by its close button.
  std::function<void()> onClose;

  // Each updates the model and presents the window: centred when it was hidden, else
  // left where the user put it. A scan starts because the user asked for it, so
  // showLoading brings the panel to the front with the keyboard; what comes later by
  // itself (progress, the result, a status, the panel back after an item action) shows
  // it in front without taking the keyboard from where the user went meanwhile.
  void showLoading(const std::string& message);
  void showProgress(const ScreenInventoryProgress& progress);
  void setStatus(const std::string& text, bool loading);
  void show(const ScreenInventorySnapshot& snapshot);
  void hide();

  // The window, built on first use.
  QWidget* window();

 private:
  class Window;
  void present(bool asked);

  std::shared_ptr<Clock> clock_;
  ScreenInventoryPanelModel model_;
  std::unique_ptr<Window> window_;
};

}  // namespace kestrova::app

#pragma once
// The numbered outlines of a screen inventory, drawn for a few seconds over the display
// it was taken of: a coloured rounded outline and a "<number> <label>" tag per item, and a
// dark header tag naming the profile and the count.
//
// One frameless window, built once and reused, with a pool of item views that only
// grows. Like the snap preview it stays on top, never takes focus, lets every click
// through and is override-redirect, so the window list and lookup never find it; without
// a compositing manager it is shaped to its outlines, tags and header.
//
// Main thread only. The automatic hide is posted on `main` (which must outlive the
// overlay's posted work or drop it); the overlay may be destroyed with a hide pending.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kit/grounding/screen_inventory_snapshot.h"

class QWidget;

namespace kestrova {
class MainExecutor;
}

namespace kestrova::app {

class ScreenInventoryOverlay {
 public:
  static constexpr std::chrono::milliseconds kMinimumDuration{500};

  // Builds the window, hidden. Needs the QApplication.
  explicit ScreenInventoryOverlay(std::shared_ptr<MainExecutor> main);
  ~ScreenInventoryOverlay();
  ScreenInventoryOverlay(const ScreenInventoryOverlay&) = delete;
  ScreenInventoryOverlay& operator=(const ScreenInventoryOverlay&) = delete;

  // Draws the snapshot over its display bounds and hides after max(duration, 0.5 s);
  // a later show restarts the period.
  void show(const ScreenInventorySnapshot& snapshot, std::chrono::milliseconds duration);
  // Hides now and voids the pending automatic hide. Safe when nothing is shown.
  void hide();

  // For tests.
  QWidget* window() const;
  std::size_t poolSize() const;
  // The visible item views, outlines then tags, in pool order.
  std::vector<QWidget*> visibleOutlines() const;
  std::vector<QWidget*> visibleTags() const;
  QWidget* header() const;
  // The text of a tag or of the header.
  static std::string tagText(const QWidget* tag);
  bool drawsOutlinesOnly() const;

 private:
  class Window;
  struct State;
  std::shared_ptr<MainExecutor> main_;
  std::unique_ptr<Window> window_;
  std::shared_ptr<State> state_;
};

}  // namespace kestrova::app

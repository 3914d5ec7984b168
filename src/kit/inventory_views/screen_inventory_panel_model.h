#pragma once
// The screen inventory panel's state and texts without widgets. The coordinator drives
// the panel (loading, progress, status, a finished snapshot); the panel's views read
// this model and send the user's refresh and row actions back through its callbacks.
// Owned by the panel; every member is called on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/geometry/rect.h"
#include "kit/grounding/screen_inventory_command.h"
#include "kit/grounding/screen_inventory_snapshot.h"
#include "kit/support/clock.h"

namespace kestrova {

// One listed item.
struct ScreenInventoryPanelRow {
  int number = 0;  // position in the snapshot plus 1
  ScreenInventoryItem item;
  Rect displayBounds;  // the snapshot's; coordinates are shown relative to it

  // "screen (10, 220)": the action point from the display's top left, truncated.
  std::string pointText() const;
  // "x 400, y 76, w 24, h 24": the box from the display's top left, truncated.
  std::string boundsText() const;
  // The item's label on one line.
  std::string labelText() const;
  // "Window" for "windows", "Visual" for "ui-inventory", else the source id.
  std::string sourceTag() const;

  bool operator==(const ScreenInventoryPanelRow&) const = default;
};

class ScreenInventoryPanelModel {
 public:
  static constexpr const char* kTitle = "Screen Inventory";
  static constexpr const char* kEmptyTitle = "No numbered items";
  static constexpr const char* kEmptyDetail = "Refresh after visible controls are on screen.";
  static constexpr const char* kWaitingText = "Waiting for the next inventory stage...";

  // Runs after every change of the published state.
  std::function<void()> onChange;
  std::function<void()> onRefresh;
  std::function<void(const ScreenInventoryCommand&, const ScreenInventorySnapshot&)> onCommand;

  const std::optional<ScreenInventorySnapshot>& snapshot() const { return snapshot_; }
  const std::optional<std::string>& status() const { return status_; }
  bool isLoading() const { return loading_; }
  const std::optional<ScreenInventoryProgress>& progress() const { return progress_; }
  const std::optional<TimePoint>& startedAt() const { return startedAt_; }

  // A fresh scan: no snapshot, loading, the message as status and progress title.
  void showLoading(const std::string& message, TimePoint now);
  // One progress report; the start time is kept across reports.
  void showProgress(const ScreenInventoryProgress& progress, TimePoint now);
  // Not loading clears the progress and the start time.
  void setStatus(const std::string& text, bool loading);
  // A finished snapshot, listed; loading off.
  void show(const ScreenInventorySnapshot& snapshot);

  std::vector<ScreenInventoryPanelRow> rows() const;
  // A row button: ignored while loading or without a snapshot.
  void perform(ScreenInventoryActionKind action, const ScreenInventoryPanelRow& row);
  void refresh();

  // "<profile> - <n> items", else the progress title, else empty.
  std::string headerSubtitle() const;
  // The progress title, or "Building screen inventory".
  std::string loadingTitle() const;
  // The progress detail, or "Working." when absent or empty.
  std::string loadingDetail() const;
  // The bar's fraction while the progress has units.
  std::optional<double> progressFraction() const;
  // "Step k of n" with k at most n; empty without units.
  std::string stepText() const;
  // Whole seconds since the start, never below 0: "125s"; "0s" without a start.
  std::string elapsedText(TimePoint now) const;
  // "1 item so far", "3 items so far"; empty without a count.
  std::string itemCountText() const;
  // Whether the loading view stands in for the list.
  bool showsLoadingView() const { return loading_ && !snapshot_; }

  // "visual 12 windows 3": per-source counts sorted by source id.
  static std::string sourceSummary(const ScreenInventorySnapshot& snapshot);
  // "Move", "Click", "Double Click", "Right Click".
  static std::string buttonTitle(ScreenInventoryActionKind action);
  // "Move the pointer to item 3", "Left-click item 3", ...
  static std::string buttonHelp(ScreenInventoryActionKind action, int number);

 private:
  void changed();

  std::optional<ScreenInventorySnapshot> snapshot_;
  std::optional<std::string> status_;
  bool loading_ = false;
  std::optional<ScreenInventoryProgress> progress_;
  std::optional<TimePoint> startedAt_;
};

}  // namespace kestrova

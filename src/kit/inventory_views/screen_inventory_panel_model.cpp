/*
 * Holds what the inventory panel shows and formats it as text. showLoading, showProgress,
 * setStatus and show update the snapshot, status, progress and start time, then call changed() to
 * notify the view. The text getters derive their strings from that state on each call, with
 * fallbacks where a value is absent. User actions leave through onCommand and onRefresh, and
 * perform() passes nothing on while loading.
 */
#include "kit/inventory_views/screen_inventory_panel_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kit/inventory_views/screen_inventory_overlay_layout.h"

namespace kestrova {
namespace {

// Truncates toward zero; values beyond the integer range or not finite read as 0.
std::string wholeNumber(double value) {
  // This and the range check must come before the cast: converting a value that doesn't fit an
  // integer is undefined behaviour.
  if (!std::isfinite(value)) return "0";
  const double t = std::trunc(value);
  // As a double the maximum rounds up to 2^63, which no longer fits, so equality has to be
  // rejected too.
  if (t >= static_cast<double>(std::numeric_limits<std::int64_t>::max()) ||
      t <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
    return "0";
  return std::to_string(static_cast<std::int64_t>(t));
}

}  // namespace

// On a display starting at x -1920, a point at -1910.5 lies 9.5 from the left and reads as 9.
std::string ScreenInventoryPanelRow::pointText() const {
  return "screen (" + wholeNumber(item.desktopPoint.x - displayBounds.minX()) + ", " +
         wholeNumber(item.desktopPoint.y - displayBounds.minY()) + ")";
}

// Each figure is truncated on its own, so x plus w can fall short of the right edge: x 10.6 and w
// 5.6 show as 10 and 5, while the edge is at 16.2.
std::string ScreenInventoryPanelRow::boundsText() const {
  const Rect r = item.desktopBox.offsetBy(-displayBounds.minX(), -displayBounds.minY());
  return "x " + wholeNumber(r.minX()) + ", y " + wholeNumber(r.minY()) + ", w " + wholeNumber(r.width()) + ", h " +
         wholeNumber(r.height());
}

std::string ScreenInventoryPanelRow::labelText() const { return ScreenInventoryOverlayLayout::singleLineText(item.label); }

std::string ScreenInventoryPanelRow::sourceTag() const {
  if (item.sourceTaskID == "windows") return "Window";
  if (item.sourceTaskID == "ui-inventory") return "Visual";
  // Other ids are shown as they are, but on one line, so a line break in an id can't split the
  // row.
  return ScreenInventoryOverlayLayout::singleLineText(item.sourceTaskID);
}

void ScreenInventoryPanelModel::showLoading(const std::string& message, TimePoint now) {
  // Without a snapshot, showsLoadingView() turns true and rows() is empty.
  snapshot_.reset();
  loading_ = true;
  status_ = message;
  // Zero total units keep progressFraction() and stepText() empty until a report brings real ones.
  progress_ = ScreenInventoryProgress(message, "Starting.", 0, 0);
  startedAt_ = now;
  changed();
}

// Leaves the snapshot alone: if one is present its rows stay listed, but perform() ignores them
// until loading ends.
void ScreenInventoryPanelModel::showProgress(const ScreenInventoryProgress& progress, TimePoint now) {
  loading_ = true;
  progress_ = progress;
  // Sets a start only when none is there, as when no showLoading() came first, so elapsed time
  // covers the whole scan.
  if (!startedAt_) startedAt_ = now;
  status_ = progress.detail.empty() ? progress.title : progress.detail;
  changed();
}

void ScreenInventoryPanelModel::setStatus(const std::string& text, bool loading) {
  loading_ = loading;
  status_ = text;
  if (!loading) {
    progress_.reset();
    startedAt_.reset();
  }
  changed();
}

void ScreenInventoryPanelModel::show(const ScreenInventorySnapshot& snapshot) {
  snapshot_ = snapshot;
  loading_ = false;
  progress_.reset();
  startedAt_.reset();
  // For 12 visual items and 3 windows this reads "15 visible item(s)  visual 12 windows 3".
  status_ = std::to_string(snapshot.items.size()) + " visible item(s)  " + sourceSummary(snapshot);
  changed();
}

// Rows are copies, so they outlast a change of snapshot. Their numbers are index plus 1, the same
// as the overlay's layout gives its items.
std::vector<ScreenInventoryPanelRow> ScreenInventoryPanelModel::rows() const {
  std::vector<ScreenInventoryPanelRow> out;
  if (!snapshot_) return out;
  out.reserve(snapshot_->items.size());
  for (std::size_t i = 0; i < snapshot_->items.size(); ++i)
    out.push_back(ScreenInventoryPanelRow{static_cast<int>(i) + 1, snapshot_->items[i], snapshot_->displayBounds});
  return out;
}

void ScreenInventoryPanelModel::perform(ScreenInventoryActionKind action, const ScreenInventoryPanelRow& row) {
  if (loading_ || !snapshot_ || !onCommand) return;
  // The number only has meaning as a position in a snapshot, so the current one goes along with
  // the command.
  onCommand(ScreenInventoryCommand{row.number, action}, *snapshot_);
}

void ScreenInventoryPanelModel::refresh() {
  if (onRefresh) onRefresh();
}

std::string ScreenInventoryPanelModel::headerSubtitle() const {
  // The snapshot comes first, so its subtitle stays even when showProgress() has set a progress
  // since.
  if (snapshot_)
    return ScreenInventoryOverlayLayout::singleLineText(snapshot_->profileName) + " - " +
           std::to_string(snapshot_->items.size()) + " items";
  if (progress_) return ScreenInventoryOverlayLayout::singleLineText(progress_->title);
  return {};
}

std::string ScreenInventoryPanelModel::loadingTitle() const {
  return progress_ ? progress_->title : std::string("Building screen inventory");
}

std::string ScreenInventoryPanelModel::loadingDetail() const {
  return progress_ && !progress_->detail.empty() ? progress_->detail : std::string("Working.");
}

std::optional<double> ScreenInventoryPanelModel::progressFraction() const {
  // Also keeps the division below from dividing by zero. The clamp holds odd counts in range: 3 of
  // 4 gives 0.75, 5 of 4 gives 1.
  if (!progress_ || progress_->totalUnits <= 0) return std::nullopt;
  return std::clamp(static_cast<double>(progress_->completedUnits) / progress_->totalUnits, 0.0, 1.0);
}

std::string ScreenInventoryPanelModel::stepText() const {
  if (!progress_ || progress_->totalUnits < 1) return {};
  const long long total = progress_->totalUnits;
  // Names the step under way, one past those completed: 2 of 5 done reads "Step 3 of 5". With all
  // 5 done, the minimum keeps it at 5. Widening before the addition leaves room for the extra 1.
  const long long step = std::min(static_cast<long long>(progress_->completedUnits) + 1, total);
  return "Step " + std::to_string(step) + " of " + std::to_string(total);
}

std::string ScreenInventoryPanelModel::elapsedText(TimePoint now) const {
  if (!startedAt_) return "0s";
  // The cast drops fractions, so 59.9 seconds read as "59s". A clock value before the start gives
  // a negative count, raised to 0 below.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *startedAt_).count();
  return std::to_string(std::max<decltype(seconds)>(seconds, 0)) + "s";
}

std::string ScreenInventoryPanelModel::itemCountText() const {
  if (!progress_ || !progress_->itemCount) return {};
  const int n = *progress_->itemCount;
  return std::to_string(n) + (n == 1 ? " item so far" : " items so far");
}

std::string ScreenInventoryPanelModel::sourceSummary(const ScreenInventorySnapshot& snapshot) {
  std::string out;
  // Sorting uses the raw id, not the printed name: "ui-inventory" sorts under u although it prints
  // as "visual". A snapshot without counts gives an empty string.
  for (const auto& [source, count] : snapshot.sourceCounts()) {  // std::map: sorted by id
    if (!out.empty()) out += ' ';
    out += source == "ui-inventory" ? std::string("visual") : ScreenInventoryOverlayLayout::singleLineText(source);
    out += ' ' + std::to_string(count);
  }
  return out;
}

std::string ScreenInventoryPanelModel::buttonTitle(ScreenInventoryActionKind action) {
  switch (action) {
    case ScreenInventoryActionKind::move: return "Move";
    case ScreenInventoryActionKind::click: return "Click";
    case ScreenInventoryActionKind::doubleClick: return "Double Click";
    case ScreenInventoryActionKind::rightClick: return "Right Click";
  }
  // Reached only by a value that is none of the enumerators.
  return {};
}

std::string ScreenInventoryPanelModel::buttonHelp(ScreenInventoryActionKind action, int number) {
  const std::string n = std::to_string(number);
  switch (action) {
    case ScreenInventoryActionKind::move: return "Move the pointer to item " + n;
    case ScreenInventoryActionKind::click: return "Left-click item " + n;
    case ScreenInventoryActionKind::doubleClick: return "Double-click item " + n;
    case ScreenInventoryActionKind::rightClick: return "Right-click item " + n;
  }
  return {};
}

// Each state-changing method calls this last, so a view reading the model from onChange sees the
// update complete.
void ScreenInventoryPanelModel::changed() {
  if (onChange) onChange();
}

}  // namespace kestrova

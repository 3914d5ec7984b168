/*
 * Keeps the selected row as a value that is replaced on each change, and words how long ago a date
 * was. make() is the one place that clamps, and select() and both moves go through it. Decoding
 * does not, so row() checks the index again before using it, and detail() relies on row().
 */
#include "kit/window_search/window_search_picker_selection.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "kit/support/json_fields.h"

namespace kestrova {

WindowSearchPickerSelection WindowSearchPickerSelection::make(std::int64_t rowCount, std::int64_t selectedIndex) {
  WindowSearchPickerSelection out;
  out.rowCount = std::max<std::int64_t>(rowCount, 0);
  // With 3 rows, -1 gives 0 and 7 gives 2; with no rows the index stays empty.
  if (rowCount >= 1) out.selectedIndex = selectedIndex < 0 ? 0 : std::min(selectedIndex, rowCount - 1);
  return out;
}

WindowSearchPickerSelection WindowSearchPickerSelection::select(std::int64_t index) const {
  return make(rowCount, index);
}

WindowSearchPickerSelection WindowSearchPickerSelection::moveUp() const {
  // At row 0 this passes -1, which make() turns back into 0.
  return selectedIndex ? make(rowCount, *selectedIndex - 1) : *this;
}

WindowSearchPickerSelection WindowSearchPickerSelection::moveDown() const {
  return selectedIndex ? make(rowCount, *selectedIndex + 1) : *this;
}

const WindowSearchPickerViewState::Row* WindowSearchPickerSelection::row(
    const std::vector<WindowSearchPickerViewState::Row>& rows) const {
  // The list given here may also be shorter than rowCount. The pointer returned points into rows,
  // so it must not be used after that list changes or goes away.
  if (!selectedIndex || *selectedIndex < 0 || *selectedIndex >= static_cast<std::int64_t>(rows.size())) return nullptr;
  return &rows[static_cast<std::size_t>(*selectedIndex)];
}

const WindowSearchPickerViewState::Detail* WindowSearchPickerSelection::detail(
    const std::vector<WindowSearchPickerViewState::Row>& rows) const {
  const auto* selected = row(rows);
  return selected ? &selected->detail : nullptr;
}

void to_json(nlohmann::json& j, const WindowSearchPickerSelection& value) {
  j = nlohmann::json::object();
  j["rowCount"] = value.rowCount;
  if (value.selectedIndex) j["selectedIndex"] = *value.selectedIndex;
}

void from_json(const nlohmann::json& j, WindowSearchPickerSelection& value) {
  json_fields::requireObject(j, "A picker selection");
  WindowSearchPickerSelection out;
  json_fields::readRequired(j, "rowCount", out.rowCount);
  if (json_fields::present(j, "selectedIndex") != nullptr) {
    std::int64_t index = 0;
    json_fields::readStrict(j, "selectedIndex", index);
    out.selectedIndex = index;
  }
  value = out;
}

std::string relativeSeen(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now) {
  const double s = std::chrono::duration<double>(now - date).count();
  if (!(s >= 1)) return "just now";
  if (s < 60) return std::to_string(static_cast<std::int64_t>(s)) + "s ago";
  // 3599 seconds are 59.98 minutes, cut to "59m ago".
  if (s < 3600) return std::to_string(static_cast<std::int64_t>(s / 60)) + "m ago";
  return std::to_string(static_cast<std::int64_t>(s / 3600)) + "h ago";
}

}  // namespace kestrova

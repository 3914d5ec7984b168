#pragma once
// Which row of the results picker is selected, and the "seen" text of a row. The selection
// is a plain value: every change makes a new one, with the index kept inside the rows.
// Any thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kit/window_search/window_search_picker.h"

namespace kestrova {

struct WindowSearchPickerSelection {
  std::int64_t rowCount = 0;
  std::optional<std::int64_t> selectedIndex;

  // The count, 0 when negative; no index without rows, else the index clamped into them
  // (a negative one to 0).
  static WindowSearchPickerSelection make(std::int64_t rowCount, std::int64_t selectedIndex);

  // The same rows with another index, clamped as by make.
  WindowSearchPickerSelection select(std::int64_t index) const;
  // One row up or down; the moves stop at the first and last rows and never wrap. Without
  // an index nothing changes.
  WindowSearchPickerSelection moveUp() const;
  WindowSearchPickerSelection moveDown() const;

  // The selected row (or its detail); none without an index or when it lies outside `rows`.
  const WindowSearchPickerViewState::Row* row(const std::vector<WindowSearchPickerViewState::Row>& rows) const;
  const WindowSearchPickerViewState::Detail* detail(const std::vector<WindowSearchPickerViewState::Row>& rows) const;

  bool operator==(const WindowSearchPickerSelection&) const = default;
};

// {"rowCount", "selectedIndex"?}: without an index the key is left out. Decoding keeps
// both values as read (no clamping); a missing or mistyped "rowCount" throws
// JSONDecodingError.
void to_json(nlohmann::json& j, const WindowSearchPickerSelection& value);
void from_json(const nlohmann::json& j, WindowSearchPickerSelection& value);

// How long ago `date` was, as of `now`: "just now" under a second (and for a date in the
// future or an unreadable span), else whole seconds, minutes or hours, truncated ("59s ago",
// "1m ago", "48h ago"); hours are the largest unit.
std::string relativeSeen(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now);

}  // namespace kestrova

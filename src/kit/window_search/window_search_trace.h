#pragma once
// The running record of one window search, one row per stage, folded from the search's
// progress events, and the plain texts the trace overlay draws from it.
//
// A trace is a value with no locking: its owner applies events and reads the view state on
// one thread (the application shell does both on the main thread). It keeps no clock; every
// time comes from the events.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/clock.h"
#include "kit/support/raw_value.h"
#include "kit/window_search/window_search_events.h"

namespace kestrova {

// What the overlay draws: every text fixed here. JSON writes and requires every key.
struct WindowSearchTraceViewState {
  struct Row {
    std::string stage;   // the stage's raw value
    std::string title;   // the stage's display name
    std::string status;  // the status's raw value
    std::string glyph;   // ○ ● ✓ ⚠
    std::string detail;
    std::string elapsedText;  // "%.1fs" with a full stop, empty before the row was stamped

    bool operator==(const Row&) const = default;
  };

  std::string query;
  bool isFinished = false;
  std::vector<Row> rows;

  bool operator==(const WindowSearchTraceViewState&) const = default;
};

void to_json(nlohmann::json& j, const WindowSearchTraceViewState::Row& value);
void from_json(const nlohmann::json& j, WindowSearchTraceViewState::Row& value);
void to_json(nlohmann::json& j, const WindowSearchTraceViewState& value);
// Throws JSONDecodingError when any key is missing or mistyped.
void from_json(const nlohmann::json& j, WindowSearchTraceViewState& value);

class WindowSearchTrace {
 public:
  enum class Status { pending, active, done, failed };

  struct Row {
    WindowSearchStage stage = WindowSearchStage::enumerate;
    Status status = Status::pending;
    std::int64_t count = 0;
    std::string detail;
    std::optional<double> elapsed;  // seconds since the search started

    bool operator==(const Row&) const = default;
  };

  // Seven pending rows, nothing started.
  WindowSearchTrace();

  const std::string& query() const { return query_; }
  const std::optional<TimePoint>& startedAt() const { return startedAt_; }
  bool isFinished() const { return isFinished_; }
  const std::array<Row, 7>& rows() const { return rows_; }
  const Row& row(WindowSearchStage stage) const { return rows_[static_cast<std::size_t>(stage)]; }
  const std::optional<std::string>& describeModel() const { return describeModel_; }
  bool enrichActive() const { return enrichActive_; }

  // Folds one event in. `started` resets the whole trace for the next search.
  void apply(const WindowSearchEvent& event);

  WindowSearchTraceViewState viewState() const;

  bool operator==(const WindowSearchTrace&) const = default;

 private:
  struct Fold;

  std::string query_;
  std::optional<TimePoint> startedAt_;
  bool isFinished_ = false;
  std::array<Row, 7> rows_;
  std::optional<std::string> describeModel_;
  std::optional<std::string> embedModel_;
  bool enrichActive_ = false;
  std::int64_t enrichTarget_ = 0;
  std::int64_t captureFailures_ = 0;
};

std::string_view rawValue(WindowSearchTrace::Status status);
template <>
std::optional<WindowSearchTrace::Status> fromRawValue<WindowSearchTrace::Status>(std::string_view text);
void to_json(nlohmann::json& j, WindowSearchTrace::Status value);
void from_json(const nlohmann::json& j, WindowSearchTrace::Status& value);

}  // namespace kestrova

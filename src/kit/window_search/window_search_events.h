#pragma once
// What a running window search reports, stage by stage, and the user's answer in the
// results picker. All plain values: copied freely and sent between threads. The search
// runtime stamps each event with the project clock's time point; the trace only subtracts
// them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/clock.h"
#include "kit/support/raw_value.h"

namespace kestrova {

// The pipeline's stages, in pipeline order.
enum class WindowSearchStage { enumerate, capture, ocr, describe, embed, rank, act };

inline constexpr std::array<WindowSearchStage, 7> kWindowSearchStages = {
    WindowSearchStage::enumerate, WindowSearchStage::capture, WindowSearchStage::ocr, WindowSearchStage::describe,
    WindowSearchStage::embed,     WindowSearchStage::rank,    WindowSearchStage::act,
};

std::string_view rawValue(WindowSearchStage stage);
template <>
std::optional<WindowSearchStage> fromRawValue<WindowSearchStage>(std::string_view text);
// "Enumerate windows" … "Act".
std::string_view displayName(WindowSearchStage stage);

void to_json(nlohmann::json& j, WindowSearchStage value);
void from_json(const nlohmann::json& j, WindowSearchStage& value);

// Why describing by a vision-language model was skipped; the search goes on with
// recognized text only.
// notAvailableOnLinux: the on-device describer (onDeviceVLM) has no runtime on Linux.
// failed: the describer was asked and gave no usable description for any window (an
// error, an unreadable or an empty answer).
enum class DescribeSkipReason { modelNotDownloaded, timedOut, notAvailableOnLinux, failed };

std::string_view rawValue(DescribeSkipReason reason);
template <>
std::optional<DescribeSkipReason> fromRawValue<DescribeSkipReason>(std::string_view text);
// The text the trace shows for the skipped stage.
std::string_view skipDetail(DescribeSkipReason reason);

void to_json(nlohmann::json& j, DescribeSkipReason value);
void from_json(const nlohmann::json& j, DescribeSkipReason& value);

// One ranked hit as the progress stream reports it. JSON leaves out an absent title.
struct HitSummary {
  std::uint32_t windowID = 0;
  std::string appName;
  std::optional<std::string> title;
  double score = 0;

  bool operator==(const HitSummary&) const = default;
};

void to_json(nlohmann::json& j, const HitSummary& value);
// Throws JSONDecodingError when "windowID", "appName" or "score" is missing or mistyped.
void from_json(const nlohmann::json& j, HitSummary& value);

// One progress report of a search and the time point at which it happened.
struct WindowSearchEvent {
  struct Started {
    std::string query;
    std::optional<std::string> describeModel = std::nullopt;  // absent when no model will describe windows
    std::optional<std::string> embedModel = std::nullopt;     // absent when no model will embed texts
    bool operator==(const Started&) const = default;
  };
  struct Enumerated {
    std::int64_t count = 0;
    bool operator==(const Enumerated&) const = default;
  };
  struct Captured {
    std::uint32_t windowID = 0;
    bool ok = false;
    bool operator==(const Captured&) const = default;
  };
  struct Ocr {
    std::uint32_t windowID = 0;
    std::int64_t chars = 0;
    bool operator==(const Ocr&) const = default;
  };
  struct Described {
    std::uint32_t windowID = 0;
    double confidence = 0;
    bool operator==(const Described&) const = default;
  };
  struct DescribeSkipped {
    DescribeSkipReason reason = DescribeSkipReason::modelNotDownloaded;
    bool operator==(const DescribeSkipped&) const = default;
  };
  // Background enrichment began: this many windows will be described after the answer.
  struct DescribeStarted {
    std::int64_t count = 0;
    bool operator==(const DescribeStarted&) const = default;
  };
  struct Embedded {
    std::uint32_t windowID = 0;
    std::int64_t dims = 0;
    bool operator==(const Embedded&) const = default;
  };
  // The hits in rank order, the top hit first; empty when nothing matched.
  struct Ranked {
    std::vector<HitSummary> summaries;
    bool operator==(const Ranked&) const = default;
  };
  struct Acted {
    std::optional<std::uint32_t> windowID;  // absent when no window was chosen
    bool raised = false;
    bool operator==(const Acted&) const = default;
  };
  struct DescribeComplete {
    bool operator==(const DescribeComplete&) const = default;
  };
  struct Finished {
    bool operator==(const Finished&) const = default;
  };

  using Kind = std::variant<Started, Enumerated, Captured, Ocr, Described, DescribeSkipped, DescribeStarted, Embedded,
                            Ranked, Acted, DescribeComplete, Finished>;

  Kind kind;
  TimePoint at;

  bool operator==(const WindowSearchEvent&) const = default;
};

// The user's answer in the results picker: a chosen window, search again, or close.
struct WindowPickerOutcome {
  enum class Case { pick, retry, cancel };

  static WindowPickerOutcome pick(std::uint32_t windowID) { return {Case::pick, windowID}; }
  static WindowPickerOutcome retry() { return {Case::retry, 0}; }
  static WindowPickerOutcome cancel() { return {Case::cancel, 0}; }

  Case which() const { return case_; }
  // The chosen window; only meaningful for pick.
  std::uint32_t windowID() const { return windowID_; }

  bool operator==(const WindowPickerOutcome&) const = default;

 private:
  WindowPickerOutcome(Case which, std::uint32_t windowID) : case_(which), windowID_(windowID) {}
  Case case_;
  std::uint32_t windowID_;
};

}  // namespace kestrova

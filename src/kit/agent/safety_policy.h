#pragma once
// What the agent may do with an action that passes its safety gate: the execution mode,
// which actions need confirmation, which applications it may act in, how many steps a
// goal may take and how fast actions may follow one another.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/raw_value.h"

namespace kestrova {

enum class ExecutionMode { dryRun, confirmEach, autoExecuteBenign };
std::string_view rawValue(ExecutionMode value);
template <>
std::optional<ExecutionMode> fromRawValue<ExecutionMode>(std::string_view text);

// Has effect only in autoExecuteBenign mode; a destructive action always needs
// confirmation there, whatever this says.
enum class ConfirmationPolicy { everyAction, destructiveOnly, never };
std::string_view rawValue(ConfirmationPolicy value);
template <>
std::optional<ConfirmationPolicy> fromRawValue<ConfirmationPolicy>(std::string_view text);

struct SafetyPolicy {
  static constexpr std::int64_t minimumStepsPerGoal = 1;
  static constexpr std::int64_t maximumStepsPerGoal = 200;
  static constexpr std::int64_t minimumInterActionMs = 0;
  static constexpr std::int64_t maximumInterActionMs = 10000;

  ExecutionMode mode = ExecutionMode::dryRun;
  ConfirmationPolicy confirmation = ConfirmationPolicy::everyAction;
  std::set<std::string> allowedBundleIDs;  // empty: no application
  std::int64_t maxStepsPerGoal = 20;
  std::int64_t minInterActionMs = 250;
  bool allowDestructive = true;

  // Dry run, confirm every action, no application, 20 steps, 250 ms, destructive allowed.
  static SafetyPolicy default_() { return {}; }

  // One user-confirmed step run live in the given applications (those present).
  static SafetyPolicy userConfirmedLive(const std::optional<std::string>& ownBundleID,
                                        const std::optional<std::string>& frontmostBundleID);

  // maxStepsPerGoal clamped to 1...200 and minInterActionMs to 0...10000.
  SafetyPolicy validated() const;
  bool isValid() const { return validated() == *this; }

  friend bool operator==(const SafetyPolicy&, const SafetyPolicy&) = default;
};

// Six keys, all required when reading, enumerations by their raw values; decoding fails
// on anything missing or mistyped and does not clamp.
void to_json(nlohmann::json& j, const ExecutionMode& value);
void from_json(const nlohmann::json& j, ExecutionMode& value);
void to_json(nlohmann::json& j, const ConfirmationPolicy& value);
void from_json(const nlohmann::json& j, ConfirmationPolicy& value);
void to_json(nlohmann::json& j, const SafetyPolicy& value);
void from_json(const nlohmann::json& j, SafetyPolicy& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::SafetyPolicy> {
  std::size_t operator()(const kestrova::SafetyPolicy& p) const noexcept;
};

#pragma once
// The system prompts a vision model receives: describe prompts (search keywords of one
// captured window) and plan prompts (the agent's next action). Four ship built in; they
// are merged with the user's saved prompts and the describe prompt edited in the settings.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/raw_value.h"

namespace kestrova {

enum class PromptKind { describe, plan };
std::string_view rawValue(PromptKind value);
template <>
std::optional<PromptKind> fromRawValue<PromptKind>(std::string_view text);

struct PromptEntry {
  std::string id;  // built-in ids are the kind's name, a dot and a short name
  std::string name;
  std::string text;
  PromptKind kind = PromptKind::describe;
  bool builtin = false;
  std::string notes;
  std::vector<std::string> suitedModels;  // informational; never matched on

  friend bool operator==(const PromptEntry&, const PromptEntry&) = default;
};

// All seven keys are required.
void to_json(nlohmann::json& j, const PromptKind& value);
void from_json(const nlohmann::json& j, PromptKind& value);
void to_json(nlohmann::json& j, const PromptEntry& value);
void from_json(const nlohmann::json& j, PromptEntry& value);

struct PromptLibrary {
  static constexpr std::string_view customDescribeID = "describe.custom";
  static constexpr std::string_view defaultDescribeID = "describe.affordance-dense";
  static constexpr std::string_view defaultPlanID = "plan.computer-use-json";

  // The shipped prompts, in order: affordance-dense, concise, visual-only, the planner.
  static const std::vector<PromptEntry>& builtins();
  // The shipped text of the default describe prompt.
  static const std::string& defaultDescribeText();

  // The built-ins of the kind, then (describe only, when given, even empty) the custom
  // entry, then the user's prompts of the kind; a later entry with a known id replaces the
  // earlier one in its place.
  static std::vector<PromptEntry> all(PromptKind kind, const std::vector<PromptEntry>& userPrompts,
                                      const std::optional<std::string>& custom);
  static std::optional<PromptEntry> entry(std::string_view id, PromptKind kind,
                                          const std::vector<PromptEntry>& userPrompts,
                                          const std::optional<std::string>& custom);
  // The default selection defers to the model's preferred prompt when it has one.
  static std::string resolveDescribeID(std::string_view selectedID, const std::optional<std::string>& modelPreferredID);
  // The text of the resolved id, else the shipped default describe text.
  static std::string describeText(std::string_view selectedID, const std::optional<std::string>& modelPreferredID,
                                  const std::vector<PromptEntry>& userPrompts, const std::optional<std::string>& custom);
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::PromptEntry> {
  std::size_t operator()(const kestrova::PromptEntry& e) const noexcept;
};

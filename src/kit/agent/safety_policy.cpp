/*
 * Turns the safety policy and its two enumerations into text and JSON and back, clamps the
 * policy's numbers and hashes the whole. Writing goes through rawValue and reading searches the
 * same spellings, so the two directions share one table. Reading checks presence and type but not
 * range, so a caller that needs the numbers in range calls validated() afterwards.
 */
#include "kit/agent/safety_policy.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {

std::string_view rawValue(ExecutionMode value) {
  switch (value) {
    case ExecutionMode::dryRun: return "dryRun";
    case ExecutionMode::confirmEach: return "confirmEach";
    case ExecutionMode::autoExecuteBenign: return "autoExecuteBenign";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast; it then reads as
  // the mode that performs nothing.
  return "dryRun";
}

template <>
std::optional<ExecutionMode> fromRawValue<ExecutionMode>(std::string_view text) {
  // A new enumerator must join this list as well as the switch, or it would be written but refused
  // on reading. The match is exact, so "dryrun" gives nullopt.
  for (auto value : {ExecutionMode::dryRun, ExecutionMode::confirmEach, ExecutionMode::autoExecuteBenign})
    if (rawValue(value) == text) return value;
  return std::nullopt;
}

std::string_view rawValue(ConfirmationPolicy value) {
  switch (value) {
    case ConfirmationPolicy::everyAction: return "everyAction";
    case ConfirmationPolicy::destructiveOnly: return "destructiveOnly";
    case ConfirmationPolicy::never: return "never";
  }
  return "everyAction";
}

template <>
std::optional<ConfirmationPolicy> fromRawValue<ConfirmationPolicy>(std::string_view text) {
  for (auto value : {ConfirmationPolicy::everyAction, ConfirmationPolicy::destructiveOnly, ConfirmationPolicy::never})
    if (rawValue(value) == text) return value;
  return std::nullopt;
}

SafetyPolicy SafetyPolicy::userConfirmedLive(const std::optional<std::string>& ownBundleID,
                                             const std::optional<std::string>& frontmostBundleID) {
  SafetyPolicy policy;
  policy.mode = ExecutionMode::autoExecuteBenign;
  policy.confirmation = ConfirmationPolicy::destructiveOnly;
  // An absent ID adds nothing and two equal IDs become one entry. With both absent the set stays
  // empty, which permits no application.
  if (ownBundleID) policy.allowedBundleIDs.insert(*ownBundleID);
  if (frontmostBundleID) policy.allowedBundleIDs.insert(*frontmostBundleID);
  // Both numbers sit at the lower end of their ranges, so validated() leaves this policy as it is.
  policy.maxStepsPerGoal = 1;
  policy.minInterActionMs = 0;
  policy.allowDestructive = false;
  return policy;
}

SafetyPolicy SafetyPolicy::validated() const {
  SafetyPolicy copy = *this;
  // The bounds are inclusive: 500 steps become 200, 0 steps become 1, and -5 ms becomes 0. The
  // other fields are copied untouched.
  copy.maxStepsPerGoal = std::clamp(maxStepsPerGoal, minimumStepsPerGoal, maximumStepsPerGoal);
  copy.minInterActionMs = std::clamp(minInterActionMs, minimumInterActionMs, maximumInterActionMs);
  return copy;
}

namespace {

template <class E>
E decodeRawValue(const nlohmann::json& j, const char* what) {
  // The type is tested first because get_ref throws the library's own error on a non-string. This
  // way a number or a null ends in the same JSONDecodingError as an unknown spelling.
  const auto parsed = j.is_string() ? fromRawValue<E>(j.get_ref<const std::string&>()) : std::nullopt;
  if (!parsed) throw JSONDecodingError(std::string("Unknown ") + what + ".");
  return *parsed;
}

// The result refers into j, so it must not outlive j. A key that is present with a null value
// counts as found and is left to the caller's type check.
const nlohmann::json& required(const nlohmann::json& j, const char* key) {
  const auto found = j.find(key);
  if (found == j.end()) throw JSONDecodingError(std::string("The safety policy lacks \"") + key + "\".");
  return *found;
}

std::int64_t requiredInteger(const nlohmann::json& j, const char* key) {
  const auto value = jsonInteger(required(j, key));
  if (!value) throw JSONDecodingError(std::string("The safety policy's \"") + key + "\" must be an integer.");
  return *value;
}

}  // namespace

void to_json(nlohmann::json& j, const ExecutionMode& value) { j = std::string(rawValue(value)); }
void from_json(const nlohmann::json& j, ExecutionMode& value) { value = decodeRawValue<ExecutionMode>(j, "execution mode"); }
void to_json(nlohmann::json& j, const ConfirmationPolicy& value) { j = std::string(rawValue(value)); }
void from_json(const nlohmann::json& j, ConfirmationPolicy& value) {
  value = decodeRawValue<ConfirmationPolicy>(j, "confirmation policy");
}

void to_json(nlohmann::json& j, const SafetyPolicy& value) {
  j = nlohmann::json{{"mode", value.mode},
                     {"confirmation", value.confirmation},
                     {"allowedBundleIDs", value.allowedBundleIDs},
                     {"maxStepsPerGoal", value.maxStepsPerGoal},
                     {"minInterActionMs", value.minInterActionMs},
                     {"allowDestructive", value.allowDestructive}};
}

void from_json(const nlohmann::json& j, SafetyPolicy& value) {
  if (!j.is_object()) throw JSONDecodingError("A safety policy must be an object.");
  // Decoding fills a local policy that is moved into value at the very end, so a throw halfway
  // leaves the caller's policy unchanged.
  SafetyPolicy decoded;
  decoded.mode = required(j, "mode").get<ExecutionMode>();
  decoded.confirmation = required(j, "confirmation").get<ConfirmationPolicy>();
  const auto& allowed = required(j, "allowedBundleIDs");
  if (!allowed.is_array()) throw JSONDecodingError("The safety policy's \"allowedBundleIDs\" must be a list.");
  // Repeated IDs merge in the set, and an empty list is accepted.
  for (const auto& id : allowed) {
    if (!id.is_string()) throw JSONDecodingError("The safety policy's \"allowedBundleIDs\" holds only strings.");
    decoded.allowedBundleIDs.insert(id.get<std::string>());
  }
  decoded.maxStepsPerGoal = requiredInteger(j, "maxStepsPerGoal");
  decoded.minInterActionMs = requiredInteger(j, "minInterActionMs");
  const auto& destructive = required(j, "allowDestructive");
  if (!destructive.is_boolean()) throw JSONDecodingError("The safety policy's \"allowDestructive\" must be a Boolean.");
  decoded.allowDestructive = destructive.get<bool>();
  value = std::move(decoded);
}

}  // namespace kestrova

std::size_t std::hash<kestrova::SafetyPolicy>::operator()(const kestrova::SafetyPolicy& p) const noexcept {
  std::size_t seed = 0;
  // Each step depends on the seed so far, so the order of the calls below is part of the result.
  auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  mix(static_cast<std::size_t>(p.mode));
  mix(static_cast<std::size_t>(p.confirmation));
  // The set iterates in sorted order, so equal policies feed the same sequence and get equal
  // hashes, however their IDs were inserted.
  for (const auto& id : p.allowedBundleIDs) mix(std::hash<std::string>{}(id));
  mix(std::hash<std::int64_t>{}(p.maxStepsPerGoal));
  mix(std::hash<std::int64_t>{}(p.minInterActionMs));
  mix(std::hash<bool>{}(p.allowDestructive));
  return seed;
}

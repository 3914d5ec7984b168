/*
 * Turns a tool input or a native tool call into one AgentAction, mapping its coordinates to global
 * points. The overload for native calls puts the call's name into its JSON arguments, reads them
 * as a ComputerToolInput and hands that to the other overload, so both forms obey the same rules.
 * The action name picks the branch; a required field that is missing or invalid throws
 * PlanningError, while an absent optional one takes a default. No state is kept between calls.
 */
#include "kit/agent/computer_use_tool_decoder.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "kit/agent/key_chord_parser.h"
#include "kit/agent/planning_error.h"
#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

constexpr std::int64_t kMaximumDurationMs = 5000;
constexpr std::int64_t kDefaultHoldMs = 100;
constexpr std::int64_t kDefaultWaitMs = 500;
constexpr std::int64_t kDefaultScrollAmount = 3;
constexpr std::int64_t kMinimumScrollAmount = 1;
constexpr std::int64_t kMaximumScrollAmount = 50;

Point pointOf(const std::optional<std::vector<double>>& field, const char* key, const CoordinateMapping& mapping) {
  // Exactly two numbers are required; an array of three decodes without complaint but is refused
  // here.
  if (!field || field->size() != 2) throw PlanningError::malformedToolOutput(std::string("missing/invalid ") + key);
  const auto point = mapping.toGlobalPoint({(*field)[0], (*field)[1]});
  // A point the mapping cannot place gets an error of its own, apart from a missing or malformed
  // field.
  if (!point) throw PlanningError::coordinatesOutOfBounds();
  return *point;
}

// Seconds to milliseconds, halves away from zero, limited to 0...5000 (infinities and
// values beyond 64 bits land on their side's limit; NaN gives 0).
std::int64_t milliseconds(double seconds) {
  const double ms = std::round(seconds * 1000);
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(ms > 0)) return 0;
  // Must come before the cast, which is undefined for a double outside the 64-bit range. For
  // example 0.25 s gives 250, and 12 s gives 12000, cut to 5000.
  if (ms >= static_cast<double>(kMaximumDurationMs)) return kMaximumDurationMs;
  return static_cast<std::int64_t>(ms);
}

// Returns a reference into the input, valid only as long as the input lives. Empty text counts as
// present.
const std::string& requiredText(const ComputerToolInput& input) {
  if (!input.text) throw PlanningError::malformedToolOutput(input.action + " requires text");
  return *input.text;
}

AgentAction click(const ComputerToolInput& input, const CoordinateMapping& mapping, MouseButton button) {
  return {AgentAction::Click{pointOf(input.coordinate, "coordinate", mapping), button}};
}

}  // namespace

AgentAction ComputerUseToolDecoder::decode(const ComputerToolInput& input, const CoordinateMapping& mapping) {
  const std::string& action = input.action;
  if (action == "mouse_move") return {AgentAction::MoveMouse{pointOf(input.coordinate, "coordinate", mapping)}};
  if (action == "left_click") return click(input, mapping, MouseButton::left);
  if (action == "right_click") return click(input, mapping, MouseButton::right);
  if (action == "middle_click") return click(input, mapping, MouseButton::middle);
  if (action == "double_click") {
    return {AgentAction::DoubleClick{pointOf(input.coordinate, "coordinate", mapping), MouseButton::left}};
  }
  if (action == "triple_click") {
    return {AgentAction::TripleClick{pointOf(input.coordinate, "coordinate", mapping), MouseButton::left}};
  }
  if (action == "left_click_drag") {
    // Read first, so when both ends are missing the error names start_coordinate.
    const Point from = pointOf(input.startCoordinate, "start_coordinate", mapping);
    const Point to = pointOf(input.coordinate, "coordinate", mapping);
    return {AgentAction::Drag{from, to, MouseButton::left}};
  }
  if (action == "scroll") {
    const auto direction =
        input.scrollDirection ? fromRawValue<ScrollDirection>(*input.scrollDirection) : std::nullopt;
    if (!direction) throw PlanningError::malformedToolOutput("scroll requires a valid scroll_direction");
    const Point at = pointOf(input.coordinate, "coordinate", mapping);
    // The default stands in only for an absent amount; a given one is clamped, so 0 becomes 1, not
    // 3, and 80 becomes 50.
    const std::int64_t amount = input.scrollAmount
                                    ? std::clamp(*input.scrollAmount, kMinimumScrollAmount, kMaximumScrollAmount)
                                    : kDefaultScrollAmount;
    return {AgentAction::Scroll{at, *direction, amount}};
  }
  // Comparing the optional with true makes an absent press_enter the same as false.
  if (action == "type") return {AgentAction::TypeText{requiredText(input), input.pressEnter == true}};
  if (action == "key") {
    auto chord = KeyChordParser::parse(requiredText(input));
    return {AgentAction::KeyChord{std::move(chord.modifiers), chord.key}};
  }
  if (action == "hold_key") {
    const auto chord = KeyChordParser::parse(requiredText(input));
    // A given duration of 0 stays 0; the default of 100 ms is for an absent one.
    return {AgentAction::HoldKey{chord.key, input.duration ? milliseconds(*input.duration) : kDefaultHoldMs}};
  }
  if (action == "wait") return {AgentAction::Wait{input.duration ? milliseconds(*input.duration) : kDefaultWaitMs}};
  if (action == "window_maximize") return {AgentAction::MaximizeWindow{}};
  if (action == "window_minimize") return {AgentAction::MinimizeWindow{}};
  if (action == "window_snap") {
    const auto zone = input.zone ? snapZoneFromToken(*input.zone) : std::nullopt;
    if (!zone) throw PlanningError::malformedToolOutput("window_snap requires a valid zone");
    return {AgentAction::SnapWindow{*zone}};
  }
  // The agent loop observes the screen at the start of every cycle, so a request for a screenshot
  // needs no action beyond a wait of zero.
  if (action == "screenshot") return {AgentAction::Wait{0}};
  if (action == "done") return {AgentAction::Done{input.text.value_or("complete")}};
  // Tried last, so the names handled above take precedence over a hotkey of the same name.
  if (const auto hotkey = standardHotkeyFromToolName(action)) return {AgentAction::Hotkey{*hotkey}};
  throw PlanningError::malformedToolOutput("unsupported action: " + action);
}

AgentAction ComputerUseToolDecoder::decode(const WireToolCall& call, const CoordinateMapping& mapping) {
  // With exceptions off, unreadable text gives a discarded value, which is not an object and is
  // replaced by an empty one. Empty arguments therefore still work for window_maximize, while
  // left_click fails on its missing coordinate.
  nlohmann::json arguments = nlohmann::json::parse(call.argumentsJSON, nullptr, /*allow_exceptions=*/false);
  if (!arguments.is_object()) arguments = nlohmann::json::object();
  // Overwrites an "action" among the arguments, so the call's name decides.
  arguments["action"] = call.name;
  ComputerToolInput input;
  try {
    input = arguments.get<ComputerToolInput>();
  } catch (const std::exception&) {
    // Rethrown as a PlanningError because the agent loop ends the run at once on other standard
    // exceptions that leave the planner.
    throw PlanningError::malformedToolOutput("tool call " + call.name + ": undecodable arguments " +
                                             call.argumentsJSON);
  }
  return decode(input, mapping);
}

}  // namespace kestrova

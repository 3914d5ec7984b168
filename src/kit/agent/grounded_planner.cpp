/*
 * Turns one intent into at most two desktop actions. plan() asks the typer, then the locator, and
 * hands the intent with the point, if there is one, to the static actions(), which holds the whole
 * mapping and uses no planner state. The raw-value functions translate kinds to and from their
 * case names.
 */
#include "kit/agent/grounded_planner.h"

#include <algorithm>
#include <array>

namespace kestrova {

using Kind = GroundedIntent::Kind;

namespace {

// fromRawValue searches this list, so a kind added to the enum must be added here too, or its text
// will not be recognised.
constexpr std::array<Kind, 6> kAllKinds = {Kind::click, Kind::doubleClick, Kind::rightClick,
                                           Kind::type,  Kind::scroll,      Kind::done};

AgentAction action(AgentAction::Value value) { return AgentAction{std::move(value)}; }

AgentAction done(std::string reason) { return action(AgentAction::Done{std::move(reason)}); }

}  // namespace

std::string_view rawValue(Kind kind) {
  switch (kind) {
    case Kind::click: return "click";
    case Kind::doubleClick: return "doubleClick";
    case Kind::rightClick: return "rightClick";
    case Kind::type: return "type";
    case Kind::scroll: return "scroll";
    case Kind::done: return "done";
  }
  return {};
}

template <>
std::optional<Kind> fromRawValue<Kind>(std::string_view text) {
  for (const Kind kind : kAllKinds) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

GroundedPlanner::GroundedPlanner(std::shared_ptr<ActionTyping> typer, std::shared_ptr<RegionLocating> locator,
                                 LocateBudget budget, IdleSweep onIdleSweep)
    : typer_(std::move(typer)),
      locator_(std::move(locator)),
      budget_(budget),
      onIdleSweep_(std::move(onIdleSweep)) {}

std::vector<AgentAction> GroundedPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                               const std::vector<WindowInfo>& context, std::stop_token /*stop*/) {
  const auto intent = typer_->intent(goal, observation, context);
  if (!intent) return {};
  if (intent->kind == Kind::done) return actions(*intent, std::nullopt);
  const auto located = locator_->locate(intent->target, observation, budget_);
  return actions(*intent, located ? std::optional<Point>(located->desktopPoint) : std::nullopt);
}

void GroundedPlanner::idleSweep(const ModelLifecyclePolicy& policy, ModelLifecyclePolicy::TimePoint now) {
  if (onIdleSweep_) onIdleSweep_(policy, now);
  locator_->idleSweep(policy, now);
}

std::vector<AgentAction> GroundedPlanner::actions(const GroundedIntent& intent, const std::optional<Point>& point) {
  // Done is settled before the missing-point check because plan() passes no point for it. In the
  // other order a finished goal would be reported as a target not found.
  if (intent.kind == Kind::done) return {done(intent.reason.value_or("complete"))};
  if (!point) {
    switch (intent.kind) {
      case Kind::type: return {done("type target not found: " + intent.target)};
      case Kind::scroll: return {done("scroll target not found: " + intent.target)};
      default: return {done("target not found: " + intent.target)};
    }
  }
  const Point p = *point;
  switch (intent.kind) {
    case Kind::click: return {action(AgentAction::Click{p, MouseButton::left})};
    case Kind::doubleClick: return {action(AgentAction::DoubleClick{p, MouseButton::left})};
    case Kind::rightClick: return {action(AgentAction::Click{p, MouseButton::right})};
    case Kind::type:
      // The click comes first to give the target the focus before the text arrives. The false
      // means no Return afterwards, and an intent without text types an empty string.
      return {action(AgentAction::Click{p, MouseButton::left}),
              action(AgentAction::TypeText{intent.text.value_or(""), false})};
    case Kind::scroll: {
      // Only an absent amount becomes 3. A given one is limited: 0 and -4 become 1, 200 becomes
      // 50.
      const std::int64_t amount = intent.scrollAmount ? std::clamp<std::int64_t>(*intent.scrollAmount, 1, 50) : 3;
      return {action(AgentAction::Scroll{p, intent.scrollDirection.value_or(ScrollDirection::down), amount})};
    }
    // Not reached, since done returned at the top; naming it keeps the switch complete, so a
    // compiler can warn about a new kind.
    case Kind::done: break;
  }
  return {};
}

}  // namespace kestrova

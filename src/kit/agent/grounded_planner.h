#pragma once
// A planner that splits each step into two questions: an intent typer says what to do
// (click, type, scroll, done...) and names the target in words, and a region locator
// finds that target on the screen. The planner turns both answers into actions.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/agent/agent_seams.h"
#include "kit/grounding/region_locating.h"

namespace kestrova {

struct GroundedIntent {
  // Raw values are the case names, compared with letter case.
  enum class Kind { click, doubleClick, rightClick, type, scroll, done };

  Kind kind = Kind::done;
  std::string target;                             // handed to the locator unchanged
  std::optional<std::string> text;                // kind type
  std::optional<std::string> reason;              // kind done
  std::optional<ScrollDirection> scrollDirection;  // kind scroll
  std::optional<std::int64_t> scrollAmount;       // kind scroll

  GroundedIntent() = default;
  GroundedIntent(Kind kind, std::string target, std::optional<std::string> text = std::nullopt,
                 std::optional<std::string> reason = std::nullopt,
                 std::optional<ScrollDirection> scrollDirection = std::nullopt,
                 std::optional<std::int64_t> scrollAmount = std::nullopt)
      : kind(kind),
        target(std::move(target)),
        text(std::move(text)),
        reason(std::move(reason)),
        scrollDirection(scrollDirection),
        scrollAmount(scrollAmount) {}

  bool operator==(const GroundedIntent&) const = default;
};

std::string_view rawValue(GroundedIntent::Kind kind);
template <>
std::optional<GroundedIntent::Kind> fromRawValue<GroundedIntent::Kind>(std::string_view text);

// Names the next intent for a goal on the current screen; nothing when it has none. An
// edition supplies it. Called from the planner's thread; never throws.
class ActionTyping {
 public:
  virtual ~ActionTyping() = default;
  virtual std::optional<GroundedIntent> intent(const std::string& goal, const AgentObservation& observation,
                                               const std::vector<WindowInfo>& context) = 0;
};

// Keeps no state between steps: every step asks the typer anew and then, unless the
// intent is done, the locator once with the budget. plan() never throws: no intent
// plans nothing, a target not found plans `done` naming it. The typer and locator are
// shared with the planner's owner; idleSweep may be called from the owner's thread
// between steps.
class GroundedPlanner final : public ActionPlanning {
 public:
  using IdleSweep = std::function<void(const ModelLifecyclePolicy&, ModelLifecyclePolicy::TimePoint)>;

  GroundedPlanner(std::shared_ptr<ActionTyping> typer, std::shared_ptr<RegionLocating> locator, LocateBudget budget,
                  IdleSweep onIdleSweep = {});

  using ActionPlanning::plan;
  std::vector<AgentAction> plan(const std::string& goal, const AgentObservation& observation,
                                const std::vector<WindowInfo>& context, std::stop_token stop) override;
  // onIdleSweep (when given), then the locator's idleSweep.
  void idleSweep(const ModelLifecyclePolicy& policy, ModelLifecyclePolicy::TimePoint now) override;

  // The actions for an intent whose target was found at `point` (nothing: not found).
  static std::vector<AgentAction> actions(const GroundedIntent& intent, const std::optional<Point>& point);

 private:
  std::shared_ptr<ActionTyping> typer_;
  std::shared_ptr<RegionLocating> locator_;
  LocateBudget budget_;
  IdleSweep onIdleSweep_;
};

}  // namespace kestrova

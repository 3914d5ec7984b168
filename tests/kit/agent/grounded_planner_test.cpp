/*
 * Checks the planner that splits its work in two: a typer says what to do and to which named
 * target, and a locator turns that name into a point. The fixture sets the typer's next intent,
 * runs the planner and leaves the locator's recorded calls for the test to inspect. Found targets
 * become mouse and keyboard actions, missing ones become a closing action with a reason, and
 * finished or absent intents skip the lookup. The last test covers the separate step from a screen
 * inventory item to an action.
 */
#include "kit/agent/grounded_planner.h"

#include <gtest/gtest.h>

#include "kit/agent/screen_inventory_action.h"

namespace kestrova {
namespace {

using Kind = GroundedIntent::Kind;

class FixedTyper final : public ActionTyping {
 public:
  // Returned on each call until a test replaces it; empty stands for a typer that has no intent.
  std::optional<GroundedIntent> next;
  std::optional<GroundedIntent> intent(const std::string&, const AgentObservation&,
                                       const std::vector<WindowInfo>&) override {
    return next;
  }
};

class RecordingLocator final : public RegionLocating {
 public:
  // The answer to any target. It starts empty, so a test that does not set it gets the not-found
  // path.
  std::optional<Point> point;
  std::vector<std::string> targets;
  std::vector<LocateBudget> budgets;
  std::vector<std::string> sweeps;

  std::optional<LocatedPoint> locate(const std::string& target, const AgentObservation&,
                                     const LocateBudget& budget) override {
    // Recorded before the point is checked, so failed lookups show up as well.
    targets.push_back(target);
    budgets.push_back(budget);
    if (!point) return std::nullopt;
    return LocatedPoint{*point, 0.25};
  }
  // The idle sweep test also writes the owner's entry into this list, so that a single sequence
  // shows which ran first.
  void idleSweep(const ModelLifecyclePolicy&, ModelLifecyclePolicy::TimePoint) override { sweeps.push_back("locator"); }
};

struct Fixture {
  std::shared_ptr<FixedTyper> typer = std::make_shared<FixedTyper>();
  std::shared_ptr<RecordingLocator> locator = std::make_shared<RecordingLocator>();
  // Built from the two members above, so it must stay declared after them; members are initialised
  // in declaration order.
  GroundedPlanner planner{typer, locator, LocateBudget(1, 2, 50)};

  std::vector<AgentAction> plan(std::optional<GroundedIntent> intent) {
    typer->next = std::move(intent);
    return planner.plan("goal", AgentObservation::placeholder(), {}, {});
  }
};

AgentAction act(AgentAction::Value value) { return AgentAction{std::move(value)}; }

TEST(GroundedIntent, KindsAreCaseSensitive) {
  // Raw values must match exactly, so another case, another spelling or an empty string gives no
  // kind.
  EXPECT_EQ(fromRawValue<Kind>("doubleClick"), Kind::doubleClick);
  for (const char* text : {"Click", "double_click", "", "DONE"}) EXPECT_EQ(fromRawValue<Kind>(text), std::nullopt);
}

TEST(GroundedPlanner, TurnsAFoundTargetIntoActions) {
  const Point p{120, 40};
  struct Case {
    GroundedIntent intent;
    std::vector<AgentAction> actions;
  };
  // The first row fills in text, reason and scroll fields to show that a click ignores them.
  // Typing clicks the target first, and missing text becomes an empty string. Scroll amounts are
  // held between 1 and 50: 0 becomes 1 and 120 becomes 50, while a missing amount gives 3 and a
  // missing direction gives down.
  const Case cases[] = {
      {{Kind::click, "OK", "ignored", "ignored", ScrollDirection::up, 9}, {act(AgentAction::Click{p, MouseButton::left})}},
      {{Kind::doubleClick, "OK"}, {act(AgentAction::DoubleClick{p, MouseButton::left})}},
      {{Kind::rightClick, "OK"}, {act(AgentAction::Click{p, MouseButton::right})}},
      {{Kind::type, "field", "hello"},
       {act(AgentAction::Click{p, MouseButton::left}), act(AgentAction::TypeText{"hello", false})}},
      {{Kind::type, "field"}, {act(AgentAction::Click{p, MouseButton::left}), act(AgentAction::TypeText{"", false})}},
      {{Kind::scroll, "list", {}, {}, ScrollDirection::up, 0}, {act(AgentAction::Scroll{p, ScrollDirection::up, 1})}},
      {{Kind::scroll, "list", {}, {}, {}, 120}, {act(AgentAction::Scroll{p, ScrollDirection::down, 50})}},
      {{Kind::scroll, "list"}, {act(AgentAction::Scroll{p, ScrollDirection::down, 3})}},
  };
  for (const auto& c : cases) {
    // A new fixture for each row keeps the recorded lists down to that row's one lookup, which the
    // exact comparisons below depend on.
    Fixture f;
    f.locator->point = p;
    EXPECT_EQ(f.plan(c.intent), c.actions) << rawValue(c.intent.kind);
    EXPECT_EQ(f.locator->targets, std::vector<std::string>{c.intent.target});
    EXPECT_EQ(f.locator->budgets, std::vector<LocateBudget>{LocateBudget(1, 2, 50)});
  }
}

TEST(GroundedPlanner, NamesTheTargetItCouldNotFind) {
  // A miss gives one closing action rather than an empty plan, and typing and scrolling put their
  // own word in front of the reason.
  const std::pair<Kind, const char*> cases[] = {{Kind::click, "target not found: the Save button"},
                                                {Kind::rightClick, "target not found: the Save button"},
                                                {Kind::type, "type target not found: the Save button"},
                                                {Kind::scroll, "scroll target not found: the Save button"}};
  for (const auto& [kind, reason] : cases) {
    Fixture f;
    EXPECT_EQ(f.plan(GroundedIntent{kind, "the Save button"}), std::vector<AgentAction>{act(AgentAction::Done{reason})});
  }
}

TEST(GroundedPlanner, DoneAndNoIntentNeverAskTheLocator) {
  Fixture f;
  // The second field is the target and plays no part in the result; the reason comes from the
  // fourth field and falls back to "complete".
  EXPECT_EQ(f.plan(GroundedIntent{Kind::done, "x"}), std::vector<AgentAction>{act(AgentAction::Done{"complete"})});
  EXPECT_EQ(f.plan(GroundedIntent{Kind::done, "x", {}, "all saved"}),
            std::vector<AgentAction>{act(AgentAction::Done{"all saved"})});
  EXPECT_TRUE(f.plan(std::nullopt).empty());
  // The same fixture served all three plans above, so one empty list proves that none of them
  // reached the locator.
  EXPECT_TRUE(f.locator->targets.empty());
}

TEST(GroundedPlanner, IdleSweepRunsTheOwnersWorkThenTheLocators) {
  auto locator = std::make_shared<RecordingLocator>();
  GroundedPlanner planner(std::make_shared<FixedTyper>(), locator, {},
                          [&](const ModelLifecyclePolicy&, ModelLifecyclePolicy::TimePoint) {
                            locator->sweeps.push_back("owner");
                          });
  planner.idleSweep(ModelLifecyclePolicy::default_(), {});
  EXPECT_EQ(locator->sweeps, (std::vector<std::string>{"owner", "locator"}));
}

TEST(ScreenInventoryAction, ActsAtTheItemsDesktopPoint) {
  ScreenInventoryItem item;
  item.desktopPoint = {640, 412};
  const Point p = item.desktopPoint;
  const std::pair<ScreenInventoryActionKind, AgentAction> cases[] = {
      {ScreenInventoryActionKind::move, act(AgentAction::MoveMouse{p})},
      {ScreenInventoryActionKind::click, act(AgentAction::Click{p, MouseButton::left})},
      {ScreenInventoryActionKind::doubleClick, act(AgentAction::DoubleClick{p, MouseButton::left})},
      {ScreenInventoryActionKind::rightClick, act(AgentAction::Click{p, MouseButton::right})}};
  // The expected actions hold only the item's point and what the kind implies; the 7 in the
  // request appears in none of them.
  for (const auto& [kind, action] : cases) EXPECT_EQ(agentAction({7, kind}, item), action);
}

}  // namespace
}  // namespace kestrova

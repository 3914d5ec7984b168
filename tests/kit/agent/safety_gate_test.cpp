/*
 * Checks the gate that rules on each proposed action: allow, ask for confirmation, preview or
 * deny. A call to evaluate combines the policy, the action and a context holding the frontmost
 * application, the steps taken and the time. The first test uses a new gate for each row, so only
 * the order of the rules counts. The later ones keep one gate across calls to exercise what it
 * remembers, which is the time of the last automatic allow and the kill switch.
 */
#include "kit/agent/safety_gate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace kestrova {
namespace {

using A = AgentAction;
using namespace std::chrono_literals;

// The gate is handed its time in the context, so the tests can set exact moments and never need to
// sleep.
const TimePoint kStart(std::chrono::hours(1));

// Lists only org.gnome.Terminal and leaves the step limit and the pacing at their defaults.
SafetyPolicy policy(ExecutionMode mode, ConfirmationPolicy confirmation = ConfirmationPolicy::destructiveOnly,
                    bool allowDestructive = true) {
  SafetyPolicy p;
  p.mode = mode;
  p.confirmation = confirmation;
  p.allowedBundleIDs = {"org.gnome.Terminal"};
  p.allowDestructive = allowDestructive;
  return p;
}

// A window without a bundle ID stands for one whose application is unknown. The name "Editor" is
// the same in each case, so only the ID can affect the decision.
AgentAction raise(std::optional<std::string> bundleID) {
  WindowInfo window;
  window.bundleID = std::move(bundleID);
  window.appName = "Editor";
  return {A::RaiseWindow{window}};
}

const AgentAction kClick{A::Click{{120, 40}, MouseButton::left}};
const AgentAction kType{A::TypeText{"ls", true}};
const AgentAction kWait{A::Wait{500}};
const AgentAction kDone{A::Done{"complete"}};
const std::string kDestructive = "\u26A0\uFE0F destructive \u2014 ";

TEST(DefaultSafetyGate, DecidesInOrder) {
  const auto dry = policy(ExecutionMode::dryRun);
  const auto confirm = policy(ExecutionMode::confirmEach);
  const auto autoRun = policy(ExecutionMode::autoExecuteBenign);
  const auto autoNever = policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::never);
  const auto autoEvery = policy(ExecutionMode::autoExecuteBenign, ConfirmationPolicy::everyAction);
  // The only policy here that refuses destructive actions outright. Under it typing is denied
  // before any prompt, while a click is still put to the user.
  const auto noDestructive = policy(ExecutionMode::confirmEach, ConfirmationPolicy::destructiveOnly, false);
  const std::optional<std::string> terminal = "org.gnome.Terminal";
  const std::optional<std::string> browser = "firefox";

  // Many rows would match more than one rule, and the expected result shows which comes first. At
  // 20 steps the default policy denies although it is a dry run, while at 19 it still previews. A
  // dry run previews a click on an unlisted application, so it comes before the allowlist. Raising
  // a window is judged by that window's own ID: it passes with firefox in front and fails for
  // gedit even with the terminal in front.
  const struct {
    const char* name;
    SafetyPolicy policy;
    AgentAction action;
    std::optional<std::string> frontmost;
    std::int64_t steps;
    GateDecision expected;
  } cases[] = {
      {"default policy previews every action", SafetyPolicy::default_(), kClick, std::nullopt, 19,
       GateDecision::dryRun("left click @ (120, 40)")},
      {"default policy previews wait", SafetyPolicy::default_(), kWait, std::nullopt, 0,
       GateDecision::dryRun("wait 500ms")},
      {"step limit precedes the dry run", SafetyPolicy::default_(), kDone, std::nullopt, 20,
       GateDecision::deny("step limit reached (20)")},
      {"wait passes without allowlist", confirm, kWait, std::nullopt, 0, GateDecision::allow()},
      {"done passes on any application", autoRun, kDone, browser, 0, GateDecision::allow()},
      {"dry run before the allowlist", dry, kClick, browser, 0, GateDecision::dryRun("left click @ (120, 40)")},
      {"no frontmost application", confirm, kClick, std::nullopt, 0, GateDecision::deny("app not on allowlist (unknown)")},
      {"application not listed", confirm, kClick, browser, 0, GateDecision::deny("app not on allowlist (firefox)")},
      {"empty allowlist refuses", SafetyPolicy::userConfirmedLive(std::nullopt, std::nullopt), kClick, terminal, 0,
       GateDecision::deny("app not on allowlist (org.gnome.Terminal)")},
      {"raise checks the window's own class", autoRun, raise("org.gnome.Terminal"), browser, 0, GateDecision::allow()},
      {"raise of an unlisted window", autoRun, raise("gedit"), terminal, 0,
       GateDecision::deny("app not on allowlist (gedit)")},
      {"raise of a window without class", autoRun, raise(std::nullopt), terminal, 0,
       GateDecision::deny("app not on allowlist (unknown)")},
      {"destructive disabled even when confirming", noDestructive, kType, terminal, 0,
       GateDecision::deny("destructive actions disabled")},
      {"elevated is not destructive", noDestructive, kClick, terminal, 0,
       GateDecision::needsConfirmation("Allow: left click @ (120, 40)?")},
      {"confirmEach asks for a click", confirm, kClick, terminal, 0,
       GateDecision::needsConfirmation("Allow: left click @ (120, 40)?")},
      {"confirmEach marks a destructive prompt", confirm, kType, terminal, 0,
       GateDecision::needsConfirmation(kDestructive + "Allow: type \"ls\" then \u23CE?")},
      {"never still asks for a destructive action", autoNever, kType, terminal, 0,
       GateDecision::needsConfirmation(kDestructive + "Allow: type \"ls\" then \u23CE?")},
      {"never runs a click", autoNever, kClick, terminal, 0, GateDecision::allow()},
      {"everyAction asks for a click", autoEvery, kClick, terminal, 0,
       GateDecision::needsConfirmation("Allow: left click @ (120, 40)?")},
      {"destructive hotkey is marked", autoRun, {A::Hotkey{StandardHotkey::paste}}, terminal, 0,
       GateDecision::needsConfirmation(kDestructive + "Allow: hotkey paste (cmd+v)?")},
      {"benign hotkey runs", autoRun, {A::Hotkey{StandardHotkey::copy}}, terminal, 0, GateDecision::allow()},
  };
  for (const auto& c : cases) {
    // A new gate for each row. With a shared one, an allowed click would start the pacing and, as
    // all rows use the same time, deny later ones.
    DefaultSafetyGate gate(c.policy);
    EXPECT_EQ(gate.evaluate(c.action, {c.frontmost, c.steps, kStart}), c.expected) << c.name;
  }
}

// With a gap of 250 ms the click at 0 is allowed and the one at 100 is denied. The click at 300
// passes, so the denial did not restart the wait, and it sets the new mark. At 549 only 249 ms
// have gone by, while 550 is exactly 250 and passes.
TEST(DefaultSafetyGate, PacesOnlyFromTheLastAutomaticAllow) {
  auto paced = policy(ExecutionMode::autoExecuteBenign);
  DefaultSafetyGate gate(paced);
  const GateContext at0{"org.gnome.Terminal", 0, kStart};
  const auto at = [&](Duration offset) { return GateContext{"org.gnome.Terminal", 0, kStart + offset}; };

  EXPECT_EQ(gate.evaluate(kClick, at0), GateDecision::allow());
  EXPECT_EQ(gate.evaluate(kClick, at(100ms)), GateDecision::deny("rate limited (<250ms)"));
  // Neither a confirmation nor wait/done moves the mark.
  EXPECT_EQ(gate.evaluate(kType, at(300ms)).value.index(), 1u);
  // Waiting is allowed here without touching the mark. Otherwise the click at the same moment on
  // the next line would be denied.
  EXPECT_EQ(gate.evaluate(kWait, at(300ms)), GateDecision::allow());
  EXPECT_EQ(gate.evaluate(kClick, at(300ms)), GateDecision::allow());
  EXPECT_EQ(gate.evaluate(kClick, at(549ms)), GateDecision::deny("rate limited (<250ms)"));
  EXPECT_EQ(gate.evaluate(kClick, at(550ms)), GateDecision::allow());

  gate.reset();
  // Only 1 ms after the last allowed click, so it passes just because reset cleared the mark.
  EXPECT_EQ(gate.evaluate(kClick, at(551ms)), GateDecision::allow());

  paced.minInterActionMs = 0;
  gate.updatePolicy(paced);
  // The same moment as the click before it. With a gap of zero, no time has to pass.
  EXPECT_EQ(gate.evaluate(kClick, at(551ms)), GateDecision::allow());
}

TEST(DefaultSafetyGate, KillSwitchDeniesEverythingUntilReset) {
  testing::ScopedLogCapture log;
  DefaultSafetyGate gate(policy(ExecutionMode::autoExecuteBenign));
  gate.abort("user pressed Escape");
  EXPECT_TRUE(gate.isAborted());
  EXPECT_EQ(log->messages("agent"), std::vector<std::string>{"kill-switch tripped: user pressed Escape"});
  // Wait needs no allowlist entry and no confirmation, so its denial shows that the kill switch
  // comes before those exemptions.
  EXPECT_EQ(gate.evaluate(kWait, {"org.gnome.Terminal", 0, kStart}), GateDecision::deny("aborted (kill-switch)"));
  // A policy change keeps the switch.
  gate.updatePolicy(policy(ExecutionMode::confirmEach));
  EXPECT_TRUE(gate.isAborted());
  EXPECT_EQ(gate.mode(), ExecutionMode::confirmEach);
  // Of the calls made here, only reset lifts the switch.
  gate.reset();
  EXPECT_FALSE(gate.isAborted());
  EXPECT_EQ(gate.evaluate(kWait, {"org.gnome.Terminal", 0, kStart}), GateDecision::allow());
}

TEST(DefaultSafetyGate, ClampsThePolicyItIsGiven) {
  const auto read = nlohmann::json::parse(R"({"mode":"confirmEach","confirmation":"everyAction",
    "allowedBundleIDs":["org.gnome.Terminal"],"maxStepsPerGoal":0,"minInterActionMs":20000,"allowDestructive":true})")
                        .get<SafetyPolicy>();
  // Decoding keeps the values as written and the gate brings them into range: a limit of 0 steps
  // becomes 1, and a gap of 20000 ms becomes 10000.
  DefaultSafetyGate gate(read);
  EXPECT_EQ(gate.minInterActionMs(), 10000);
  EXPECT_EQ(gate.evaluate(kClick, {"org.gnome.Terminal", 1, kStart}), GateDecision::deny("step limit reached (1)"));
  // Alternative 1 is the request for confirmation. With the limit raised to 1 the first step gets
  // past the step check, which a limit of 0 would not allow.
  EXPECT_EQ(gate.evaluate(kClick, {"org.gnome.Terminal", 0, kStart}).value.index(), 1u);
}

}  // namespace
}  // namespace kestrova

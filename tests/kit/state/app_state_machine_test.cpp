/*
 * Drives AppStateMachine through sequences of events and checks what comes back. reduce() moves
 * the machine to its next mode and returns the effects as an ordered list of values; the tests
 * compare that list and carry nothing out. Permission readings lead to starting or to a waiting
 * mode with polling, and an engine start result leads on to active or failedToStart. The
 * configuration travels inside the effects for starting, applying and persisting, so the tests
 * also check which one the machine holds. Its view state is read separately, after the events.
 */
#include "kit/state/app_state_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova {
namespace {

using Event = AppStateMachine::Event;
using Effect = AppStateMachine::SideEffect;
using Mode = AppStateMachine::Mode;

// The launch configuration with both program switches off, and an edit of it.
Configuration initial() {
  // Both switches are off on purpose: an effect that carried this configuration unchanged would
  // differ from kept(initial()) and fail.
  Configuration c = Configuration::default_();
  c.userWantsEnabled = false;
  c.aiEnabled = false;
  return c;
}
// Differs from initial() in moveEnabled, which kept() leaves alone, so a test can tell whether an
// effect carries the edit or the launch configuration.
Configuration edited() {
  Configuration c = Configuration::default_();
  c.moveEnabled = false;
  c.userWantsEnabled = false;
  return c;
}
// What the machine keeps and hands out: both switches on.
Configuration kept(Configuration c) {
  // The parameter is a copy, so the caller's configuration stays as it was and can be passed to
  // the machine as well.
  c.userWantsEnabled = true;
  c.aiEnabled = true;
  return c;
}

// Each case replays `before` on a new machine and checks the answer to one more event. For the
// re-grant case, launched(true) gives starting, the start result gives active, and tick(false)
// gives permissionRevoked with polling on. tick(true) must then return stopPolling followed by
// startEngine, and the mode is starting again.
TEST(AppStateMachine, AnswersEachEventWithItsOrderedEffects) {
  const Event launchedDenied = Event::launched(false);
  const Event launchedGranted = Event::launched(true);
  const Event started = Event::engineStartResult(true);
  struct Case {
    const char* name;
    std::vector<Event> before;  // brings the machine to the mode under test
    Event event;
    // Order is part of the expectation: polling stops before the engine starts, the engine stops
    // before polling starts, and an edit is applied before it is persisted.
    std::vector<Effect> expected;
    Mode mode;
  };
  // A denied reading starts polling when the machine enters a waiting mode and is silent while it
  // stays there. stopPolling is expected where polling was on, so a retry after a failed start has
  // none. A denied reading after a failed start leads to needsPermission without stopEngine,
  // because no engine was running; from starting or active it leads to permissionRevoked. A user
  // request in a waiting mode returns startPolling even when polling is already on, so whoever
  // carries out the effects must accept a repeat.
  const std::vector<Case> cases = {
      {"launch without permission prompts and polls", {}, launchedDenied,
       {Effect::promptForPermission(), Effect::startPolling()}, Mode::needsPermission},
      {"a second launch without permission does nothing", {launchedDenied}, launchedDenied, {},
       Mode::needsPermission},
      {"a first tick without permission only polls", {}, Event::tick(false), {Effect::startPolling()},
       Mode::needsPermission},
      {"a denied reading outside the launch only polls", {}, Event::permissionChanged(false),
       {Effect::startPolling()}, Mode::needsPermission},
      {"launch with permission starts the engine", {}, launchedGranted, {Effect::startEngine(kept(initial()))},
       Mode::starting},
      {"a granted tick stops polling and starts", {launchedDenied}, Event::tick(true),
       {Effect::stopPolling(), Effect::startEngine(kept(initial()))}, Mode::starting},
      {"a later granted tick while starting does nothing", {launchedDenied, Event::tick(true)}, Event::tick(true), {},
       Mode::starting},
      {"a start that worked makes it active", {launchedGranted}, started, {}, Mode::active},
      {"a start that failed", {launchedGranted}, Event::engineStartResult(false), {}, Mode::failedToStart},
      {"a revoke while active stops the engine and polls", {launchedGranted, started}, Event::permissionChanged(false),
       {Effect::stopEngine(), Effect::startPolling()}, Mode::permissionRevoked},
      {"a revoke while starting", {launchedGranted}, Event::tick(false),
       {Effect::stopEngine(), Effect::startPolling()}, Mode::permissionRevoked},
      {"a start result after a revoke changes nothing", {launchedGranted, Event::tick(false)}, started, {},
       Mode::permissionRevoked},
      {"a re-grant after a revoke", {launchedGranted, started, Event::tick(false)}, Event::tick(true),
       {Effect::stopPolling(), Effect::startEngine(kept(initial()))}, Mode::starting},
      {"a granted reading after a failed start retries", {launchedGranted, Event::engineStartResult(false)},
       Event::permissionChanged(true), {Effect::startEngine(kept(initial()))}, Mode::starting},
      {"a denied reading after a failed start polls", {launchedGranted, Event::engineStartResult(false)},
       Event::tick(false), {Effect::startPolling()}, Mode::needsPermission},
      {"an edit while active is applied then persisted", {launchedGranted, started}, Event::configChanged(edited()),
       {Effect::applyConfig(kept(edited())), Effect::persistConfig(kept(edited()))}, Mode::active},
      {"an edit without permission is only persisted", {launchedDenied}, Event::configChanged(edited()),
       {Effect::persistConfig(kept(edited()))}, Mode::needsPermission},
      {"the next start carries the edit", {launchedDenied, Event::configReconciled(edited())}, Event::tick(true),
       {Effect::stopPolling(), Effect::startEngine(kept(edited()))}, Mode::starting},
      {"a reconciled configuration is handled as an edit", {launchedGranted, started},
       Event::configReconciled(edited()),
       {Effect::applyConfig(kept(edited())), Effect::persistConfig(kept(edited()))}, Mode::active},
      {"opening the menu reads the permission", {launchedGranted, started}, Event::menuOpened(),
       {Effect::readPermission()}, Mode::active},
      {"a user request while active does nothing", {launchedGranted, started}, Event::userRequestedPermission(), {},
       Mode::active},
      {"a user request while starting does nothing", {launchedGranted}, Event::userRequestedPermission(), {},
       Mode::starting},
      {"a user request after a failed start does nothing", {launchedGranted, Event::engineStartResult(false)},
       Event::userRequestedPermission(), {}, Mode::failedToStart},
      {"a user request after a revoke prompts and keeps the mode", {launchedGranted, started, Event::tick(false)},
       Event::userRequestedPermission(), {Effect::promptForPermission(), Effect::startPolling()},
       Mode::permissionRevoked},
      {"a user request is passed on after the launch prompt", {launchedDenied}, Event::userRequestedPermission(),
       {Effect::promptForPermission(), Effect::startPolling()}, Mode::needsPermission},
      {"a user request before launch", {}, Event::userRequestedPermission(),
       {Effect::promptForPermission(), Effect::startPolling()}, Mode::needsPermission},
      {"a launch after a user request does not prompt again", {Event::userRequestedPermission()}, launchedDenied, {},
       Mode::needsPermission},
  };
  for (const auto& c : cases) {
    AppStateMachine machine(initial());
    // The effects of the preparing events are dropped; these calls serve just to reach the mode
    // under test.
    for (const auto& event : c.before) machine.reduce(event);
    const auto effects = machine.reduce(c.event);
    // Kinds are compared by name first, so a wrong or misplaced effect shows up as readable text.
    // The full comparison after it also covers the configurations inside the effects, and its
    // message is meant for the case where the kinds agree.
    std::vector<std::string> actualKinds, expectedKinds;
    for (const auto& e : effects) actualKinds.emplace_back(rawValue(e.kind));
    for (const auto& e : c.expected) expectedKinds.emplace_back(rawValue(e.kind));
    EXPECT_EQ(actualKinds, expectedKinds) << c.name;
    EXPECT_TRUE(effects == c.expected) << c.name << ": configurations differ";
    EXPECT_EQ(rawValue(machine.mode()), rawValue(c.mode)) << c.name;
  }
}

TEST(AppStateMachine, KeepsEveryConfigurationWithBothSwitchesOn) {
  AppStateMachine machine(initial());
  // The switches are already on before any event, so the constructor applies the rule as well as
  // the edits do.
  EXPECT_EQ(machine.configuration(), kept(initial()));
  EXPECT_TRUE(machine.configuration().userWantsEnabled);
  machine.reduce(Event::configChanged(edited()));
  EXPECT_EQ(machine.configuration(), kept(edited()));
  EXPECT_TRUE(machine.configuration().userWantsEnabled);
  EXPECT_TRUE(machine.configuration().aiEnabled);
  // An edit does not count as a prompt. The flag turns true with the denied launch below, whose
  // effects include the prompt.
  EXPECT_FALSE(machine.hasPromptedThisLaunch());
  machine.reduce(Event::launched(false));
  EXPECT_TRUE(machine.hasPromptedThisLaunch());
}

TEST(AppStateMachine, ViewStateByMode) {
  const Event granted = Event::launched(true);
  struct Case {
    std::vector<Event> events;
    std::string statusLine;
    // Says whether the permission is there, not whether the engine runs: a failed start still has
    // the granted row, while a revoke goes back to needsGrant.
    AccessibilityRow row;
  };
  // The first case has no events and shows a bare ellipsis, because no permission reading has
  // arrived yet. Its row is already needsGrant, the same as after a denied launch.
  const std::vector<Case> cases = {
      {{}, "\u2026", AccessibilityRow::needsGrant},
      {{Event::launched(false)}, "\u26a0 Needs Accessibility permission", AccessibilityRow::needsGrant},
      {{granted}, "\u25cf Starting\u2026", AccessibilityRow::granted},
      {{granted, Event::engineStartResult(true)}, "\u25cf Active", AccessibilityRow::granted},
      {{granted, Event::engineStartResult(false)}, "\u26a0 Couldn\u2019t start (tap unavailable)",
       AccessibilityRow::granted},
      {{granted, Event::tick(false)}, "\u26a0 Permission revoked \u2014 re-grant to resume",
       AccessibilityRow::needsGrant},
  };
  for (const auto& c : cases) {
    AppStateMachine machine(initial());
    for (const auto& event : c.events) machine.reduce(event);
    // The view state carries the configuration too, and in each of these modes it is the kept one
    // with both switches on.
    EXPECT_EQ(machine.viewState(), (AppViewState{c.statusLine, c.row, kept(initial())})) << c.statusLine;
  }
}

}  // namespace
}  // namespace kestrova

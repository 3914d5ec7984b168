/*
 * Fills the menu controller's callback slots with lambdas that share one immutable set of targets.
 * A setting row hands a small edit to the local set helper, which fetches the current
 * configuration at the moment of the click, applies the edit to a copy and sends the validated
 * result as a single configChanged event. The other rows call a target directly or send a plain
 * event. An empty target is skipped rather than called.
 */
#include "kit/menu/menu_wiring.h"

#include <memory>
#include <string>
#include <utility>

namespace kestrova {

// edit is called without a test, so it must not be empty: std::function throws on an empty call.
// The caller has to use the returned value, because validated() comes after the edit and its
// result is the only checked one.
Configuration configurationChange(const Configuration& current, const std::function<void(Configuration&)>& edit) {
  Configuration copy = current;
  edit(copy);
  return copy.validated();
}

void wireMenu(MenuBarController& menu, MenuWiringTargets targets) {
  // Co-owned by the lambdas below, so the targets and whatever they hold stay alive after this
  // call for as long as one of those callbacks does.
  auto shared = std::make_shared<const MenuWiringTargets>(std::move(targets));
  // A set row: one field of a copy replaced, the validated copy sent as configChanged.
  auto set = [shared](std::function<void(Configuration&)> edit) {
    if (!shared->currentConfiguration || !shared->send) return;
    // Fetched per click, not once at wiring: the event carries the whole configuration, so one
    // captured earlier would undo the changes made since.
    shared->send(AppStateMachine::Event::configChanged(configurationChange(shared->currentConfiguration(), edit)));
  };
  using Backend = SpeechToTextConfiguration::Backend;
  using DescribeBackend = WindowSearchConfiguration::DescribeBackend;

  menu.onToggleMove = [set](bool on) { set([on](Configuration& c) { c.moveEnabled = on; }); };
  menu.onToggleResize = [set](bool on) { set([on](Configuration& c) { c.resizeEnabled = on; }); };
  menu.onSetMoveChord = [set](Modifier chord) {
    if (chord.isEmpty()) return;
    set([chord](Configuration& c) { c.moveChord = Chord{chord}; });
  };
  menu.onSetResizeChord = [set](Modifier chord) {
    if (chord.isEmpty()) return;
    set([chord](Configuration& c) { c.resizeChord = Chord{chord}; });
  };
  menu.onSetAnchor = [set](Anchor anchor) { set([anchor](Configuration& c) { c.resizeAnchor = anchor; }); };
  menu.onToggleSnapEnabled = [set](bool on) { set([on](Configuration& c) { c.snap.enabled = on; }); };
  // The row's state is membership in zones, so on and off become insert and erase, and the other
  // kinds keep theirs.
  menu.onToggleZoneKind = [set](ZoneKind kind, bool on) {
    set([kind, on](Configuration& c) {
      if (on) {
        c.snap.zones.insert(kind);
      } else {
        c.snap.zones.erase(kind);
      }
    });
  };
  menu.onSetSideFraction = [set](SideFraction fraction) {
    set([fraction](Configuration& c) { c.snap.sideFraction = fraction; });
  };
  menu.onToggleSTTEnabled = [set](bool on) { set([on](Configuration& c) { c.speechToText.enabled = on; }); };
  menu.onSetSTTBackend = [set](Backend backend) { set([backend](Configuration& c) { c.speechToText.backend = backend; }); };
  menu.onToggleHyperMode = [set](bool on) { set([on](Configuration& c) { c.speechToText.hyperMode = on; }); };
  menu.onToggleAgentEnabled = [set](bool on) { set([on](Configuration& c) { c.agent.enabled = on; }); };
  menu.onToggleWindowSearchEnabled = [set](bool on) { set([on](Configuration& c) { c.windowSearch.enabled = on; }); };
  menu.onSetDescribeBackend = [set](DescribeBackend backend) {
    set([backend](Configuration& c) { c.windowSearch.describeBackend = backend; });
  };
  // The hotkey is replaced as a whole: its first part becomes nullopt whatever it was before, and
  // the modifiers alone remain.
  menu.onSetSTTHotkey = [set](Modifier modifiers) {
    if (modifiers.isEmpty()) return;
    set([modifiers](Configuration& c) { c.speechToText.hotkey = HotKey{std::nullopt, modifiers}; });
  };
  menu.onSetVlmModel = [set](const std::string& model) {
    set([model](Configuration& c) { c.windowSearch.vlmModel = model; });
  };

  menu.onGrantPermission = [shared](Permission permission) {
    if (shared->grantPermission) shared->grantPermission(permission);
  };
  // The change comes before the event; the other way round, the login state could be read before
  // it was altered.
  menu.onToggleStartAtLogin = [shared](bool on) {
    if (shared->setStartsAtLogin) shared->setStartsAtLogin(on);
    // menuOpened reads the login state again and renders it: the menu shows what the
    // system holds, whether or not the change took.
    if (shared->send) shared->send(AppStateMachine::Event::menuOpened());
  };
  menu.onRequestAccessibility = [shared] {
    if (shared->send) shared->send(AppStateMachine::Event::userRequestedPermission());
  };
  menu.onMenuWillOpen = [shared] {
    if (shared->send) shared->send(AppStateMachine::Event::menuOpened());
  };
  menu.onQuit = [shared] {
    if (shared->quit) shared->quit();
  };
}

}  // namespace kestrova

/*
 * Connects a real MenuBarController to a fake coordinator through wireMenu and checks what the
 * menu's callbacks send. A setting goes round in a loop: the wiring reads the held configuration,
 * sends an edited copy as a ConfigChanged event, and the fake stores that copy for the next read.
 * The menu's ticks and titles follow when a test calls render with the stored configuration.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "kit/menu/menu_wiring.h"

namespace kestrova {
namespace {

using Event = AppStateMachine::Event;
using Backend = SpeechToTextConfiguration::Backend;
using DescribeBackend = WindowSearchConfiguration::DescribeBackend;

// The coordinator as the wiring sees it: a held configuration and the events it got.
struct FakeCoordinator {
  Configuration configuration = Configuration::default_();
  std::vector<Event> sent;
  std::vector<std::string> log;

  // The targets are filled by position: read configuration, send event, grant permission, start at
  // login, quit. Each lambda holds this, so the fake has to stay in place for as long as the menu
  // may call it; the tests declare it before the menu, which makes it the last of the two to be
  // destroyed.
  MenuWiringTargets targets() {
    return {[this] { return configuration; },
            [this](const Event& e) {
              // Each event is recorded, whatever its kind. A ConfigChanged also replaces the held
              // configuration, so later reads see the edit.
              sent.push_back(e);
              if (const auto* change = std::get_if<Event::ConfigChanged>(&e.value)) configuration = change->configuration;
            },
            [this](Permission p) { log.push_back("grant " + std::string(rawValue(p))); },
            [this](bool on) { log.push_back(on ? "login on" : "login off"); },
            [this] { log.push_back("quit"); }};
  }
  // Picks the configurations out of the recorded events in sending order and skips other kinds.
  // Comparing its size with that of sent shows whether anything else was sent.
  std::vector<Configuration> changes() const {
    std::vector<Configuration> out;
    for (const auto& e : sent) {
      if (const auto* change = std::get_if<Event::ConfigChanged>(&e.value)) out.push_back(change->configuration);
    }
    return out;
  }
};

TEST(MenuWiring, EachSetRowSendsOneValidatedCopyWithItsFieldReplaced) {
  // One row of the table: click calls the menu's callback, and expectedEdit makes the same edit
  // directly on a configuration, so the expected value does not depend on the wiring.
  struct Case {
    std::string name;
    std::function<void(MenuBarController&)> click;
    std::function<void(Configuration&)> expectedEdit;
  };
  const std::string model = "someone/some-model";
  const Case cases[] = {
      {"move", [](auto& m) { m.onToggleMove(false); }, [](auto& c) { c.moveEnabled = false; }},
      {"resize", [](auto& m) { m.onToggleResize(false); }, [](auto& c) { c.resizeEnabled = false; }},
      {"move chord", [](auto& m) { m.onSetMoveChord(Modifier::control | Modifier::shift); },
       [](auto& c) { c.moveChord = Chord{Modifier::control | Modifier::shift}; }},
      {"resize chord", [](auto& m) { m.onSetResizeChord(Modifier::command); },
       [](auto& c) { c.resizeChord = Chord{Modifier::command}; }},
      {"anchor", [](auto& m) { m.onSetAnchor(Anchor::nearestCorner); },
       [](auto& c) { c.resizeAnchor = Anchor::nearestCorner; }},
      {"snap", [](auto& m) { m.onToggleSnapEnabled(false); }, [](auto& c) { c.snap.enabled = false; }},
      {"zone off", [](auto& m) { m.onToggleZoneKind(ZoneKind::quarters, false); },
       [](auto& c) { c.snap.zones.erase(ZoneKind::quarters); }},
      {"zone on", [](auto& m) { m.onToggleZoneKind(ZoneKind::center, true); },
       [](auto& c) { c.snap.zones.insert(ZoneKind::center); }},
      // Already in the set: still one change, with the same set.
      {"zone on again", [](auto& m) { m.onToggleZoneKind(ZoneKind::halves, true); }, [](auto&) {}},
      {"side", [](auto& m) { m.onSetSideFraction(SideFraction::quarter); },
       [](auto& c) { c.snap.sideFraction = SideFraction::quarter; }},
      {"stt", [](auto& m) { m.onToggleSTTEnabled(true); }, [](auto& c) { c.speechToText.enabled = true; }},
      {"backend", [](auto& m) { m.onSetSTTBackend(Backend::remoteAPI); },
       [](auto& c) { c.speechToText.backend = Backend::remoteAPI; }},
      {"hyper", [](auto& m) { m.onToggleHyperMode(true); }, [](auto& c) { c.speechToText.hyperMode = true; }},
      {"agent", [](auto& m) { m.onToggleAgentEnabled(true); }, [](auto& c) { c.agent.enabled = true; }},
      {"search", [](auto& m) { m.onToggleWindowSearchEnabled(true); }, [](auto& c) { c.windowSearch.enabled = true; }},
      {"describe", [](auto& m) { m.onSetDescribeBackend(DescribeBackend::ocrOnly); },
       [](auto& c) { c.windowSearch.describeBackend = DescribeBackend::ocrOnly; }},
      {"hotkey", [](auto& m) { m.onSetSTTHotkey(Modifier::option | Modifier::rightOption); },
       [](auto& c) { c.speechToText.hotkey = HotKey{std::nullopt, Modifier::option | Modifier::rightOption}; }},
      {"vlm", [model](auto& m) { m.onSetVlmModel(model); }, [model](auto& c) { c.windowSearch.vlmModel = model; }},
  };
  for (const Case& c : cases) {
    // A new coordinator and menu for each case keep the edits from adding up and let sent hold the
    // events of one click.
    FakeCoordinator coordinator;
    // An out-of-range value elsewhere in the held configuration: the copy sent is validated.
    coordinator.configuration.minimumWindowSize = Size{1, 99999};
    MenuBarController menu;
    wireMenu(menu, coordinator.targets());
    // Copied before the click, because the click replaces the held configuration.
    Configuration expected = coordinator.configuration;
    c.expectedEdit(expected);
    expected = expected.validated();

    c.click(menu);
    // These are ASSERTs because changes[0] is read below. One event in sent and one in changes
    // together mean that the single event was a configuration change.
    ASSERT_EQ(coordinator.sent.size(), 1u) << c.name;
    const auto changes = coordinator.changes();
    ASSERT_EQ(changes.size(), 1u) << c.name;
    EXPECT_EQ(changes[0], expected) << c.name;
    // The width 1 is raised to 40 and the height 99999 lowered to 4000. The figures are written
    // out because expected went through validated() as well and would follow a change in its
    // limits.
    EXPECT_EQ(changes[0].minimumWindowSize, (Size{40, 4000})) << c.name;
  }
}

TEST(MenuWiring, AnEmptiedChordOrHotkeyChangesNothingAndTheTickStays) {
  FakeCoordinator coordinator;
  // With a single modifier in the chord, unticking it would leave the chord empty.
  coordinator.configuration.moveChord = Chord{Modifier::control};
  MenuBarController menu;
  wireMenu(menu, coordinator.targets());
  // Captures by reference, so each call shows the configuration held at that moment.
  const auto renderNow = [&] {
    menu.render(AppViewState{"", AccessibilityRow::granted, coordinator.configuration}, false, "v", "n", {}, {}, {}, {},
                {}, {});
  };
  renderNow();

  // Unticking the only modifier of the move chord through its submenu.
  const auto& control = menu.moveChordEditor().items()[0];
  ASSERT_EQ(control.modifier, Modifier::control);
  ASSERT_TRUE(menu.model().item(control.item).checked);
  menu.model().activate(control.item);
  // The other two callbacks are given an empty modifier set directly, without going through a
  // submenu.
  menu.onSetResizeChord(Modifier());
  menu.onSetSTTHotkey(Modifier());
  EXPECT_TRUE(coordinator.sent.empty());
  // Rendering again from the unchanged configuration shows that the row is still ticked after the
  // refused click.
  renderNow();
  EXPECT_TRUE(menu.model().item(control.item).checked);

  // Ticking another modifier goes through as a change, and the render shows both.
  const auto& shift = menu.moveChordEditor().items()[2];
  menu.model().activate(shift.item);
  ASSERT_EQ(coordinator.changes().size(), 1u);
  // Control is still part of the chord, so ticking shift adds to it instead of starting a new
  // chord. The count of one above also covers the three refused edits.
  EXPECT_EQ(coordinator.configuration.moveChord, (Chord{Modifier::control | Modifier::shift}));
  renderNow();
  EXPECT_TRUE(menu.model().item(shift.item).checked);
  EXPECT_EQ(menu.model().item(menu.moveItem).title, "Move  (Ctrl+Shift)");
}

TEST(MenuWiring, CommandsReachTheCoordinatorAndTheProgram) {
  FakeCoordinator coordinator;
  MenuBarController menu;
  wireMenu(menu, coordinator.targets());

  menu.onToggleStartAtLogin(true);
  menu.onGrantPermission(Permission::screenRecording);
  menu.onQuit();
  // These three commands reach their own targets in the order of the calls, not as events.
  EXPECT_EQ(coordinator.log, (std::vector<std::string>{"login on", "grant screenRecording", "quit"}));

  menu.onRequestAccessibility();
  // Opening the top menu sends MenuOpened by itself, which is the third event below; the second
  // comes from the accessibility request.
  menu.model().menuWillOpen(MenuModel::topMenu);
  // Start at login is followed by menuOpened, which reads the real state back.
  ASSERT_EQ(coordinator.sent.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Event::MenuOpened>(coordinator.sent[0].value));
  EXPECT_TRUE(std::holds_alternative<Event::UserRequestedPermission>(coordinator.sent[1].value));
  EXPECT_TRUE(std::holds_alternative<Event::MenuOpened>(coordinator.sent[2].value));
}

}  // namespace
}  // namespace kestrova

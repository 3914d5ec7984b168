// The settings model: modifier sides, the bindings through a funnel that validates like
// the window's, per-property notification, practice ownership and the denylist.
#include "kit/settings/settings_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_funnel.h"

namespace kestrova {
namespace {

// The fn bit 0x800000 together with the option bit 0x080000, without side bits. The tests below
// expect it as the default move chord.
constexpr Modifier kFnOption{0x880000};

TEST(ModSide, SideStateReadsTheSideBits) {
  // A kind is read from its own bit first and its side bits second. In 0x880020 the option bit
  // 0x080000 is set and 0x20 marks the left side; 0x40 would mark the right. With the kind set but
  // no side bit the answer is either. fn has no side bits, so it is either or off.
  const struct {
    std::uint64_t modifiers;
    Modifier kind;
    ModSide expected;
  } cases[] = {
      {0x880000, Modifier::option, ModSide::either},
      {0x880020, Modifier::option, ModSide::left},
      {0x880040, Modifier::option, ModSide::right},
      {0x880060, Modifier::option, ModSide::left},  // both side bits: left wins
      {0x800000, Modifier::option, ModSide::off},
      {0x000020, Modifier::option, ModSide::off},  // a side bit alone is no modifier
      {0x880000, Modifier::fn, ModSide::either},
      {0x080000, Modifier::fn, ModSide::off},
      {0x042000, Modifier::control, ModSide::right},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sideState(Modifier(c.modifiers), c.kind), c.expected) << std::hex << c.modifiers;
  }
}

TEST(ModSide, ApplyingReplacesOnlyThatKind) {
  // Applying clears the bits of one kind, including both side bits, and then sets the new ones.
  // From 0x880060, off removes option and both sides and leaves 0x800000. Turning fn off in
  // 0x880020 gives 0x080020, since the option bit and its left side belong to another kind.
  const struct {
    ModSide side;
    Modifier kind;
    std::uint64_t from;
    std::uint64_t expected;
  } cases[] = {
      {ModSide::left, Modifier::option, 0x880000, 0x880020},
      {ModSide::right, Modifier::option, 0x880020, 0x880040},
      {ModSide::off, Modifier::option, 0x880060, 0x800000},
      {ModSide::either, Modifier::option, 0x880060, 0x880000},
      {ModSide::left, Modifier::fn, 0x080000, 0x880000},   // fn has no sides
      {ModSide::right, Modifier::fn, 0x080000, 0x880000},
      {ModSide::off, Modifier::fn, 0x880020, 0x080020},
      {ModSide::right, Modifier::command, 0x142001, 0x142011},  // right control and left control stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applying(c.side, c.kind, Modifier(c.from)).rawValue, c.expected)
        << rawValue(c.side) << " " << std::hex << c.from;
  }
}

TEST(ModSide, RawValuesRoundTripAndUnknownIsNone) {
  for (const ModSide side : kAllModSides) EXPECT_EQ(fromRawValue<ModSide>(rawValue(side)), side);
  // The lookup is case-sensitive, and an unknown name gives no value instead of a default side.
  EXPECT_EQ(fromRawValue<ModSide>("Left"), std::nullopt);
}

using FunnelledModel = testing::FunnelledSettings;

TEST(SettingsModel, WithoutOnUpdateABindingWritesNothing) {
  // No onUpdate is installed, so edits have nowhere to go. The model does not change its own copy:
  // the bindings and the denylist call all leave the default configuration as it was.
  SettingsModel model(Configuration::default_());
  auto move = model.bind(&Configuration::moveEnabled);
  // A binding takes either a pointer to a member or a function that returns a reference; the
  // function form reaches values nested inside another struct.
  auto thickness = model.bind([](Configuration& c) -> double& { return c.snap.triggerThickness; });
  move.set(false);
  thickness.set(5);
  model.addVisionDenylist("org.example.app");
  EXPECT_TRUE(move.get());
  EXPECT_EQ(thickness.get(), 60);
  EXPECT_EQ(model.config(), Configuration::default_());
}

TEST(SettingsModel, BindingsReadTheValidatedValueRightAfterTheWrite) {
  FunnelledModel f;
  auto thickness = f.model.bind([](Configuration& c) -> double& { return c.snap.triggerThickness; });
  auto anchor = f.model.bind(&Configuration::resizeAnchor);
  // The funnel cuts 1000 to the limit of 400 and the binding reads that at once, so a field never
  // goes on showing a number that was not stored.
  thickness.set(1000);
  EXPECT_EQ(thickness.get(), 400);
  anchor.set(Anchor::nearestCorner);
  EXPECT_EQ(f.stored.resizeAnchor, Anchor::nearestCorner);
  EXPECT_EQ(f.stored.snap.triggerThickness, 400) << "a later edit keeps the earlier one";

  // The last required modifier of the move chord set to off: validation restores the default.
  auto option = f.model.chordModifierSide(&Configuration::moveChord, Modifier::option);
  // Both bindings are made before either edit. The second one still sees the first edit, so a
  // binding reads the current configuration and not a copy from when it was made.
  auto fn = f.model.chordModifierSide(&Configuration::moveChord, Modifier::fn);
  fn.set(ModSide::off);
  EXPECT_EQ(f.stored.moveChord.modifiers, Modifier::option);
  // With fn already off, this would leave the chord empty. Validation puts back fn plus option, so
  // the option just switched off reads as either again.
  option.set(ModSide::off);
  EXPECT_EQ(f.stored.moveChord.modifiers, kFnOption);
  EXPECT_EQ(option.get(), ModSide::either);
}

TEST(SettingsModel, SideBindingsKeepTheOtherModifiersAndTheHotkeysKey) {
  FunnelledModel f;
  auto hotkey = [](Configuration& c) -> HotKey& { return c.speechToText.hotkey; };
  // 0xC0000 is the control bit 0x040000 plus the option bit 0x080000, without sides. Choosing the
  // right side for option adds 0x40, giving 0xC0040, while control and key 49 stay.
  f.model.update([&](Configuration& c) { hotkey(c) = HotKey{KeyCode{49}, Modifier(0xC0000)}; });
  f.model.hotkeyModifierSide(hotkey, Modifier::option).set(ModSide::right);
  EXPECT_EQ(f.stored.speechToText.hotkey, (HotKey{KeyCode{49}, Modifier(0xC0040)}));
  f.model.chordModifierSide(&Configuration::resizeChord, Modifier::shift).set(ModSide::left);
  // The shift bit 0x020000 and its left side bit 0x2 come from this edit. The remaining 0x900000
  // belongs to other modifiers of the chord, which the edit must not touch.
  EXPECT_EQ(f.stored.resizeChord.modifiers.rawValue, 0x920002u);
  EXPECT_EQ(f.stored.moveChord.modifiers, kFnOption);
}

TEST(SettingsModel, ZoneTogglesKeepAStoredCenterZone) {
  FunnelledModel f;
  // The center zone is put in by a direct edit. The toggles work on single members of the set, so
  // switching quarters off and on must not rebuild the set without it.
  f.model.update([](Configuration& c) { c.snap.zones.insert(ZoneKind::center); });
  auto zones = [](Configuration& c) -> std::set<ZoneKind>& { return c.snap.zones; };
  auto quarters = f.model.contains(zones, ZoneKind::quarters);
  quarters.set(false);
  EXPECT_FALSE(quarters.get());
  // Comparing the whole set shows that just quarters was taken out, and that the zones not being
  // toggled are still there.
  EXPECT_EQ(f.stored.snap.zones, (std::set<ZoneKind>{ZoneKind::halves, ZoneKind::maximize, ZoneKind::center}));
  quarters.set(true);
  EXPECT_TRUE(f.stored.snap.zones.count(ZoneKind::center));
  EXPECT_TRUE(quarters.get());
}

TEST(SettingsModel, EachPropertyTellsOnlyItsOwnObserversAndOnlyOnChange) {
  SettingsModel model(Configuration::default_());
  std::vector<std::string> told;
  auto config = model.observe(SettingsProperty::config, [&] { told.push_back("config"); });
  auto login = model.observe(SettingsProperty::startsAtLogin, [&] { told.push_back("login"); });
  auto diagnostics =
      model.observe(SettingsProperty::bluetoothAudioDelayDiagnostics, [&] { told.push_back("diagnostics"); });
  auto registered = model.observe(SettingsProperty::registered, [&] { told.push_back("registered"); });

  // Setting a value equal to the current one is silent for these three properties. The four
  // features passed below are the set the model already starts with.
  model.setConfig(Configuration::default_());  // unchanged
  model.setStartsAtLogin(false);               // unchanged
  model.setRegistered({FeatureID::windowManager, FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent});
  EXPECT_TRUE(told.empty());

  model.setBluetoothAudioDelayDiagnostics({});
  // Repeats the same value, and the observer is told again: diagnostics are announced on each of
  // these calls, without the equality check the other setters apply.
  model.setBluetoothAudioDelayDiagnostics({});
  EXPECT_EQ(told, (std::vector<std::string>{"diagnostics", "diagnostics"}));

  told.clear();
  Configuration changed = Configuration::default_();
  changed.moveEnabled = false;
  model.setConfig(changed);
  model.setStartsAtLogin(true);
  model.setRegistered({});
  // Observers are called inside the setters, so the names appear in the order of the calls, and no
  // run loop is needed.
  EXPECT_EQ(told, (std::vector<std::string>{"config", "login", "registered"}));

  told.clear();
  // Destroying the observation ends it. The configuration really changes in the next call, so the
  // silence comes from the dropped observation and not from an equal value.
  config.reset();
  changed.resizeEnabled = false;
  model.setConfig(changed);
  EXPECT_TRUE(told.empty()) << "a dropped observation is not told";
}

TEST(SettingsModel, AnObserverMayDropAnotherDuringNotification) {
  SettingsModel model(Configuration::default_());
  // Declared ahead of the first observer because that callback refers to it, and assigned only
  // afterwards. The first observer is registered earlier and told earlier, so it removes the
  // second in the middle of the round. The model has to notice this and skip the removed observer
  // instead of working from an outdated list.
  SettingsModel::Observation second;
  int secondCalls = 0;
  auto first = model.observe(SettingsProperty::startsAtLogin, [&] { second.reset(); });
  second = model.observe(SettingsProperty::startsAtLogin, [&] { ++secondCalls; });
  model.setStartsAtLogin(true);
  EXPECT_EQ(secondCalls, 0);
}

TEST(SettingsModel, BeforeTheFirstSyncEveryFeatureCountsAsRegistered) {
  SettingsModel model(Configuration::default_());
  // Until the first sync the model assumes that every feature is available, so nothing looks
  // missing just because no answer has come yet.
  EXPECT_EQ(model.registered(), (std::set<FeatureID>(kAllFeatureIDs.begin(), kAllFeatureIDs.end())));
  EXPECT_FALSE(model.isGranted(Permission::microphone)) << "a missing grant entry counts as not granted";
}

TEST(SettingsModel, FinishPracticeActsOnlyForNoOwnerOrTheRunningOne) {
  // A running practice is always started with the first identifier, so the second one stands for a
  // view that does not own it.
  const UUID mine = UUID::random(), other = UUID::random();
  const struct {
    const char* name;
    bool running;
    std::optional<UUID> owner;
    bool cancels;
  } cases[] = {
      {"no practice, no owner", false, std::nullopt, false},
      {"no practice, an owner", false, mine, false},
      {"another owner", true, other, false},
      {"its own owner", true, mine, true},
      {"the window closing", true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SettingsModel model(Configuration::default_());
    int cancelled = 0;
    model.onCancelPractice = [&] { ++cancelled; };
    if (c.running) model.beginPractice(mine);
    // An owner has to match the running practice, while no owner matches whichever one runs. With
    // no practice running, both calls do nothing and the cancel callback is not reached.
    model.finishPractice(c.owner);
    EXPECT_EQ(cancelled, c.cancels ? 1 : 0) << c.name;
    EXPECT_EQ(model.practiceActive(), c.running && !c.cancels) << c.name;
    // The identifier disappears together with the active state, so the two cannot disagree after a
    // practice has ended.
    EXPECT_EQ(model.practiceID().has_value(), c.running && !c.cancels) << c.name;
  }
}

TEST(SettingsModel, DenylistAddTrimsEveryWhiteSpaceAndRemoveIsExact) {
  FunnelledModel f;
  // Returns a copy of the stored list, so the saved lists below stay as they were while later
  // edits change the original.
  const auto list = [&] { return f.stored.windowSearch.sensitiveBundleDenylist; };
  const auto builtin = list();

  // Trimming goes beyond spaces and tabs: line breaks and the wide Unicode space U+2003 are
  // removed as well. Each identifier is appended, which is why the last element is compared.
  const struct {
    const char* typed;
    const char* stored;
  } adds[] = {{"  org.example.one\t", "org.example.one"}, {"org.example.two\n", "org.example.two"},
              {"\r\n org.example.three \u2003", "org.example.three"}};
  for (const auto& add : adds) {
    f.model.addVisionDenylist(add.typed);
    EXPECT_EQ(list().back(), add.stored) << add.typed;
  }

  // Later checks count from here. The blank entry adds nothing, the repeated one adds an edit
  // without changing the list.
  const int edits = f.edits;
  f.model.addVisionDenylist(" \t\n ");
  EXPECT_EQ(f.edits, edits) << "a blank identifier sends nothing";
  const auto before = list();
  f.model.addVisionDenylist(" org.example.one ");
  EXPECT_EQ(f.edits, edits + 1) << "an identifier already listed still passes the funnel";
  EXPECT_EQ(list(), before);

  // With the leading space this matches no entry. It still goes through the funnel and counts as
  // an edit.
  f.model.removeVisionDenylist(" org.example.two");
  EXPECT_EQ(list(), before) << "removal does not trim";
  f.model.removeVisionDenylist("org.example.two");
  std::vector<std::string> expected = builtin;
  // Removing the middle one of the three added identifiers keeps the order of the rest, with the
  // built-in entries first.
  expected.insert(expected.end(), {"org.example.one", "org.example.three"});
  EXPECT_EQ(list(), expected);
  f.model.removeVisionDenylist("org.example.absent");
  // Four edits since the saved count: the repeated add and three removals, two of which matched
  // nothing.
  EXPECT_EQ(f.edits, edits + 4);
  EXPECT_EQ(list(), expected);
}

}  // namespace
}  // namespace kestrova

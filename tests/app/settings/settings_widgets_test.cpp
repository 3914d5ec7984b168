// The settings window's widgets over a settings model whose funnel validates like the
// window controller's: the shared controls, the General and Gestures panes, the prompt
// editor and the root view with its pane navigation.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/model_manager/model_manager_controller.h"
#include "app/settings/settings_controls.h"
#include "app/settings/settings_panes.h"
#include "app/settings/settings_view.h"
#include "app/settings/system_prompt_editor.h"
#include "kit/diagnostics/build_info.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "settings_fixture.h"
#include "test_support.h"

namespace kestrova::app {
namespace {

template <class T>
Binding<T> local(T& value) {
  return {[&value] { return value; }, [&value](const T& v) { value = v; }};
}

// Types a text and commits it with Return.
void commit(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  emit edit->editingFinished();
}

QAction* menuItem(ModifierSideMenu* menu, const QString& title) {
  for (QAction* action : menu->button()->menu()->actions()) {
    if (action->text() == title) return action;
  }
  return nullptr;
}

QStringList menuTitles(ModifierSideMenu* menu) {
  QStringList out;
  for (QAction* action : menu->button()->menu()->actions()) {
    if (action->isCheckable()) out << action->text();
  }
  return out;
}

TEST(NumericSettingField, TheFieldLinesUpWithAndWithoutAUnit) {
  application();
  long long a = 1, b = 2;
  QWidget host;
  NumericSettingField<long long> withUnit("Timeout", local(a), std::string("ms"), {}, &host);
  NumericSettingField<long long> without("Count", local(b), std::nullopt, {}, &host);
  host.show();
  for (NumericFieldBase* field : {static_cast<NumericFieldBase*>(&withUnit), static_cast<NumericFieldBase*>(&without)}) {
    EXPECT_EQ(field->width(), 158);
    EXPECT_EQ(field->lineEdit()->width(), 96);
    EXPECT_EQ(field->unitLabel()->width(), 54);
  }
  EXPECT_EQ(withUnit.lineEdit()->x(), without.lineEdit()->x());
  EXPECT_EQ(withUnit.unitLabel()->text(), "ms");
  EXPECT_TRUE(without.unitLabel()->text().isEmpty());
  EXPECT_EQ(without.lineEdit()->accessibleName(), "Count");
}

TEST(NumericSettingField, TypedTextIsTakenOnlyWhenItParsesAndFits) {
  application();
  const struct {
    const char* typed;
    bool taken;
    int value;
    const char* shown;
  } integers[] = {
      {"12000", true, 12000, "12000"},   // no grouping separator when shown
      {" -5 ", true, -5, "-5"},
      {"abc", false, 7, "7"},
      {"3000000000", false, 7, "7"},  // does not fit the field's type
      {"1,5", false, 7, "7"},
  };
  for (const auto& c : integers) {
    int value = 7;
    NumericSettingField<int> field("n", local(value), std::nullopt);
    commit(field.lineEdit(), QString::fromUtf8(c.typed));
    EXPECT_EQ(value, c.value) << c.typed;
    EXPECT_EQ(field.lineEdit()->text(), QString::fromUtf8(c.shown)) << c.typed;
  }

  const struct {
    const char* typed;
    double value;
    const char* shown;
  } doubles[] = {
      {"1,5", 1.5, "1,5"},     {"2,25", 2.25, "2,25"}, {"nan", 0.75, "0,75"},
      {"inf", 0.75, "0,75"},   {"-inf", 0.75, "0,75"}, {"1e999", 0.75, "0,75"},
      {"4", 4, "4"},           {"", 0.75, "0,75"},
  };
  for (const auto& c : doubles) {
    double value = 0.75;
    NumericSettingField<double> field("x", local(value), std::string("seconds"), FractionDigits{0, 2});
    commit(field.lineEdit(), QString::fromUtf8(c.typed));
    EXPECT_EQ(value, c.value) << c.typed;
    EXPECT_EQ(field.lineEdit()->text(), QString::fromUtf8(c.shown)) << c.typed;
  }

  float small = 1;
  NumericSettingField<float> narrow("f", local(small), std::nullopt);
  commit(narrow.lineEdit(), "1e300");
  EXPECT_EQ(small, 1.0f) << "a number the type cannot hold is refused";
}

TEST(NumericSettingField, AValueTheValidationClampsShowsClampedAfterReturn) {
  Funnel f;
  NumericSettingField<double> gap("Gap", f.model.bind([](Configuration& c) -> double& { return c.snap.gap; }),
                                  std::string("pt"));
  commit(gap.lineEdit(), "-5");
  EXPECT_EQ(f.stored.snap.gap, 0);
  EXPECT_EQ(gap.lineEdit()->text(), "0");
  commit(gap.lineEdit(), "250");
  EXPECT_EQ(gap.lineEdit()->text(), "200");
}

TEST(NumericSettingField, ARefreshKeepsTheTextTheUserIsTyping) {
  Funnel f;
  QWidget window;
  NumericSettingField<std::int64_t> results(
      "Results", f.model.bind([](Configuration& c) -> std::int64_t& { return c.windowSearch.maxResults; }),
      std::nullopt, {}, &window);
  window.show();
  QApplication::setActiveWindow(&window);
  results.lineEdit()->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(results.lineEdit()->hasFocus());
  results.lineEdit()->selectAll();
  results.lineEdit()->insert("3");  // typed, not yet committed
  f.model.update([](Configuration& c) { c.windowSearch.maxResults = 12; });
  results.refresh();
  EXPECT_EQ(results.lineEdit()->text(), "3");
  EXPECT_EQ(f.stored.windowSearch.maxResults, 12);
  emit results.lineEdit()->editingFinished();
  EXPECT_EQ(f.stored.windowSearch.maxResults, 3);
}

TEST(PermissionRow, GrantAsksOnlyThroughTheCallbackAndTurnsToGranted) {
  Funnel f;
  PermissionRow row("Microphone", Permission::microphone, f.model);
  EXPECT_FALSE(row.grantButton()->isHidden()) << "no entry in the grant map";
  EXPECT_TRUE(row.grantedLabel()->isHidden());
  EXPECT_EQ(row.grantButton()->text(), "Grant\u2026");
  row.grantButton()->click();  // no callback: nothing happens
  std::vector<Permission> asked;
  f.model.onRequestPermission = [&](Permission p) { asked.push_back(p); };
  row.grantButton()->click();
  EXPECT_EQ(asked, std::vector<Permission>{Permission::microphone});
  f.model.setGranted({{Permission::microphone, true}});
  EXPECT_TRUE(row.grantButton()->isHidden());
  EXPECT_FALSE(row.grantedLabel()->isHidden());
  EXPECT_EQ(row.grantedLabel()->findChildren<QLabel*>().back()->text(), "Granted");
}

TEST(GeneralSettingsView, ControlsOnlyCallTheirCallbacksAndTheToggleShowsTheRealState) {
  Funnel f;
  GeneralSettingsView pane(f.model);
  EXPECT_EQ(pane.version()->text(),
            QString::fromStdString(AppIdentity::displayName() + "  \u00b7  " + AppIdentity::version()));
  EXPECT_EQ(pane.about()->text(), QString::fromStdString("About " + AppIdentity::displayName() + "\u2026"));

  std::vector<bool> requested;
  bool systemAccepts = false;
  int opened = 0, about = 0;
  f.model.onSetStartsAtLogin = [&](bool on) {
    requested.push_back(on);
    if (systemAccepts) f.model.setStartsAtLogin(on);  // the controller's re-sync
  };
  f.model.onOpenConfigFile = [&] { ++opened; };
  f.model.onShowAbout = [&] { ++about; };

  pane.startAtLogin()->click();
  EXPECT_EQ(requested, std::vector<bool>{true});
  EXPECT_FALSE(pane.startAtLogin()->isChecked()) << "a refused registration springs back";
  systemAccepts = true;
  pane.startAtLogin()->click();
  EXPECT_TRUE(pane.startAtLogin()->isChecked());
  EXPECT_TRUE(f.model.startsAtLogin());
  pane.openConfigFile()->click();
  pane.about()->click();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(about, 1);
  EXPECT_EQ(f.edits, 0) << "the pane never changes the configuration";
}

TEST(GesturesSettingsView, TogglesChordsAndTheConflictWarning) {
  Funnel f;
  GesturesSettingsView pane(f.model);
  EXPECT_TRUE(pane.conflictWarning()->isHidden()) << "the default chords differ";

  pane.moveEnabled()->click();
  EXPECT_FALSE(f.stored.moveEnabled);
  EXPECT_TRUE(pane.moveChord()->isEnabled()) << "controls stay enabled while their toggle is off";
  pane.moveEnabled()->click();

  // Resize chord fn + option, like move: the warning shows; a toggle off hides it.
  ModifierSideMenu* resizeCommand = pane.resizeChord()->menu(3);
  ModifierSideMenu* resizeOption = pane.resizeChord()->menu(1);
  menuItem(resizeOption, "Either side")->trigger();
  menuItem(resizeCommand, "Not required")->trigger();
  EXPECT_EQ(f.stored.resizeChord.modifiers.rawValue, 0x880000u);
  EXPECT_FALSE(pane.conflictWarning()->isHidden());
  pane.resizeEnabled()->click();
  EXPECT_TRUE(pane.conflictWarning()->isHidden());
  pane.resizeEnabled()->click();
  EXPECT_FALSE(pane.conflictWarning()->isHidden());

  // Move chord fn + left option: the side bit differs, no warning; the menu reads "Left Alt".
  ModifierSideMenu* moveOption = pane.moveChord()->menu(1);
  menuItem(moveOption, "Left only")->trigger();
  EXPECT_EQ(f.stored.moveChord.modifiers.rawValue, 0x880020u);
  EXPECT_TRUE(pane.conflictWarning()->isHidden());
  EXPECT_EQ(moveOption->button()->text(), "Left Alt");
  EXPECT_EQ(moveOption->button()->font().weight(), QFont::DemiBold);
  menuItem(moveOption, "Either side")->trigger();
  EXPECT_EQ(moveOption->button()->text(), "Alt");
  EXPECT_EQ(f.stored.moveChord.modifiers.rawValue, 0x880000u) << "the chord keeps fn";

  ModifierSideMenu* moveFn = pane.moveChord()->menu(4);
  EXPECT_EQ(menuTitles(moveFn), (QStringList{"Not required", "Required"}));
  EXPECT_EQ(menuTitles(moveOption), (QStringList{"Not required", "Either side", "Left only", "Right only"}));
  menuItem(moveFn, "Not required")->trigger();
  menuItem(moveOption, "Not required")->trigger();
  EXPECT_EQ(f.stored.moveChord.modifiers.rawValue, 0x880000u) << "an emptied chord is the default again";
  EXPECT_EQ(pane.moveChord()->menu(0)->button()->font().weight(), QFont::Normal) << "control is off";

  pane.resizeAnchor()->setCurrentIndex(1);
  EXPECT_EQ(f.stored.resizeAnchor, Anchor::nearestCorner);
  pane.sideSplit()->setCurrentIndex(2);
  EXPECT_EQ(f.stored.snap.sideFraction, SideFraction::quarter);
}

TEST(GesturesSettingsView, EdgeTriggersKeepAStoredCenterZoneAndWorkWithSnappingOff) {
  Funnel f;
  f.model.update([](Configuration& c) {
    c.snap.zones.insert(ZoneKind::center);
    c.snap.enabled = false;
  });
  GesturesSettingsView pane(f.model);
  EXPECT_FALSE(pane.snapEnabled()->isChecked());
  EXPECT_EQ(pane.edgeTrigger(0)->text(), "Halves");
  EXPECT_EQ(pane.edgeTrigger(1)->text(), "Quarters");
  EXPECT_EQ(pane.edgeTrigger(2)->text(), "Maximize");
  ASSERT_TRUE(pane.edgeTrigger(1)->isEnabled());
  pane.edgeTrigger(1)->click();
  EXPECT_FALSE(pane.edgeTrigger(1)->isChecked());
  EXPECT_EQ(f.stored.snap.zones, (std::set<ZoneKind>{ZoneKind::halves, ZoneKind::maximize, ZoneKind::center}));
  pane.edgeTrigger(0)->click();
  EXPECT_EQ(f.stored.snap.zones, (std::set<ZoneKind>{ZoneKind::maximize, ZoneKind::center}));
}

TEST(GesturesSettingsView, RefreshSendsNoEditAndOnlyConfigChangesRedraw) {
  Funnel f;
  GesturesSettingsView gestures(f.model);
  GeneralSettingsView general(f.model);
  const int gestureDraws = gestures.redraws(), generalDraws = general.redraws();
  for (int i = 0; i < 3; ++i) f.model.setBluetoothAudioDelayDiagnostics({});
  f.model.setGranted({{Permission::accessibility, true}});
  EXPECT_EQ(gestures.redraws(), gestureDraws);
  EXPECT_EQ(general.redraws(), generalDraws);

  // A change made elsewhere shows, and drawing it sends nothing back.
  Configuration elsewhere = f.stored;
  elsewhere.moveEnabled = false;
  elsewhere.snap.sideFraction = SideFraction::third;
  f.model.setConfig(elsewhere);
  EXPECT_EQ(gestures.redraws(), gestureDraws + 1);
  EXPECT_EQ(general.redraws(), generalDraws);
  EXPECT_FALSE(gestures.moveEnabled()->isChecked());
  EXPECT_EQ(gestures.sideSplit()->currentIndex(), 1);
  EXPECT_EQ(f.edits, 0);
}

TEST(SystemPromptEditor, ResetShowsOnlyWhileTheTextDiffersExactly) {
  Funnel f;
  const std::string builtin = f.stored.agent.vlmPlanner.systemPrompt;
  SystemPromptEditor editor("Planner system prompt",
                            f.model.bind([](Configuration& c) -> std::string& { return c.agent.vlmPlanner.systemPrompt; }),
                            builtin, "What the planner is told.");
  EXPECT_TRUE(editor.resetButton()->isHidden());
  editor.textEdit()->setPlainText(QString::fromStdString(builtin + "\n"));
  EXPECT_EQ(f.stored.agent.vlmPlanner.systemPrompt, builtin + "\n");
  EXPECT_FALSE(editor.resetButton()->isHidden()) << "a trailing line break counts";

  editor.textEdit()->setPlainText("Plan one step.");
  EXPECT_EQ(f.stored.agent.vlmPlanner.systemPrompt, "Plan one step.");
  editor.resetButton()->click();
  EXPECT_EQ(f.stored.agent.vlmPlanner.systemPrompt, builtin);
  EXPECT_EQ(editor.textEdit()->toPlainText().toStdString(), builtin);
  EXPECT_TRUE(editor.resetButton()->isHidden());

  // Deleting all the text: the validation restores the built-in prompt, which shows.
  editor.textEdit()->setPlainText("Plan.");
  editor.textEdit()->clear();
  EXPECT_EQ(f.stored.agent.vlmPlanner.systemPrompt, builtin);
  EXPECT_EQ(editor.textEdit()->toPlainText().toStdString(), builtin);
  EXPECT_TRUE(editor.resetButton()->isHidden());
}

struct ViewFixture {
  Funnel f;
  ModelManagerModel models;
  SettingsNavigationModel navigation;
  int appeared = 0;
  SettingsView view{f.model, models, navigation, [this] { ++appeared; }};

  QStringList rows() const {
    QStringList out;
    for (int i = 0; i < view.sidebar()->count(); ++i) out << view.sidebar()->item(i)->text();
    return out;
  }
};

TEST(SettingsView, TheWindowEditionShowsGeneralAndGesturesWithoutToolbar) {
  ViewFixture v;
  v.f.model.setRegistered({});
  v.view.show();
  EXPECT_EQ(v.rows(), (QStringList{"General", "Gestures"}));
  EXPECT_TRUE(v.view.toolbar()->isHidden());
  EXPECT_EQ(v.appeared, 0);
  EXPECT_EQ(v.view.title()->text(), "General") << "no selection";
  EXPECT_NE(dynamic_cast<GeneralSettingsView*>(v.view.detail()), nullptr);

  v.view.sidebar()->setCurrentRow(1);
  EXPECT_EQ(v.navigation.selection(), SettingsPane::gestures);
  EXPECT_EQ(v.view.title()->text(), "Gestures");
  EXPECT_NE(dynamic_cast<GesturesSettingsView*>(v.view.detail()), nullptr);
}

TEST(SettingsView, AHiddenSelectionShowsGeneralWithNoRowHighlighted) {
  ViewFixture v;
  v.f.model.setRegistered({});
  v.navigation.setSelection(SettingsPane::agent);
  EXPECT_EQ(v.view.title()->text(), "General");
  EXPECT_NE(dynamic_cast<GeneralSettingsView*>(v.view.detail()), nullptr);
  EXPECT_EQ(v.view.sidebar()->currentRow(), -1);
  EXPECT_TRUE(v.view.sidebar()->selectedItems().isEmpty());
  EXPECT_EQ(v.navigation.selection(), SettingsPane::agent) << "the selection is kept";

  v.f.model.setRegistered({FeatureID::agent});
  EXPECT_EQ(v.rows(), (QStringList{"General", "Gestures", "Agent", "Models"}));
  EXPECT_EQ(v.view.title()->text(), "Agent");
  EXPECT_EQ(v.view.sidebar()->currentRow(), 2);
}

TEST(SettingsView, WithTheModelsPaneTheToolbarDrivesTheModelManager) {
  ViewFixture v;
  v.f.model.setRegistered({FeatureID::windowSearch});
  int refreshed = 0, revealed = 0;
  v.models.onRefresh = [&](std::function<void()>) { ++refreshed; };
  v.models.onReveal = [&] { ++revealed; };
  v.view.show();
  EXPECT_EQ(v.rows(), (QStringList{"General", "Gestures", "Search", "Models"}));
  EXPECT_FALSE(v.view.toolbar()->isHidden());
  EXPECT_EQ(v.view.revealButton()->text(), "Reveal in file manager");
  EXPECT_EQ(v.appeared, 1);
  v.view.refreshButton()->click();
  v.view.revealButton()->click();
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(revealed, 1);
}

}  // namespace
}  // namespace kestrova::app

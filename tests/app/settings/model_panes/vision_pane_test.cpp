// The Search pane and its denylist editor over a settings model whose funnel validates
// like the window controller's; the editor reads the simulated desktop. Offscreen.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/model_manager/catalog_model_picker.h"
#include "app/model_manager/model_manager_model.h"
#include "app/settings/denylist_editor.h"
#include "app/settings/settings_controls.h"
#include "app/settings/system_prompt_editor.h"
#include "app/settings/vision_settings_view.h"
#include "platform/sim/simulated_desktop.h"
#include "../settings_fixture.h"

namespace kestrova::app {
namespace {

using WS = WindowSearchConfiguration;

// The text alone changes nothing in the model: the clamp and the store follow from
// editingFinished, which setText does not emit.
void commit(QLineEdit* edit, const QString& typed) {
  edit->setText(typed);
  emit edit->editingFinished();
}

// Direct children only, so a group box nested inside a section does not count as a section.
// Children come back in the order they were added, which makes the list fit for checking order.
QStringList sectionTitles(QWidget* pane) {
  QStringList titles;
  for (QGroupBox* box : pane->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) titles << box->title();
  return titles;
}

// Reads the pane over an untouched configuration. The fifth section has no title, and the
// ampersand in "Backend && model" is doubled because a group box would take a single one as a
// mnemonic mark.
TEST(VisionSettingsView, DefaultsShowInTenSectionsInOrder) {
  Funnel f;
  ModelManagerModel models;
  VisionSettingsView pane(f.model, models);
  EXPECT_EQ(sectionTitles(&pane),
            (QStringList{"Window vision", "Scanning", "Results", "Hotkeys", "",
                         QString::fromUtf8("Privacy \u2014 never capture these apps"), "Backend && model",
                         "On-device model", "Describe prompt", "Permissions"}));
  EXPECT_FALSE(pane.enabled()->isChecked());
  EXPECT_TRUE(pane.captureOnSearch()->isChecked());
  EXPECT_EQ(pane.captureScope()->currentText(), "Visible windows only");
  EXPECT_EQ(pane.captureScope()->count(), 2);
  EXPECT_EQ(pane.observability()->currentText(), "Show a results panel to pick from");
  EXPECT_EQ(pane.pickerLimit()->lineEdit()->text(), "6");
  EXPECT_EQ(pane.autoPick()->currentText(), "Always show the window picker");
  // The threshold rows do not exist while the picker is always shown, so their accessors give
  // null.
  EXPECT_EQ(pane.autoPickConfidence(), nullptr);
  EXPECT_EQ(pane.autoPickMargin(), nullptr);
  EXPECT_FALSE(pane.indexTabs()->isChecked());
  EXPECT_EQ(pane.modelPicker()->titleLabel()->text(), "Model");
  // Permissions in their order, whatever is granted.
  const char* permissions[] = {"Screen capture", "Accessibility", "Microphone (voice search)"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(pane.permission(i)->findChild<QLabel*>(), nullptr);
    // The first label found in a row is its title, and that does not depend on what is granted.
    EXPECT_EQ(pane.permission(i)->findChild<QLabel*>()->text(), permissions[i]);
  }
}

TEST(VisionSettingsView, TheOnDeviceModelShowsOnlyWhileOnDeviceDescriptionIsChosen) {
  Funnel f;
  ModelManagerModel models;
  VisionSettingsView pane(f.model, models);
  // The on-device choice comes up twice, each time between choices that hide the section, so both
  // showing and hiding are tested more than once.
  const struct {
    WS::DescribeBackend backend;
    bool shown;
  } cases[] = {{WS::DescribeBackend::ocrOnly, false},    {WS::DescribeBackend::onDeviceVLM, true},
               {WS::DescribeBackend::localAPI, false},   {WS::DescribeBackend::remoteAPI, false},
               {WS::DescribeBackend::onDeviceVLM, true}, {WS::DescribeBackend::off, false}};
  EXPECT_TRUE(pane.onDeviceModelSection()->isHidden()) << "the default describes by OCR";
  for (const auto& c : cases) {
    // The configuration is written and handed to the model directly, as a change from outside the
    // pane would arrive. The pane has to redraw without any of its own controls being touched.
    f.stored.windowSearch.describeBackend = c.backend;
    f.model.setConfig(f.stored);
    // The pane is never shown, so isVisible would be false throughout; isHidden tells whether the
    // section itself was hidden.
    EXPECT_EQ(pane.onDeviceModelSection()->isHidden(), !c.shown) << static_cast<int>(c.backend);
  }
}

// Types values outside the limits and expects the field to show the corrected one straight after
// the edit is committed.
TEST(VisionSettingsView, NumbersShowTheClampsOfValidationAtOnce) {
  struct Case {
    const char* what;
    // The number of results has two upper limits and the lower one wins: typing 20 gives 8 under a
    // maximum of 8, but 12 under a maximum of 50.
    std::int64_t maxResults;
    // Needed for the confidence and lead cases, since those two fields exist only under confident
    // auto-pick.
    bool confidentPick;
    int field;  // 0 results to show, 1 minimum confidence, 2 minimum lead
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {
      {"no fewer than one result", 8, false, 0, "0", "1"},
      {"never above the stored maximum", 8, false, 0, "20", "8"},
      {"never above twelve", 50, false, 0, "20", "12"},
      {"confidence at most 100", 8, true, 1, "150", "100"},
      {"confidence at least 1", 8, true, 1, "0", "1"},
      {"lead at most 10, two digits", 8, true, 2, "12,5", "10,00"},
      {"lead at least 0", 8, true, 2, "-1", "0,00"},
  };
  for (const Case& c : cases) {
    // A new funnel for each case, so a value clamped in one does not become the starting value of
    // the next.
    Funnel f;
    // Done before the pane is built, so the fields are there when their pointers are collected
    // below.
    f.outside([&](Configuration& config) {
      config.windowSearch.maxResults = c.maxResults;
      if (c.confidentPick) config.windowSearch.autoPick = WS::AutoPickPolicy::whenConfident;
    });
    ModelManagerModel models;
    VisionSettingsView pane(f.model, models);
    // The last two pointers are null under the default policy, so the chosen one is checked before
    // use. The order matches the numbers in Case::field.
    NumericFieldBase* fields[] = {pane.pickerLimit(), pane.autoPickConfidence(), pane.autoPickMargin()};
    ASSERT_NE(fields[c.field], nullptr) << c.what;
    // Numbers are typed with a decimal comma: "12,5" is read as twelve and a half and comes back
    // as "10,00".
    commit(fields[c.field]->lineEdit(), QString::fromUtf8(c.typed));
    EXPECT_EQ(fields[c.field]->lineEdit()->text(), QString::fromUtf8(c.shown)) << c.what;
  }
}

// The two threshold rows come and go with the policy, but their values live in the configuration
// and survive while the rows are away.
TEST(VisionSettingsView, ThresholdRowsExistOnlyUnderConfidentAutoPickAndKeepTheirValues) {
  Funnel f;
  ModelManagerModel models;
  VisionSettingsView pane(f.model, models);
  // Changing the current entry is enough here: the pane stores the policy without an activated
  // signal.
  pane.autoPick()->setCurrentText("Auto-pick a confident, clear winner");
  EXPECT_EQ(f.stored.windowSearch.autoPick, WS::AutoPickPolicy::whenConfident);
  ASSERT_NE(pane.autoPickConfidence(), nullptr);
  EXPECT_EQ(pane.autoPickConfidence()->lineEdit()->text(), "80");
  EXPECT_EQ(pane.autoPickConfidence()->unitLabel()->text(), "%");
  EXPECT_EQ(pane.autoPickMargin()->lineEdit()->text(), "0,20");
  // Both values differ from the defaults of 80 and 0,20, so finding them again later shows they
  // were kept and not set afresh.
  commit(pane.autoPickConfidence()->lineEdit(), "95");
  commit(pane.autoPickMargin()->lineEdit(), "1,5");

  pane.autoPick()->setCurrentText("Always show the window picker");
  EXPECT_EQ(pane.autoPickConfidence(), nullptr);
  EXPECT_EQ(pane.autoPickMargin(), nullptr);
  pane.autoPick()->setCurrentText("Auto-pick a confident, clear winner");
  // The rows are fetched anew after each change of policy. A pointer from before they were removed
  // must not be used.
  ASSERT_NE(pane.autoPickConfidence(), nullptr);
  EXPECT_EQ(pane.autoPickConfidence()->lineEdit()->text(), "95");
  EXPECT_EQ(pane.autoPickMargin()->lineEdit()->text(), "1,50");
  EXPECT_EQ(f.stored.windowSearch.autoPickConfidence, 95);
  // The field shows "1,50" with two digits while the store holds the number 1.5.
  EXPECT_DOUBLE_EQ(f.stored.windowSearch.autoPickMargin, 1.5);

  // A change from elsewhere redraws the form.
  f.outside([](Configuration& c) { c.windowSearch.autoPick = WS::AutoPickPolicy::alwaysAsk; });
  EXPECT_EQ(pane.autoPickConfidence(), nullptr);
}

TEST(VisionSettingsView, HotkeysEditTheirModifiersOnly) {
  Funnel f;
  // A key is set so the test can see that editing modifiers leaves it alone.
  f.outside([](Configuration& c) { c.windowSearch.voiceSearchHotkey = {KeyCode(49), Modifier::option}; });
  ModelManagerModel models;
  VisionSettingsView pane(f.model, models);
  // Finds an entry by its title in the menu of one modifier row. It gives null when no entry has
  // that title, so a renamed entry shows up at the call.
  const auto item = [](ModifierEditor* editor, std::size_t row, const QString& title) -> QAction* {
    for (QAction* action : editor->menu(row)->button()->menu()->actions()) {
      if (action->text() == title) return action;
    }
    return nullptr;
  };
  item(pane.voiceSearchHotkey(), 0, "Either side")->trigger();  // Control
  // Either side adds the plain modifier with no side flag. The Alt modifier and the key that were
  // set before stay as they were.
  EXPECT_EQ(f.stored.windowSearch.voiceSearchHotkey, (HotKey{KeyCode(49), Modifier::option | Modifier::control}));
  item(pane.textSearchHotkey(), 2, "Left only")->trigger();  // Shift
  // A hotkey that had no key still has none after its modifiers are edited.
  EXPECT_EQ(f.stored.windowSearch.textSearchHotkey.key, std::nullopt);
  // One side is stored as two flags, the modifier itself and its left variant.
  EXPECT_EQ(f.stored.windowSearch.textSearchHotkey.modifiers, Modifier::shift | Modifier::leftShift);
}

// Each hotkey row shows the whole chord through the one chord formatter, its key
// included, though only the modifiers are edited there; a hotkey without a modifier is off.
TEST(VisionSettingsView, EachHotkeyRowShowsItsWholeChord) {
  // The modifiers come in a fixed order with the key last, and a side flag turns Ctrl into Left
  // Ctrl. A key with no modifier reads as Off, just like a hotkey with nothing set.
  const struct {
    HotKey hotkey;
    const char* shown;
  } cases[] = {
      {{KeyCode::space, Modifier::control | Modifier::option}, "Ctrl+Alt+Space"},
      {{std::nullopt, Modifier::control | Modifier::option}, "Ctrl+Alt"},
      {{KeyCode::space, Modifier::control | Modifier::leftControl | Modifier::command}, "Left Ctrl+Super+Space"},
      {{KeyCode::space, Modifier{}}, "Off"},
      {{std::nullopt, Modifier{}}, "Off"},
  };
  for (const auto& c : cases) {
    Funnel f;
    f.outside([&](Configuration& config) { config.windowSearch.voiceSearchHotkey = c.hotkey; });
    ModelManagerModel models;
    VisionSettingsView pane(f.model, models);
    EXPECT_EQ(pane.voiceSearchHotkeyChord()->text(), QString::fromUtf8(c.shown)) << c.shown;
    // The other hotkey is left at its default, so a row that showed its neighbour's chord would
    // fail here.
    EXPECT_EQ(pane.textSearchHotkeyChord()->text(), "Off");
  }
  // An edit of the modifiers shows at once, with the key kept.
  Funnel f;
  f.outside([](Configuration& c) { c.windowSearch.textSearchHotkey = {KeyCode::space, Modifier::control | Modifier::option}; });
  ModelManagerModel models;
  VisionSettingsView pane(f.model, models);
  // The third menu is Shift, as in the test above.
  for (QAction* action : pane.textSearchHotkey()->menu(2)->button()->menu()->actions()) {
    if (action->text() == "Either side") action->trigger();  // Shift
  }
  // Shift takes its place between Alt and the key, rather than at the end where it was added.
  EXPECT_EQ(pane.textSearchHotkeyChord()->text(), "Ctrl+Alt+Shift+Space");
}

// A hotkey another program has taken as well is named beside the hotkeys, for as long as
// it is taken and is the one set.
TEST(VisionSettingsView, AHotkeyAnotherProgramHasTakenIsNamedBesideTheHotkeys) {
  Funnel f;
  // One hotkey with a key and one of modifiers alone, so the note has to name both kinds.
  const HotKey ctrlAlt{std::nullopt, Modifier::control | Modifier::option}, altSpace{KeyCode::space, Modifier::option};
  f.outside([&](Configuration& c) {
    c.windowSearch.textSearchHotkey = ctrlAlt;
    c.windowSearch.voiceSearchHotkey = altSpace;
  });
  ModelManagerModel models;
  VisionSettingsView pane(f.model, models);
  QLabel* note = pane.hotkeyClashNote();
  // Nothing has been reported as taken yet, so there is no note even though both hotkeys are set.
  EXPECT_TRUE(note->isHidden());

  const QString voice = "Alt+Space (search by voice) is taken by another program too: pressing it also does what "
                        "that program does.";
  const QString text = "Ctrl+Alt (search by text) is taken by another program too: pressing it also does what that "
                       "program does.";
  // This matches the voice hotkey alone, so the note has one line.
  f.model.setTakenHotkeys({altSpace});
  EXPECT_FALSE(note->isHidden());
  EXPECT_EQ(note->text(), voice);
  f.model.setTakenHotkeys({altSpace, ctrlAlt});
  // Text search is named first although its hotkey was passed second: the lines follow the
  // searches, not the order of the report.
  EXPECT_EQ(note->text(), text + "\n" + voice);
  // A hotkey set to something else is not the one found taken.
  f.outside([](Configuration& c) { c.windowSearch.voiceSearchHotkey = {KeyCode::space, Modifier::command}; });
  // Alt+Space is still reported as taken, but no search uses it any more, so its line goes without
  // a new report.
  EXPECT_EQ(note->text(), text);
  f.model.setTakenHotkeys({});
  EXPECT_TRUE(note->isHidden());
}

// Blank covers both an empty text and one of spaces, tabs and line breaks. Either way the default
// prompt replaces it in the store and in the editor.
TEST(VisionSettingsView, ABlankDescribePromptComesBackAsTheDefault) {
  Funnel f;
  ModelManagerModel models;
  VisionSettingsView pane(f.model, models);
  QPlainTextEdit* edit = pane.promptEditor()->textEdit();
  for (const char* blank : {"", " \n\t "}) {
    // A real prompt goes in first, so each round starts from a value other than the default and
    // the return to it can be seen.
    edit->setPlainText("Describe the buttons.");
    EXPECT_EQ(f.stored.windowSearch.describeSystemPrompt, "Describe the buttons.");
    edit->setPlainText(blank);
    EXPECT_EQ(f.stored.windowSearch.describeSystemPrompt, WS::defaultDescribePrompt()) << '"' << blank << '"';
    EXPECT_EQ(edit->toPlainText().toStdString(), WS::defaultDescribePrompt());
  }
}

// The editor over a desktop of running applications.
struct Denylist : Funnel {
  // Shared, and kept by the fixture so that tests can go on adding windows and applications.
  std::shared_ptr<sim::SimulatedDesktop> desktop = sim::SimulatedDesktop::make();
  // 4242 is passed as the program's own process, which the menu test relies on to have a window
  // left out. The model gets its desktop here, before an editor is built.
  Denylist() { model.desktopApplications = desktop->desktopApplications(4242); }
  // Adds one window and with it a running application. Calling it twice with one class gives two
  // windows of the same application. A window that is not regular is one the menu is expected to
  // pass over.
  void run(const std::string& cls, bool regular = true, std::int32_t pid = 1000) {
    sim::WindowSpec spec;
    spec.applicationClass = cls;
    spec.regular = regular;
    spec.processIdentifier = pid;
    desktop->addWindow(spec);
  }
};

// Reads the menu as it is now, so a test can call it again after each change. The texts are raw,
// with ampersands still doubled.
QStringList menuTitles(const DenylistEditor& editor) {
  QStringList titles;
  for (QAction* action : editor.addMenu()->actions()) titles << action->text();
  return titles;
}

// Names come from the installed applications and may hold markup, so they are shown as plain text.
// Removing goes by identity, not by row.
TEST(DenylistEditor, RowsShowNamesAsPlainTextAndRemoveEveryEqualEntry) {
  Denylist f;
  f.desktop->installApplication("org.keepassxc.keepassxc", "<b>KeePassXC</b>");
  f.outside([](Configuration& c) {
    // The second entry is not installed, so no name can be found for it.
    c.windowSearch.sensitiveBundleDenylist = {"org.keepassxc.keepassxc", "com.acme.app"};
  });
  DenylistEditor editor(f.model);
  ASSERT_EQ(editor.rows().size(), 2u);
  EXPECT_EQ(editor.emptyLabel(), nullptr);
  const DenylistEditor::Row& first = editor.rows()[0];
  EXPECT_EQ(first.name->text(), "<b>KeePassXC</b>");
  EXPECT_EQ(first.name->textFormat(), Qt::PlainText);
  EXPECT_EQ(first.identity->text(), "org.keepassxc.keepassxc");
  EXPECT_EQ(editor.rows()[1].name->text(), "com.acme.app") << "not installed: the identity";
  EXPECT_TRUE(editor.rows()[1].remove->toolTip().contains("Remove com.acme.app"));

  // A duplicate that came in without validation goes with its twin.
  f.stored.windowSearch.sensitiveBundleDenylist = {"a", "org.keepassxc.keepassxc", "a"};
  // Handed to the model without the funnel's validation, which is how the list can hold "a" twice
  // and the editor show three rows.
  f.model.setConfig(f.stored);
  ASSERT_EQ(editor.rows().size(), 3u);
  // Removing the first row takes out both entries "a", so one row is left. The rows are read again
  // after the click because the list is rebuilt.
  editor.rows()[0].remove->click();
  EXPECT_EQ(f.stored.windowSearch.sensitiveBundleDenylist, std::vector<std::string>{"org.keepassxc.keepassxc"});
  ASSERT_EQ(editor.rows().size(), 1u);
  editor.rows()[0].remove->click();
  // The empty label exists only while the list is empty; it was null when the editor was opened
  // with two entries.
  ASSERT_NE(editor.emptyLabel(), nullptr);
  EXPECT_EQ(editor.emptyLabel()->text(), "No apps excluded.");
}

// Seven windows go in and two entries come out. Left out are the class already listed, the second
// Tomboy window, the panel that is not regular, the window of process 4242, and the class
// "kestrova".
TEST(DenylistEditor, MenuOffersRunningRegularAppsNotListedAndFollowsEveryChange) {
  Denylist f;
  f.outside([](Configuration& c) { c.windowSearch.sensitiveBundleDenylist = {"Firefox"}; });
  f.desktop->installApplication("Tomboy", "Tom & Jerry");
  f.run("Firefox");
  f.run("Tomboy");
  f.run("Tomboy");
  f.run("xfce4-panel", false);
  f.run("own-helper", true, 4242);  // the program's own process
  // This window has the ordinary process number 1000, so it is the class that keeps it out of the
  // menu.
  f.run("kestrova");
  f.run("alacritty");
  DenylistEditor editor(f.model);
  EXPECT_TRUE(editor.addButton()->isEnabled());
  EXPECT_EQ(editor.addButton()->text(), QString::fromUtf8("Add running app\u2026"));
  // An entry is the name, a dot and the identity. The order is by name without regard to case: in
  // byte order the capital T would come before the a, and by time of start Tomboy would come first
  // too.
  EXPECT_EQ(menuTitles(editor), (QStringList{QString::fromUtf8("alacritty  \u00b7  alacritty"),
                                             QString::fromUtf8("Tom && Jerry  \u00b7  Tomboy")}));

  // Chosen from the menu, an app leaves it; removed, it comes back.
  editor.addMenu()->actions()[1]->trigger();
  // The chosen application is added at the end of the list, and its identity is stored rather than
  // its name.
  EXPECT_EQ(f.stored.windowSearch.sensitiveBundleDenylist, (std::vector<std::string>{"Firefox", "Tomboy"}));
  EXPECT_EQ(menuTitles(editor), QStringList{QString::fromUtf8("alacritty  \u00b7  alacritty")});
  editor.rows()[0].remove->click();
  // Firefox is still running, so it can be offered again as soon as it is off the list. Tomboy
  // stays out because it is still listed.
  EXPECT_EQ(menuTitles(editor), (QStringList{QString::fromUtf8("alacritty  \u00b7  alacritty"),
                                             QString::fromUtf8("Firefox  \u00b7  Firefox")}));
}

// Three inputs in a row must leave the same single entry: one to be trimmed, one already listed
// and one blank.
TEST(DenylistEditor, TheTypedIdentityIsAddedTrimmedAndTheFieldAlwaysEmptied) {
  Denylist f;
  // The list is emptied first, so any entries it has by default do not get in the way of the
  // comparison.
  f.outside([](Configuration& c) { c.windowSearch.sensitiveBundleDenylist = {}; });
  DenylistEditor editor(f.model);
  EXPECT_EQ(editor.manualField()->placeholderText(), "or an application class, e.g. firefox");
  for (const char* typed : {"  com.acme.app \n", "com.acme.app", "   "}) {
    editor.manualField()->setText(typed);
    // Setting the text does not count as pressing Enter, so the signal is sent by hand.
    emit editor.manualField()->returnPressed();
    // The field is emptied even when nothing was added, as with the duplicate and the blank input.
    EXPECT_TRUE(editor.manualField()->text().isEmpty()) << typed;
    EXPECT_EQ(f.stored.windowSearch.sensitiveBundleDenylist, std::vector<std::string>{"com.acme.app"}) << typed;
  }
}

}  // namespace
}  // namespace kestrova::app

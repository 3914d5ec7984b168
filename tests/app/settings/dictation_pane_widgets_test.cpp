// The Dictation pane, the vocabulary editor and the app profiles editor, driven as
// widgets offscreen over a funnel that validates like the window controller's; what is
// stored is read back in its JSON form.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/model_manager/model_manager_controller.h"
#include "app/settings/dictation_app_profiles_editor.h"
#include "app/settings/dictation_settings_view.h"
#include "app/settings/settings_controls.h"
#include "app/settings/transcript_transforms_editor.h"
#include "kit/stt/speech_engine_capabilities.h"
#include "dictation_pane_fixture.h"
#include "shown_text.h"
#include "test_support.h"
#include "title_width.h"

namespace kestrova::app {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using RuleList = TranscriptTransformsEditor::RuleList;

// Pins down what a new configuration shows, so a changed default or a renamed, moved or newly
// visible section fails here first.
TEST(DictationSettingsView, DefaultsShowTheHyperModeRowsAndAnEnabledLanguage) {
  Pane pane;
  DictationSettingsView& v = *pane.view;
  EXPECT_TRUE(v.consensusRow()->isVisible());
  EXPECT_TRUE(v.consensusCaption()->isVisible());
  EXPECT_TRUE(v.section(DictationPaneSection::hyperModeCaption)->isVisible());
  EXPECT_TRUE(v.livePartial()->isEnabled());
  EXPECT_FALSE(v.livePartial()->isChecked());
  EXPECT_TRUE(v.livePreviewCaption()->isVisible());
  EXPECT_TRUE(v.language()->isEnabled());
  // With no language stored the field is empty and only the placeholder says "auto", so that word
  // is never a value.
  EXPECT_TRUE(v.language()->text().isEmpty());
  EXPECT_EQ(v.language()->placeholderText(), "auto");
  // The delay is stored in seconds and shown in milliseconds, so 200 stands for 0.2.
  EXPECT_EQ(v.hotkeyStartDelay()->lineEdit()->text(), "200");
  EXPECT_EQ(v.injectStrategy()->currentText(), "Paste automatically");
  EXPECT_EQ(v.activation()->currentText(), "Hold to talk");

  // The titled sections stand in order; the ones still waiting for content are hidden, and
  // so are the model sections while the model manager has nothing to show.
  std::vector<QString> shown;
  // The cast gives null for a section that is not a group box, such as the free-standing caption,
  // so those are left out. The titles come in the order of the section array, which is why places
  // in the layout are checked separately below.
  for (const DictationPaneSection section : kDictationPaneSections) {
    auto* box = qobject_cast<QGroupBox*>(v.section(section));
    if (box && box->isVisible()) shown.push_back(box->title());
  }
  EXPECT_EQ(shown, (std::vector<QString>{"Dictation", "Practice dictation", "Vocabulary and formatting", "App profiles",
                                         "Transcript processing", "Rewrite prompts", "Generation",
                                         "Bluetooth audio delay", "Spoken commands", "Voice activity detection",
                                         "Permissions"}));
  // The free-standing caption sits between the Bluetooth and spoken-command places.
  auto* layout = v.layout();
  // Neighbouring layout indexes show that nothing stands between the two, not even a hidden
  // section.
  EXPECT_EQ(layout->indexOf(v.section(DictationPaneSection::hyperModeCaption)),
            layout->indexOf(v.section(DictationPaneSection::bluetoothAudioDelay)) + 1);
  EXPECT_EQ(layout->indexOf(v.section(DictationPaneSection::spokenCommands)),
            layout->indexOf(v.section(DictationPaneSection::hyperModeCaption)) + 1);
}

// What a backend can do decides which controls are enabled or visible. The test changes backend
// and hyper mode several times on one pane, so a state kept from an earlier redraw would show.
TEST(DictationSettingsView, CapabilitiesAreReadOnEveryRedraw) {
  Pane pane([](Configuration& c) { c.speechToText.hyperMode = false; c.speechToText.livePartialTranscription = true; });
  DictationSettingsView& v = *pane.view;
  EXPECT_FALSE(v.consensusRow()->isVisible());
  EXPECT_FALSE(v.section(DictationPaneSection::hyperModeCaption)->isVisible());
  // With the default backend the live preview depends on hyper mode, so it is disabled although
  // its stored value is on.
  EXPECT_FALSE(v.livePartial()->isEnabled());
  EXPECT_TRUE(v.livePartial()->isChecked());  // disabled, keeps its value

  v.hyperMode()->click();
  EXPECT_TRUE(pane.funnel.stored.speechToText.hyperMode);
  EXPECT_TRUE(v.consensusRow()->isVisible());
  EXPECT_TRUE(v.section(DictationPaneSection::hyperModeCaption)->isVisible());
  EXPECT_TRUE(v.livePartial()->isEnabled());
  EXPECT_TRUE(v.livePreviewCaption()->isVisible());

  // Each row names a backend, its hyper mode and the resulting state of three controls. Nemotron
  // allows the live preview without hyper mode while whisperKit does not, and whisperKit is the
  // one of the three that takes a language.
  const struct {
    Backend backend;
    bool hyper;
    bool liveEnabled;
    bool liveCaption;
    bool language;
  } cases[] = {
      {Backend::nemotron, false, true, false, false},
      {Backend::whisperKit, false, false, true, true},
      {Backend::localAPI, true, true, true, false},
  };
  for (const auto& c : cases) {
    // Backend and hyper mode change in one update, so the pane is not drawn with the new backend
    // and the old mode.
    pane.funnel.model.onUpdate([&](Configuration& cfg) {
      cfg.speechToText.backend = c.backend;
      cfg.speechToText.hyperMode = c.hyper;
    });
    EXPECT_EQ(v.livePartial()->isEnabled(), c.liveEnabled) << rawValue(c.backend);
    EXPECT_EQ(v.livePreviewCaption()->isVisible(), c.liveCaption) << rawValue(c.backend);
    EXPECT_EQ(v.language()->isEnabled(), c.language) << rawValue(c.backend);
    // The expected caption comes from the capabilities of the backend, so a new wording there
    // needs no change here.
    EXPECT_EQ(v.languageCaption()->text().toStdString(), capabilities(c.backend).languageDescription);
  }
}

TEST(DictationSettingsView, NumbersAndLanguageConvertAsTheyAreStored) {
  Pane pane;
  DictationSettingsView& v = *pane.view;
  // Typed milliseconds are divided by 1000 before storing: 250 becomes 0.25.
  commit(v.hotkeyStartDelay()->lineEdit(), "250");
  EXPECT_DOUBLE_EQ(pane.funnel.stored.speechToText.hotkeyStartDelay, 0.25);
  // A negative delay is stored as zero and not refused.
  commit(v.hotkeyStartDelay()->lineEdit(), "-3");
  EXPECT_EQ(pane.funnel.stored.speechToText.hotkeyStartDelay, 0.0);
  // The recovery window is cut to its upper limit of 300, and the field then shows what was stored
  // and not the 400 typed.
  commit(v.recoverTranscript()->lineEdit(), "400");
  EXPECT_EQ(pane.funnel.stored.speechToText.transcriptRecoveryWindow, 300);
  EXPECT_EQ(v.recoverTranscript()->lineEdit()->text(), "300");

  // type() does not finish the field, so the language is stored with each change, unlike the rows
  // of the phrase lists. The stored text is trimmed.
  type(v.language(), " de-AT ");
  EXPECT_EQ(stt(pane.funnel)["language"], "de-AT");
  EXPECT_EQ(v.language()->text(), " de-AT ");  // the focused field keeps what was typed
  type(v.language(), "");
  // Clearing the field removes the key. No empty string is stored, so the setting is back to
  // having no language.
  EXPECT_EQ(stt(pane.funnel).count("language"), 0u);

  v.injectStrategy()->setCurrentIndex(2);
  // activated is what Qt sends for a user's choice and a change of index from code does not send
  // it, so the test does.
  emit v.injectStrategy()->activated(2);
  EXPECT_EQ(stt(pane.funnel)["injectStrategy"], "clipboardOnly");
}

// ---- The vocabulary editor ----

class ScriptedDialogs final : public VocabularyFileDialogs {
 public:
  // Answers the file dialogs without showing them. It keeps a pointer to the path and not a copy,
  // so a test can name another file after the editor has taken the object over.
  explicit ScriptedDialogs(std::filesystem::path* next) : next_(next) {}
  Choice chooseFileToImport() override { return {Choice::Outcome::chosen, *next_}; }
  Choice chooseExportDestination(std::string_view) override { return {Choice::Outcome::chosen, *next_}; }

 private:
  std::filesystem::path* next_;
};

// The editor's dialogs point at `next`, and the editor is bound to the funnel's model. Members are
// destroyed in reverse order, so the editor is declared last and goes first. The struct must also
// stay where it was made, because a moved one would leave the pointer behind.
struct Vocabulary {
  Funnel funnel;
  testing::TempDir dir;
  std::filesystem::path next;
  std::unique_ptr<TranscriptTransformsEditor> editor;
  // The editor is made but not shown, because showing is what loads its draft and the tests choose
  // that moment.
  Vocabulary() {
    // The binding narrows the whole configuration to the transforms, so the editor reads and
    // writes only that part.
    editor = std::make_unique<TranscriptTransformsEditor>(
        funnel.model.bind([](Configuration& c) -> TranscriptTransformConfiguration& { return c.speechToText.transforms; }),
        std::make_unique<ScriptedDialogs>(&next));
  }
};

TEST(TranscriptTransformsEditor, ShowingLoadsTheDraftAndApplyStoresItValidated) {
  Vocabulary f;
  f.funnel.model.onUpdate([](Configuration& c) {
    c.speechToText.transforms.replacements = {{UUID::random(), "brb", "be right back"}};
  });
  // A rule is already stored, but the draft stays empty until the editor is shown.
  EXPECT_TRUE(f.editor->rows(RuleList::replacements).empty());
  f.editor->show();
  ASSERT_EQ(f.editor->rows(RuleList::replacements).size(), 1u);
  EXPECT_EQ(f.editor->rows(RuleList::replacements)[0].trigger->text(), "brb");

  f.editor->previewInput()->setPlainText("brb soon");
  // The preview runs the rules of the draft over the typed text: "brb" is replaced and " soon"
  // passes through.
  EXPECT_EQ(f.editor->previewOutput()->text(), "be right back soon");
  f.editor->addButton(RuleList::snippets)->click();
  type(f.editor->rows(RuleList::snippets)[0].trigger, "  sig ");
  f.editor->rows(RuleList::snippets)[0].replacement->setPlainText("Jo");
  f.editor->previewInput()->setPlainText("sig");
  // The snippet is not applied yet and its trigger still has spaces around it. The preview finds
  // it all the same, so it works on a draft cleaned up like the one that will be stored.
  EXPECT_EQ(f.editor->previewOutput()->text(), "Jo");
  EXPECT_TRUE(stt(f.funnel)["transforms"]["snippets"].empty());  // only Apply writes

  f.editor->applyButton()->click();
  EXPECT_EQ(f.editor->status()->text(), "Vocabulary applied.");
  EXPECT_EQ(stt(f.funnel)["transforms"]["snippets"][0]["trigger"], "sig");
  // After applying, the row is filled again from the validated value, so the spaces typed around
  // the trigger are gone from the field too.
  EXPECT_EQ(f.editor->rows(RuleList::snippets)[0].trigger->text(), "sig");
}

// Ids in an imported file need not be unique. Editing goes by the position of the row, while
// removing goes by id and takes every rule that shares it.
TEST(TranscriptTransformsEditor, RowsOfSharedIDsEditAloneAndRemoveTogether) {
  Vocabulary f;
  // Showing comes before the import, because it loads the draft from the configuration.
  f.editor->show();
  f.next = f.dir / "shared.json";
  // The stream is a temporary that closes at the end of the statement, so the whole text is on
  // disk before the import button is clicked.
  std::ofstream(f.next) << R"({"version":1,"configuration":{"replacements":[
      {"id":"8A1C7E0E-58D3-4B4E-A4B9-3F0C1D2E3F40","trigger":"a","replacement":"1"},
      {"id":"8A1C7E0E-58D3-4B4E-A4B9-3F0C1D2E3F40","trigger":"b","replacement":"2"}]}})";
  f.editor->importButton()->click();
  EXPECT_EQ(f.editor->status()->text(),
            "Vocabulary imported into the editor. Review the preview, then Apply vocabulary.");
  ASSERT_EQ(f.editor->rows(RuleList::replacements).size(), 2u);
  type(f.editor->rows(RuleList::replacements)[1].trigger, "bx");
  // A search by id would find the first rule and change "a", since both carry the same id.
  EXPECT_EQ(f.editor->model().rules(RuleList::replacements)[0].trigger, "a");
  EXPECT_EQ(f.editor->model().rules(RuleList::replacements)[1].trigger, "bx");
  f.editor->rows(RuleList::replacements)[0].remove->click();
  EXPECT_TRUE(f.editor->rows(RuleList::replacements).empty());
  // The import and the edits touched the draft alone, so nothing has reached the configuration.
  EXPECT_EQ(stt(f.funnel)["transforms"]["replacements"].size(), 0u);

  // Writes over the same file, because the dialogs still hand out that path. This version number
  // is refused although the rest is well formed.
  std::ofstream(f.next, std::ios::trunc) << R"({"version":2,"configuration":{}})";
  f.editor->importButton()->click();
  EXPECT_EQ(f.editor->status()->text(), "Could not import this vocabulary file or version.");

  // The list is empty again at this point. 255 rules go straight into the model and the click adds
  // number 256, which fills the list and disables the button.
  for (int i = 0; i < 255; ++i) f.editor->model().addRule(RuleList::replacements);
  f.editor->addButton(RuleList::replacements)->click();
  EXPECT_FALSE(f.editor->addButton(RuleList::replacements)->isEnabled());
  // Index 255 is the last of the 256 rows. Taking it away leaves room for one more, so the button
  // has to come back.
  f.editor->rows(RuleList::replacements)[255].remove->click();
  EXPECT_TRUE(f.editor->addButton(RuleList::replacements)->isEnabled());
}

// ---- The app profiles ----

DictationAppProfile named(const std::string& name, std::optional<std::string> bundle = std::nullopt) {
  // Without a bundle identifier the profile has nothing to match by, and the editor marks it as
  // "No app match".
  DictationAppProfile p;
  p.name = name;
  p.match.bundleIdentifier = std::move(bundle);
  return p;
}

// Joins the texts of a row's labels with a bar, in the order the labels were added: name first,
// then the details. The row must exist and have its widget, since neither is checked.
QString itemText(QListWidget* list, int row) {
  QStringList texts;
  for (QLabel* label : list->itemWidget(list->item(row))->findChildren<QLabel*>()) texts << label->text();
  return texts.join("|");
}

// The editor works on the funnel's model, so the funnel is declared first and outlives it.
struct Profiles {
  Funnel funnel;
  std::unique_ptr<DictationAppProfilesEditor> editor;
  explicit Profiles(std::vector<DictationAppProfile> profiles = {}) {
    // The profiles are put in place before the editor is made, so its first drawing already counts
    // them. They do not pass through validation.
    funnel.stored.speechToText.appProfiles = std::move(profiles);
    funnel.model.setConfig(funnel.stored);
    editor = std::make_unique<DictationAppProfilesEditor>(funnel.model);
    editor->show();
  }
  // Opens the manager as a user does. The pointer is good until Done is clicked, after which
  // manager() gives null.
  DictationAppProfilesManager* open() {
    editor->openButton()->click();
    return editor->manager();
  }
};

// The import and export dialogs hold the settings window only: the tray menu and the
// program's other windows keep taking input while one is open.
TEST(QtVocabularyFileDialogs, EachDialogIsModalOverItsParentWindowOnly) {
  // Qt allows no widget before the application object exists, and this test uses no fixture.
  application();
  QWidget settings;
  settings.show();
  QtVocabularyFileDialogs dialogs(&settings);
  for (const bool importing : {true, false}) {
    SCOPED_TRACE(importing ? "import" : "export");
    // Stays empty if the timer finds no visible dialog, and an empty value fails the comparison at
    // the end.
    std::optional<Qt::WindowModality> modality;
    // The timer has to be set before the call that opens the dialog, because that call does not
    // return while the dialog is open. The timer then fires inside the dialog's own event loop.
    QTimer::singleShot(0, &settings, [&] {
      // Only children of the settings window are searched, so the dialog is found only if it was
      // given that window as its parent.
      for (QFileDialog* dialog : settings.findChildren<QFileDialog*>()) {
        if (!dialog->isVisible()) continue;
        modality = dialog->windowModality();
        // Closes the dialog so that the waiting call returns. Rejecting it is what yields the
        // dismissed outcome checked below.
        dialog->reject();
      }
    });
    const auto choice = importing ? dialogs.chooseFileToImport() : dialogs.chooseExportDestination("vocabulary.json");
    EXPECT_EQ(choice.outcome, VocabularyFileDialogs::Choice::Outcome::dismissed);
    EXPECT_EQ(modality, Qt::WindowModal);
  }
}

TEST(DictationAppProfilesEditor, TheRowCountsAndTheManagerStartsEmptyOrWithTheFirstSelected) {
  Profiles f;
  EXPECT_EQ(f.editor->summary()->text(), "None");
  EXPECT_EQ(f.editor->openButton()->text(), "Add profile\u2026");
  DictationAppProfilesManager* manager = f.open();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->emptyListPlaceholder()->isVisible());
  EXPECT_TRUE(manager->noSelectionPlaceholder()->isVisible());
  EXPECT_FALSE(manager->removeButton()->isEnabled());
  EXPECT_FALSE(manager->earlierButton()->isEnabled());
  EXPECT_FALSE(manager->laterButton()->isEnabled());
  EXPECT_TRUE(manager->doneButton()->isDefault());

  manager->addButton()->click();
  // A new profile is selected at once, so its form is there to fill in.
  EXPECT_EQ(manager->list()->currentRow(), 0);
  EXPECT_EQ(itemText(manager->list(), 0), "New app profile|No app match");
  ASSERT_NE(manager->form(), nullptr);
  EXPECT_TRUE(manager->form()->matchWarning()->isVisible());
  // The row behind the manager follows each change while the manager is still open, both in its
  // count and in the text of its button.
  EXPECT_EQ(f.editor->summary()->text(), "1 total, 1 enabled");
  EXPECT_EQ(f.editor->openButton()->text(), "Manage profiles\u2026");
  manager->doneButton()->click();
  EXPECT_EQ(f.editor->manager(), nullptr);
}

TEST(DictationAppProfilesEditor, MovesKeepTheSelectionAndRemovalAsksFirst) {
  Profiles f({named("Editor", "org.kde.kate"), named("Mail"), named("Chat")});
  // The profile is switched off after the editor was made, so the new value has to be handed to
  // the model for the manager to show it.
  f.funnel.stored.speechToText.appProfiles[2].enabled = false;
  f.funnel.model.setConfig(f.funnel.stored);
  DictationAppProfilesManager* manager = f.open();
  EXPECT_EQ(itemText(manager->list(), 0), "Editor|org.kde.kate");
  // Chat has both remarks, and the disabled one comes first.
  EXPECT_EQ(itemText(manager->list(), 2), "Chat|Disabled|No app match");
  EXPECT_EQ(manager->list()->currentRow(), 0);
  EXPECT_FALSE(manager->earlierButton()->isEnabled());
  // Moving Mail up turns Editor, Mail, Chat into Mail, Editor, Chat. The selection goes with the
  // profile from row 1 to row 0 and does not stay on the row, where Editor now is.
  manager->list()->setCurrentRow(1);
  manager->earlierButton()->click();
  EXPECT_EQ(f.funnel.stored.speechToText.appProfiles[0].name, "Mail");
  EXPECT_EQ(manager->list()->currentRow(), 0);
  EXPECT_EQ(manager->form()->name()->text(), "Mail");

  // The click returns while the question is still open, so the test can fetch the dialog and
  // answer it.
  manager->removeButton()->click();
  QMessageBox* dialog = manager->removalDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->text(), "Remove Mail?");
  EXPECT_TRUE(testing::showsTitleWhole(*dialog));
  // The button is found by its text. The loop looks at the remaining buttons after the click, so
  // the dialog must not be destroyed within it.
  for (QAbstractButton* button : dialog->buttons()) {
    if (button->text() == "Cancel") button->click();
  }
  // Cancel leaves all three profiles, so the removal happens only on the answer.
  EXPECT_EQ(f.funnel.stored.speechToText.appProfiles.size(), 3u);
  manager->removeButton()->click();
  // The dialog is fetched again, because the cancelled one was closed and this click asked anew.
  for (QAbstractButton* button : manager->removalDialog()->buttons()) {
    if (button->text() == "Remove profile") button->click();
  }
  ASSERT_EQ(f.funnel.stored.speechToText.appProfiles.size(), 2u);
  EXPECT_EQ(manager->form()->name()->text(), "Editor");  // the one that took its place
  manager->doneButton()->click();

  f.open();  // reopening selects the first again
  EXPECT_EQ(f.editor->manager()->list()->currentRow(), 0);
}

// A profile named after another program, matching its class: the row reads both as
// written, and so does the tooltip with the whole match.
TEST(DictationAppProfilesEditor, NamesAndClassesThatLookLikeMarkupAreShownAsWritten) {
  // Name and identifier are the same string with tags in it, so each label that shows one of them
  // has to cope with markup.
  const std::string markup = "Editor <i>beta</i>";
  Profiles f({named(markup, markup)});
  DictationAppProfilesManager* manager = f.open();
  QWidget* row = manager->list()->itemWidget(manager->list()->item(0));
  QStringList shown;
  QString toolTip;
  for (const QLabel* label : row->findChildren<QLabel*>()) {
    // text() gives back the raw string even when the label would draw it as rich text, so the test
    // asks for what is shown.
    shown << testing::shownText(*label);
    if (!label->toolTip().isEmpty()) toolTip = testing::shownToolTip(*label);
  }
  EXPECT_EQ(shown, (QStringList{QString::fromStdString(markup), QString::fromStdString(markup)}));
  // Qt takes a tooltip that looks like markup for rich text, so the tags appear as written only if
  // the text was prepared for that.
  EXPECT_EQ(toolTip.toStdString(), markup) << "drawn whole, on one line";
}

TEST(AppProfileForm, FieldsWriteTheSelectedProfileOnly) {
  // Both profiles have the same name, so an edit that looked its profile up by name would reach
  // the first one.
  Profiles f({named("Same"), named("Same")});
  DictationAppProfilesManager* manager = f.open();
  // The row is chosen before the form is fetched, since the form belongs to the selected profile.
  manager->list()->setCurrentRow(1);
  AppProfileForm* form = manager->form();
  // Reads the second profile anew at each call, so every check sees the latest edit.
  const auto overrides = [&] { return nlohmann::json(f.funnel.stored.speechToText.appProfiles[1])["overrides"]; };

  type(form->bundleIdentifier(), " org.gnome.Terminal ");
  // The identifier is stored exactly as typed, spaces included, unlike the language field. One
  // character is already enough to count as a match, so the warning goes.
  EXPECT_EQ(nlohmann::json(f.funnel.stored.speechToText.appProfiles[1])["match"]["bundleIdentifier"],
            " org.gnome.Terminal ");
  EXPECT_FALSE(form->matchWarning()->isVisible());
  EXPECT_EQ(itemText(manager->list(), 1), "Same| org.gnome.Terminal ");
  EXPECT_EQ(nlohmann::json(f.funnel.stored.speechToText.appProfiles[0])["match"], nlohmann::json::object());

  // Chooses an entry by its title and sends the signal a user's choice would. The assertion leaves
  // only this lambda when a title is missing, and the test itself goes on.
  const auto choose = [](QComboBox* box, const QString& title) {
    const int row = box->findText(title);
    ASSERT_GE(row, 0) << title.toStdString();
    box->setCurrentIndex(row);
    emit box->activated(row);
  };
  EXPECT_EQ(form->engine()->itemText(1), "PocketSphinx");
  choose(form->engine(), "Nemotron");
  choose(form->hyperMode(), "Off");
  // The second entry is taken by position, so the test depends on no particular model name.
  choose(form->rewriteModel(), form->rewriteModel()->itemText(1));
  choose(form->rewriteBackend(), "Remote API");
  // A remote backend makes the local model choice pointless, so the box is disabled. The stored
  // model stays, as the check below shows, and is there again when the backend is inherited.
  EXPECT_FALSE(form->rewriteModel()->isEnabled());
  EXPECT_EQ(overrides()["backend"], "nemotron");
  EXPECT_EQ(overrides()["hyperMode"], false);
  EXPECT_TRUE(overrides().contains("rewriteModelID"));
  choose(form->engine(), "Inherit global setting");
  choose(form->rewriteBackend(), "Inherit global setting");
  EXPECT_TRUE(form->rewriteModel()->isEnabled());
  // Inheriting removes the key from the overrides, so the profile follows later changes of the
  // global setting.
  EXPECT_EQ(overrides().count("backend"), 0u);
  EXPECT_EQ(overrides().count("rewriteBackend"), 0u);

  // A stored model the catalog no longer offers shows no selection and stays.
  f.funnel.model.onUpdate([](Configuration& c) { c.speechToText.appProfiles[1].overrides.rewriteModelID = "gone/Model"; });
  // An index of -1 means no entry is chosen. Falling back to the first entry would show a choice
  // the profile does not hold.
  EXPECT_EQ(form->rewriteModel()->currentIndex(), -1);
  EXPECT_EQ(overrides()["rewriteModelID"], "gone/Model");

  type(form->name(), " ");
  // A blank name is not stored, and the profile is not dropped for it either: the last good name
  // stays until a usable one is typed.
  EXPECT_EQ(f.funnel.stored.speechToText.appProfiles.size(), 2u);
  EXPECT_EQ(f.funnel.stored.speechToText.appProfiles[1].name, "Same");
  EXPECT_EQ(form->name()->text(), " ");  // the field keeps what is typed
  type(form->name(), "Terminal");
  EXPECT_EQ(f.funnel.stored.speechToText.appProfiles[1].name, "Terminal");

  // The profile's own vocabulary editor exists only while the box is ticked, so the pointer has to
  // be fetched anew after each click.
  EXPECT_EQ(form->vocabularyEditor(), nullptr);
  form->ownVocabulary()->click();
  ASSERT_NE(form->vocabularyEditor(), nullptr);
  EXPECT_TRUE(overrides().contains("transforms"));
  form->ownVocabulary()->click();
  EXPECT_EQ(form->vocabularyEditor(), nullptr);
  // Taking the tick away deletes the override and not only the editor, so the profile uses the
  // global vocabulary again.
  EXPECT_EQ(overrides().count("transforms"), 0u);
}

}  // namespace
}  // namespace kestrova::app

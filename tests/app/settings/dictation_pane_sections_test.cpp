// The Dictation pane's rewrite, spoken-command and voice-activity sections and the
// phrase editors, driven as widgets offscreen over a funnel that validates like the
// window controller's; what is stored is read back in its JSON form.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/model_manager/model_manager_controller.h"
#include "app/panels/rewrite_preset_controls_view.h"
#include "app/settings/dictation_settings_view.h"
#include "app/settings/settings_controls.h"
#include "app/settings/spoken_command_grammar_editor.h"
#include "app/settings/system_prompt_editor.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "dictation_pane_fixture.h"

namespace kestrova::app {
namespace {

using Category = SpokenCommandGrammarCategory;

// Reads how strongly a widget is dimmed. A widget with no graphics effect, or with one of another
// kind, counts as fully opaque, so a test can expect 1.0 whether or not an effect is installed.
double opacity(QWidget* widget) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  return effect ? effect->opacity() : 1.0;
}

// ---- Transcript processing, prompts and generation ----

TEST(DictationRewriteSections, TheSwitchEnablesTheSectionsAndShowsWhereTextGoes) {
  Pane pane([](Configuration& c) { c.speechToText.transcriptProcessing.maxTokens = 4096; });
  DictationSettingsView& v = *pane.view;
  EXPECT_FALSE(v.rewriteTranscript()->isChecked());
  EXPECT_FALSE(v.privacyNote()->isVisible());
  for (auto s : {DictationPaneSection::processingBackend, DictationPaneSection::rewritePrompts,
                 DictationPaneSection::generation}) {
    EXPECT_FALSE(pane.section(s)->isEnabled());
  }
  EXPECT_EQ(v.maximumOutput()->lineEdit()->text(), "4096");  // disabled, still showing; no grouping

  // A click runs the same toggle signal as a user's, so the store, the enabled state of the
  // sections and the note all have to follow from it.
  v.rewriteTranscript()->click();
  EXPECT_EQ(stt(pane.funnel)["transcriptProcessing"]["enabled"], true);
  EXPECT_TRUE(pane.section(DictationPaneSection::generation)->isEnabled());
  EXPECT_TRUE(pane.section(DictationPaneSection::processingBackend)->isEnabled());
  EXPECT_TRUE(v.privacyNote()->isVisible());
  EXPECT_EQ(v.privacyText()->text(), "Processing stays on this computer.");

  // Changes the settings from outside the pane, so the note can only be right if the pane redraws
  // from the new value.
  pane.funnel.outside([](Configuration& c) {
    c.speechToText.transcriptProcessing.backend = TranscriptProcessingConfiguration::Backend::remoteAPI;
    c.speechToText.transcriptProcessing.api.baseURL = "https://api.example.com/v1";
  });
  EXPECT_EQ(v.privacyText()->text(), "Remote processing sends the final dictated text to the configured provider.");
  // Without an address nothing is sent, and the note says so.
  pane.funnel.outside([](Configuration& c) { c.speechToText.transcriptProcessing.api.baseURL.clear(); });
  // The backend is still the remote one here and only the address is gone, so the note must not
  // fall back to the text for local processing.
  EXPECT_EQ(v.privacyText()->text(), "No address set \u2014 nothing is sent");
}

// A field clamps its value when it is finished and then shows the stored number, so each case
// checks both sides of that.
TEST(DictationRewriteSections, GenerationFieldsShowTheClampedValues) {
  Pane pane([](Configuration& c) {
    c.speechToText.transcriptProcessing.enabled = true;
    c.speechToText.transcriptProcessing.timeout = 12.5;
  });
  DictationSettingsView& v = *pane.view;
  // The timeout is shown as a whole number and the half goes up: 12.5 reads 13, where rounding to
  // even would give 12.
  EXPECT_EQ(v.timeout()->lineEdit()->text(), "13");
  // Fields read and show a decimal comma here, with two places for this one, and the typed texts
  // below are written the same way.
  EXPECT_EQ(v.temperature()->lineEdit()->text(), "0,00");

  // Each row gives the typed text, the stored number and the text shown afterwards. Most rows lie
  // outside a limit: 10 tokens become 64 and 20000 become 8192. The temperature 0,2 lies inside
  // its range, so it is stored unchanged and only padded to 0,20.
  const struct {
    NumericFieldBase* field;
    const char* key;
    QString typed;
    double stored;
    QString shown;
  } cases[] = {
      {v.maximumOutput(), "maxTokens", "10", 64, "64"},
      {v.maximumOutput(), "maxTokens", "20000", 8192, "8192"},
      {v.temperature(), "temperature", "3", 2, "2,00"},
      {v.temperature(), "temperature", "0,2", 0.2, "0,20"},
      {v.topP(), "topP", "0", 0.05, "0,05"},
      {v.repetitionPenalty(), "repetitionPenalty", "0,5", 0.8, "0,80"},
      {v.timeout(), "timeout", "1", 5, "5"},
      {v.timeout(), "timeout", "600", 180, "180"},
  };
  // The rows share one pane and run in order. Since commit() leaves the typed text in the field,
  // the expected text can only appear if the field rewrites itself after storing.
  for (const auto& c : cases) {
    commit(c.field->lineEdit(), c.typed);
    // Reading the JSON number as a double lets whole-number settings such as maxTokens share one
    // comparison with the fractional ones.
    EXPECT_DOUBLE_EQ(stt(pane.funnel)["transcriptProcessing"][c.key].get<double>(), c.stored) << c.key << " " << c.typed.toStdString();
    EXPECT_EQ(c.field->lineEdit()->text(), c.shown) << c.key;
  }
}

TEST(DictationRewriteSections, PresetsAndPromptsChangeTheProcessingValueTogether) {
  Pane pane([](Configuration& c) { c.speechToText.transcriptProcessing.enabled = true; });
  DictationSettingsView& v = *pane.view;
  const auto& presets = TranscriptRewritePresetLibrary::builtins();
  // The test needs a second preset that is not already selected. Without that, choosing it would
  // change nothing and the edit count below would prove nothing.
  ASSERT_GE(presets.size(), 2u);
  const TranscriptRewritePreset& other = presets[1];
  ASSERT_NE(other.id, pane.funnel.stored.speechToText.transcriptProcessing.selectedPresetID.value_or(""));

  // Choosing a preset is one edit that brings both prompts and the selection.
  QComboBox* picker = v.presetControls()->picker();
  // The row is found by the preset's id, because picker rows need not line up with positions in
  // the library. findData gives -1 for an unknown id, which the next check stops.
  const int index = picker->findData(QString::fromStdString(other.id), RewritePresetControlsView::kTagRole);
  ASSERT_GE(index, 0);
  const int edits = pane.funnel.edits;
  // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
  // user, so the signal is sent by hand.
  picker->setCurrentIndex(index);
  emit picker->activated(index);
  // Both prompts and the selection change, yet the count rises by one. Separate edits would let
  // others see a new prompt beside the old selection.
  EXPECT_EQ(pane.funnel.edits, edits + 1);
  const auto processing = stt(pane.funnel)["transcriptProcessing"];
  EXPECT_EQ(processing["selectedPresetID"], other.id);
  EXPECT_EQ(processing["systemPrompt"], other.systemPrompt);
  EXPECT_EQ(processing["userPromptTemplate"], other.userPromptTemplate);
  EXPECT_EQ(v.systemPrompt()->textEdit()->toPlainText().toStdString(), other.systemPrompt);

  // Typing both prompts of a preset selects it.
  const TranscriptRewritePreset& first = presets[0];
  // The two prompts arrive as separate changes, and the pair may match no preset after the first,
  // so the selection is checked only once both are in.
  v.systemPrompt()->textEdit()->setPlainText(QString::fromStdString(first.systemPrompt));
  v.promptTemplate()->textEdit()->setPlainText(QString::fromStdString(first.userPromptTemplate));
  EXPECT_EQ(stt(pane.funnel)["transcriptProcessing"]["selectedPresetID"], first.id);
  EXPECT_EQ(picker->currentData(RewritePresetControlsView::kTagRole).toString().toStdString(), first.id);
}

// ---- Spoken commands and voice activity ----

TEST(DictationSpokenCommands, CommandsOffDisablesTheActivationSwitchAndDimsTheEditor) {
  Pane pane;
  DictationSettingsView& v = *pane.view;
  EXPECT_TRUE(v.requireActivationPhrase()->isEnabled());
  EXPECT_DOUBLE_EQ(opacity(v.phraseEditor()), 1.0);
  EXPECT_EQ(v.phraseEditor()->category(), Category::activation);
  // Button ids are the category values, and 5 is cleanup, as the check further down shows. The
  // page has to be chosen before commands go off, since a click on a disabled button does nothing.
  v.phraseEditor()->categoryPicker()->button(5)->click();

  v.spokenCommands()->click();
  EXPECT_EQ(stt(pane.funnel)["commands"]["enabled"], false);
  EXPECT_FALSE(v.requireActivationPhrase()->isEnabled());
  // Switching commands off only disables this box. Its tick stays, so the choice is still there
  // when commands come back on.
  EXPECT_TRUE(v.requireActivationPhrase()->isChecked());
  EXPECT_FALSE(v.phraseEditor()->isEnabled());
  EXPECT_DOUBLE_EQ(opacity(v.phraseEditor()), 0.55);
  EXPECT_EQ(v.phraseEditor()->category(), Category::cleanup);  // redraws keep the choice

  // The cleanup page shows its one list.
  ASSERT_EQ(v.phraseEditor()->listEditors(Category::cleanup).size(), 1u);
  PhraseListEditor* fillers = pane.list(Category::cleanup);
  // The editor is disabled at this point, but disabled widgets still count as visible, so this
  // tells which page is open.
  EXPECT_TRUE(fillers->isVisible());
  EXPECT_EQ(fillers->titleLabel()->text(), "Words to ignore at the start");
  EXPECT_EQ(fillers->rowFields().at(0)->placeholderText(), "the");
  // Lists of the other categories exist all the time and are merely hidden, so a list being found
  // says nothing about which page is open.
  EXPECT_FALSE(pane.list(Category::activation)->isVisible());
}

TEST(DictationVoiceActivity, RowsFollowAutoStopAndShowClampedValues) {
  Pane pane([](Configuration& c) {
    c.speechToText.vad.silenceSensitivity = 1.25;
    c.speechToText.vad.maxDuration = 8;
  });
  DictationSettingsView& v = *pane.view;
  const auto& f = v.voiceActivityFields();
  // The sensitivity fields show at least one decimal and a second only where the value needs it: 3
  // reads 3,0 while 1.25 reads 1,25.
  EXPECT_EQ(f[0]->lineEdit()->text(), "3,0");
  EXPECT_EQ(f[1]->lineEdit()->text(), "1,25");
  EXPECT_EQ(f[3]->lineEdit()->text(), "8");
  EXPECT_EQ(f[0]->unitLabel()->text(), QString::fromUtf8("\u00D7"));

  // The order of the rows matters, because the silence limit hangs on the speech sensitivity
  // stored before it. With speech left at 2, a typed silence value of 3 comes down to 1.8, which
  // is 0.2 below. Its lower end is fixed by the row that turns 1 into 1.1.
  const struct {
    int field;
    const char* key;
    QString typed;
    double stored;
  } cases[] = {
      {0, "speechSensitivity", "1", 1.5}, {0, "speechSensitivity", "10", 8}, {0, "speechSensitivity", "2", 2},
      {1, "silenceSensitivity", "3", 1.8}, {1, "silenceSensitivity", "1", 1.1}, {2, "silenceTimeout", "0,1", 0.2},
      {3, "maxDuration", "60", 30},        {4, "dictationMaxDuration", "10", 30}, {4, "dictationMaxDuration", "4000", 1800},
  };
  for (const auto& c : cases) {
    commit(f[c.field]->lineEdit(), c.typed);
    EXPECT_DOUBLE_EQ(stt(pane.funnel)["vad"][c.key].get<double>(), c.stored) << c.key << " " << c.typed.toStdString();
  }
  // The stop sensitivity follows a lower speech sensitivity in the same edit.
  commit(f[1]->lineEdit(), "1,7");
  // At this point speech is 2 and silence 1.7, which respects the gap of 0.2. Lowering speech to
  // 1.6 leaves room for at most 1.4, so silence has to come down too.
  const int edits = pane.funnel.edits;
  commit(f[0]->lineEdit(), "1,6");
  // Two stored values change in one edit, so no listener sees a pair that breaks the gap.
  EXPECT_EQ(pane.funnel.edits, edits + 1);
  EXPECT_DOUBLE_EQ(stt(pane.funnel)["vad"]["speechSensitivity"].get<double>(), 1.6);
  // The value comes from a subtraction and may differ from 1.4 in its last bits, hence the
  // tolerance.
  EXPECT_NEAR(stt(pane.funnel)["vad"]["silenceSensitivity"].get<double>(), 1.4, 1e-9);
  EXPECT_EQ(f[1]->lineEdit()->text(), "1,4");

  v.autoStop()->click();
  for (NumericFieldBase* field : f) EXPECT_FALSE(field->isVisible());
  // Hiding the rows must not reset them: the speech sensitivity is the one committed before the
  // switch was turned off.
  EXPECT_DOUBLE_EQ(pane.funnel.stored.speechToText.vad.speechSensitivity, 1.6);
  v.autoStop()->click();
  for (NumericFieldBase* field : f) EXPECT_TRUE(field->isVisible());
}

// ---- Phrase editors ----

TEST(PhraseListEditor, AddsTrimmedAtTheEndAndClearsTheInput) {
  // The cleanup page is never opened in this test. Its list is built anyway, and click() and
  // emitted signals work on hidden widgets.
  Pane pane([](Configuration& c) { c.speechToText.commands.leadingFillers = {"the", "a"}; });
  PhraseListEditor* list = pane.list(Category::cleanup);
  QLineEdit* input = list->newPhraseField();

  input->setText("   ");
  EXPECT_FALSE(list->addButton()->isEnabled());
  const int edits = pane.funnel.edits;
  // Return does not pass through the disabled button, so the list has to refuse blank text by
  // itself. A refused text stays in the input and makes no edit.
  emit input->returnPressed();
  EXPECT_EQ(input->text(), "   ");
  EXPECT_EQ(pane.funnel.edits, edits);

  const struct {
    QString typed;
    std::vector<std::string> stored;
  } cases[] = {
      {"  to  ", {"the", "a", "to"}},
      {"THE", {"the", "a", "to"}},  // a case-insensitive copy: nothing new, the input still clears
  };
  // The cases build on each other: THE is added to a list that already holds "to", and the list
  // must come out unchanged, keeping the first spelling.
  for (const auto& c : cases) {
    input->setText(c.typed);
    EXPECT_TRUE(list->addButton()->isEnabled());
    list->addButton()->click();
    EXPECT_EQ(stt(pane.funnel)["commands"]["leadingFillers"], c.stored) << c.typed.toStdString();
    EXPECT_TRUE(input->text().isEmpty());
  }
  EXPECT_EQ(list->countLabel()->text(), "3");
  ASSERT_EQ(list->rowFields().size(), 3u);
  EXPECT_EQ(list->rowFields()[2]->text(), "to");
  EXPECT_TRUE(list->removeButtons()[2]->toolTip().contains("Remove to"));  // shown as plain text
}

TEST(PhraseListEditor, RemovingTheLastPhraseShowsTheEmptyList) {
  Pane pane([](Configuration& c) { c.speechToText.commands.minimizeWindowPhrases = {"minimize"}; });
  // The page has to be open, because a widget on a hidden page is never visible and the checks on
  // the empty label would then tell nothing.
  pane.view->phraseEditor()->categoryPicker()->button(static_cast<int>(Category::window))->click();
  PhraseListEditor* list = pane.list(Category::window, 3);
  EXPECT_FALSE(list->emptyLabel()->isVisible());
  list->removeButtons().at(0)->click();
  // Removing the last phrase stores an empty array. The key does not disappear and no default
  // phrases come back.
  EXPECT_EQ(stt(pane.funnel)["commands"]["minimizeWindowPhrases"], nlohmann::json::array());
  EXPECT_TRUE(list->rowFields().empty());
  EXPECT_TRUE(list->emptyLabel()->isVisible());
  EXPECT_EQ(list->emptyLabel()->text(), "No phrases configured.");
  EXPECT_EQ(list->countLabel()->text(), "0");
}

// Typing reaches the configuration only when the row is committed: backspacing a
// phrase into a copy of a later one, or through an empty field, loses nothing.
TEST(PhraseListEditor, RowsCommitWhenFinishedNotPerKeystroke) {
  // The second phrase is what the first becomes when its last word is deleted, so the typing below
  // passes through a duplicate.
  Pane pane([](Configuration& c) { c.speechToText.commands.searchPhrases = {"find window", "find", "look for"}; });
  pane.view->phraseEditor()->categoryPicker()->button(static_cast<int>(Category::search))->click();
  PhraseListEditor* list = pane.list(Category::search);
  // This pointer is used across the redraw further down, which works only because the list keeps
  // the field being typed in and does not rebuild it.
  QLineEdit* row = list->rowFields().at(0);
  const int edits = pane.funnel.edits;
  // Trimmed, the second step equals the later phrase "find", and the third is empty. Stored at
  // each key, the one would be a duplicate and the other a blank phrase.
  for (const char* step : {"find windo", "find ", "", "l", "locate "}) type(row, step);
  EXPECT_EQ(pane.funnel.edits, edits);
  EXPECT_EQ(row->text(), "locate ");

  // A change elsewhere redraws the list but leaves the row being typed in alone.
  pane.funnel.outside([](Configuration& c) { c.speechToText.commands.searchPhrases.push_back("seek"); });
  EXPECT_EQ(row->text(), "locate ");
  // The added phrase got its own row while the first was still unfinished, so the redraw did
  // happen.
  ASSERT_EQ(list->rowFields().size(), 4u);

  type(row, "locate window");
  emit row->editingFinished();
  // The commit changes one entry of the current list. "seek", added while the row was being typed
  // in, would be lost if the row wrote back the list it started from.
  EXPECT_EQ(stt(pane.funnel)["commands"]["searchPhrases"],
            (std::vector<std::string>{"locate window", "find", "look for", "seek"}));

  // Leaving the category commits what was typed.
  type(list->rowFields().at(3), " hunt ");
  // The test sends no editingFinished here, so the change of page has to bring the commit. The
  // stored phrase is also trimmed.
  pane.view->phraseEditor()->categoryPicker()->button(static_cast<int>(Category::agent))->click();
  EXPECT_EQ(stt(pane.funnel)["commands"]["searchPhrases"],
            (std::vector<std::string>{"locate window", "find", "look for", "hunt"}));

  // So does leaving the pane.
  pane.view->phraseEditor()->categoryPicker()->button(static_cast<int>(Category::agent))->click();
  type(pane.list(Category::agent)->rowFields().at(0), "tell agent to");
  // Hiding the pane is the only event after the typing, so a commit must come from it.
  pane.view->hide();
  EXPECT_EQ(stt(pane.funnel)["commands"]["agentPhrases"].at(0), "tell agent to");
}

TEST(PhraseListEditor, CommandWordsLockWhileActivationIsNotRequired) {
  Pane pane;
  PhraseListEditor* prefixes = pane.list(Category::activation);
  const std::string caption = "Examples: command, kestrova. Users say one of these first when activation is required.";
  EXPECT_EQ(prefixes->footer()->text().toStdString(), caption);

  // Text typed before the lock is dropped, not written into the locked list.
  type(prefixes->rowFields().at(0), "computer");
  // click() does not move the keyboard focus, so the row still holds unfinished text when the lock
  // arrives.
  pane.view->requireActivationPhrase()->click();
  EXPECT_EQ(stt(pane.funnel)["commands"]["requirePrefix"], false);
  // "computer" must not get in through the commit that leaving a row would otherwise bring, so the
  // stored prefixes are still the defaults.
  EXPECT_EQ(pane.funnel.stored.speechToText.commands.prefixes, VoiceCommandConfiguration::defaultPrefixes());
  EXPECT_FALSE(prefixes->isEnabled());
  EXPECT_DOUBLE_EQ(opacity(prefixes), 0.55);
  EXPECT_EQ(prefixes->footer()->text(), "Disabled while activation phrases are not required.");
  // The usual protection of a field being typed in does not hold for a locked list: the row goes
  // back to the stored word.
  EXPECT_EQ(prefixes->rowFields().at(0)->text(), "command");

  pane.view->requireActivationPhrase()->click();
  EXPECT_TRUE(prefixes->isEnabled());
  EXPECT_DOUBLE_EQ(opacity(prefixes), 1.0);
  EXPECT_EQ(prefixes->footer()->text().toStdString(), caption);
}

TEST(SpokenCommandGrammarEditor, EachCategoryPageShowsItsShapeListsAndExamples) {
  Pane pane;
  QWidget* page = pane.view->phraseEditor()->page(Category::screenItems);
  // findChildren walks the widget tree in the order children were added, so positions in this
  // vector stand for reading order only while the page creates its labels from top to bottom.
  std::vector<QString> texts;
  for (QLabel* label : page->findChildren<QLabel*>()) texts.push_back(label->text());
  // Gives the index of the first label with exactly this text, or the number of labels if there is
  // none, which the check below uses to spot a missing text.
  const auto position = [&](const char* text) {
    return std::find(texts.begin(), texts.end(), QString::fromUtf8(text)) - texts.begin();
  };
  const char* ordered[] = {
      "Words for acting on numbered items shown by Screen Inventory.",
      "Say",
      "[command word] + [show item words] or [item action words] + [item number]",
      "What happens",
      "Show numbered items",
      "Right-click words",
      "Examples people can say",
      "command show screen inventory",
      "command click item seven",
      "command move pointer to number three",
      "command right click item twelve",
      "command double click the fifth item",
  };
  // Presence is asserted before order. A missing text would otherwise get the end position and
  // look as if it came correctly after the one before it.
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    ASSERT_LT(position(ordered[i]), static_cast<long>(texts.size())) << ordered[i];
    if (i > 0) { EXPECT_LT(position(ordered[i - 1]), position(ordered[i])) << ordered[i]; }
  }
  EXPECT_EQ(pane.view->phraseEditor()->listEditors(Category::screenItems).size(), 5u);
}

}  // namespace
}  // namespace kestrova::app

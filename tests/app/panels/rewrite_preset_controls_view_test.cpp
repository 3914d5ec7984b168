/*
 * Drives RewritePresetControlsView and the two windows it opens, the preset editor and the delete
 * confirmation, by clicking buttons, sending keys and emitting picker signals. Host puts the view
 * in a shown window and records each configuration the view hands back. Configurations come from
 * withPrompts, which pairs prompt texts with a selected preset; a text that differs from the
 * preset's own counts as modified. An ended editor or confirmation is deleted later, so tests call
 * settle() before they check that it is gone.
 */
#include "app/panels/rewrite_preset_controls_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/panels/rewrite_preset_editor_dialog.h"
#include "app/panels/transcript_processing_control_row.h"
#include "kit/support/text.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "panels_test_support.h"
#include "test_support.h"
#include "title_width.h"

namespace kestrova::app {
namespace {

using Controls = TranscriptRewritePresetControls;
using Presentation = RewritePresetControlsView::Presentation;
using Intensity = TranscriptRewriteIntensity;

QApplication& application() { return testing::offscreenApplication(); }

const TranscriptRewritePreset& builtin(std::string_view id) {
  for (const auto& p : TranscriptRewritePresetLibrary::builtins()) {
    if (p.id == id) return p;
  }
  throw std::logic_error("no built-in " + std::string(id));
}

// The only user preset in these tests. It is listed under "My presets", and its name is what the
// duplicate check and the Update and Delete labels are tested against.
const TranscriptRewritePreset kMine{"rewrite.user.mine", "Mine", "My own.", TranscriptRewritePresetCategory::custom,
                                    Intensity::light, "my system", "my {{transcript}}", false};

// kMine is in the list whatever is selected, so a selection of its id resolves and the picker has
// a user section in every case.
TranscriptProcessingConfiguration withPrompts(std::string system, std::string templ,
                                              std::optional<std::string> selected) {
  TranscriptProcessingConfiguration c;
  c.systemPrompt = std::move(system);
  c.userPromptTemplate = std::move(templ);
  c.selectedPresetID = std::move(selected);
  c.userPromptPresets = {kMine};
  return c;
}

// A host window with the group; it records each value handed back and, like a real host,
// can give it back as the next value.
struct Host {
  // Declared before window, because members are built in this order and a QWidget needs a living
  // QApplication.
  QApplication& app = application();
  QWidget window;
  RewritePresetControlsView* view;
  std::vector<TranscriptProcessingConfiguration> changes;
  // While false, a handed-back value is only recorded and the view goes on showing the
  // configuration it had.
  bool keeps = false;

  explicit Host(TranscriptProcessingConfiguration c, Presentation presentation = Presentation::reviewColumn,
                std::optional<int> alignedLabelWidth = std::nullopt) {
    // The layout below makes window the parent of the view, which then deletes it, so the raw
    // pointer needs no delete here. The 300 is the picker width that the settings form is expected
    // to show.
    view = new RewritePresetControlsView(std::move(c), alignedLabelWidth, 300, presentation,
                                         [this](const auto& value) {
                                           changes.push_back(value);
                                           if (keeps) view->setConfiguration(value);
                                         });
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(view);
    // At 640 wide, a full-width picker comes out above 500 and an aligned one still fits: 152 of
    // indent plus 300 of picker is 452.
    window.resize(640, 240);
    window.show();
  }
  // Runs before the members are destroyed, so widgets already waiting in deleteLater go while
  // window still exists.
  ~Host() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

std::vector<std::string> pickerRows(QComboBox* picker) {
  std::vector<std::string> rows;
  for (int i = 0; i < picker->count(); ++i) {
    // A header row is recognised by its missing enabled flag, which is also what keeps a user from
    // choosing it.
    const bool header = !(picker->model()->flags(picker->model()->index(i, 0)) & Qt::ItemIsEnabled);
    rows.push_back((header ? "# " : "") + picker->itemText(i).toStdString());
  }
  return rows;
}

// sendEvent delivers at once, so both events can live on the stack. The target must survive the
// press, as the release goes to the same widget.
void key(QWidget* target, int code) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// Deferred deletions are flushed explicitly because processEvents on its own, with no event loop
// running, does not carry them out.
void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

TEST(RewritePresetControlsView, PickerGroupsPresetsUnderHeadersThatCannotBeChosen) {
  // The system prompt differs from kMine's while the template matches, which is enough to add the
  // "Modified from Mine" entry at row 0.
  Host host(withPrompts("my system, edited", "my {{transcript}}", kMine.id));
  QComboBox* picker = host.view->picker();
  const std::vector<std::string> expected = {
      "Modified from Mine",
      "# Cleanup",          "Faithful cleanup \u00B7 Light",
      "# Structure",        "Tidy \u00B7 Balanced",
      "# Character Voices", "Pirate voice \u00B7 Transformative",
      "# My presets",       "Mine \u00B7 Light",
  };
  EXPECT_EQ(pickerRows(picker), expected);
  EXPECT_EQ(picker->currentIndex(), 0);
  EXPECT_EQ(picker->accessibleName(), "Rewrite preset");

  // Choosing the first entry or a header calls nothing and leaves the selection.
  emit picker->activated(0);
  emit picker->activated(1);
  EXPECT_TRUE(host.changes.empty());
  EXPECT_EQ(picker->currentIndex(), 0);

  // A host that does not keep the value sees the picker show its old value again.
  emit picker->activated(4);
  // Row 4, just activated, is Tidy, counting from 0 with the headers included: Modified, Cleanup,
  // Faithful cleanup, Structure, Tidy.
  ASSERT_EQ(host.changes.size(), 1u);
  EXPECT_EQ(host.changes[0].selectedPresetID, "rewrite.tidy");
  EXPECT_EQ(picker->currentIndex(), 0);

  // Now the value goes back into the view. The prompts become Tidy's own, so the modified entry
  // goes and row 0 is the Cleanup header.
  host.keeps = true;
  emit picker->activated(4);
  EXPECT_EQ(picker->currentText().toStdString(), "Tidy \u00B7 Balanced");
  EXPECT_EQ(picker->itemText(0).toStdString(), "Cleanup")
      << "the modified entry is gone once the prompts match";
}

TEST(RewritePresetControlsView, BadgeNoteAndButtonsFollowThePresetInEffect) {
  const auto& tidy = builtin("rewrite.tidy");
  const auto& pirate = builtin("rewrite.pirate");
  struct Case {
    const char* name;
    TranscriptProcessingConfiguration configuration;
    const char* badge;  // null: no badge
    const char* badgeAccessibleName;
    bool note;
    const char* update;  // null: no Update and no Delete
  };
  // The note appears for the transformative preset and not for the balanced, light or unselected
  // cases. Update and Delete come with the user preset; the modified built-in has neither.
  const std::vector<Case> cases = {
      {"built-in", withPrompts(tidy.systemPrompt, tidy.userPromptTemplate, tidy.id), "Balanced transformation",
       "Rewrite intensity: Balanced", false, nullptr},
      {"modified built-in", withPrompts("arr", pirate.userPromptTemplate, pirate.id), "Transformative transformation",
       "Rewrite intensity: Transformative", true, nullptr},
      {"modified user preset", withPrompts("edited", kMine.userPromptTemplate, kMine.id), "Light transformation",
       "Rewrite intensity: Light", false, "Update \u201CMine\u201D\u2026"},
      {"custom", withPrompts("free", "free {{transcript}}", std::nullopt), nullptr, "", false, nullptr},
  };
  // One view goes through all the cases in turn, so a badge or button left over from the previous
  // case would be caught.
  Host host(cases[0].configuration);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.view->setConfiguration(c.configuration);
    const auto* view = host.view;
    // isHidden reports the widget's own hide state, so the result does not depend on whether its
    // parents are on screen.
    EXPECT_EQ(!view->badge()->isHidden(), c.badge != nullptr);
    if (c.badge) {
      EXPECT_EQ(view->badge()->text().toStdString(), c.badge);
      EXPECT_EQ(view->badge()->accessibleName().toStdString(), c.badgeAccessibleName);
    }
    EXPECT_EQ(view->summary()->text().toStdString(), Controls::render(c.configuration).summary);
    EXPECT_EQ(!view->transformHeavyNote()->isHidden(), c.note);
    EXPECT_FALSE(view->saveButton()->isHidden());
    EXPECT_EQ(view->saveButton()->text().toStdString(), "Save current as preset\u2026");
    EXPECT_EQ(!view->updateButton()->isHidden(), c.update != nullptr);
    EXPECT_EQ(!view->deleteButton()->isHidden(), c.update != nullptr);
    if (c.update) {
      EXPECT_EQ(view->updateButton()->text().toStdString(), c.update);
    }
  }
}

TEST(RewritePresetControlsView, EachPresentationPlacesThePickerAndIndentsTheRowsBelowIt) {
  const auto custom = withPrompts("free", "free {{transcript}}", std::nullopt);
  struct Case {
    const char* name;
    Presentation presentation;
    std::optional<int> labelWidth;
    bool controlRow;
    int indent;
  };
  // The last indent is the label's 140 plus a gap of 12. It applies only when an aligned label
  // width is given; without one the picker has no control row and the rows start at 0.
  const std::vector<Case> cases = {
      {"review column", Presentation::reviewColumn, std::nullopt, false, 0},
      {"settings form", Presentation::settingsForm, std::nullopt, false, 0},
      {"aligned settings form", Presentation::settingsForm, 140, true, 152},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(custom, c.presentation, c.labelWidth);
    // Layouts normally settle through posted events. Activating them by hand, the outer before the
    // inner because it sets the view's size, makes the positions below readable at once.
    host.window.layout()->activate();
    auto* view = host.view;
    view->layout()->activate();
    EXPECT_EQ(view->controlRow() != nullptr, c.controlRow);
    if (view->controlRow()) {
      EXPECT_EQ(view->controlRow()->label()->text().toStdString(), "Rewrite preset");
      EXPECT_EQ(view->controlRow()->label()->width(), 140);
      EXPECT_EQ(view->picker()->mapTo(view, QPoint(0, 0)).x(), 152);
    }
    if (c.presentation == Presentation::settingsForm) {
      EXPECT_EQ(view->picker()->width(), 300);
    } else {
      EXPECT_GT(view->picker()->width(), 500) << "the review column's picker takes the whole width";
    }
    EXPECT_EQ(view->summary()->mapTo(view, QPoint(0, 0)).x(), c.indent);
    EXPECT_EQ(view->saveButton()->mapTo(view, QPoint(0, 0)).x(), c.indent);
  }
}

TEST(RewritePresetControlsView, EditorValidatesTheNameAndSavesOnReturnOnlyWhileAllowed) {
  const auto& pirate = builtin("rewrite.pirate");
  Host host(withPrompts(pirate.systemPrompt, pirate.userPromptTemplate, pirate.id));
  host.view->saveButton()->click();
  RewritePresetEditorDialog* dialog = host.view->editorDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->parentWidget(), &host.window);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->titleLabel()->text().toStdString(), "Save rewrite preset");
  EXPECT_EQ(dialog->confirmButton()->text().toStdString(), "Save preset");
  EXPECT_EQ(dialog->cancelButton()->text().toStdString(), "Cancel");
  // A new preset starts without a name but takes over the intensity of the selected preset.
  EXPECT_EQ(dialog->nameField()->text(), "");
  EXPECT_EQ(dialog->intensityPicker()->currentText().toStdString(), "Transformative transformation");
  EXPECT_EQ(dialog->directiveCaption()->text().toStdString(), modelDirective(Intensity::transformative));

  struct Step {
    const char* name;
    bool enabled;
    bool warning;
  };
  // Names are compared trimmed and without regard to case, so " mINE " collides with Mine. Blank
  // names are refused without a warning. The built-in's own name is accepted, and the last step
  // leaves it in the field for the save below.
  const std::vector<Step> steps = {{"", false, false}, {" \n ", false, false}, {" mINE ", false, true},
                                   {"Pirate voice", true, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    dialog->nameField()->setText(step.name);
    EXPECT_EQ(dialog->confirmButton()->isEnabled(), step.enabled);
    EXPECT_EQ(!dialog->duplicateWarning()->isHidden(), step.warning);
    if (!step.enabled) {
      key(dialog->nameField(), Qt::Key_Return);
      EXPECT_TRUE(dialog->isVisible()) << "Return does nothing while saving is not allowed";
    }
  }
  EXPECT_TRUE(host.changes.empty());

  dialog->intensityPicker()->setCurrentIndex(0);
  EXPECT_EQ(dialog->directiveCaption()->text().toStdString(), modelDirective(Intensity::light));
  dialog->descriptionField()->setPlainText("  Arr, tidy.\n");
  // The second Return reaches the dialog after it has accepted the first and before settle()
  // deletes it; it must not save again, which the count of one change checks.
  key(dialog->nameField(), Qt::Key_Return);
  key(dialog->nameField(), Qt::Key_Return);
  settle();
  EXPECT_FALSE(host.view->editorDialog()) << "saving closes the editor";
  ASSERT_EQ(host.changes.size(), 1u);
  const auto& added = host.changes[0].userPromptPresets.back();
  EXPECT_EQ(added.name, "Pirate voice");
  EXPECT_EQ(added.summary, "Arr, tidy.");
  EXPECT_EQ(added.intensity, Intensity::light);
  EXPECT_EQ(added.systemPrompt, pirate.systemPrompt);
}

TEST(RewritePresetControlsView, UpdateEditorStartsFromThePresetAndEscapeCancels) {
  Host host(withPrompts("my system, edited", kMine.userPromptTemplate, kMine.id));
  host.view->updateButton()->click();
  RewritePresetEditorDialog* dialog = host.view->editorDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->titleLabel()->text().toStdString(), "Update rewrite preset");
  EXPECT_EQ(dialog->confirmButton()->text().toStdString(), "Update preset");
  EXPECT_EQ(dialog->nameField()->text(), "Mine");
  EXPECT_EQ(dialog->descriptionField()->toPlainText(), "My own.");
  EXPECT_TRUE(dialog->confirmButton()->isEnabled()) << "keeping its own name is allowed";

  const int twoLines = dialog->descriptionField()->height();
  dialog->descriptionField()->setPlainText("one\ntwo\nthree");
  EXPECT_GT(dialog->descriptionField()->height(), twoLines);
  const int threeLines = dialog->descriptionField()->height();
  dialog->descriptionField()->setPlainText("1\n2\n3\n4\n5\n6");
  const int capped = dialog->descriptionField()->height();
  EXPECT_GT(capped, threeLines);
  // Six and eight lines are both over the limit, so the heights must be equal.
  dialog->descriptionField()->setPlainText("1\n2\n3\n4\n5\n6\n7\n8");
  EXPECT_EQ(dialog->descriptionField()->height(), capped) << "the description stops growing at four lines";

  key(dialog->nameField(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(host.view->editorDialog());
  EXPECT_TRUE(host.changes.empty());

  host.view->updateButton()->click();
  ASSERT_TRUE(host.view->editorDialog());
  EXPECT_EQ(host.view->editorDialog()->descriptionField()->toPlainText(), "My own.") << "nothing typed survives";
  // Confirming without touching a field is still a change: the preset keeps its id and takes the
  // edited system prompt from the configuration.
  host.view->editorDialog()->confirmButton()->click();
  settle();
  ASSERT_EQ(host.changes.size(), 1u);
  EXPECT_EQ(host.changes[0].userPromptPresets.back().id, kMine.id);
  EXPECT_EQ(host.changes[0].userPromptPresets.back().systemPrompt, "my system, edited");
}

TEST(RewritePresetControlsView, DeleteAsksFirstWithADestructiveButton) {
  Host host(withPrompts(kMine.systemPrompt, kMine.userPromptTemplate, kMine.id));
  // Cancel goes first because it leaves the preset in place, so the same host has a Delete button
  // for the second pass.
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "delete" : "cancel");
    host.view->deleteButton()->click();
    QMessageBox* box = host.view->deleteConfirmation();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->parentWidget(), &host.window);
    EXPECT_EQ(box->text().toStdString(), "Delete this custom rewrite preset?");
    EXPECT_TRUE(testing::showsTitleWhole(*box));
    EXPECT_EQ(box->informativeText().toStdString(),
              "The current prompt text will remain in the editor, but the saved preset will be removed.");
    // Keyed by text so that the comparison below does not depend on the order in which the
    // platform arranges the buttons.
    std::map<std::string, QMessageBox::ButtonRole> buttons;
    QAbstractButton* destroy = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      buttons[b->text().toStdString()] = box->buttonRole(b);
      if (box->buttonRole(b) == QMessageBox::DestructiveRole) destroy = b;
    }
    EXPECT_EQ(buttons, (std::map<std::string, QMessageBox::ButtonRole>{
                           {"Delete \u201CMine\u201D", QMessageBox::DestructiveRole},
                           {"Cancel", QMessageBox::RejectRole}}));
    ASSERT_TRUE(destroy);
    (confirm ? destroy : box->escapeButton())->click();
    settle();
    EXPECT_FALSE(host.view->deleteConfirmation());
    EXPECT_EQ(host.changes.size(), confirm ? 1u : 0u);
  }
  // Deleting removes the preset and clears the selection but keeps the prompt text, as the
  // confirmation promises.
  EXPECT_TRUE(host.changes[0].userPromptPresets.empty());
  EXPECT_EQ(host.changes[0].selectedPresetID, std::nullopt);
  EXPECT_EQ(host.changes[0].systemPrompt, kMine.systemPrompt);
}

}  // namespace
}  // namespace kestrova::app

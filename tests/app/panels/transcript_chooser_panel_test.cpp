/*
 * Presents a TranscriptChooserPanel through Showing and works it as a user would, with mouse and
 * key events sent to its widgets. Showing collects what the panel hands to its completion
 * callback: a result with text and row index for an insert, nullopt for a cancel. The panel's list
 * holds a TranscriptChooser with the selection and edits, which the tests compare with the visible
 * rows. Preferences go to a file in a temporary folder, so one test's settings do not reach
 * another. The panel deletes itself after ending, and settle() lets that happen.
 */
#include "app/panels/transcript_chooser_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>

#include "app/panels/transcript_chooser_view.h"
#include "app/panels/transcript_processing_controls_view.h"
#include "kit/support/preferences_store.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "panels_test_support.h"
#include "test_support.h"

namespace kestrova::app {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Style = TranscriptChooser::StyledRun::Style;
using Result = std::optional<TranscriptChooserResult>;

QApplication& application() { return testing::offscreenApplication(); }

// A group from a single engine, with a time that the row shows as "1.2s". Giving a warning also
// makes it suspicious, so the two stay together.
TranscriptGroup group(Backend backend, std::string text, std::optional<std::string> warning = std::nullopt) {
  TranscriptGroup g;
  g.backends = {backend};
  g.text = std::move(text);
  g.fastestElapsed = 1.2;
  if (warning) {
    g.quality = TranscriptGroup::Quality::suspicious;
    g.warning = std::move(warning);
  }
  return g;
}

// The widget a real click at `point` of `widget` reaches, and the click sent there.
void click(QWidget* widget, QPoint point, bool twice = false) {
  QWidget* window = widget->window();
  const QPoint inWindow = widget->mapTo(window, point);
  // childAt finds the innermost visible child at that point, so a control lying over the row gets
  // the click instead of the row. With no child there the window itself gets it.
  QWidget* target = window->childAt(inWindow);
  if (!target) target = window;
  const QPointF local = target->mapFrom(window, inWindow);
  const QPointF global = window->mapToGlobal(inWindow);
  const auto send = [&](QEvent::Type type) {
    // A release reports no button held, because the buttons argument is the state after the event.
    QMouseEvent event(type, local, global, Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  };
  send(QEvent::MouseButtonPress);
  send(QEvent::MouseButtonRelease);
  // Qt sends a double click as press, release, double-click, release, so the row has already been
  // clicked once when the double click arrives.
  if (twice) {
    send(QEvent::MouseButtonDblClick);
    send(QEvent::MouseButtonRelease);
  }
}

// A focused widget is offered a ShortcutOverride before the press and may claim a key that would
// otherwise trigger a shortcut; sending both keeps that step.
void key(QWidget* target, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent override(QEvent::ShortcutOverride, code, modifiers, text);
  QApplication::sendEvent(target, &override);
  QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
  QApplication::sendEvent(target, &press);
}

// A point on the row's text: it belongs to no control.
QPoint onText(TranscriptChooserView* list, int row) {
  // The point is mapped from the box into row coordinates because click() takes a point relative
  // to the row.
  return list->box(row)->mapTo(list->row(row), QPoint(30, 15));
}

struct Showing {
  testing::TempDir folder;
  std::filesystem::path file = folder / "preferences.json";
  std::vector<Result> results;
  // Becomes null when the panel deletes itself, so tests can check for that.
  QPointer<TranscriptChooserPanel> panel;

  explicit Showing(std::vector<TranscriptGroup> groups = {group(Backend::whisperKit, "send the report today"),
                                                          group(Backend::fluidAudio, "send a report today"),
                                                          group(Backend::nemotron, "send the report")},
                   std::function<void(TranscriptChooserPanel::Request&)> adjust = {},
                   std::function<void(PreferencesStore&)> stored = {}) {
    application();
    // Stored settings are written before present(), since the panel reads them while being built;
    // the block ends this store's life first.
    if (stored) {
      PreferencesStore store(file);
      stored(store);
    }
    TranscriptChooserPanel::Request request;
    request.groups = std::move(groups);
    if (adjust) adjust(request);
    // The callback can run during this call, before panel is assigned, as with an empty
    // comparison; it therefore touches only results.
    panel = TranscriptChooserPanel::present(std::move(request), [this](Result r) { results.push_back(std::move(r)); },
                                            file);
  }
  ~Showing() {
    // Deleting null does nothing, so this holds whether or not the panel has already gone.
    delete panel.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  TranscriptChooserView* list() const { return panel->list(); }
  void settle() {
    // The order matters: queued work such as a submit from an editor runs first and leads to the
    // panel's deletion, which the next line then carries out.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

TEST(TranscriptChooserPanelTest, ShowsTheComparisonWithItsTextsAndSizes) {
  Showing s({group(Backend::whisperKit, "send <b>it</b>"), group(Backend::nemotron, "send it", "<img src=\"x\">cut")},
            [](auto& r) { r.missing = {Backend::remoteAPI}; });
  ASSERT_TRUE(s.panel);
  EXPECT_TRUE(s.panel->isVisible());
  EXPECT_EQ(s.panel->windowTitle(), "Choose a transcript");
  EXPECT_TRUE(s.panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(s.panel->width(), 680);
  EXPECT_EQ(s.panel->subtitle()->text().toStdString(),
            "2 engines produced 2 different transcripts \u2014 pick one.  (Remote API returned nothing.)  Use the "
            "pencil to edit a transcript in place before inserting.");
  EXPECT_EQ(s.panel->summary()->accessibleName().toStdString(),
            "Consensus composer. Consensus not available \u2014 it requires at least three credible engine results.");
  EXPECT_EQ(s.panel->collapseCheckBox()->toolTip().contains("you you"), true);
  // Collapsing starts off, so its length of 3 is shown but cannot be changed.
  EXPECT_FALSE(s.panel->lengthStepper()->isEnabled());
  EXPECT_EQ(s.panel->lengthLabel()->text(), "up to 3 words");

  // Words that look like markup stay words: the row text is drawn from formats only and
  // the tooltip is escaped.
  EXPECT_EQ(s.list()->label(0)->plainText(), "send <b>it</b>");
  EXPECT_TRUE(s.list()->radio(1)->toolTip().contains("&lt;img src=\"x\"&gt;cut"))
      << s.list()->radio(1)->toolTip().toStdString();
  EXPECT_EQ(s.list()->radio(1)->text().toStdString(), "\u26A0 Nemotron  \u00B7  1.2s  \u00B7  <img src=\"x\">cut");
  EXPECT_TRUE(s.list()->radio(0)->isChecked());

  // The list is as tall as its rows and no taller than the screen allows.
  const int rows = s.list()->height();
  // The scroll area stops at 600 while the list inside it keeps its full height.
  EXPECT_EQ(s.panel->listScrollArea()->height(), std::min(rows, 600));
  // QRect's bottom() is top + height - 1, so the + 1 gives the first pixel after row 0, and 12 is
  // the gap.
  EXPECT_EQ(s.list()->row(1)->geometry().top(), s.list()->row(0)->geometry().bottom() + 1 + 12);
}

TEST(TranscriptChooserPanelTest, DiffsAreCharacterFormats) {
  Showing s({group(Backend::whisperKit, "send it now"), group(Backend::fluidAudio, "send that now")});
  QTextDocument* document = s.list()->label(1)->document();
  QTextCursor cursor(document);
  const auto formatAt = [&](const QString& word) {
    const int at = document->toPlainText().indexOf(word);
    // charFormat gives the format of the character before the cursor, so the cursor goes one past
    // the word's first letter.
    cursor.setPosition(at + 1);
    return cursor.charFormat();
  };
  // Row 1 is shown as a diff against row 0: the missing "it" stays in, struck out, beside the
  // added "that", so the document is longer than the transcript.
  EXPECT_EQ(document->toPlainText(), "send it that now");
  EXPECT_TRUE(formatAt("it").fontStrikeOut());
  EXPECT_EQ(formatAt("it").foreground().color().red() > 150, true);
  EXPECT_EQ(formatAt("that").fontWeight(), QFont::Bold);
  EXPECT_GT(formatAt("that").foreground().color().green(), 100);
  EXPECT_NE(formatAt("that").background().style(), Qt::NoBrush);
  EXPECT_FALSE(formatAt("now").fontStrikeOut());
  EXPECT_EQ(s.list()->label(0)->plainText(), "send it now") << "row 0 is never highlighted";
}

TEST(TranscriptChooserPanelTest, ClicksSelectAndADoubleClickInserts) {
  Showing s;
  auto* list = s.list();
  click(list->row(2), onText(list, 2));
  EXPECT_EQ(list->chooser().selectedIndex(), 2);
  EXPECT_TRUE(list->radio(2)->isChecked());
  EXPECT_FALSE(list->radio(0)->isChecked());
  click(list->radio(1), QPoint(5, 12));
  EXPECT_EQ(list->chooser().selectedIndex(), 1);
  EXPECT_TRUE(s.results.empty());

  // Row 1 is selected when this starts, so the double click has to select row 0 as well as insert
  // it.
  click(list->row(0), onText(list, 0), true);
  ASSERT_EQ(s.results.size(), 1u);
  ASSERT_TRUE(s.results[0]);
  EXPECT_EQ(s.results[0]->selectedIndex, 0);
  EXPECT_EQ(s.results[0]->text, "send the report today");
  EXPECT_FALSE(s.panel->isVisible());
  s.settle();
  EXPECT_FALSE(s.panel) << "the panel deletes itself";
}

TEST(TranscriptChooserPanelTest, EditingInPlace) {
  Showing s;
  auto* list = s.list();
  click(list->editButton(1), QPoint(10, 10));
  EditTextView* editor = list->editor(1);
  ASSERT_TRUE(editor);
  // While a row is edited its editor replaces its label, so label() is null; committing swaps them
  // back.
  EXPECT_EQ(list->label(1), nullptr);
  EXPECT_EQ(editor->toPlainText(), "send a report today");
  EXPECT_TRUE(list->chooser().editingIndex() == 1);
  EXPECT_EQ(list->editButton(1)->accessibleName(), "Done");

  // Plain Return is a line break; the row grows with its text.
  const int before = list->row(1)->height();
  editor->moveCursor(QTextCursor::End);
  key(editor, Qt::Key_Return, Qt::NoModifier, "\r");
  key(editor, Qt::Key_X, Qt::NoModifier, "x");
  EXPECT_EQ(editor->toPlainText(), "send a report today\nx");
  EXPECT_GT(list->row(1)->height(), before);

  // Escape commits the edit, keeps the text, and does not end the panel.
  key(editor, Qt::Key_Escape);
  s.settle();
  EXPECT_TRUE(s.results.empty());
  EXPECT_EQ(list->chooser().editingIndex(), std::nullopt);
  ASSERT_TRUE(list->label(1));
  EXPECT_EQ(list->chooser().edited()[1], "send a report today\nx");
  EXPECT_TRUE(list->radio(1)->text().endsWith("  \u00B7  edited"));
  EXPECT_FALSE(list->editor(1));

  // The pencil of another row opens it; a click on a third row commits that edit.
  click(list->editButton(2), QPoint(10, 10));
  ASSERT_TRUE(list->editor(2));
  click(list->row(0), onText(list, 0));
  EXPECT_EQ(list->chooser().selectedIndex(), 0);
  EXPECT_FALSE(list->editor(2));
  EXPECT_TRUE(list->chooser().isEdited(2)) << "unchanged, still edited";

  // Ctrl+Return in an editor commits the edit and then inserts that row.
  click(list->editButton(2), QPoint(10, 10));
  list->editor(2)->setPlainText("the final text");
  // The keypad's Enter comes with KeypadModifier; it has to count as Ctrl+Return all the same.
  key(list->editor(2), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_TRUE(s.results.empty()) << "the submit runs on the next main-loop turn";
  s.settle();
  ASSERT_EQ(s.results.size(), 1u);
  ASSERT_TRUE(s.results[0]);
  EXPECT_EQ(s.results[0]->text, "the final text");
  EXPECT_EQ(s.results[0]->selectedIndex, 2);
  // Row 1 is included from the Escape edit earlier, row 2 from this one.
  EXPECT_EQ(s.results[0]->editedIndices, (std::set<int>{1, 2}));
}

TEST(TranscriptChooserPanelTest, TogglesRestyleAndSaveAtOnce) {
  Showing s({group(Backend::whisperKit, "um send it"), group(Backend::fluidAudio, "send send it")});
  auto* list = s.list();
  EXPECT_NE(list->label(1)->plainText(), "send it");

  s.panel->lengthStepper()->setValue(2);
  EXPECT_EQ(s.panel->lengthLabel()->text(), "up to 2 words");
  EXPECT_NE(list->label(1)->plainText(), "send it") << "no restyle while collapsing is off";

  s.panel->collapseCheckBox()->click();
  s.panel->fillersCheckBox()->click();
  EXPECT_TRUE(s.panel->lengthStepper()->isEnabled());
  // Removing "um" from row 0 and the doubled "send" from row 1 leaves the same words, so row 1
  // becomes a single plain run with no diff.
  EXPECT_EQ(list->label(0)->plainText(), "send it");
  EXPECT_EQ(list->label(1)->plainText(), "send it");
  EXPECT_EQ(list->label(1)->styledText(), (TranscriptChooser::StyledText{{Style::plain, "send it"}}));
  s.panel->lengthStepper()->setValue(1);
  EXPECT_EQ(s.panel->lengthLabel()->text(), "up to 1 word");
  s.panel->spacingCheckBox()->click();
  s.panel->numbersCheckBox()->click();

  PreferencesStore store(s.file);
  // The arguments are collapse, length and fillers, then the spacing and numbers pair. Those last
  // two were clicked once and are false, so they started on.
  EXPECT_EQ(TranscriptComparisonPreferences::load(store), TranscriptComparisonPreferences(true, 1, true, false, false));

  s.panel->collapseCheckBox()->click();
  EXPECT_FALSE(s.panel->lengthStepper()->isEnabled());
  EXPECT_FALSE(s.panel->lengthLabel()->isEnabled());
  // store was opened before this click, so load must pick up what the panel has written since.
  EXPECT_FALSE(TranscriptComparisonPreferences::load(store).collapseRepeatedWords);
}

TEST(TranscriptChooserPanelTest, StoredPreferencesAreReadWhenBuilt) {
  Showing s({group(Backend::whisperKit, "a"), group(Backend::fluidAudio, "b")}, {}, [](PreferencesStore& store) {
    TranscriptComparisonPreferences(true, 2, false, true, true).save(store);
    // Overwrites the length of 2 just saved with 0, which the panel has to raise to 1.
    store.setInteger(TranscriptComparisonPreferences::keys[1], 0);
  });
  EXPECT_TRUE(s.panel->collapseCheckBox()->isChecked());
  EXPECT_EQ(s.panel->lengthStepper()->value(), 1) << "a stored length outside 1…6 is limited";
  EXPECT_TRUE(s.panel->lengthStepper()->isEnabled());
}

TEST(TranscriptChooserPanelTest, EveryEndingCountsOnce) {
  struct Case {
    const char* name;
    std::function<void(Showing&)> end;
    bool inserts;
  };
  const std::vector<Case> cases = {
      {"Insert", [](Showing& s) { s.panel->insertButton()->click(); }, true},
      {"Return", [](Showing& s) { key(s.panel, Qt::Key_Return, Qt::NoModifier, "\r"); }, true},
      {"Return on a checkbox", [](Showing& s) { key(s.panel->fillersCheckBox(), Qt::Key_Return, Qt::NoModifier, "\r"); },
       true},
      {"Cancel", [](Showing& s) { s.panel->cancelButton()->click(); }, false},
      {"Escape", [](Showing& s) { key(s.panel, Qt::Key_Escape); }, false},
      {"close box", [](Showing& s) { s.panel->close(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Showing s;
    // Turning review on before the ending gives an inserted result something to carry:
    // processingConfiguration.enabled.
    s.panel->rewriteControls()->reviewCheckBox()->click();
    c.end(s);
    // No settle() has run, so the ended panel still exists and can be asked to end twice more;
    // neither attempt may add a result.
    s.panel->insertButton()->click();
    s.panel->close();
    ASSERT_EQ(s.results.size(), 1u);
    EXPECT_EQ(s.results[0].has_value(), c.inserts);
    if (c.inserts) {
      EXPECT_TRUE(s.results[0]->processingConfiguration.enabled);
    }
    EXPECT_FALSE(s.panel->isVisible());
  }
}

TEST(TranscriptChooserPanelTest, AnEmptyComparisonFinishesAtOnceWithoutAPanel) {
  Showing s(std::vector<TranscriptGroup>{});
  EXPECT_FALSE(s.panel);
  // No events have been processed since present(), so the nullopt was delivered during that call.
  EXPECT_EQ(s.results, (std::vector<Result>{std::nullopt}));
}

TEST(TranscriptChooserPanelTest, ANoteMarksTheTitleAndLeadsTheSubtitle) {
  Showing s({group(Backend::whisperKit, "a"), group(Backend::fluidAudio, "b")},
            [](auto& r) { r.presentationNote = "Fixture."; });
  // The note itself goes into the subtitle, followed by two spaces, while the title gets a suffix
  // of its own.
  EXPECT_EQ(s.panel->windowTitle().toStdString(), "Choose a transcript \u2014 UI fixture");
  EXPECT_TRUE(s.panel->subtitle()->text().startsWith("Fixture.  2 engines"));
}

}  // namespace
}  // namespace kestrova::app

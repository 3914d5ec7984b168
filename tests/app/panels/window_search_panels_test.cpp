// The window-search panels offscreen: the results picker with its rows and detail pane,
// the query panel and the trace overlay. Time runs on a manual run loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTextBlock>
#include <QTextDocument>

#include <thread>

#include "app/panels/window_picker_panel.h"
#include "app/panels/window_picker_views.h"
#include "app/panels/window_search_input_panel.h"
#include "app/panels/window_search_trace_overlay.h"
#include "panels_test_support.h"
#include "shown_text.h"

namespace kestrova::app {
namespace {

QApplication& application() { return testing::offscreenApplication(); }

// The event carries no text, so this suits command and navigation keys but types nothing into a
// field.
void key(QWidget* target, int code) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

// Runs deferred deletions so that windows taken off screen are gone.
void settle() {
  // processEvents alone would leave objects waiting on deleteLater, so their deletion is sent
  // explicitly before the other pending events are handled.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Counts over the whole application, so a window left behind by an earlier test would be counted
// too. Callers settle first when a window has just been closed.
int visibleTopLevels() {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) count += widget->isVisible() ? 1 : 0;
  return count;
}

// The percentages are fixed because the score line test spells them out; a change here has to be
// made there as well.
PickerRow row(std::uint32_t id, std::string app, std::optional<std::string> title) {
  PickerRow r;
  r.windowID = id;
  r.appName = std::move(app);
  r.title = std::move(title);
  r.scorePercent = 87;
  r.semanticPercent = 61;
  r.exactPercent = 20;
  r.lexicalPercent = 12;
  r.recencyPercent = 7;
  r.snippetSegments = {{"quarterly", false}, {"report", true}};
  r.detail.facts = {{"App", r.appName}};
  // Taken from the real clock and not from the manual loop, so a row shown soon after it is made
  // has the age "3m ago" that the detail test expects.
  r.detail.lastSeen = std::chrono::system_clock::now() - std::chrono::minutes(3);
  return r;
}

// Row 0 has ID 101 and row 1 has ID 202, which is how the tests below tell which row was picked.
// The second row lacks a title to cover that case too.
WindowSearchPickerViewState hits(std::string query = "report") {
  return {std::move(query), {row(101, "Editor", "Report.txt"), row(202, "Browser", std::nullopt)}};
}

std::vector<std::uint8_t> png() {
  QImage image(40, 20, QImage::Format_RGB32);
  // A new QImage has uninitialised pixels, so it is filled before it is encoded.
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {bytes.begin(), bytes.end()};
}

// Presents on a run loop that moves only when a test turns it, so work the panel posts there stays
// pending until then. By default it shows the two rows of hits as a text search without
// thumbnails.
struct Picker {
  // Members are initialised in order of declaration, so the application exists before the panel
  // does.
  QApplication& app = application();
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  std::shared_ptr<WindowPickerPanel> panel = WindowPickerPanel::make(loop);

  OneShotPromise<WindowPickerOutcome> present(WindowSearchPickerViewState state = hits(),
                                              WindowSearchInput input = WindowSearchInput::text,
                                              WindowSearchThumbnails thumbnails = {}) {
    // The panel takes the thumbnails before the input, the other way round from this helper.
    return panel->present(std::move(state), std::move(thumbnails), input);
  }
  ~Picker() {
    // The panel goes first and its widgets after it, through settle, so that no window is left for
    // the next test's count. The loop is still alive at this point.
    panel.reset();
    settle();
  }
};

std::optional<WindowPickerOutcome> answer(const OneShotPromise<WindowPickerOutcome>& promise) {
  // get would block the test's own thread on a question that is still open. nullopt therefore
  // means "not answered yet", which differs from a cancel outcome.
  if (!promise.isResolved()) return std::nullopt;
  return promise.future().get();
}

TEST(WindowPickerPanel, ContentSizeFollowsTheVisibleFrameWithinItsBounds) {
  struct Case {
    double width, height;
    QSize want;
  };
  // The sizes fit 66 % of the width and 74 % of the height: 2560 gives 1689.6, rounded to 1690,
  // and 1415 gives 1047.1, so 1047. Widths of 1440 and 3000 land on the bounds 1100 and 1700, and
  // a height of 900 gives 680 instead of 666. That 680 is no hard floor, since a visible height of
  // 700 yields 620.
  for (const Case& c : {Case{1440, 900, {1100, 680}}, Case{2560, 1415, {1690, 1047}}, Case{3000, 1600, {1700, 1184}},
                        Case{1440, 700, {1100, 620}}}) {
    EXPECT_EQ(WindowPickerPanel::contentSize({0, 0, c.width, c.height}), c.want) << c.width << "x" << c.height;
  }
}

TEST(WindowPickerPanel, TitleAndRetryTextFollowTheQueryAndInput) {
  EXPECT_EQ(WindowPickerPanel::windowTitle(""), QString::fromUtf8("Results for \u201c(empty query)\u201d"));
  // A window title is plain text, so markup in the query has to arrive unescaped.
  EXPECT_EQ(WindowPickerPanel::windowTitle("<b>mail</b>"), QString::fromUtf8("Results for \u201c<b>mail</b>\u201d"));
  Picker picker;
  picker.present(hits(), WindowSearchInput::voice);
  EXPECT_EQ(picker.panel->retryButton()->text(), "Speak again");
  picker.present(hits(), WindowSearchInput::text);
  // The button is asked from the panel again, since the widgets of the first presentation need not
  // survive the second.
  EXPECT_EQ(picker.panel->retryButton()->text(), "Search again");
  EXPECT_EQ(picker.panel->window()->windowTitle(), QString::fromUtf8("Results for \u201creport\u201d"));
}

TEST(WindowPickerPanel, NoRowsCancelsAtOnceWithoutAWindow) {
  Picker picker;
  const auto promise = picker.present({"anything", {}});
  // The answer is there when present returns; the loop is not turned before this check.
  EXPECT_EQ(answer(promise), WindowPickerOutcome::cancel());
  EXPECT_EQ(picker.panel->window(), nullptr);
  EXPECT_EQ(visibleTopLevels(), 0);
}

TEST(WindowPickerPanel, OpensWithRowZeroSelectedAndItsDetailsBesideTheList) {
  Picker picker;
  const auto promise = picker.present();
  QWidget* window = picker.panel->window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(promise.isResolved());
  EXPECT_GE(window->minimumWidth(), WindowPickerPanel::kMinimumWidth);
  EXPECT_GE(window->minimumHeight(), WindowPickerPanel::kMinimumHeight);
  EXPECT_EQ(picker.panel->list()->model()->rowCount(), 2);
  EXPECT_EQ(picker.panel->selection(), WindowSearchPickerSelection::make(2, 0));
  // The commit button's parent is the button bar, whose height is what is compared.
  EXPECT_EQ(picker.panel->commitButton()->parentWidget()->height(), WindowPickerPanel::kButtonBarHeight);
  const QList<int> sizes = picker.panel->splitter()->sizes();
  ASSERT_EQ(sizes.size(), 2);
  EXPECT_GE(sizes[0], WindowPickerPanel::kListMinimum);
  EXPECT_GE(sizes[1], WindowPickerPanel::kDetailMinimum - 1);
  EXPECT_EQ(picker.panel->detailPane()->shownTexts().first(), QString::fromUtf8("Editor \u2014 Report.txt"));

  // Moving the selection shows the other row's detail; the name alone without a title.
  picker.panel->list()->setCurrentIndex(picker.panel->list()->model()->index(1, 0));
  EXPECT_EQ(picker.panel->selection().selectedIndex, 1);
  const QStringList shown = picker.panel->detailPane()->shownTexts();
  EXPECT_EQ(shown.first(), "Browser");
  // Finds the label by its text and takes the entry after it, so facts added ahead of it do not
  // shift the check.
  EXPECT_EQ(shown.mid(shown.indexOf("Seen"), 2), (QStringList{"Seen", "3m ago"}));
}

TEST(WindowPickerPanel, EveryWayOutAnswersOnceWithItsOutcome) {
  struct Case {
    const char* name;
    std::function<void(WindowPickerPanel&)> act;
    WindowPickerOutcome want;
  };
  const std::vector<Case> cases{
      {"Return picks row 0", [](WindowPickerPanel& p) { key(p.list(), Qt::Key_Return); },
       WindowPickerOutcome::pick(101)},
      {"Return after moving down",
       [](WindowPickerPanel& p) {
         key(p.list(), Qt::Key_Down);
         // Key_Enter is the keypad's key, while the first case sends Key_Return, so both are
         // covered.
         key(p.list(), Qt::Key_Enter);
       },
       WindowPickerOutcome::pick(202)},
      {"Bring to front", [](WindowPickerPanel& p) { p.commitButton()->click(); }, WindowPickerOutcome::pick(101)},
      {"retry", [](WindowPickerPanel& p) { p.retryButton()->click(); }, WindowPickerOutcome::retry()},
      {"Cancel", [](WindowPickerPanel& p) { p.cancelButton()->click(); }, WindowPickerOutcome::cancel()},
      {"Escape", [](WindowPickerPanel& p) { key(p.list(), Qt::Key_Escape); }, WindowPickerOutcome::cancel()},
      {"close button", [](WindowPickerPanel& p) { p.window()->close(); }, WindowPickerOutcome::cancel()},
  };
  for (const Case& c : cases) {
    Picker picker;
    const auto promise = picker.present();
    c.act(*picker.panel);
    // The loop is not turned before this check, so each way out has to answer within the user's
    // action itself.
    EXPECT_EQ(answer(promise), c.want) << c.name;
    // The panel forgets its window at once, while the widget may wait for deferred deletion. That
    // is why the count of visible windows comes after settle.
    EXPECT_EQ(picker.panel->window(), nullptr) << c.name;
    settle();
    EXPECT_EQ(visibleTopLevels(), 0) << c.name;
  }
}

TEST(WindowPickerPanel, DoubleClickPicksItsRowAndNothingBelowTheRows) {
  Picker picker;
  const auto promise = picker.present();
  QListView* list = picker.panel->list();
  const auto doubleClick = [&](QPoint at) {
    // This is the sequence Qt delivers for a real double click: the second press arrives as
    // MouseButtonDblClick, between two releases.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                    QEvent::MouseButtonRelease}) {
      // A release still names the button that caused it, but the set of buttons held down is empty
      // by then.
      QMouseEvent event(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(list->viewport(), &event);
      if (!list->viewport()) return;
    }
  };
  // visualRect is in viewport coordinates, the same ones the events are sent in.
  const QRect second = list->visualRect(list->model()->index(1, 0));
  // Row 1 is the last row, so 40 pixels below its bottom is empty list area. Row 0 is selected all
  // the while, and a click there must not pick it.
  doubleClick(QPoint(second.center().x(), second.bottom() + 40));
  EXPECT_FALSE(promise.isResolved());
  doubleClick(second.center());
  EXPECT_EQ(answer(promise), WindowPickerOutcome::pick(202));
}

TEST(WindowPickerPanel, ANewPresentCancelsTheOpenOneAndOnePanelStays) {
  Picker picker;
  const auto first = picker.present();
  const auto second = picker.present(hits("mail"));
  EXPECT_EQ(answer(first), WindowPickerOutcome::cancel());
  EXPECT_FALSE(second.isResolved());
  settle();
  EXPECT_EQ(visibleTopLevels(), 1);
  key(picker.panel->list(), Qt::Key_Return);
  // Both presentations use the same row IDs, so 101 is again the first row. It is the open promise
  // that shows which question was answered.
  EXPECT_EQ(answer(second), WindowPickerOutcome::pick(101));
}

// A search cancelled while its picker waits answers its own copy of the question: the
// picker has nobody left to answer and goes, but only for the presentation answered.
TEST(WindowPickerPanel, AQuestionAnsweredElsewhereClosesItsPickerOnly) {
  Picker picker;
  auto promise = picker.present();
  ASSERT_NE(picker.panel->window(), nullptr);
  // The test's copy of the promise shares its answer with the panel's. The panel hears of it
  // through the loop, so runUntilIdle has to come before the window is checked.
  promise.resolve(WindowPickerOutcome::cancel());
  picker.loop->runUntilIdle();
  settle();
  EXPECT_EQ(picker.panel->window(), nullptr);
  EXPECT_EQ(visibleTopLevels(), 0);

  const auto first = picker.present();
  // This call cancels the first question, so a notice of that answer may still be waiting in the
  // loop when the second picker is already open.
  const auto second = picker.present(hits("mail"));
  picker.loop->runUntilIdle();
  settle();
  ASSERT_NE(picker.panel->window(), nullptr) << "the first's answer closed the second";
  key(picker.panel->list(), Qt::Key_Return);
  EXPECT_EQ(answer(second), WindowPickerOutcome::pick(101));
}

// A second search hotkey brings the open picker or query panel back with the focus in it,
// and names its window for the keyboard hold; neither brings anything while closed.
TEST(WindowSearchPanels, BringingToFrontFocusesTheOpenPanelAndNamesItsWindow) {
  Picker picker;
  EXPECT_EQ(picker.panel->bringToFront(), std::nullopt);
  const auto promise = picker.present();
  QWidget* results = picker.panel->window();
  ASSERT_NE(results, nullptr);
  // Takes the focus off the list on purpose; otherwise the focus check below would hold even if
  // bringToFront did nothing.
  picker.panel->cancelButton()->setFocus();
  EXPECT_EQ(picker.panel->bringToFront(), std::optional<std::uint64_t>(results->winId()));
  EXPECT_TRUE(results->isVisible());
  // Asks the window for its focus widget, which is known even when the platform has not made the
  // window active.
  EXPECT_EQ(results->focusWidget(), picker.panel->list());
  EXPECT_FALSE(promise.isResolved());

  WindowSearchInputPanel panel;
  EXPECT_EQ(panel.bringToFront(), std::nullopt);
  panel.show("Search Windows", "", "", "Search", [](auto) {});
  QWidget* query = panel.window();
  panel.cancelButton()->setFocus();
  EXPECT_EQ(panel.bringToFront(), std::optional<std::uint64_t>(query->winId()));
  EXPECT_EQ(query->focusWidget(), panel.field());
}

TEST(WindowPickerPanel, PresentFromAnotherThreadRunsOnTheMainThread) {
  Picker picker;
  // Empty until the thread assigns it. The join orders that write before the test's first read.
  std::optional<OneShotPromise<WindowPickerOutcome>> promise;
  std::thread([&] { promise = picker.present(); }).join();
  EXPECT_EQ(picker.panel->window(), nullptr) << "nothing happens off the main thread";
  // The present call from the other thread returned its promise after merely posting the work;
  // this turn of the loop opens the window.
  picker.loop->runUntilIdle();
  ASSERT_NE(picker.panel->window(), nullptr);
  picker.panel->cancelButton()->click();
  EXPECT_EQ(answer(*promise), WindowPickerOutcome::cancel());
}

TEST(WindowPickerPanel, GoingAwayCancelsTheOpenPresentation) {
  Picker picker;
  const auto promise = picker.present();
  // The promise outlives the panel, so whoever waits on it needs an answer now. The fixture's
  // destructor later resets a pointer that is already empty.
  picker.panel.reset();
  EXPECT_EQ(answer(promise), WindowPickerOutcome::cancel());
}

TEST(WindowPickerPanel, OnlyDecodableThumbnailsAreShown) {
  Picker picker;
  // The bytes for row 202 are plain letters that no image format accepts.
  picker.present(hits(), WindowSearchInput::text, {{101, png()}, {202, {'n', 'o', 't', ' ', 'a', 'n'}}});
  EXPECT_TRUE(picker.panel->showsThumbnail(101));
  EXPECT_FALSE(picker.panel->showsThumbnail(202));
  // Both rows paint, the second with the placeholder.
  QImage canvas(900, 300, QImage::Format_ARGB32);
  picker.panel->list()->resize(900, 300);
  // The picture is not inspected; the call makes both kinds of row run through their painting
  // code.
  picker.panel->list()->viewport()->render(&canvas);
}

TEST(WindowPickerRowView, TitleAndScoreLine) {
  EXPECT_EQ(WindowPickerRowView::title("Editor", "Report.txt"), QString::fromUtf8("Editor \u2014 Report.txt"));
  EXPECT_EQ(WindowPickerRowView::title("Editor", std::nullopt), "Editor");
  PickerRow r = row(1, "Editor", "x");
  EXPECT_EQ(WindowPickerRowView::scoreLine(r),
            QString::fromUtf8("87%   \u00b7   semantic 61 \u00b7 exact 20 \u00b7 lexical 12 \u00b7 recency 7"));
  // The tab title and the badge are left out of the line above while unset. Once set they follow
  // the recency figure, the tab first.
  r.matchedTabTitle = "Inbox";
  r.backendBadge = "OCR";
  EXPECT_TRUE(WindowPickerRowView::scoreLine(r).endsWith(
      QString::fromUtf8("recency 7   \u00b7  tab: Inbox   \u00b7  OCR")));
}

TEST(WindowPickerRowView, BarSegmentsShareTheWidthInProportion) {
  const QRectF bar(10, 0, 240, 6);
  struct Case {
    std::array<int, 4> shares;
    std::vector<std::pair<double, double>> want;  // x, width
  };
  // The bar starts at 10 and is 240 wide. Shares of 50 and 50 get 120 each, at 10 and 130; a
  // single 10 is the whole sum and takes all 240; four equal shares get 60 each. A share of zero
  // yields no segment, and a sum of zero yields none at all, which also avoids dividing by it.
  for (const Case& c : {Case{{0, 0, 0, 0}, {}}, Case{{50, 50, 0, 0}, {{10, 120}, {130, 120}}},
                        Case{{10, 0, 0, 0}, {{10, 240}}}, Case{{1, 1, 1, 1}, {{10, 60}, {70, 60}, {130, 60}, {190, 60}}}}) {
    const auto segments = WindowPickerRowView::barSegments(c.shares, bar);
    ASSERT_EQ(segments.size(), c.want.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_DOUBLE_EQ(segments[i].rect.x(), c.want[i].first);
      EXPECT_DOUBLE_EQ(segments[i].rect.width(), c.want[i].second);
    }
  }
  const auto colours = WindowPickerRowView::barSegments({1, 1, 1, 1}, bar);
  // All four shares are non-zero here, so a segment's index equals that of its share and the first
  // and last colours can be read directly.
  EXPECT_EQ(colours[0].colour, QColor(0, 122, 255));
  EXPECT_EQ(colours[3].colour, QColor(255, 149, 0));
}

TEST(WindowPickerRowView, HighlightedTextJoinsRunsAndNeverReadsMarkup) {
  application();
  const auto document = highlightedDocument({{"foo", false}, {"<b>bar</b>", true}}, " ", QFont());
  EXPECT_EQ(document->toPlainText(), "foo <b>bar</b>");
  std::vector<std::pair<QString, bool>> runs;
  // Walks the fragments of the document's first block. Adjacent text of equal format is one
  // fragment, so the separator belongs to the plain run and gives "foo " with its space.
  for (auto it = document->begin().begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    runs.emplace_back(fragment.text(), fragment.charFormat().fontWeight() == QFont::Bold);
    if (runs.back().second) {
      // The colour stores its alpha with limited precision, so 0.3 is compared with a tolerance.
      // rgb() ignores the alpha, which is why the colour itself is checked apart.
      EXPECT_NEAR(fragment.charFormat().background().color().alphaF(), 0.3, 0.01);
      EXPECT_EQ(fragment.charFormat().background().color().rgb(), QColor(255, 204, 0).rgb());
    }
  }
  EXPECT_EQ(runs, (std::vector<std::pair<QString, bool>>{{"foo ", false}, {"<b>bar</b>", true}}));
}

TEST(WindowPickerDetailPane, ShowsOnlySectionsThatSaySomething) {
  application();
  WindowPickerDetailPane pane;
  pane.configure(nullptr, {}, {});
  EXPECT_EQ(pane.shownTexts(), QStringList{"Select a result to see its full details."});

  WindowSearchPickerViewState::Detail detail;
  detail.facts = {{"App", "Editor"}, {"Window ID", "42"}};
  // Holds nothing but white space, so the recognised text section is expected to be left out,
  // heading included.
  detail.fullTextSegments = {{" \n\t ", false}};
  detail.tabTitles = {"Inbox", "<script>"};
  pane.configure(&detail, "Editor", "just now");
  // Labels from the previous configure may be waiting for deferred deletion, so the pane settles
  // before its texts are read.
  settle();
  EXPECT_EQ(pane.shownTexts(), (QStringList{"Editor", "App", "Editor", "Window ID", "42", "Seen", "just now", "TABS",
                                            QString::fromUtf8("\u2022  Inbox\n\u2022  <script>")}));

  detail.fullTextSegments = {{"see ", false}, {"<i>report</i>", true}};
  detail.descriptionSegments = std::vector<PickerSegment>{{"A text editor", false}};
  detail.tabTitles.clear();
  pane.configure(&detail, "Editor", "2m ago");
  settle();
  const QStringList shown = pane.shownTexts();
  // Skips the parts checked above: the heading, two facts of two texts each and the "Seen" pair
  // make 1 + 4 + 2 = 7. The cleared tab list leaves no TABS section behind.
  EXPECT_EQ(shown.mid(7), (QStringList{"RECOGNIZED TEXT", "see <i>report</i>", "DESCRIPTION", "A text editor"}));
}

// Another program names its own window and class: what they hold is shown as written,
// in the facts and in the tooltips that carry a fact's whole text.
TEST(WindowPickerDetailPane, AWindowsOwnNamesAreShownAsWrittenAlsoInTooltips) {
  application();
  const std::string markup = "Editor <i>beta</i>";
  SearchRanker::ScoredHit scored;
  scored.hit.entry.ref.windowID = 7;
  scored.hit.entry.ref.appName = markup;
  scored.hit.entry.ref.bundleID = markup;
  scored.hit.entry.ref.title = markup;
  // Builds the state from a search hit instead of by hand, so the test covers the names' whole way
  // from the hit to the label.
  const auto state = WindowSearchPickerViewState::make({scored}, "editor", {}, 1);
  ASSERT_EQ(state.rows.size(), 1u);
  WindowPickerDetailPane pane;
  pane.resize(120, 400);  // narrow: the facts are cut, their tooltips hold them whole
  pane.configure(&state.rows[0].detail, QString::fromStdString(markup), "just now");
  pane.show();
  settle();
  // Counted so that the test cannot pass with no tooltip looked at.
  int tooltips = 0;
  for (const QLabel* label : pane.widget()->findChildren<QLabel*>()) {
    if (label->toolTip().contains("Editor")) {
      ++tooltips;
      // Qt draws a tooltip that looks like markup as rich text, so the raw name would lose its
      // tags and show italics. What is compared is the drawn text, not the string that was set.
      EXPECT_EQ(testing::shownToolTip(*label).toStdString(), markup) << "drawn whole, on one line";
    }
    if (label->text() == QString::fromStdString(markup)) {
      EXPECT_EQ(testing::shownText(*label), label->text());
    }
  }
  EXPECT_EQ(tooltips, 2) << "the application's name and its class";
}

TEST(WindowSearchInputPanel, OpensTopCentreWithTheFieldFocusedAndItsFrames) {
  application();
  WindowSearchInputPanel panel;
  panel.show("Search Windows", "e.g. github data processing", "previous", "Search", [](auto) {});
  QWidget* window = panel.window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Search Windows");
  // The frames below add up to this size: 16 + 428 + 16 = 460 across. The search button ends at
  // 348 + 96 = 444, again 16 from the edge, and Cancel ends at 340, 8 before it. The buttons end
  // at 76 + 28 = 104, which leaves 12 below them.
  EXPECT_EQ(window->size(), QSize(460, 116));
  EXPECT_EQ(panel.field()->placeholderText(), "e.g. github data processing");
  EXPECT_EQ(panel.field()->text(), "previous");
  EXPECT_EQ(window->focusWidget(), panel.field());
  EXPECT_EQ(panel.hint()->text(), "Describe the window to bring to the front.");
  EXPECT_EQ(panel.hint()->geometry().topLeft(), QPoint(16, 18));
  EXPECT_EQ(panel.hint()->width(), 428);
  // The line height depends on the font, so the hint's height is bounded and not fixed: it must
  // hold its text, and starting at 18 it must end by the field at 46.
  EXPECT_GE(panel.hint()->height(), std::max(16, panel.hint()->sizeHint().height())) << "the hint's line is cut";
  EXPECT_LE(panel.hint()->geometry().bottom(), panel.field()->y()) << "the hint runs into the field";
  EXPECT_EQ(panel.field()->geometry(), QRect(16, 46, 428, 24));
  EXPECT_EQ(panel.submitButton()->geometry(), QRect(348, 76, 96, 28));
  EXPECT_EQ(panel.cancelButton()->geometry(), QRect(252, 76, 88, 28));
  EXPECT_EQ(panel.submitButton()->text(), "Search");
  // Horizontally centred on the (only) screen, 120 below the top of its visible area.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window->x(), area.x() + (area.width() - 460) / 2);
  EXPECT_EQ(window->y(), area.y() + 120);
}

TEST(WindowSearchInputPanel, AnswersOnceWithTheTrimmedTextOrNothing) {
  application();
  struct Case {
    const char* name;
    QString typed;
    std::function<void(WindowSearchInputPanel&)> act;
    std::optional<std::string> want;
  };
  const auto returnKey = [](WindowSearchInputPanel& p) { key(p.field(), Qt::Key_Return); };
  const std::vector<Case> cases{
      {"Return", QString::fromUtf8("\u00a0 github data\u2003\n"), returnKey, "github data"},
      {"Search button", "notes", [](WindowSearchInputPanel& p) { p.submitButton()->click(); }, "notes"},
      {"blank", " \n\t", returnKey, std::nullopt},
      {"Escape", "notes", [](WindowSearchInputPanel& p) { key(p.field(), Qt::Key_Escape); }, std::nullopt},
      {"Cancel", "notes", [](WindowSearchInputPanel& p) { p.cancelButton()->click(); }, std::nullopt},
      {"close", "notes", [](WindowSearchInputPanel& p) { p.window()->close(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    WindowSearchInputPanel panel;
    std::vector<std::optional<std::string>> answers;
    panel.show("Search Windows", "", "", "Search", [&](auto text) { answers.push_back(text); });
    // The first case wraps its words in a no-break space, an em space and a line break, so the
    // trimming has to know Unicode white space and not just ASCII. Spaces inside the text stay.
    panel.field()->setText(c.typed);
    c.act(panel);
    // Comparing the whole list checks the answer and also that there was exactly one.
    EXPECT_EQ(answers, std::vector<std::optional<std::string>>{c.want}) << c.name;
    // A text is searched while the panel stays, read-only; no text takes it away.
    EXPECT_EQ(panel.window() != nullptr, c.want.has_value()) << c.name;
    EXPECT_EQ(panel.searching(), c.want.has_value()) << c.name;
    settle();
  }
}

// While its text is searched the panel answers nothing more; the search's end takes it
// away, its Cancel cancels the search, and a search that found nothing asks again in the
// same window, saying so, with the query to change.
TEST(WindowSearchInputPanel, StaysWhileItsTextIsSearchedAndAsksAgainInPlace) {
  application();
  WindowSearchInputPanel panel;
  int cancelled = 0;
  // This routine is separate from the callback given to show: it hears of a Cancel during a
  // search, while the other receives the answer to the question.
  panel.setOnCancelSearch([&] { ++cancelled; });
  std::vector<std::optional<std::string>> answers;
  const auto record = [&](std::optional<std::string> text) { answers.push_back(std::move(text)); };

  panel.show("Search Windows", "", "", "Search", record);
  panel.field()->setText("gooseberry");
  key(panel.field(), Qt::Key_Return);
  ASSERT_TRUE(panel.searching());
  EXPECT_TRUE(panel.field()->isReadOnly());
  EXPECT_FALSE(panel.submitButton()->isEnabled());
  EXPECT_EQ(panel.hint()->text(), QString::fromUtf8("Searching\u2026"));
  // The text was already sent, so a second Return during the search must add no answer.
  key(panel.field(), Qt::Key_Return);
  EXPECT_EQ(answers, std::vector<std::optional<std::string>>{"gooseberry"}) << "one answer per question";

  // Noted before the panel asks again; an equal ID afterwards means that the window was kept and
  // not closed and rebuilt.
  const WId window = panel.window()->winId();
  // This call has one argument more than the others, the notice that takes the place of the usual
  // hint.
  panel.show("Search Windows", "", "gooseberry", "Search", "No window shows \u201cgooseberry\u201d", record);
  EXPECT_EQ(panel.window()->winId(), window) << "asked again in the same window";
  EXPECT_EQ(visibleTopLevels(), 1);
  EXPECT_FALSE(panel.searching());
  EXPECT_EQ(panel.hint()->text(), QString::fromUtf8("No window shows \u201cgooseberry\u201d"));
  EXPECT_EQ(panel.field()->text(), "gooseberry");
  EXPECT_FALSE(panel.field()->isReadOnly());
  EXPECT_TRUE(panel.submitButton()->isEnabled());
  panel.endSearch();
  EXPECT_NE(panel.window(), nullptr) << "a panel that asks stays at the end of a search";

  panel.field()->setText("walnut");
  panel.submitButton()->click();
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"gooseberry", "walnut"}));
  // Cancel has two meanings. While the panel asks, it answers nullopt; during a search, as here,
  // it calls the cancel routine and leaves the answers as they are.
  panel.cancelButton()->click();
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(panel.window(), nullptr);
  EXPECT_EQ(answers.size(), 2u);

  panel.show("Search Windows", "", "", "Search", record);
  panel.field()->setText("falcon");
  key(panel.field(), Qt::Key_Return);
  // The end of a search closes the panel without counting as a cancel, so the counter below stays
  // at 1.
  panel.endSearch();
  EXPECT_EQ(panel.window(), nullptr);
  EXPECT_EQ(cancelled, 1);
  settle();
}

// The keyboard held since the search hotkey is handed to each panel shown, and let go when
// the panel closes, not when a newer panel takes its place.
class HoldCalls final : public KeyboardHolding {
 public:
  // Records hand-overs and releases in one list, so that their order can be checked. The other two
  // calls are ignored.
  std::vector<std::string> calls;
  void reserve(std::optional<HotKey>) override {}
  void holdNow() override {}
  void releaseWhenFocused(std::uint64_t window) override { calls.push_back("when focused: " + std::to_string(window)); }
  void release() override { calls.push_back("release"); }
};

TEST(WindowSearchInputPanel, ASecondShowAnswersNothingToTheFirst) {
  application();
  auto hold = std::make_shared<HoldCalls>();
  WindowSearchInputPanel panel(hold);
  std::vector<std::string> events;
  // "none" stands for an empty answer, which lets one list show the order of answers across both
  // callbacks.
  panel.show("First", "", "", "Search", [&](auto text) { events.push_back("first:" + text.value_or("none")); });
  // Read before the second show, because window() refers to the new window from then on.
  const std::string first = "when focused: " + std::to_string(panel.window()->winId());
  // The first question is still open here, not being searched. In that state a new show ends the
  // old question with no text instead of reusing it.
  panel.show("Second", "", "again", "Search", [&](auto text) { events.push_back("second:" + text.value_or("none")); });
  const std::string second = "when focused: " + std::to_string(panel.window()->winId());
  settle();
  EXPECT_EQ(events, std::vector<std::string>{"first:none"});
  EXPECT_EQ(visibleTopLevels(), 1);
  EXPECT_EQ(panel.window()->windowTitle(), "Second");
  // No release may appear between the two entries: closing the first window must not let go of the
  // keyboard that the second now needs.
  EXPECT_EQ(hold->calls, (std::vector<std::string>{first, second}));
  key(panel.field(), Qt::Key_Return);
  EXPECT_EQ(events, (std::vector<std::string>{"first:none", "second:again"}));
  // Submitting a text already lets the keyboard go, although the panel stays open while that text
  // is searched.
  EXPECT_EQ(hold->calls, (std::vector<std::string>{first, second, "release"}));
}

// All rows are alike and pending, since the tests that use this depend on their number and on the
// finished flag, not on their texts.
WindowSearchTraceViewState trace(std::string query, std::size_t rows, bool finished) {
  WindowSearchTraceViewState state{std::move(query), finished, {}};
  for (std::size_t i = 0; i < rows; ++i) state.rows.push_back({"s", "Stage", "pending", "\u25cb", "", ""});
  return state;
}

struct Overlay {
  QApplication& app = application();
  // Declared ahead of the overlay, whose initialiser uses it.
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  WindowSearchTraceOverlay overlay{loop};
};

TEST(WindowSearchTraceOverlay, HeadingAndRowTexts) {
  EXPECT_EQ(WindowSearchTraceOverlay::heading(""), "Window search");
  EXPECT_EQ(WindowSearchTraceOverlay::heading("mail"), QString::fromUtf8("Window search  \u00b7  \u201cmail\u201d"));
  struct Case {
    // The third field, the state, decides the colour. The text is symbol, name, detail and time,
    // and an empty part goes together with its separator: with both present "List" reads "List  ·
    // 12 windows   0.1s", without a time "Describe" ends after "no model".
    WindowSearchTraceViewState::Row row;
    const char* text;
    QColor colour;
  };
  QColor nearWhite(Qt::white), dim(Qt::white);
  nearWhite.setAlphaF(0.95f);
  dim.setAlphaF(0.4f);
  for (const Case& c : {Case{{"rank", "Rank", "active", "\u25cf", "", ""}, "\u25cf  Rank", nearWhite},
                        Case{{"ocr", "OCR", "pending", "\u25cb", "", "0.4s"}, "\u25cb  OCR   0.4s", dim},
                        Case{{"list", "List", "done", "\u2713", "12 windows", "0.1s"},
                             "\u2713  List  \u00b7  12 windows   0.1s", QColor(52, 199, 89)},
                        Case{{"describe", "Describe", "failed", "\u26a0", "no model", ""},
                             "\u26a0  Describe  \u00b7  no model", QColor(255, 149, 0)}}) {
    const auto line = WindowSearchTraceOverlay::rowText(c.row);
    EXPECT_EQ(line.text, QString::fromUtf8(c.text));
    EXPECT_EQ(line.colour, c.colour) << c.text;
  }
}

// A row's detail may hold a window's own title: its tooltip shows it as written.
TEST(WindowSearchTraceOverlay, ARowsTooltipShowsAWindowsTitleAsWritten) {
  Overlay o;
  WindowSearchTraceViewState state{"editor", false, {}};
  state.rows.push_back({"rank", "Rank", "done", "\u2713", "Editor <i>beta</i>", ""});
  o.overlay.update(state);
  int rows = 0;
  for (const QLabel* label : o.overlay.window()->findChildren<QLabel*>()) {
    // The heading and rows without a detail have no tooltip to check.
    if (label->toolTip().isEmpty()) continue;
    ++rows;
    // The tooltip may begin with the rest of the row's text, so just its end is compared.
    EXPECT_TRUE(testing::shownToolTip(*label).endsWith("Editor <i>beta</i>")) << testing::shownToolTip(*label).toStdString();
  }
  EXPECT_EQ(rows, 1);
}

TEST(WindowSearchTraceOverlay, RunningShowsCancelAndSizesToItsRows) {
  Overlay o;
  QWidget* window = o.overlay.window();
  // The window is there as soon as the overlay is, but hidden until the first unfinished update.
  EXPECT_FALSE(window->isVisible());
  o.overlay.update(trace("mail", 7, false));
  EXPECT_TRUE(window->isVisible());
  // Showing the overlay must not take the focus from the window the user is working in.
  EXPECT_FALSE(window->isActiveWindow());
  // The height is 58 plus 20 for each row: 7 rows give 198, 3 give 118 and none gives 58.
  EXPECT_EQ(window->size(), QSize(480, 198));
  EXPECT_TRUE(o.overlay.cancelButton()->isVisible());
  EXPECT_FALSE(o.overlay.ignoresMouse());
  EXPECT_EQ(o.overlay.headingLabel()->text(), QString::fromUtf8("Window search  \u00b7  \u201cmail\u201d"));

  o.overlay.update(trace("mail", 3, false));
  EXPECT_EQ(window->size(), QSize(480, 118));
  // Labels from the larger update are kept and hidden, not deleted, so seven exist while three are
  // shown.
  ASSERT_EQ(o.overlay.rowLabels().size(), 7u);
  int shown = 0;
  for (QLabel* label : o.overlay.rowLabels()) shown += label->isVisible() ? 1 : 0;
  EXPECT_EQ(shown, 3);
  // Row labels start at 44 and are 20 high, so the third is at 44 + 2 * 20 = 84. Margins of 16 on
  // both sides leave 448 of the 480.
  EXPECT_EQ(o.overlay.rowLabels()[2]->geometry(), QRect(16, 84, 448, 20));

  o.overlay.update(trace("", 0, false));
  EXPECT_EQ(window->size(), QSize(480, 58));
}

TEST(WindowSearchTraceOverlay, ALongQueryEndsInAnEllipsisWithinTheHeading) {
  Overlay o;
  o.overlay.update(trace(std::string(10'000, 'q'), 7, false));
  const QLabel* heading = o.overlay.headingLabel();
  EXPECT_TRUE(heading->text().startsWith(QString::fromUtf8("Window search  \u00b7  \u201cqqq")));
  // The cut also takes the closing quotation mark, so the ellipsis is the last character.
  EXPECT_TRUE(heading->text().endsWith(QString::fromUtf8("\u2026"))) << heading->text().right(8).toStdString();
  EXPECT_LE(heading->fontMetrics().horizontalAdvance(heading->text()), heading->width());
}

TEST(WindowSearchTraceOverlay, IsPlacedOnlyWhenItsHeightChanges) {
  Overlay o;
  QWidget* window = o.overlay.window();
  o.overlay.update(trace("a", 7, false));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window->pos(), QPoint(area.x() + (area.width() - 480) / 2, area.y() + 8));
  // Stands for a user dragging the overlay away.
  window->move(5, 300);
  o.overlay.update(trace("b", 7, false));
  EXPECT_EQ(window->pos(), QPoint(5, 300));
  // Six rows make the window 178 high instead of 198, and this change moves it back to its place
  // at the top centre.
  o.overlay.update(trace("b", 6, false));
  EXPECT_EQ(window->pos(), QPoint(area.x() + (area.width() - 480) / 2, area.y() + 8));
}

TEST(WindowSearchTraceOverlay, AFinishedStateHidesLaterUnlessAnotherUpdateComes) {
  Overlay o;
  QWidget* window = o.overlay.window();
  o.overlay.update(trace("a", 7, false));
  o.overlay.update(trace("a", 7, true));
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(o.overlay.cancelButton()->isVisible());
  // With Cancel gone nothing in the overlay can be clicked, so the mouse is left to what lies
  // beneath it.
  EXPECT_TRUE(o.overlay.ignoresMouse());
  // The two steps enclose the delay of 0.8 seconds: still visible at 0.79, hidden at 0.81.
  o.loop->runFor(durationFromSeconds(0.79));
  EXPECT_TRUE(window->isVisible());
  o.loop->runFor(durationFromSeconds(0.02));
  EXPECT_FALSE(window->isVisible());

  // An unfinished update during the delay brings it back to running.
  o.overlay.update(trace("a", 7, false));
  o.overlay.update(trace("a", 7, true));
  o.loop->runFor(durationFromSeconds(0.5));
  o.overlay.update(trace("a", 7, false));
  // Runs well past the moment at which the earlier finished state would have hidden the window, so
  // a hide that was still pending would show up here.
  o.loop->runFor(durationFromSeconds(2));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(o.overlay.cancelButton()->isVisible());

  o.overlay.hide();
  EXPECT_FALSE(window->isVisible());
  o.overlay.update(trace("a", 7, true));
  EXPECT_FALSE(window->isVisible()) << "a finished state keeps a hidden overlay hidden";
  // Nothing was shown, so no hide may be scheduled either; it could otherwise fall into a later
  // search.
  EXPECT_FALSE(o.overlay.isHidePending());
}

TEST(WindowSearchTraceOverlay, CancelCallsTheOwnerOnlyWhenSet) {
  Overlay o;
  o.overlay.update(trace("a", 2, false));
  o.overlay.cancelButton()->click();  // nobody listens: nothing happens
  EXPECT_TRUE(o.overlay.window()->isVisible());
  int calls = 0;
  // Set while the overlay is already on screen, so the button has to look up the owner's routine
  // at each click and not when the window is built.
  o.overlay.setOnCancel([&] { ++calls; });
  o.overlay.cancelButton()->click();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(o.overlay.window()->isVisible()) << "the owner's routine hides it";
}

}  // namespace
}  // namespace kestrova::app

/*
 * Checks the About panel from its plain text up to its laid-out widgets. The content tests compare
 * the support text and the parsed system names without a window. The panel tests show the window
 * in the offscreen application, find its widgets by object name and read their text, sizes and
 * places. The panel is reached through static functions, so its window is shared state, and each
 * panel test shows content of its own before it looks at anything.
 */
#include "app/about/app_about_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QFrame>
#include <QScrollArea>
#include <QLayout>

#include <gtest/gtest.h>

#include "offscreen_application.h"

namespace kestrova::app {
namespace {

// Called first in each panel test, since Qt lets no widget be made before a QApplication exists.
QApplication& application() { return testing::offscreenApplication(); }

// Fixed names keep the expected report the same on whatever machine the tests run; only the two
// numbers vary between cases.
SystemFacts facts(std::uint64_t memory, long processors) {
  SystemFacts f;
  f.osName = "Debian GNU/Linux 12 (bookworm)";
  f.osBuild = "Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1";
  f.architecture = "Example CPU \u00B7 x86_64";
  f.memoryBytes = memory;
  f.processors = processors;
  return f;
}

// The build time and the revision stay unset, so the report calls them "Unavailable". The build
// number equals the version, and the report then has no line for it.
AboutContent content(std::vector<ThirdPartyLicense> licenses = {}) {
  AboutContent c;
  c.displayName = "Kestrova";
  c.version = "1.4.0";
  c.buildNumber = "1.4.0";
  c.build.configuration = "Release";
  c.licenses = std::move(licenses);
  // 16 times 2^30 bytes, which the report gives as exactly 16 GiB.
  c.system = facts(17'179'869'184, 10);
  return c;
}

// Empty lines are kept, and so is what follows the last line break, even when that is nothing:
// "a\n" gives "a" and "".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  out.push_back(text.substr(start));
  return out;
}

TEST(AboutContent, SupportTextFramesTheLiveReport) {
  AboutContent c = content();
  const auto text = lines(c.reportText("LIVE"));
  const std::vector<std::string> expected = {
      "Kestrova support report \u00B7 format 1",
      "Kestrova 1.4.0",
      "Built: Unavailable",
      "Revision: Unavailable",
      "Configuration: Release",
      "System: Debian GNU/Linux 12 (bookworm)",
      "Architecture: Example CPU \u00B7 x86_64",
      "OS build: Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1",
      "Memory: 16 GiB; logical processors: 10",
      "",
      "LIVE",
      "",
      AboutContent::kPrivacyNote,
  };
  // Comparing the whole list also fixes the order of the lines, the blank ones around the live
  // report, and that nothing follows the privacy note.
  EXPECT_EQ(text, expected);

  // A build number other than the version gets a line of its own at index 2, which moves the later
  // lines down by one: the configuration from 4 to 5, the memory from 8 to 9.
  c.buildNumber = "812";
  c.build.configuration.reset();
  // One byte short of 16 GiB: the amount is rounded down to 15, not to the nearest.
  c.system = facts(17'179'869'183, 4);
  const auto other = lines(c.reportText("LIVE"));
  EXPECT_EQ(other[2], "Build number: 812");
  EXPECT_EQ(other[5], "Configuration: Unavailable");
  EXPECT_EQ(other[9], "Memory: 15 GiB; logical processors: 4");
}

TEST(AboutContent, ReadsTheSystemNamesFromTheirFiles) {
  // PRETTY_NAME wins although NAME and VERSION are there and come before it.
  EXPECT_EQ(SystemFacts::osReleaseName("NAME=\"Fedora Linux\"\nVERSION=\"40 (Workstation)\"\n"
                                       "PRETTY_NAME=\"Fedora Linux 40 (Workstation Edition)\"\n"),
            "Fedora Linux 40 (Workstation Edition)");
  // Without PRETTY_NAME the name and the version are joined by a blank; a value may be bare or in
  // single quotes.
  EXPECT_EQ(SystemFacts::osReleaseName("NAME=Alpine\nVERSION='3.20'\n"), "Alpine 3.20");
  EXPECT_EQ(SystemFacts::osReleaseName("# nothing\n"), std::nullopt);
  // The blanks around the value are dropped, both after the colon and at the end of the line.
  EXPECT_EQ(SystemFacts::cpuModel("processor\t: 0\nmodel name\t: Example CPU @ 3.0GHz  \n"), "Example CPU @ 3.0GHz");
  EXPECT_EQ(SystemFacts::cpuModel("processor : 0\n"), std::nullopt);

  // These facts come from the machine running the test, so only what holds on any machine is
  // checked.
  const SystemFacts here = SystemFacts::current();
  EXPECT_FALSE(here.osName.empty());
  EXPECT_GT(here.memoryBytes, 0u);
  EXPECT_GT(here.processors, 0);
}

TEST(AppAboutPanel, ReopensOneWindowWhereTheUserLeftIt) {
  application();
  AppAboutPanel::show([] { return std::string("first"); }, content());
  QWidget* window = AppAboutPanel::window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "About " + QString::fromStdString(AppIdentity::displayName()));
  // Stands for the user moving and resizing the window; the second show has to leave this geometry
  // alone.
  window->setGeometry(40, 50, 600, 700);
  // Changes the button's label, so that the second show has something to set back.
  AppAboutPanel::view()->copyForSupport();
  EXPECT_EQ(AppAboutPanel::view()->copyButton()->text(), AboutView::kCopiedLabel);

  AppAboutPanel::show([] { return std::string("second"); }, content());
  // The same pointer means that the window was used again and not made anew.
  EXPECT_EQ(AppAboutPanel::window(), window);
  EXPECT_EQ(window->geometry(), QRect(40, 50, 600, 700));
  EXPECT_EQ(AppAboutPanel::view()->copyButton()->text(), AboutView::kCopyLabel);
  EXPECT_EQ(AppAboutPanel::view()->copyButton()->toolTip(), AboutContent::kCopyHelp);
}

TEST(AppAboutPanel, CopyPutsTheSupportTextOnTheClipboard) {
  application();
  AboutContent c = content();
  AppAboutPanel::show([] { return std::string("Feature configuration\nApp enabled: true"); }, c);
  AboutView* view = AppAboutPanel::view();
  ASSERT_NE(view, nullptr);
  // Without this, text left on the clipboard by an earlier copy could hide a click that copies
  // nothing.
  QGuiApplication::clipboard()->setText("something else");
  view->copyButton()->click();
  EXPECT_TRUE(view->copied());
  const std::string copied = QGuiApplication::clipboard()->text().toStdString();
  // The content is asked for the text directly, with the same live report, so the button must add
  // or lose nothing on the way.
  EXPECT_EQ(copied, c.reportText("Feature configuration\nApp enabled: true"));
  EXPECT_TRUE(copied.ends_with("Nothing is sent automatically."));
}

TEST(AppAboutPanel, ListsTheEditionsNoticesWithDividersBetween) {
  application();
  AppAboutPanel::show({}, content());
  auto* count = AppAboutPanel::view()->findChild<QLabel*>("aboutNoticeCount");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->text(), "0 bundled libraries");
  bool shownNone = false;
  // All labels are searched, so the line for an empty list may stand anywhere in the panel.
  for (auto* l : AppAboutPanel::view()->findChildren<QLabel*>()) shownNone |= l->text() == AboutContent::kNoNotices;
  EXPECT_TRUE(shownNone);

  std::vector<ThirdPartyLicense> five;
  for (int i = 0; i < 5; ++i) {
    // The third address is no URL; its notice must still get a row, which the count of 5 below
    // checks.
    five.push_back({"lib" + std::to_string(i), "MIT", i == 2 ? "not a url" : "https://example.org/lib"});
  }
  AppAboutPanel::show({}, content(five));
  AboutView* view = AppAboutPanel::view();
  EXPECT_EQ(view->findChild<QLabel*>("aboutNoticeCount")->text(), "5 bundled libraries");
  EXPECT_EQ(view->findChildren<QWidget*>("noticeRow").size(), 5);
  // Dividers stand only between rows, so 5 rows have 4.
  EXPECT_EQ(view->findChildren<QWidget*>("noticeDivider").size(), 4);
  EXPECT_EQ(view->findChild<QLabel*>("detail:Built")->text(), "Unavailable");
  EXPECT_EQ(view->findChild<QLabel*>("aboutCopyright")->text(), AboutContent::kFallbackCopyright);
  // Without a live report the copy still works, with the fixed stand-in.
  EXPECT_NE(view->reportText().find("Live state unavailable."), std::string::npos);
}

// The area a widget covers, in the coordinates of `in`.
QRect area(const QWidget* widget, const QWidget* in) {
  // mapTo needs `in` to be a parent of the widget, at whatever depth.
  return QRect(widget->mapTo(in, QPoint(0, 0)), widget->size());
}

// A label shows all its text: one unwrapped line fits its width; a wrapped one is tall
// enough for its lines, each word fitting the width.
void expectWholeText(const QLabel* label) {
  // Names the label in a failure, as this helper is called for many of them.
  SCOPED_TRACE(label->text().toStdString());
  const QFontMetrics metrics = label->fontMetrics();
  const int width = label->contentsRect().width();
  if (!label->wordWrap()) {
    EXPECT_GE(width, metrics.horizontalAdvance(label->text()));
    return;
  }
  // heightForWidth is the height the wrapped text needs at the label's present width.
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  // Wrapping cannot break a word that is wider than the label, and the height alone would not show
  // that it is cut.
  for (const QString& word : label->text().split(' ', Qt::SkipEmptyParts)) {
    EXPECT_GE(width, metrics.horizontalAdvance(word)) << word.toStdString();
  }
}

TEST(AppAboutPanel, FitsTheInstalledFontsWithoutCuttingOrOverlapping) {
  application();
  AboutContent c = content({{"nlohmann-json", "MIT", "https://github.com/nlohmann/json"},
                            {"International Components for Unicode", "Unicode-3.0", "https://icu.unicode.org"}});
  // Differs from the version, so that the details begin with a build number row, as asserted
  // below.
  c.buildNumber = "1234";
  c.build.builtAt = "2024-06-01T14:03:12Z";
  c.build.revision = "0123456789ab";
  c.build.modified = true;
  c.build.configuration = "RelWithDebInfo";
  c.system.osName = "Debian GNU/Linux 12 (bookworm) with a long name";
  c.system.architecture = "Intel(R) Xeon(R) Platinum 8375C CPU @ 2.90GHz \u00B7 x86_64";
  AppAboutPanel::show({}, c);
  QWidget* window = AppAboutPanel::window();
  // The smallest size the window allows is the hardest case for the long values above.
  window->resize(window->minimumSize());
  QApplication::processEvents();
  // Qt puts off layout work until events are handled; handling them and activating the layout
  // settles the geometry before it is measured.
  window->layout()->activate();
  AboutView* view = AppAboutPanel::view();
  ASSERT_NE(view, nullptr);

  const auto details = c.details();
  ASSERT_EQ(details.front().label, "Build number");
  for (const auto& detail : details) {
    auto* value = view->findChild<QLabel*>("detail:" + QString::fromStdString(detail.label));
    ASSERT_NE(value, nullptr) << detail.label;
    EXPECT_EQ(value->text().toStdString(), detail.value);
    expectWholeText(value);
    auto* key = view->findChild<QLabel*>("detailLabel:" + QString::fromStdString(detail.label));
    ASSERT_NE(key, nullptr) << detail.label;
    EXPECT_GE(key->width(), 94);
    expectWholeText(key);
    EXPECT_LE(area(key, view).right(), area(value, view).left()) << detail.label;
  }

  auto* website = view->findChild<QPushButton*>("aboutWebsite");
  ASSERT_NE(website, nullptr);
  // A single "&" in a button's text marks a shortcut letter and is not shown, while "&&" shows
  // one. The text must therefore hold the doubled form, and the next check undoes the doubling
  // before it compares.
  EXPECT_TRUE(QKeySequence::mnemonic(website->text()).isEmpty()) << "no mnemonic takes the \"&\"";
  EXPECT_EQ(website->text().replace("&&", "&"), AboutContent::kWebsiteLabel);

  // Top to bottom, nothing overlapping and all inside the window: the build details, the
  // notices, the buttons, the note and the copyright line.
  auto* note = view->findChild<QLabel*>("aboutNote");
  auto* copyright = view->findChild<QLabel*>("aboutCopyright");
  ASSERT_TRUE(note && copyright);
  expectWholeText(note);
  expectWholeText(copyright);
  // One rectangle around both buttons, so that the checks against the notices above and the note
  // below hold for the two together.
  const QRect buttons = area(website, view).united(area(view->copyButton(), view));
  EXPECT_LE(area(view->findChild<QWidget*>("aboutDetails"), view).bottom(),
            area(view->findChild<QScrollArea*>("aboutNotices"), view).top());
  // bottom() is the last row inside a rectangle: one with top 0 and height 20 ends at 19, and the
  // next may start at 20. Strictly less therefore means that no row is shared.
  EXPECT_LT(area(view->findChild<QScrollArea*>("aboutNotices"), view).bottom(), buttons.top());
  EXPECT_LT(buttons.bottom(), area(note, view).top());
  EXPECT_LT(area(note, view).bottom(), area(copyright, view).top());
  EXPECT_LE(area(copyright, view).bottom(), view->height());
}

TEST(AppAboutPanel, ShowsTheIconAndEveryNoticeRowWithoutAStrayFrame) {
  application();
  // The full edition's list: every row in sight at the panel's smallest size.
  std::vector<ThirdPartyLicense> notices;
  for (const char* name : {"nlohmann-json", "ICU", "libcurl", "PocketSphinx", "SphinxBase", "Tesseract"}) {
    notices.push_back({name, "MIT", "https://example.org/lib"});
  }
  AppAboutPanel::show({}, content(notices));
  QWidget* window = AppAboutPanel::window();
  window->resize(window->minimumSize());
  QApplication::processEvents();
  AboutView* view = AppAboutPanel::view();
  auto* icon = view->findChild<QLabel*>("aboutIcon");
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->pixmap().isNull()) << "the icon space holds the program's icon";
  auto* scroll = view->findChild<QScrollArea*>("aboutNotices");
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->frameShape(), QFrame::NoFrame);
  // The rows are parted by hairlines in the card's grey, not by the text's black.
  const auto dividers = view->findChildren<QFrame*>("noticeDivider");
  // Six notices have five dividers. The assertion also keeps the loop below from passing on an
  // empty list.
  ASSERT_EQ(dividers.size(), notices.size() - 1);
  for (QFrame* divider : dividers) {
    // A plain QFrame line is drawn in its palette's WindowText colour, so that is the role that
    // must differ from the view's.
    EXPECT_NE(divider->palette().color(QPalette::WindowText), view->palette().color(QPalette::WindowText));
  }
  const auto rows = view->findChildren<QWidget*>("noticeRow");
  ASSERT_EQ(rows.size(), notices.size());
  // Rows are mapped into the viewport's coordinates, where its visible part starts at 0, 0. A row
  // that reaches even one pixel past this rectangle would need scrolling and fails.
  const QRect seen(QPoint(0, 0), scroll->viewport()->size());
  for (QWidget* row : rows) {
    EXPECT_TRUE(seen.contains(QRect(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size())))
        << row->findChild<QLabel*>()->text().toStdString() << " is cut off";
  }
}

}  // namespace
}  // namespace kestrova::app

#include <gtest/gtest.h>

#include "offscreen_application.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/menu/qt_alert_presenter.h"
#include "app/menu/status_menu.h"
#include "app/placement/qt_surface_screens.h"
#include "app/support/message_box_text.h"
#include "title_width.h"

namespace kestrova::app {
namespace {

QApplication& application() { return testing::offscreenApplication(); }

StatusMenuModel windowEdition() {
  StatusMenuModel model;
  model.viewState = AppViewState{"Active", AccessibilityRow::granted, Configuration::default_()};
  model.version = "1.2.0";
  model.displayName = "Kestrova (Window)";
  return model;
}

std::vector<std::string> visibleTexts(const QMenu& menu) {
  std::vector<std::string> out;
  for (const QAction* action : menu.actions()) {
    if (action->isVisible() && !action->isSeparator()) out.push_back(action->text().toStdString());
  }
  return out;
}

TEST(StatusMenu, MirrorsTheModelAndFollowsEachRender) {
  application();
  StatusMenu menu;
  MenuBarController& c = menu.controller();
  QtStatusMenu& view = menu.view();
  const int actionCount = view.menu(MenuModel::topMenu)->actions().size();

  StatusMenuModel model = windowEdition();
  model.viewState.configuration.moveChord = Chord{Modifier::control | Modifier::leftControl};
  menu.render(model);
  EXPECT_EQ(visibleTexts(*view.menu(MenuModel::topMenu)),
            (std::vector<std::string>{"Active", "Gestures", "Move  (Left Ctrl)", "Resize  (Super+Hyper)", "Move Chord: Left Ctrl",
                                      "Resize Chord: Super+Hyper", "Resize Anchor", "Snapping", "Settings…", "Start at Login",
                                      "Accessibility: granted ✓", "Open Config File…",
                                      "About Kestrova (Window)  —  1.2.0", "Quit Kestrova (Window)"}));
  EXPECT_TRUE(view.action(c.moveItem)->isChecked());
  EXPECT_FALSE(view.action(c.statusLineItem)->isEnabled());
  EXPECT_FALSE(view.action(c.sttParentItem)->isVisible());
  EXPECT_EQ(view.action(c.quitItem)->shortcut(), QKeySequence("Ctrl+Q"));

  model.registeredFeatures = {FeatureID::speechToText};
  model.viewState.configuration.moveEnabled = false;
  menu.render(model);
  EXPECT_TRUE(view.action(c.sttParentItem)->isVisible());
  EXPECT_FALSE(view.action(c.moveItem)->isChecked());
  EXPECT_EQ(view.menu(MenuModel::topMenu)->actions().size(), actionCount);
}

TEST(StatusMenu, ChoosingAnActionReportsTheAskedValueAndKeepsTheRenderedMark) {
  application();
  StatusMenu menu;
  MenuBarController& c = menu.controller();
  QtStatusMenu& view = menu.view();
  menu.render(windowEdition());
  std::vector<std::string> calls;
  c.onToggleMove = [&](bool on) { calls.push_back(on ? "move on" : "move off"); };
  c.onSetMoveChord = [&](Modifier m) { calls.push_back("chord " + m.description()); };
  c.onMenuWillOpen = [&] { calls.push_back("open"); };

  view.action(c.moveItem)->trigger();
  EXPECT_TRUE(view.action(c.moveItem)->isChecked());  // the mark waits for the next render
  // The move chord's shift item, through its submenu.
  view.action(c.moveChordEditor().items()[2].item)->trigger();
  EXPECT_FALSE(view.action(c.moveChordEditor().items()[2].item)->isChecked());
  emit view.menu(MenuModel::topMenu)->aboutToShow();
  // A disabled row cannot be chosen.
  view.action(c.statusLineItem)->trigger();
  EXPECT_EQ(calls, (std::vector<std::string>{"move off", "chord ⌥⇧fn", "open"}));
}

// The menu shows Ctrl+Q beside Quit: while the tray menu or one of its submenus is open,
// those keys quit, and the menus close as for a click; other keys stay the menu's own.
TEST(StatusMenu, AnItemsKeyEquivalentChoosesItWhileItsMenuIsOpen) {
  application();
  StatusMenu menu;
  MenuBarController& c = menu.controller();
  QtStatusMenu& view = menu.view();
  menu.render(windowEdition());
  int quits = 0;
  c.onQuit = [&] { ++quits; };
  const auto press = [](QMenu* open, Qt::KeyboardModifiers modifiers, Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(open, &event);
  };
  QMenu* top = view.menu(MenuModel::topMenu);
  QMenu* snapping = view.action(c.snapParentItem)->menu();
  ASSERT_NE(snapping, nullptr);
  EXPECT_EQ(view.action(c.quitItem)->shortcut().toString().toStdString(), "Ctrl+Q");

  top->popup(QPoint(0, 0));
  press(top, Qt::NoModifier, Qt::Key_Q);
  press(top, Qt::ControlModifier, Qt::Key_W);
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(top->isVisible());
  press(top, Qt::ControlModifier, Qt::Key_Q);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(top->isVisible());

  top->popup(QPoint(0, 0));
  snapping->popup(QPoint(0, 0));
  press(snapping, Qt::ControlModifier, Qt::Key_Q);
  EXPECT_EQ(quits, 2);
  EXPECT_FALSE(snapping->isVisible());
  EXPECT_FALSE(top->isVisible());
}

// The message box that shows, if any.
QMessageBox* shownBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

void clickButton(QMessageBox& box, std::size_t index) {
  for (QAbstractButton* button : box.buttons()) {
    if (button->property("kestrovaButtonIndex").toULongLong() == index) button->click();
  }
}

TEST(QtAlertPresenter, ButtonsInOrderAndOnlyTheFirstIsTheDefault) {
  application();
  const AlertRequest request{AlertRequest::Style::warning, "Run item action?", "Move the pointer to item 7.",
                             {"Run", "Cancel"}};
  auto box = QtAlertPresenter::build(request);
  EXPECT_EQ(box->text().toStdString(), "Run item action?");
  EXPECT_EQ(box->informativeText().toStdString(), "Move the pointer to item 7.");
  ASSERT_EQ(box->buttons().size(), 2);
  EXPECT_EQ(box->defaultButton()->text().toStdString(), "Run");
  EXPECT_FALSE(QtAlertPresenter::response(*box).has_value());

  // Answered from the event loop while the box waits for its answer; meanwhile no window
  // of the program is modal, so the tray icon's menu and every other window take input.
  for (const std::size_t pressed : {std::size_t{1}, std::size_t{0}}) {
    bool modal = true;
    QTimer::singleShot(0, [pressed, &modal] {
      QMessageBox* shown = shownBox();
      ASSERT_NE(shown, nullptr);
      modal = QApplication::activeModalWidget() != nullptr;
      clickButton(*shown, pressed);
    });
    EXPECT_EQ(QtAlertPresenter().runModal(request), pressed);
    EXPECT_FALSE(modal);
  }
}

// A result or a notice is presented: the call returns with the box open and modal to
// nothing; the answer comes when the box ends, which also lets the box go.
TEST(QtAlertPresenter, APresentedAlertReturnsAtOnceAndAnswersWhenItEnds) {
  application();
  const AlertRequest request{AlertRequest::Style::informational, "Agent finished", "Steps: 1.", {"Open Models", "OK"}};
  for (const std::size_t pressed : {std::size_t{0}, std::size_t{1}}) {
    std::vector<std::optional<std::size_t>> answers;
    QtAlertPresenter().present(request, [&](std::optional<std::size_t> answer) { answers.push_back(answer); });
    const QPointer<QMessageBox> shown = shownBox();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text().toStdString(), "Agent finished");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(answers.empty());
    clickButton(*shown, pressed);
    EXPECT_EQ(answers, (std::vector<std::optional<std::size_t>>{pressed}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull());
  }
}

// The window manager's close request (the title bar's X, a pager's close) and Escape end a
// box with no button, whatever its buttons: a notice whose second button shows a file
// never shows it because it was closed, and a box with two "no" buttons still closes.
TEST(QtAlertPresenter, ClosingOrEscapingABoxAnswersNoButton) {
  application();
  const std::vector<std::vector<std::string>> buttonSets{
      {"OK"}, {"OK", "Show Kept Copy"}, {"Run", "Later", "Cancel"}};
  const struct {
    const char* how;
    std::function<void(QMessageBox&)> end;
  } ends[] = {
      {"close request", [](QMessageBox& box) { box.windowHandle()->close(); }},
      {"Escape", [](QMessageBox& box) {
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(box.focusWidget() ? box.focusWidget() : &box, &escape);
       }},
  };
  for (const auto& buttons : buttonSets) {
    for (const auto& end : ends) {
      SCOPED_TRACE(std::string(end.how) + " with " + std::to_string(buttons.size()) + " buttons");
      std::vector<std::optional<std::size_t>> answers;
      QtAlertPresenter().present({AlertRequest::Style::warning, "Your settings could not be read", "", buttons},
                                 [&](std::optional<std::size_t> answer) { answers.push_back(answer); });
      const QPointer<QMessageBox> shown = shownBox();
      ASSERT_NE(shown, nullptr);
      end.end(*shown);
      EXPECT_EQ(answers, (std::vector<std::optional<std::size_t>>{std::nullopt}));
      EXPECT_TRUE(shown.isNull() || !shown->isVisible());
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(shown.isNull());
    }
  }
  // Run until done, the same: the caller is let go with no answer (a box that stays open
  // is let go by its first button, which fails the check rather than holding the test).
  QTimer::singleShot(0, [] {
    QMessageBox* shown = shownBox();
    ASSERT_NE(shown, nullptr);
    shown->windowHandle()->close();
    if (shown->isVisible()) clickButton(*shown, 0);
  });
  EXPECT_EQ(QtAlertPresenter().runModal({AlertRequest::Style::warning, "Run?", "", {"Run", "Later", "Cancel"}}),
            std::nullopt);
}

// A box is as wide as its text: a short message would cut the title the window manager
// draws ("Agent finished — Kestrova", the application's name added) to "Agen…rova". A
// text prompt is as wide as its field.
TEST(QtAlertPresenter, AShortAlertOrPromptIsWideEnoughForItsTitle) {
  application();
  for (const char* title : {"Agent finished", "Voice command not run"}) {
    auto box = QtAlertPresenter::build({AlertRequest::Style::informational, title, "ok", {"OK"}});
    box->show();
    EXPECT_TRUE(testing::showsTitleWhole(*box));
    box->hide();
  }
  auto prompt = QtAlertPresenter::buildTextPrompt(
      {{AlertRequest::Style::informational, "Describe the window to search for", "", {"Search", "Cancel"}}, "", 200, 24});
  prompt->show();
  EXPECT_TRUE(testing::showsTitleWhole(*prompt));
  prompt->hide();
}

// Whether any point of the label lies over a link: the mouse is moved across it as a
// pointer would, and a link under it would be announced.
bool hasLinkUnderThePointer(QLabel& label) {
  bool hovered = false;
  const auto connection = QObject::connect(&label, &QLabel::linkHovered, [&](const QString& link) {
    hovered = hovered || !link.isEmpty();
  });
  for (int y = 0; y < label.height(); y += 2) {
    for (int x = 0; x < label.width(); x += 2) {
      QMouseEvent move(QEvent::MouseMove, QPointF(x, y), label.mapToGlobal(QPointF(x, y)), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(&label, &move);
    }
  }
  QObject::disconnect(connection);
  return hovered;
}

// A model's answer, a server's message or a window title is outside text: the box shows
// it as written, never as markup with a link to follow, and cuts it when it is long.
TEST(QtAlertPresenter, OutsideTextIsShownAsWrittenWithNoLinkAndCutWhenLong) {
  application();
  const std::string markup = "<b>bold</b> <a href=\"https://example.org\">here</a> <img src=\"/tmp/x.png\">";
  const std::string summary = "Steps: 1. Last result: done \u2014 " + markup;
  auto box = QtAlertPresenter::build({AlertRequest::Style::informational, "Agent finished " + markup, summary, {"OK"}});
  box->show();
  const auto labels = box->findChildren<QLabel*>();
  for (const std::string& text : {"Agent finished " + markup, summary}) {
    SCOPED_TRACE(text);
    const auto label = std::find_if(labels.begin(), labels.end(),
                                    [&](QLabel* l) { return l->text() == QString::fromStdString(text); });
    ASSERT_NE(label, labels.end()) << "shown as written";
    EXPECT_EQ((*label)->textFormat(), Qt::PlainText);
    EXPECT_FALSE(hasLinkUnderThePointer(**label));
  }
  box->hide();

  // A megabyte of markup: the box shows its beginning, cut.
  std::string huge;
  while (huge.size() < 1024 * 1024) huge += markup;
  auto big = QtAlertPresenter::build({AlertRequest::Style::informational, "Agent finished", huge, {"OK"}});
  const QString shown = big->informativeText();
  EXPECT_EQ(shown.size(), kMaximumMessageBoxCharacters + 1);
  EXPECT_TRUE(shown.endsWith(QString::fromUtf8("\u2026")));
  EXPECT_TRUE(QString::fromStdString(huge).startsWith(shown.chopped(1)));
}

TEST(QtAlertPresenter, ATextPromptAnswersTheButtonAndTheTypedText) {
  application();
  const TextPromptRequest request{
      {AlertRequest::Style::warning, "Run Agent Goal", "Describe it.", {"Run", "Cancel"}}, "e.g. open mail", 320, 24};
  auto dialog = QtAlertPresenter::buildTextPrompt(request);
  auto* field = dialog->findChild<QLineEdit*>("field");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->placeholderText().toStdString(), "e.g. open mail");
  EXPECT_EQ(field->size(), QSize(320, 24));
  auto* run = dialog->findChild<QPushButton*>("button0");
  auto* cancel = dialog->findChild<QPushButton*>("button1");
  ASSERT_TRUE(run && cancel);
  EXPECT_TRUE(run->isDefault());
  EXPECT_FALSE(cancel->isDefault());

  struct Row {
    const char* button;  // none: the dialog is closed
    TextPromptAnswer answer;
  };
  const Row rows[] = {{"button0", {0, " open mail "}}, {"button1", {1, " open mail "}}, {nullptr, {std::nullopt, " open mail "}}};
  for (const auto& row : rows) {
    QTimer::singleShot(0, [&row] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* shown = qobject_cast<QDialog*>(widget);
        if (shown == nullptr || !shown->isVisible() || qobject_cast<QMessageBox*>(widget)) continue;
        shown->findChild<QLineEdit*>("field")->setText(" open mail ");
        if (row.button) {
          shown->findChild<QPushButton*>(row.button)->click();
        } else {
          shown->reject();
        }
      }
    });
    EXPECT_EQ(QtAlertPresenter().runTextPrompt(request), row.answer);
  }
}

TEST(QtSurfaceScreens, FlipsBetweenYDownAndYUpAboutThePrimaryScreen) {
  // A 1000 × 800 primary screen: its top band in Qt is the top of placement's space.
  const QRect qt(10, 20, 300, 100);
  const auto up = QtSurfaceScreens::fromQt(qt, 800);
  EXPECT_EQ(up, (AppSurfacePlacement::Rect{10, 680, 300, 100}));
  EXPECT_EQ(QtSurfaceScreens::toQt(up, 800), qt);
  EXPECT_EQ(QtSurfaceScreens::fromQt(QPoint(5, 0), 800), (AppSurfacePlacement::Point{5, 800}));

  application();
  QtSurfaceScreens screens;
  ASSERT_FALSE(screens.screens().empty());
  // The pointer's screen is found in the converted space.
  const auto frame = screens.screens()[0].frame;
  EXPECT_EQ(AppSurfacePlacement::screen({frame.midX(), frame.midY()}, screens.screens()), 0u);
}

}  // namespace
}  // namespace kestrova::app

// The agent's confirmation dialog on the offscreen platform: what the user reads in it.
#include "app/agent/agent_confirmation_dialog.h"

#include <gtest/gtest.h>

#include "offscreen_application.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <future>
#include <thread>

#include "app/support/qt_main_executor.h"
#include "kit/agent_runtime/confirmation_text.h"
#include "title_width.h"

namespace kestrova::app {
namespace {

QApplication& application() { return testing::offscreenApplication(); }

// Polls before it handles events, so a condition that already holds returns at once. On the
// deadline it returns false, and a poll that never returns true makes it a timed wait that keeps
// the event loop running. Tests need it because the box opens on this thread while confirm()
// blocks another.
bool pumpUntil(const std::function<bool()>& poll, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!poll()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Returns null while no visible box carries the object name. The visibility check matters because
// a box that was closed but not yet deleted is still among the top level widgets.
QMessageBox* openDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == AgentConfirmationDialog::kObjectName && widget->isVisible())
      return qobject_cast<QMessageBox*>(widget);
  }
  return nullptr;
}

TEST(AgentConfirmationDialog, ShowsTheModelsWordsAsTextInADialogAsWideAsItsTitle) {
  application();
  // The program's own name, which the dialog's title begins with: the window manager
  // still draws it after the title.
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrova"));
  auto main = std::make_shared<QtMainExecutor>();
  AgentConfirmationDialog dialog(main);
  // The first prompt holds markup that a label guessing its format would render as bold text and a
  // link; the second is plain.
  for (const std::string& prompt : {std::string("Allow: type \"<b>bold</b> <a href=\"https://example.com\">here</a>\"?"),
                                   std::string("Allow: wait 100ms?")}) {
    SCOPED_TRACE(prompt);
    // confirm() blocks until the user answers, so it runs on its own thread while this one pumps
    // the events that open the box.
    auto answer = std::async(std::launch::async, [&] { return dialog.confirm(prompt, {}); });
    ASSERT_TRUE(pumpUntil([] { return openDialog() != nullptr; }));
    QMessageBox* box = openDialog();

    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // The expected text goes through agentConfirmationText(), so the label is compared with the
    // prepared prompt and not the raw one.
    const QString shown = QString::fromStdString(agentConfirmationText(prompt));
    const auto labels = box->findChildren<QLabel*>();
    const auto label = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == shown; });
    ASSERT_NE(label, labels.end()) << "the prompt is shown as it is";
    EXPECT_EQ((*label)->textFormat(), Qt::PlainText);

    EXPECT_TRUE(testing::showsTitleWhole(*box));

    const auto buttons = box->findChildren<QPushButton*>();
    const auto deny = std::find_if(buttons.begin(), buttons.end(),
                                   [](QPushButton* b) { return b->text() == AgentConfirmationDialog::kDeny; });
    ASSERT_NE(deny, buttons.end());
    (*deny)->click();
    // A zero wait only asks whether the answer is there. Calling get() first would block the
    // thread that has to deliver it.
    ASSERT_TRUE(pumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(answer.get());
    // Lets the box go before the next prompt, or openDialog() could return the old one.
    pumpUntil([] { return openDialog() == nullptr; });
  }
}

// The tray's menu open on its way to "Abort" when the agent asks: opening the dialog would
// close the menu under the pointer, so the question waits for it; the abort then answers
// no without a dialog, and a menu closed without one lets the dialog open.
TEST(AgentConfirmationDialog, WaitsForAnOpenMenuInsteadOfClosingIt) {
  application();
  auto main = std::make_shared<QtMainExecutor>();
  AgentConfirmationDialog dialog(main);
  for (const bool aborted : {true, false}) {
    SCOPED_TRACE(aborted ? "the abort chosen in the menu" : "the menu closed without a choice");
    QMenu menu;
    menu.addAction(QStringLiteral("Abort (kill-switch)"));
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activePopupWidget() == &menu; }));
    std::stop_source stop;
    bool shown = false;
    auto answer = std::async(std::launch::async, [&] { return dialog.confirm("Allow: wait 100ms?", stop.get_token()); });
    // The poll always returns false, so this watches the full 400 ms and remembers a dialog even
    // if it shows only briefly.
    pumpUntil([&] {
      shown = shown || openDialog() != nullptr;
      return false;
    }, std::chrono::milliseconds(400));
    EXPECT_FALSE(shown);
    EXPECT_TRUE(menu.isVisible());

    if (aborted) {
      // The stop comes before the menu closes, so the waiting question is already aborted when the
      // menu no longer holds it back.
      stop.request_stop();
      menu.close();
    } else {
      menu.close();
      ASSERT_TRUE(pumpUntil([] { return openDialog() != nullptr; }));
      shown = true;
      openDialog()->reject();
    }
    ASSERT_TRUE(pumpUntil([&] {
      shown = shown || openDialog() != nullptr;
      return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_FALSE(answer.get());
    // Watches 300 ms beyond the answer to catch a late dialog. After an abort shown must still be
    // false; in the other round it was set to true above.
    pumpUntil([&] {
      shown = shown || openDialog() != nullptr;
      return false;
    }, std::chrono::milliseconds(300));
    EXPECT_EQ(shown, !aborted);
  }
}

}  // namespace
}  // namespace kestrova::app

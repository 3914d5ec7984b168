#include "app/menu/qt_alert_presenter.h"

#include <QAbstractButton>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/support/message_box_title.h"
#include "app/support/message_box_text.h"
#include "app/support/unasked_window.h"
#include "app/support/widget_text.h"
#include "platform/x11/window_activation.h"

namespace kestrova::app {

namespace {

// Ends a box that is closed (the window manager's close request, the title bar's X, a
// pager's close) or escaped as no button would: left to itself a box takes the close for
// its one "no" button, so closing a notice could run that button's action, and with two
// such buttons it ignores the close and stays open.
class ClosingAnswersNothing final : public QObject {
 public:
  explicit ClosingAnswersNothing(QMessageBox& box) : QObject(&box), box_(box) { box.installEventFilter(this); }

 private:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &box_) return false;
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
      box_.close();
      return true;
    }
    if (event->type() != QEvent::Close) return false;
    // Accepted and taken here, so the box's own close handling never picks a button. Ending
    // the box closes it once more, from within: that close only hides it.
    event->accept();
    if (!ending_ && box_.isVisible()) {
      ending_ = true;
      box_.done(QDialog::Rejected);
      ending_ = false;
    }
    return true;
  }

  QMessageBox& box_;
  bool ending_ = false;
};

}  // namespace

std::unique_ptr<QMessageBox> QtAlertPresenter::build(const AlertRequest& request) {
  auto box = std::make_unique<QMessageBox>();
  box->setIcon(request.style == AlertRequest::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
  box->setWindowTitle(QString::fromStdString(request.messageText));
  box->setText(QString::fromStdString(request.messageText));
  box->setInformativeText(QString::fromStdString(request.informativeText));
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    // The first button answers yes, the others no; closing or escaping the box answers no
    // button.
    QPushButton* button = box->addButton(widgetText(request.buttons[i]),
                                         i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    button->setProperty("kestrovaButtonIndex", static_cast<qulonglong>(i));
    if (i == 0) box->setDefaultButton(button);
  }
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  new ClosingAnswersNothing(*box);
  showTextsPlain(*box);
  keepTitleWhole(*box);
  return box;
}

std::optional<std::size_t> QtAlertPresenter::response(const QMessageBox& box) {
  const QAbstractButton* clicked = box.clickedButton();
  if (clicked == nullptr) return std::nullopt;
  const QVariant index = clicked->property("kestrovaButtonIndex");
  if (!index.isValid()) return std::nullopt;
  return static_cast<std::size_t>(index.toULongLong());
}

// In front of other applications' windows, also when the program was not active (a
// question after a global hotkey). Modal to nothing: the tray icon, its menu and the
// program's other windows keep taking input.
void QtAlertPresenter::bringToFront(QWidget& window) {
  window.setWindowModality(Qt::NonModal);
  restoreKeyboard(window);
  window.show();
  window.raise();
  window.activateWindow();
  if (QGuiApplication::platformName() == "xcb") x11::activateOwnWindow(static_cast<std::uint32_t>(window.winId()));
}

int QtAlertPresenter::runUntilDone(QDialog& dialog, Keyboard keyboard) {
  QEventLoop loop;
  QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  if (keyboard == Keyboard::taken) {
    bringToFront(dialog);
  } else {
    showUnasked(dialog);
  }
  // Returns at once when the program's loops are ending (QCoreApplication::exit), and
  // when they end while this one runs.
  loop.exec(QEventLoop::DialogExec);
  dialog.hide();
  return dialog.result();
}

std::optional<std::size_t> QtAlertPresenter::runModal(const AlertRequest& request) {
  auto box = build(request);
  runUntilDone(*box);
  return response(*box);
}

std::optional<std::size_t> QtAlertPresenter::runUnasked(const AlertRequest& request) {
  auto box = build(request);
  runUntilDone(*box, Keyboard::notTaken);
  return response(*box);
}

void QtAlertPresenter::present(const AlertRequest& request, Answered answered) {
  QMessageBox* box = build(request).release();
  QObject::connect(box, &QDialog::finished, box, [box, answered = std::move(answered)] {
    box->deleteLater();
    if (answered) answered(response(*box));
  });
  showUnasked(*box);
}

std::unique_ptr<QDialog> QtAlertPresenter::buildTextPrompt(const TextPromptRequest& request) {
  auto dialog = std::make_unique<QDialog>();
  dialog->setWindowTitle(QString::fromStdString(request.alert.messageText));
  dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  auto* layout = new QVBoxLayout(dialog.get());
  auto* message = new QLabel(QString::fromStdString(request.alert.messageText), dialog.get());
  QFont bold = message->font();
  bold.setBold(true);
  message->setFont(bold);
  message->setTextFormat(Qt::PlainText);
  layout->addWidget(message);
  auto* informative = new QLabel(QString::fromStdString(request.alert.informativeText), dialog.get());
  informative->setTextFormat(Qt::PlainText);
  informative->setWordWrap(true);
  layout->addWidget(informative);
  auto* field = new QLineEdit(dialog.get());
  field->setObjectName("field");
  field->setPlaceholderText(QString::fromStdString(request.placeholder));
  field->setFixedSize(request.fieldWidth, request.fieldHeight);
  layout->addWidget(field);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  // Right to left: the first button ends up rightmost.
  for (std::size_t i = request.alert.buttons.size(); i-- > 0;) {
    auto* button = new QPushButton(widgetText(request.alert.buttons[i]), dialog.get());
    button->setObjectName(QString("button%1").arg(i));
    button->setAutoDefault(false);
    if (i == 0) button->setDefault(true);
    QObject::connect(button, &QPushButton::clicked, dialog.get(),
                     [d = dialog.get(), i] { d->done(static_cast<int>(i) + 1); });
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);
  keepTitleWhole(*dialog);
  return dialog;
}

TextPromptAnswer QtAlertPresenter::runTextPrompt(const TextPromptRequest& request) {
  auto dialog = buildTextPrompt(request);
  if (auto* field = dialog->findChild<QLineEdit*>("field")) field->setFocus();
  const int result = runUntilDone(*dialog);
  TextPromptAnswer answer;
  if (result > 0) answer.button = static_cast<std::size_t>(result - 1);
  if (auto* field = dialog->findChild<QLineEdit*>("field")) answer.text = field->text().toStdString();
  return answer;
}

}  // namespace kestrova::app

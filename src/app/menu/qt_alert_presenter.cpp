#include "app/menu/qt_alert_presenter.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "app/support/widget_text.h"

namespace kestrova::app {

std::unique_ptr<QMessageBox> QtAlertPresenter::build(const AlertRequest& request) {
  auto box = std::make_unique<QMessageBox>();
  box->setIcon(request.style == AlertRequest::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
  box->setWindowTitle(QString::fromStdString(request.messageText));
  box->setText(QString::fromStdString(request.messageText));
  box->setInformativeText(QString::fromStdString(request.informativeText));
  for (std::size_t i = 0; i < request.buttons.size(); ++i) {
    // The first button answers yes; the others, and closing the box, answer no.
    QPushButton* button = box->addButton(widgetText(request.buttons[i]),
                                         i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    button->setProperty("kestrovaButtonIndex", static_cast<qulonglong>(i));
    if (i == 0) box->setDefaultButton(button);
  }
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  return box;
}

std::optional<std::size_t> QtAlertPresenter::response(const QMessageBox& box) {
  const QAbstractButton* clicked = box.clickedButton();
  if (clicked == nullptr) return std::nullopt;
  const QVariant index = clicked->property("kestrovaButtonIndex");
  if (!index.isValid()) return std::nullopt;
  return static_cast<std::size_t>(index.toULongLong());
}

std::optional<std::size_t> QtAlertPresenter::runModal(const AlertRequest& request) {
  auto box = build(request);
  // In front of other applications' windows.
  box->show();
  box->raise();
  box->activateWindow();
  box->exec();
  return response(*box);
}

}  // namespace kestrova::app

/*
 * Shows a tray icon with a two-row menu. The constructor builds the rows without text, and each
 * render fills them and the tooltip from the model.
 */
#include "app/shell/status_menu_placeholder.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace kestrova::app {

namespace {

QIcon trayIcon() {
  QPixmap pixmap(32, 32);
  // A new pixmap has undefined content, so the corners need clearing.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(40, 40, 40), 2));
  painter.setBrush(QColor(90, 140, 220));
  // The 2-pixel pen straddles the edge: the outline spans 2 to 30 across, inside the 32.
  painter.drawRoundedRect(QRectF(3, 5, 26, 22), 4, 4);
  painter.setBrush(QColor(240, 240, 240));
  painter.drawRect(QRectF(7, 11, 12, 12));
  return QIcon(pixmap);
}

}  // namespace

// The menu owns both actions. The tray does not own the menu, which is declared first and so
// outlives it.
StatusMenuPlaceholder::StatusMenuPlaceholder()
    : menu_(std::make_unique<QMenu>()), tray_(std::make_unique<QSystemTrayIcon>(trayIcon())) {
  status_ = menu_->addAction(QString());
  status_->setEnabled(false);
  menu_->addSeparator();
  quit_ = menu_->addAction(QString());
  QObject::connect(quit_, &QAction::triggered, [] { QApplication::quit(); });
  tray_->setContextMenu(menu_.get());
  tray_->show();
}

StatusMenuPlaceholder::~StatusMenuPlaceholder() = default;

void StatusMenuPlaceholder::render(const StatusMenuModel& model) {
  status_->setText(QString::fromStdString(model.viewState.statusLine));
  quit_->setText(QString::fromStdString("Quit " + model.displayName));
  tray_->setToolTip(QString::fromStdString(model.displayName + " " + model.version + " — " +
                                           model.viewState.statusLine));
}

}  // namespace kestrova::app

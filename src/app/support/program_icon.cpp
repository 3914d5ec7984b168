/*
 * Looks up a themed icon first and paints the given letter into a 64-pixel pixmap only when the
 * theme yields none.
 */
#include "app/support/program_icon.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace kestrova::app {

QIcon programIcon(const std::string& fallbackLetter) {
  QIcon themed = QIcon::fromTheme("preferences-system-windows");
  if (!themed.isNull()) return themed;
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(40, 40, 40));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(42);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromStdString(fallbackLetter));
  // The painter ends before the pixmap is copied into the icon, since a pixmap must not be copied
  // while painted on.
  painter.end();
  return QIcon(pixmap);
}

}  // namespace kestrova::app

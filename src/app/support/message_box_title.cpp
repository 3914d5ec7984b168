#include "app/support/message_box_title.h"

#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSpacerItem>
#include <QString>

namespace kestrova::app {

void keepTitleWhole(QMessageBox& box) {
  QString title = box.windowTitle();
  // The toolkit's own rule for the title it hands the window manager: the application's
  // name is added unless the title ends with it ("Kestrova Agent" gets it too).
  const QString application = QGuiApplication::applicationDisplayName();
  if (!application.isEmpty() && !title.endsWith(application)) title += QString::fromUtf8(" \u2014 ") + application;
  QFont bold = box.font();
  bold.setBold(true);
  const int width = QFontMetrics(bold).horizontalAdvance(title) + kTitleBarControlsWidth;
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

}  // namespace kestrova::app

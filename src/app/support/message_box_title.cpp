#include "app/support/message_box_title.h"

#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSpacerItem>
#include <QString>

namespace kestrova::app {

namespace {
// What a window manager's title bar needs beside the title: an icon, three buttons and
// their margins.
constexpr int kTitleBarButtonsWidth = 120;
}  // namespace

void keepTitleWhole(QMessageBox& box) {
  QString title = box.windowTitle();
  const QString application = QGuiApplication::applicationDisplayName();
  if (!application.isEmpty() && !title.contains(application)) title += QString::fromUtf8(" \u2014 ") + application;
  QFont bold = box.font();
  bold.setBold(true);
  const int width = QFontMetrics(bold).horizontalAdvance(title) + kTitleBarButtonsWidth;
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

}  // namespace kestrova::app

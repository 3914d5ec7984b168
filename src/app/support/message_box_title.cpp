#include "app/support/message_box_title.h"

#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLayout>
#include <QSpacerItem>
#include <QString>
#include <algorithm>

namespace kestrova::app {

void keepTitleWhole(QDialog& dialog) {
  QString title = dialog.windowTitle();
  // The toolkit's own rule for the title it hands the window manager: the application's
  // name is added unless the title ends with it ("Kestrova Agent" gets it too).
  const QString application = QGuiApplication::applicationDisplayName();
  if (!application.isEmpty() && !title.endsWith(application)) title += QString::fromUtf8(" \u2014 ") + application;
  QFont bold = dialog.font();
  bold.setBold(true);
  const int width = QFontMetrics(bold).horizontalAdvance(title) + kTitleBarControlsWidth;
  auto* spacer = new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
  // A message box sizes itself from its grid, whatever minimum width it is given: the
  // spacer spans the grid's columns under everything else.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
  } else if (QLayout* layout = dialog.layout()) {
    layout->addItem(spacer);
  } else {
    delete spacer;
    dialog.setMinimumWidth(std::max(dialog.minimumWidth(), width));
  }
}

}  // namespace kestrova::app

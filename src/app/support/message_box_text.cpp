#include "app/support/message_box_text.h"

#include <QLabel>
#include <QMessageBox>
#include <QString>

namespace kestrova::app {

namespace {

// The text cut after the limit, never inside a surrogate pair.
QString cut(const QString& text) {
  if (text.size() <= kMaximumMessageBoxCharacters) return text;
  qsizetype end = kMaximumMessageBoxCharacters;
  if (text.at(end - 1).isHighSurrogate()) --end;
  return text.left(end) + QString::fromUtf8("\u2026");
}

}  // namespace

void showTextsPlain(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  box.setText(cut(box.text()));
  // The informative text has a label of its own, rich text when it looks like markup,
  // whatever the box's format says.
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setTextFormat(Qt::PlainText);
    informative->setOpenExternalLinks(false);
    informative->setText(cut(informative->text()));
  }
}

}  // namespace kestrova::app

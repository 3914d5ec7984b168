#pragma once
// What a person reads of a text the toolkit draws with its automatic format: a tooltip, or
// a label left in Qt::AutoText, is read as markup when it looks like markup, so the
// characters shown are then the rendered document's. Main thread, with a QApplication.
#include <QLabel>
#include <QString>
#include <QTextDocument>

namespace kestrova::testing {

inline QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

inline QString shownText(const QLabel& label) { return shownText(label.text(), label.textFormat()); }

// A tooltip is always drawn in the automatic format.
inline QString shownToolTip(const QWidget& widget) { return shownText(widget.toolTip()); }

}  // namespace kestrova::testing

#pragma once
// What a person reads of a text the toolkit draws with its automatic format: a tooltip, or
// a label left in Qt::AutoText, is read as markup when it looks like markup, so the
// characters shown are then the rendered document's. Main thread, with a QApplication.
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

namespace kestrova::testing {

inline QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

inline QString shownText(const QLabel& label) { return shownText(label.text(), label.textFormat()); }

// A tooltip as it is drawn, its lines joined by "\n". It is always in the automatic
// format: plain text keeps its lines; rich text is laid out as the tooltip's label lays it
// out, at the width it picks for itself (QTextDocument::adjustSize, in the tooltip's font,
// without a document margin), which may break a line in two.
inline QString shownToolTip(const QWidget& widget) {
  const QString tip = widget.toolTip();
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setDocumentMargin(0);
  document.setDefaultFont(QToolTip::font());
  document.setHtml(tip);
  document.adjustSize();
  QStringList lines;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    for (int i = 0; layout && i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      lines << block.text().mid(line.textStart(), line.textLength());
    }
  }
  return lines.join('\n');
}

}  // namespace kestrova::testing

/*
 * Builds plain-text labels, turns a label's font into a caption and shows theme icons as 16 px
 * labels for the model manager's views.
 */
#include "app/model_manager/model_view_widgets.h"

#include <QIcon>
#include <QLabel>
#include <QStyle>

namespace kestrova::app::model_views {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

void caption(QLabel* label, bool secondary) {
  QFont font = label->font();
  // Scales the font the label has now, so 10 pt becomes 8.5 pt, and a second call on the same
  // label would shrink it again.
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
}

QLabel* symbol(const char* themeName, QStyle::StandardPixmap fallback, QWidget* parent) {
  auto* label = new QLabel(parent);
  QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
  if (icon.isNull()) icon = label->style()->standardIcon(fallback);
  label->setPixmap(icon.pixmap(16, 16));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace kestrova::app::model_views

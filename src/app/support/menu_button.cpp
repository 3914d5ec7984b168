/*
 * Computes the button's width from its text and arrow, and keeps QPushButton's own height.
 */
#include "app/support/menu_button.h"

#include <QStyle>

namespace kestrova::app {

QSize MenuButton::sizeHint() const {
  const QStyle* s = style();
  const int frame = s->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  // Margin and frame count twice, once for each side.
  const int width = fontMetrics().horizontalAdvance(text()) + s->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this) +
                    2 * (s->pixelMetric(QStyle::PM_ButtonMargin, nullptr, this) + frame);
  return {width, QPushButton::sizeHint().height()};
}

}  // namespace kestrova::app

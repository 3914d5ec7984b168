/*
 * Each style works by copying the widget's font or palette, changing one aspect and setting it
 * back, so styles can be combined on one widget.
 */
#include "app/panels/panel_style.h"

#include <algorithm>

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QTextDocument>
#include <QWidget>

namespace kestrova::app::panel_style {

namespace {

// Labels draw with WindowText, buttons with ButtonText and entry fields with Text, so setting all
// three serves any of them.
void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

// Counts from the application font, not the widget's own, so a repeated call does not shrink or
// grow it further. With a 10 point base, -2 gives 8; with 7 it would give 5 and is held at 6. A
// font set in pixels reports -1 points, and the size then stays.
void resize(QWidget* widget, double points) {
  QFont font = widget->font();
  const double base = QApplication::font().pointSizeF();
  if (base > 0) font.setPointSizeF(std::max(6.0, base + points));
  widget->setFont(font);
}

}  // namespace

QString plainToolTip(std::string_view utf8) {
  if (utf8.empty()) return {};
  return Qt::convertFromPlainText(text(utf8), Qt::WhiteSpaceNormal);
}

QString plainLineToolTip(std::string_view utf8) {
  if (utf8.empty()) return {};
  return "<p style=\"white-space:pre\">" + text(utf8).toHtmlEscaped() + "</p>";
}

void semibold(QWidget* widget) {
  QFont font = widget->font();
  font.setWeight(QFont::DemiBold);
  widget->setFont(font);
}

void callout(QWidget* widget) { resize(widget, -1); }

void caption(QWidget* widget) { resize(widget, -2); }

void title(QWidget* widget) {
  resize(widget, 4);
  semibold(widget);
}

// Two parts text to one part background: dimmed, yet readable in light and dark themes.
void secondary(QWidget* widget) {
  // Reads the colours the widget has now: text 0 on background 240 gives 80, and a second call
  // would fade it further, to 133.
  const QColor text = widget->palette().color(QPalette::WindowText);
  const QColor background = widget->palette().color(QPalette::Window);
  const auto mix = [](int a, int b) { return (2 * a + b) / 3; };
  setTextColour(widget, QColor(mix(text.red(), background.red()), mix(text.green(), background.green()),
                               mix(text.blue(), background.blue())));
}

void warning(QWidget* widget) { setTextColour(widget, QColor(0xE0, 0x80, 0x00)); }

void destructive(QWidget* widget) { setTextColour(widget, QColor(0xD0, 0x30, 0x2B)); }

}  // namespace kestrova::app::panel_style

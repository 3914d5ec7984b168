#pragma once
// The text styles the rewrite panels share, as Qt fonts and palettes: a semibold label,
// the callout, caption and title sizes, the secondary (dimmed), warning and destructive
// text colours; the one conversion of the kit's UTF-8 texts and of texts shown as tooltips. Each style call changes
// only the widget it is given.
//
// Main thread only.
#include <string_view>

#include <QString>

class QWidget;

namespace kestrova::app::panel_style {

// A fixed UTF-8 text of the kit as a Qt string.
inline QString text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A tooltip that shows `utf8` exactly as written: the toolkit would take text that looks like
// markup for rich text (and could load images named in it), so the text is escaped, with
// its line breaks kept.
QString plainToolTip(std::string_view utf8);
// A tooltip that shows a name or one line (a window's title, an application's class, a
// value its label cuts) whole and exactly as written: escaped as plainToolTip is, and each
// of its lines kept unbroken, as a plain tooltip draws it. (A plainToolTip is a paragraph
// that the toolkit wraps at a width of its own choosing, some twenty characters for a
// short text, which breaks a name mid-word.)
QString plainLineToolTip(std::string_view utf8);

// Semibold at the widget's current size.
void semibold(QWidget* widget);
// One point below the application font: labels and explanations.
void callout(QWidget* widget);
// Two points below the application font: notes under a control.
void caption(QWidget* widget);
// The title of a sheet: four points above the application font, semibold.
void title(QWidget* widget);
// Text drawn in the palette's dimmed colour.
void secondary(QWidget* widget);
// Text drawn in orange, for warnings that do not block the window.
void warning(QWidget* widget);
// Text drawn in red, for an action that destroys something.
void destructive(QWidget* widget);

}  // namespace kestrova::app::panel_style

#pragma once
// The text styles the rewrite panels share, as Qt fonts and palettes: a semibold label,
// the callout, caption and title sizes, the secondary (dimmed) text colour and the warning
// colour. Each call changes only the widget it is given.
//
// Main thread only.
class QWidget;

namespace kestrova::app::panel_style {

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

#pragma once
// Small widget pieces the model manager's views share: labels that never read their text
// as markup (model ids, names and hub answers are outside input), caption styling and
// theme symbols with the style's own icon as a stand-in (never a character the installed
// fonts may lack). Main thread only.
#include <QString>
#include <QStyle>

#include <string_view>

class QLabel;
class QWidget;

namespace kestrova::app::model_views {

QString qs(std::string_view text);
// A label owned by `parent` that shows `text` as plain text.
QLabel* plainLabel(const QString& text, QWidget* parent);
// The caption font; `secondary` also draws it in the secondary colour.
void caption(QLabel* label, bool secondary = true);
// The icon theme's `themeName` at 16 px, or the style's `fallback` icon when the theme
// has none. The label lets clicks through to what lies under it.
QLabel* symbol(const char* themeName, QStyle::StandardPixmap fallback, QWidget* parent);

}  // namespace kestrova::app::model_views

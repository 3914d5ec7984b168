/*
 * Edits a copy, so the caller's string stays as it was: "A&B" becomes "A&&B". The narrow overloads
 * decode UTF-8 first.
 */
#include "app/support/widget_text.h"

namespace kestrova::app {

QString widgetText(const QString& text) { return QString(text).replace(u'&', QStringLiteral("&&")); }

QString widgetText(const std::string& text) { return widgetText(QString::fromStdString(text)); }

QString widgetText(const char* text) { return widgetText(QString::fromUtf8(text)); }

}  // namespace kestrova::app

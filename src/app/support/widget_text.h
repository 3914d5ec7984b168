#pragma once
// Button, menu and action texts take "&" as a mnemonic mark ("&Save" underlines the S
// and drops the "&"). Every such text of the program is shown as written: this doubles
// each "&", which the toolkit draws as one.
//
// Pure; any thread.
#include <QString>
#include <string>

namespace kestrova::app {

QString widgetText(const std::string& text);
QString widgetText(const QString& text);
QString widgetText(const char* text);

}  // namespace kestrova::app

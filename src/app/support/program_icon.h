#pragma once
// The program's icon: the desktop theme's window-management icon where the theme has one,
// else a drawn letter on a dark rounded square. The tray, the About panel and every
// window of the program show it.
//
// Main thread only; needs a QGuiApplication.
#include <QIcon>
#include <string>

namespace kestrova::app {

QIcon programIcon(const std::string& fallbackLetter);

}  // namespace kestrova::app

/*
 * Hands out Qt's own XCB connection, which Qt keeps owning, or null without an application or on
 * another platform.
 */
#include "app/support/toolkit_connection.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

namespace kestrova::app {

xcb_connection_t* toolkitConnection() {
  if (!qApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

}  // namespace kestrova::app

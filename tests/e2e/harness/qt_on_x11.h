#pragma once
// Qt widgets on a private desktop: Xvfb with openbox and the test's own QApplication on
// it (made after the server, gone before it), and a wait that keeps Qt's event loop
// turning.
#include <QApplication>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "x_harness.h"

namespace kestrova::testing {

// Pumps the Qt event loop (deferred deletions included) until `poll` holds or the
// deadline passes.
inline bool pumpUntil(const std::function<bool()>& poll,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  return waitFor(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return poll();
      },
      deadline);
}

// Whether keys typed now reach `widget`'s window: Qt counts the window active and the X
// server's input focus is on it. Qt may call a window active before the server has carried
// out the focus change it asked for; keys sent meanwhile go to the window that had the focus.
inline bool takesKeys(xcb_connection_t* x, const QWidget* widget) {
  return widget && widget->isActiveWindow() && inputFocus(x) == widget->window()->winId();
}

// The test's Qt application on `display`. One application a process at a time: its
// argument vector lives as long as the process.
inline std::unique_ptr<QApplication> qtApplicationOn(const std::string& display, const std::string& applicationName) {
  static std::string name;
  static int argc = 1;
  static char* argv[] = {nullptr, nullptr};
  name = applicationName;
  argv[0] = name.data();
  qputenv("DISPLAY", QByteArray::fromStdString(display));
  qputenv("QT_QPA_PLATFORM", "xcb");
  return std::make_unique<QApplication>(argc, argv);
}

struct QtOnX11 {
  explicit QtOnX11(const std::string& applicationName, XvfbOptions screen = {})
      : server(std::move(screen)), application(qtApplicationOn(server.display(), applicationName)) {}
  ~QtOnX11() { application.reset(); }
  QtOnX11(const QtOnX11&) = delete;
  QtOnX11& operator=(const QtOnX11&) = delete;

  XvfbServer server;  // 1280 × 800 unless given
  OpenboxSession windowManager{server.display()};
  std::unique_ptr<QApplication> application;
};

// The same under one of the window managers the checks run under.
struct QtUnderManager {
  QtUnderManager(const std::string& applicationName, WindowManagerKind kind)
      : manager(server.display(), kind), application(qtApplicationOn(server.display(), applicationName)) {}
  ~QtUnderManager() { application.reset(); }
  QtUnderManager(const QtUnderManager&) = delete;
  QtUnderManager& operator=(const QtUnderManager&) = delete;

  XvfbServer server;
  WindowManagerSession manager;
  std::unique_ptr<QApplication> application;
};

}  // namespace kestrova::testing

#pragma once
// The one QApplication of a Qt test program, on the offscreen platform, made on first use
// (or the one the program already has).
#include <QApplication>

namespace kestrova::testing {

inline QApplication& offscreenApplication() {
  static QApplication* app = [] {
    if (auto* existing = qobject_cast<QApplication*>(QApplication::instance())) return existing;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kestrova_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace kestrova::testing

#pragma once
// The one QApplication of the model manager view tests, on the offscreen platform, made
// on first use.
#include <QApplication>

namespace kestrova::testing {

inline QApplication& modelViewsApplication() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_app_model_manager";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace kestrova::testing

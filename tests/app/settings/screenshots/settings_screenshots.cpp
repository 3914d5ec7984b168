// Draws the settings window offscreen, every feature registered, and writes one PNG per
// pane into the folder given (default "screenshots"): settings-<pane>.png.
#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

#include "app/model_manager/model_manager_controller.h"
#include "app/settings/settings_view.h"

int main(int argc, char** argv) {
  using namespace kestrova;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("screenshots");
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
    return 1;
  }

  SettingsModel settings(Configuration::default_());
  app::ModelManagerModel models;
  SettingsNavigationModel navigation;
  app::SettingsWindow window(settings, models, navigation, nullptr, nullptr);
  window.show();
  for (const SettingsPane pane : kAllSettingsPanes) {
    navigation.setSelection(pane);
    QApplication::processEvents();
    const QString file = folder + "/settings-" + QString::fromUtf8(rawValue(pane).data()) + ".png";
    if (!window.grab().save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
    std::printf("%s\n", qPrintable(file));
  }
  return 0;
}

// Draws the settings window offscreen at its default size, every feature registered and the
// model catalog published as with an empty models folder, and writes per pane into the
// folder given (default "screenshots") settings-<pane>.png, the window as a person sees
// it first, and settings-<pane>-full.png, the whole pane at the window's width.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScrollArea>

#include <cstdio>

#include "../settings_window_fixture.h"

namespace {

bool save(const QPixmap& image, const QString& file) {
  if (!image.save(file)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return false;
  }
  std::printf("%s\n", qPrintable(file));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrova;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("screenshots");
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
    return 1;
  }

  const Configuration configuration = Configuration::default_();
  SettingsModel settings(configuration);
  testing::SettingsWindowUnderTest window(settings, configuration);
  for (const SettingsPane pane : kAllSettingsPanes) {
    QScrollArea* scroll = window.show(pane);
    const QString name = folder + "/settings-" + QString::fromUtf8(rawValue(pane).data());
    if (!save(window.window->grab(), name + ".png") || !save(scroll->widget()->grab(), name + "-full.png")) return 1;
  }
  return 0;
}

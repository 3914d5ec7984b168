#include "app/panels/panel_placement.h"

#include <QWidget>

#include "app/placement/qt_surface_screens.h"

namespace kestrova::app::panel_placement {

QRect visibleFrame(const AppSurfacePlacement::Intent& intent) {
  const QtSurfaceScreens screens;
  return QtSurfaceScreens::toQt(AppSurfacePlacement::visibleFrame(intent, screens), QtSurfaceScreens::flipLine());
}

void placeCentred(QWidget* window, const QRect& visible, double margin) {
  const int line = QtSurfaceScreens::flipLine();
  const auto frame = SurfaceFramePlacement::frame(
      {static_cast<double>(window->width()), static_cast<double>(window->height())},
      QtSurfaceScreens::fromQt(visible, line), SurfaceFramePlacement::center(),
      QtSurfaceScreens().pointerLocation(), margin);
  window->setGeometry(QtSurfaceScreens::toQt(frame, line));
}

}  // namespace kestrova::app::panel_placement

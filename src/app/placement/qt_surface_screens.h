#pragma once
// The screens, the main screen and the pointer as surface placement reads them, taken
// from Qt: a screen's visible frame is its available geometry (the monitor within the
// desktop's work area). Qt's coordinates grow downward; placement's grow upward. The
// conversion happens here and nowhere else, about the bottom edge of the primary screen.
#include <QRect>

#include "kit/menu/app_surface_placement.h"

class QWidget;

namespace kestrova::app {

class QtSurfaceScreens final : public AppSurfacePlacement::ScreenProviding {
 public:
  std::vector<AppSurfacePlacement::Screen> screens() const override;
  std::optional<std::size_t> mainScreen() const override;
  AppSurfacePlacement::Point pointerLocation() const override;

  // A surface window as placement sees it; none for no widget.
  static std::optional<AppSurfacePlacement::Window> window(const QWidget* widget);

  // The flip between Qt's y-down and placement's y-up coordinates. `flipLine` is the y of
  // the primary screen's bottom edge in Qt coordinates.
  static AppSurfacePlacement::Rect fromQt(const QRect& rect, int flipLine);
  static QRect toQt(const AppSurfacePlacement::Rect& rect, int flipLine);
  static AppSurfacePlacement::Point fromQt(const QPoint& point, int flipLine);
  // The current flip line (0 without screens).
  static int flipLine();
};

}  // namespace kestrova::app

/*
 * Reads screens, pointer and widget frames from Qt and mirrors their y axis for surface placement.
 * Every conversion needs a flip line, and a rectangle turned one way and back must use the same
 * one. Screens are named by their index in QGuiApplication::screens(), so an index holds as long
 * as that list does not change.
 */
#include "app/placement/qt_surface_screens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace kestrova::app {

// Computed as y plus height, since QRect::bottom() is one less than the real edge.
int QtSurfaceScreens::flipLine() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return 0;
  const QRect g = primary->geometry();
  return g.y() + g.height();
}

// The lower edge of the Qt rectangle becomes the new origin. With the flip line at 1080, y 8 and
// height 118 give 1080 - 126 = 954.
AppSurfacePlacement::Rect QtSurfaceScreens::fromQt(const QRect& rect, int flipLine) {
  return {static_cast<double>(rect.x()), static_cast<double>(flipLine - (rect.y() + rect.height())),
          static_cast<double>(rect.width()), static_cast<double>(rect.height())};
}

// The inverse: 1080 - 954 - 118 = 8. Width and height are rounded on their own, so a window keeps
// its size wherever a fractional position puts it.
QRect QtSurfaceScreens::toQt(const AppSurfacePlacement::Rect& rect, int flipLine) {
  const int width = static_cast<int>(std::lround(rect.width));
  const int height = static_cast<int>(std::lround(rect.height));
  return QRect(static_cast<int>(std::lround(rect.x)), flipLine - static_cast<int>(std::lround(rect.y)) - height, width,
               height);
}

// A point has no height to take off, unlike a rectangle: Qt's y of 1080 becomes 0.
AppSurfacePlacement::Point QtSurfaceScreens::fromQt(const QPoint& point, int flipLine) {
  return {static_cast<double>(point.x()), static_cast<double>(flipLine - point.y())};
}

std::vector<AppSurfacePlacement::Screen> QtSurfaceScreens::screens() const {
  // Read once, so that all frames in the result are turned about the same line.
  const int line = flipLine();
  std::vector<AppSurfacePlacement::Screen> out;
  for (const QScreen* screen : QGuiApplication::screens()) {
    out.push_back({fromQt(screen->geometry(), line), fromQt(screen->availableGeometry(), line)});
  }
  return out;
}

std::optional<std::size_t> QtSurfaceScreens::mainScreen() const {
  const QList<QScreen*> list = QGuiApplication::screens();
  const qsizetype index = list.indexOf(QGuiApplication::primaryScreen());
  // indexOf() gives -1 when there is no primary screen in the list, which becomes no value instead
  // of a huge unsigned index.
  if (index < 0) return std::nullopt;
  return static_cast<std::size_t>(index);
}

AppSurfacePlacement::Point QtSurfaceScreens::pointerLocation() const { return fromQt(QCursor::pos(), flipLine()); }

std::optional<AppSurfacePlacement::Window> QtSurfaceScreens::window(const QWidget* widget) {
  if (widget == nullptr) return std::nullopt;
  AppSurfacePlacement::Window out;
  out.isVisible = widget->isVisible();
  out.frame = fromQt(widget->frameGeometry(), flipLine());
  // A widget has no window handle until its native window is created. The frame and visibility are
  // still reported then, and the screen is left unset.
  const QWindow* handle = widget->windowHandle();
  const QScreen* screen = handle != nullptr ? handle->screen() : nullptr;
  if (screen != nullptr) {
    // The cast serves the lookup alone, as the list holds non-const pointers; the screen is not
    // modified.
    const qsizetype index = QGuiApplication::screens().indexOf(const_cast<QScreen*>(screen));
    if (index >= 0) out.screen = static_cast<std::size_t>(index);
  }
  return out;
}

}  // namespace kestrova::app

#include "app/panels/panel_placement.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "app/placement/qt_surface_screens.h"

namespace kestrova::app::panel_placement {

namespace {

// Sets the window's frame (decorations included) to the placed rectangle of its frame
// size; `frame` is what the decorations add on each side.
void apply(QWidget* window, const QRect& visible, double margin, const QMargins& frame) {
  const int line = QtSurfaceScreens::flipLine();
  const double width = window->width() + frame.left() + frame.right();
  const double height = window->height() + frame.top() + frame.bottom();
  const auto placed = QtSurfaceScreens::toQt(
      SurfaceFramePlacement::frame({width, height}, QtSurfaceScreens::fromQt(visible, line),
                                   SurfaceFramePlacement::center(), QtSurfaceScreens().pointerLocation(), margin),
      line);
  window->setGeometry(placed.marginsRemoved(frame));
}

QMargins frameOf(const QWidget* window) {
  const QRect outer = window->frameGeometry(), inner = window->geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

// Places the window once more when the window manager has framed it: the decorations are
// known only then.
class PlaceWhenFramed : public QObject {
 public:
  PlaceWhenFramed(QWidget* window, QRect visible, double margin)
      : QObject(window), window_(window), visible_(visible), margin_(margin) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::WindowActivate ||
                               event->type() == QEvent::Expose)) {
      const QMargins frame = frameOf(window_);
      if (!frame.isNull()) {
        window_->removeEventFilter(this);
        apply(window_, visible_, margin_, frame);
        deleteLater();
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QWidget> window_;
  QRect visible_;
  double margin_;
};

}  // namespace

QRect visibleFrame(const AppSurfacePlacement::Intent& intent) {
  const QtSurfaceScreens screens;
  return QtSurfaceScreens::toQt(AppSurfacePlacement::visibleFrame(intent, screens), QtSurfaceScreens::flipLine());
}

void placeCentred(QWidget* window, const QRect& visible, double margin) {
  const QMargins frame = frameOf(window);
  apply(window, visible, margin, frame);
  if (frame.isNull() && !window->testAttribute(Qt::WA_DontShowOnScreen)) new PlaceWhenFramed(window, visible, margin);
}

QRect clearOf(const QRect& visible, const QRect& taken, QSize least) {
  // Which parts lie beside one another does not depend on which way y grows.
  const auto kit = [](const QRect& r) {
    return SurfaceFramePlacement::Rect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
  };
  const auto part = SurfaceFramePlacement::clearOf(kit(visible), kit(taken), {double(least.width()), double(least.height())});
  if (!part) return visible;
  return QRect(static_cast<int>(part->x), static_cast<int>(part->y), static_cast<int>(part->width),
               static_cast<int>(part->height));
}

}  // namespace kestrova::app::panel_placement

#include "app/panels/panel_placement.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/placement/qt_surface_screens.h"

namespace kestrova::app::panel_placement {

namespace {

// The most the window itself may take inside `visible`, `margin` in from each side, with
// its decorations.
QSize room(const QRect& visible, int margin, const QMargins& frame) {
  return QSize(visible.width() - 2 * margin - frame.left() - frame.right(),
               visible.height() - 2 * margin - frame.top() - frame.bottom())
      .expandedTo(QSize(1, 1));
}

// Lowers the window's minimum size, and its size, to what fits.
void shrinkToFit(QWidget* window, const QSize& most) {
  window->setMinimumSize(window->minimumSize().boundedTo(most));
  window->resize(window->size().boundedTo(most));
}

// Sets the window's frame (decorations included) to the placed rectangle of its frame
// size; `frame` is what the decorations add on each side.
void apply(QWidget* window, const QRect& visible, double margin, const QMargins& frame) {
  shrinkToFit(window, room(visible, static_cast<int>(std::ceil(margin)), frame));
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

// Runs `again` with the window's decorations once the window manager has framed it: they
// are known only then. The toolkit may learn them after the window's last move or exposure,
// so they are also looked for a few times a second for a while.
class WhenFramed : public QObject {
 public:
  WhenFramed(QWidget* window, std::function<void(const QMargins&)> again)
      : QObject(window), window_(window), again_(std::move(again)) {
    window->installEventFilter(this);
    look_.setInterval(50);
    connect(&look_, &QTimer::timeout, this, [this] {
      if (++looks_ > kLooks) {
        finish();
      } else {
        tryNow();
      }
    });
    look_.start();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::WindowActivate ||
                               event->type() == QEvent::Expose)) {
      tryNow();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static constexpr int kLooks = 200;  // ten seconds: a loaded window manager frames late

  void tryNow() {
    if (!window_ || done_ || !window_->isVisible()) return;
    const QMargins frame = frameOf(window_);
    if (frame.isNull()) return;
    done_ = true;
    again_(frame);
    finish();
  }
  void finish() {
    look_.stop();
    if (window_) window_->removeEventFilter(this);
    deleteLater();
  }

  QPointer<QWidget> window_;
  std::function<void(const QMargins&)> again_;
  QTimer look_;
  int looks_ = 0;
  bool done_ = false;
};

// Fits the window inside its visible frame (fitInside) and keeps it where it is when it
// fits already.
void fit(QWidget* window, const QRect& visible, int margin, const QMargins& frame) {
  shrinkToFit(window, room(visible, margin, frame));
  const QRect inner = visible.marginsRemoved(QMargins(margin, margin, margin, margin));
  const int width = window->width() + frame.left() + frame.right();
  const int height = window->height() + frame.top() + frame.bottom();
  const QPoint at = window->geometry().topLeft() - QPoint(frame.left(), frame.top());  // the frame's corner
  const QPoint corner(std::clamp(at.x(), inner.left(), std::max(inner.left(), inner.right() + 1 - width)),
                      std::clamp(at.y(), inner.top(), std::max(inner.top(), inner.bottom() + 1 - height)));
  window->setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), window->size()));
}

}  // namespace

void fitInside(QWidget* window, const QRect& visible, int margin) {
  // On a scaled screen the decorations, drawn in device pixels, are known only rounded to
  // the toolkit's: a pixel more on each side keeps them whole.
  const auto padded = [window](QMargins frame) {
    return window->devicePixelRatioF() > 1 && !frame.isNull() ? frame + QMargins(1, 1, 1, 1) : frame;
  };
  const QMargins frame = frameOf(window);
  fit(window, visible, margin, padded(frame));
  if (frame.isNull() && !window->testAttribute(Qt::WA_DontShowOnScreen)) {
    new WhenFramed(window, [window, visible, margin, padded](const QMargins& framed) {
      fit(window, visible, margin, padded(framed));
    });
  }
}

QRect visibleFrame(const AppSurfacePlacement::Intent& intent) {
  const QtSurfaceScreens screens;
  return QtSurfaceScreens::toQt(AppSurfacePlacement::visibleFrame(intent, screens), QtSurfaceScreens::flipLine());
}

void placeCentred(QWidget* window, const QRect& visible, double margin) {
  const QMargins frame = frameOf(window);
  apply(window, visible, margin, frame);
  if (frame.isNull() && !window->testAttribute(Qt::WA_DontShowOnScreen)) {
    new WhenFramed(window, [window, visible, margin](const QMargins& framed) { apply(window, visible, margin, framed); });
  }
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

/*
 * Converts a rectangle in X root pixels into Qt's logical coordinates. nativeScreens() takes a
 * snapshot of the screens, screenFor() picks the one that the rectangle belongs to, and
 * fromNativePixels() scales the edges about that screen's origin. The whole rectangle uses one
 * screen's ratio, even where it reaches onto a neighbour.
 */
#include "app/placement/native_pixels.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace kestrova::app {

namespace {

// Rounding slack: a zone edge computed as 426.99999 is edge 427.
constexpr double kSlack = 1e-6;

QRectF pixelRect(const NativeScreen& screen) { return QRectF(QPointF(screen.origin), QSizeF(screen.pixelSize)); }

// The first screen that contains the centre wins at once, whatever overlap was found before. On
// equal overlaps the earlier screen stays, because the comparison is strict. Null comes back just
// for an empty list; otherwise the pointer refers into `screens` and must not outlive it.
const NativeScreen* screenFor(const QRectF& area, const std::vector<NativeScreen>& screens) {
  const NativeScreen* best = nullptr;
  double bestOverlap = 0;
  for (const auto& screen : screens) {
    const QRectF pixels = pixelRect(screen);
    if (pixels.contains(area.center())) return &screen;
    const QRectF common = pixels.intersected(area);
    const double overlap = common.width() * common.height();
    if (overlap > bestOverlap) best = &screen, bestOverlap = overlap;
  }
  return best ? best : (screens.empty() ? nullptr : &screens.front());
}

}  // namespace

std::vector<NativeScreen> nativeScreens() {
  std::vector<NativeScreen> out;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect logical = screen->geometry();
    const double ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    // Multiplying by the ratio undoes Qt's scaling: 1280 logical units at 1.5 are 1920 pixels. The
    // origin is passed on unscaled.
    const QSize pixels(static_cast<int>(std::lround(logical.width() * ratio)),
                       static_cast<int>(std::lround(logical.height() * ratio)));
    out.push_back({logical.topLeft(), pixels, ratio});
  }
  return out;
}

QRect fromNativePixels(const Rect& root, const std::vector<NativeScreen>& screens) {
  const QRectF area(root.minX(), root.minY(), root.width(), root.height());
  const NativeScreen* screen = screenFor(area, screens);
  const QPointF origin = screen ? QPointF(screen->origin) : QPointF();
  // With no screen, origin 0 and ratio 1 make the conversion an identity, so just the rounding
  // below remains.
  const double ratio = screen && screen->ratio > 0 ? screen->ratio : 1.0;
  const auto toLogical = [&](double pixel, double o) { return o + (pixel - o) / ratio; };
  // On a screen with origin 1920 and ratio 1.5, pixels 2000 to 2100 become 1973.33 to 2040, hence
  // 1973 to 2040. The slack works against the outward rounding: an edge computed as 2040.0000001
  // must not grow to 2041.
  const int left = static_cast<int>(std::floor(toLogical(area.left(), origin.x()) + kSlack));
  const int top = static_cast<int>(std::floor(toLogical(area.top(), origin.y()) + kSlack));
  const int right = static_cast<int>(std::ceil(toLogical(area.right(), origin.x()) - kSlack));
  const int bottom = static_cast<int>(std::ceil(toLogical(area.bottom(), origin.y()) - kSlack));
  // Built from a size, because QRect's two-point constructor counts the second corner as inside
  // and would make the result one unit larger each way.
  return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

QRect fromNativePixels(const Rect& root) { return fromNativePixels(root, nativeScreens()); }

}  // namespace kestrova::app

#pragma once
// Where a move drag near a screen edge will land the window: one borderless window over
// the zone's frame, tinted in the zone's colour with its name in the middle.
//
// The window is reused for the life of the overlay. It stays above other windows, never
// takes focus, lets every click through, and is override-redirect, so the window lookup
// never finds it under the pointer. Without a compositing manager it cannot be
// translucent: it is then shaped to its outline and a label plate, and the desktop shows
// through the rest.
//
// Main thread only: the engine's pending-zone callback must hop to the main thread first.
#include <memory>
#include <string_view>

#include <QColor>
#include <QString>

#include "kit/geometry/snap_zone.h"
#include "kit/geometry/zone_preview.h"

class QLabel;
class QWidget;

namespace kestrova::app {

class SnapOverlay {
 public:
  struct ZoneStyle {
    std::string_view label;  // "Left", "Top-Left Quarter", ...
    QColor colour;           // halves blue, quarters teal, maximize green, center purple
  };
  static ZoneStyle styleFor(SnapZone zone);

  static constexpr double kFillAlpha = 0.22;
  static constexpr double kBorderAlpha = 0.95;
  static constexpr int kBorderWidth = 2;
  static constexpr int kCornerRadius = 10;
  static constexpr int kFontPixelSize = 22;

  // Builds the window, hidden. Needs the QApplication.
  SnapOverlay();
  ~SnapOverlay();
  SnapOverlay(const SnapOverlay&) = delete;
  SnapOverlay& operator=(const SnapOverlay&) = delete;

  // Styles the overlay for the zone, places it over the frame (X root pixels, top-left
  // based, converted to Qt's logical coordinates) and brings it to the front without
  // activating anything.
  void show(const ZonePreview& preview);
  // Takes the window off the screen; nothing happens when it is hidden already.
  void hide();

  QWidget* window() const;
  QString labelText() const;
  QColor colour() const;
  // Whether the window is shaped to its outline (no compositing manager).
  bool drawsOutlineOnly() const;

 private:
  class Window;
  std::unique_ptr<Window> window_;
  QLabel* label_ = nullptr;  // owned by the window
};

}  // namespace kestrova::app

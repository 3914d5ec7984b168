#pragma once
// Everything one gesture freezes at its start, and what follows from it for a pointer
// position: the frame the window follows and the snap zone on offer.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "kit/engine/geometry_strategy.h"
#include "kit/geometry/display_geometry.h"
#include "kit/geometry/held_axes.h"
#include "kit/geometry/side_fraction.h"
#include "kit/geometry/size_limits.h"
#include "kit/geometry/snap_resolver.h"
#include "kit/geometry/zone_preview.h"

namespace kestrova {

struct GestureStart {
  Point startCursor;
  Rect startFrame;
  GeometryStrategy strategy;
  // Points between a snapped window and its zone's edges.
  double gap = 0;
  SideFraction sideFraction = SideFraction::half;
  // Distance the pointer travels before the first write; negative or NaN is stored as 0.
  double activationThreshold = 0;
  // The sizes the window accepts (its own limits, as it told its window manager).
  SizeLimits sizeLimits;
  // The directions its window manager holds it in, which keep the start frame's place
  // and length.
  HeldAxes heldAxes;

  GestureStart(Point startCursor, Rect startFrame, GeometryStrategy strategy, double gap, SideFraction sideFraction,
               double activationThreshold, SizeLimits sizeLimits = {}, HeldAxes heldAxes = {})
      : startCursor(startCursor),
        startFrame(startFrame),
        strategy(strategy),
        gap(gap),
        sideFraction(sideFraction),
        activationThreshold(activationThreshold >= 0 ? activationThreshold : 0),
        sizeLimits(std::move(sizeLimits)),
        heldAxes(heldAxes) {}

  bool operator==(const GestureStart&) const = default;
};

struct GesturePlan {
  GestureStart start;
  SnapResolver resolver;

  GesturePlan(GestureStart start, SnapResolver resolver) : start(start), resolver(std::move(resolver)) {}

  Vector delta(Point cursor) const { return Vector{cursor.x - start.startCursor.x, cursor.y - start.startCursor.y}; }

  // The start frame under the strategy, for the pointer's delta from the start. A resize
  // gives a size the window accepts (and not below the strategy's minimum), its fixed
  // corner where it was; where the window's shape must be kept, the side the pointer
  // changed more (for its length) leads. A move keeps the size whatever it is. A held
  // direction keeps the start frame's place and length.
  Rect followFrame(Point cursor) const {
    const Rect frame = start.strategy.frame(start.startFrame, delta(cursor));
    if (start.strategy.preservesSize()) return start.heldAxes.applied(frame, start.startFrame);
    const Rect& from = start.startFrame;
    const double widthChange = std::abs(frame.width() - from.width()) / std::max(from.width(), 1.0);
    const double heightChange = std::abs(frame.height() - from.height()) / std::max(from.height(), 1.0);
    const SizeLimits::Lead lead = widthChange >= heightChange ? SizeLimits::Lead::width : SizeLimits::Lead::height;
    return start.heldAxes.applied(
        start.sizeLimits.fit(frame, start.strategy.fixedCorner(), start.strategy.minimumSize, lead), from);
  }

  // The zone a move offers for the pointer on a display, with the frame the window would
  // take there (its start size, the start's gap and side fraction, fitted to the sizes it
  // accepts, and where it was in a held direction); none for a resize, without a display,
  // or outside every zone.
  std::optional<ZonePreview> pendingProposal(Point cursor, const std::optional<DisplayGeometry>& display) const {
    if (!start.strategy.allowsSnap() || !display) return std::nullopt;
    const std::optional<SnapZone> zone = resolver.zone(cursor, *display);
    if (!zone) return std::nullopt;
    const Rect zoneFrame = frame(*zone, display->usableFrame, Size{start.startFrame.width(), start.startFrame.height()},
                                 start.gap, start.sideFraction);
    return ZonePreview{*zone, start.heldAxes.applied(fitted(*zone, zoneFrame, start.sizeLimits), start.startFrame)};
  }

  bool operator==(const GesturePlan&) const = default;
};

}  // namespace kestrova

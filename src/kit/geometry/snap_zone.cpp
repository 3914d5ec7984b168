/*
 * Holds the names of the snap zones and computes the frame each one takes in an area. One table
 * supplies the raw value, token, label and kind, and both parsers search it, so a renamed zone
 * changes in one place. The frame calculation is separate: it insets the area by a limited gap and
 * then cuts the zone out of what is left.
 */
#include "kit/geometry/snap_zone.h"

#include <string>

#include "kit/support/text.h"

namespace kestrova {
namespace {

struct ZoneRow {
  SnapZone zone;
  std::string_view raw;
  std::string_view token;
  std::string_view label;
  ZoneKind kind;
};

// The rows must stand in the order of the SnapZone enumerators, because row() uses the enum value
// as an index. A row out of place would give one zone the names and kind of another.
constexpr std::array<ZoneRow, 10> kZoneRows = {{
    {SnapZone::leftHalf, "leftHalf", "left_half", "left half", ZoneKind::halves},
    {SnapZone::rightHalf, "rightHalf", "right_half", "right half", ZoneKind::halves},
    {SnapZone::topHalf, "topHalf", "top_half", "top half", ZoneKind::halves},
    {SnapZone::bottomHalf, "bottomHalf", "bottom_half", "bottom half", ZoneKind::halves},
    {SnapZone::topLeft, "topLeft", "top_left", "top-left quarter", ZoneKind::quarters},
    {SnapZone::topRight, "topRight", "top_right", "top-right quarter", ZoneKind::quarters},
    {SnapZone::bottomLeft, "bottomLeft", "bottom_left", "bottom-left quarter", ZoneKind::quarters},
    {SnapZone::bottomRight, "bottomRight", "bottom_right", "bottom-right quarter", ZoneKind::quarters},
    {SnapZone::maximize, "maximize", "maximize", "maximize", ZoneKind::maximize},
    {SnapZone::center, "center", "center", "center", ZoneKind::center},
}};

const ZoneRow& row(SnapZone zone) { return kZoneRows[static_cast<std::size_t>(zone)]; }

// The comparison is false for NaN, so NaN becomes 0 along with negative values.
double nonNegative(double v) { return v > 0 ? v : 0; }

}  // namespace

std::string_view rawValue(SnapZone zone) { return row(zone).raw; }

template <>
std::optional<SnapZone> fromRawValue<SnapZone>(std::string_view text) {
  for (const ZoneRow& r : kZoneRows) {
    if (r.raw == text) return r.zone;
  }
  return std::nullopt;
}

std::string_view token(SnapZone zone) { return row(zone).token; }
std::string_view previewLabel(SnapZone zone) { return row(zone).label; }
ZoneKind kind(SnapZone zone) { return row(zone).kind; }

std::optional<SnapZone> snapZoneFromToken(std::string_view text) {
  std::string name = lowercased(trimWhitespace(text));
  for (char& c : name) {
    if (c == '-' || c == ' ') c = '_';
  }
  for (const ZoneRow& r : kZoneRows) {
    // The input has already lost its capitals, so the raw name is lower-cased too: "leftHalf"
    // arrives as "lefthalf" and would match neither column otherwise.
    if (name == r.token || name == lowercased(r.raw)) return r.zone;
  }
  if (name == "left") return SnapZone::leftHalf;
  if (name == "right") return SnapZone::rightHalf;
  if (name == "top") return SnapZone::topHalf;
  if (name == "bottom") return SnapZone::bottomHalf;
  if (name == "full" || name == "fullscreen" || name == "max" || name == "fill") return SnapZone::maximize;
  return std::nullopt;
}

Rect frame(SnapZone zone, const Rect& area, Size windowSize, double gap, SideFraction sideFraction) {
  const Rect a = area.standardized();
  // Keeps at least 2 points of the smaller side after insetting both ends. An area of 100 by 50
  // allows 50 * 0.5 - 1 = 24, so a gap of 40 is cut to 24 and leaves 52 by 2. Where the smaller
  // side is under 2 points the limit is 0 and no gap is applied.
  const double maxInset = std::max(std::min(a.width(), a.height()) * 0.5 - 1, 0.0);
  const double inset = std::min(nonNegative(gap), maxInset);
  const Rect r = a.insetBy(inset, inset);
  const double f = value(sideFraction);
  const double hw = r.width() * 0.5;
  const double hh = r.height() * 0.5;
  const double sw = r.width() * f;
  const double sh = r.height() * f;
  switch (zone) {
    case SnapZone::leftHalf: return Rect(r.minX(), r.minY(), sw, r.height());
    // Measured back from the far edge, so the right half stays attached to it whatever the
    // fraction; the bottom half does the same vertically.
    case SnapZone::rightHalf: return Rect(r.maxX() - sw, r.minY(), sw, r.height());
    case SnapZone::topHalf: return Rect(r.minX(), r.minY(), r.width(), sh);
    case SnapZone::bottomHalf: return Rect(r.minX(), r.maxY() - sh, r.width(), sh);
    case SnapZone::topLeft: return Rect(r.minX(), r.minY(), hw, hh);
    case SnapZone::topRight: return Rect(r.minX() + hw, r.minY(), hw, hh);
    case SnapZone::bottomLeft: return Rect(r.minX(), r.minY() + hh, hw, hh);
    case SnapZone::bottomRight: return Rect(r.minX() + hw, r.minY() + hh, hw, hh);
    case SnapZone::maximize: return r;
    case SnapZone::center: {
      // A negative or NaN window size counts as zero rather than flipping the frame.
      const double cw = std::min(r.width(), nonNegative(windowSize.width));
      const double ch = std::min(r.height(), nonNegative(windowSize.height));
      // Placed around the midpoint of the inset area: a window 800 wide in an area from 0 to 1000
      // starts at 500 - 400 = 100. One larger than the area is cut to fit it.
      return Rect(r.midX() - cw * 0.5, r.midY() - ch * 0.5, cw, ch);
    }
  }
  return r;
}

}  // namespace kestrova

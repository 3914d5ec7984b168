/*
 * Computes where the inventory overlay draws its outlines, tags and header. layout() takes the
 * window frame from the snapshot's display, shifts each item's desktop box by that frame's origin,
 * and sizes tags with the measuring callbacks passed in. Labels go through singleLineText before
 * they are measured, so the measured string is the one stored for drawing.
 */
#include "kit/inventory_views/screen_inventory_overlay_layout.h"

#include <algorithm>
#include <cmath>

#include "kit/grounding/screen_inventory_snapshot.h"
#include "kit/support/text.h"

namespace kestrova::ScreenInventoryOverlayLayout {
namespace {

// These characters can reorder the text around them, which in a tag includes the item number.
bool isBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isLineOrControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool isFinite(const Rect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

}  // namespace

const std::vector<OverlayColor>& palette() {
  // Built once on first use; C++ makes that initialization thread-safe, and the returned reference
  // stays valid.
  static const std::vector<OverlayColor> colors = {
      {0x34, 0xC7, 0x59, 1}, {0x00, 0x7A, 0xFF, 1}, {0xFF, 0x95, 0x00, 1},
      {0xFF, 0x2D, 0x55, 1}, {0x30, 0xB0, 0xC7, 1}, {0xFF, 0xCC, 0x00, 1},
  };
  return colors;
}

OverlayColor itemColor(std::size_t index, double alpha) {
  OverlayColor c = palette()[index % palette().size()];
  c.alpha = alpha;
  return c;
}

std::string singleLineText(std::string_view label) {
  std::string out;
  std::size_t offset = 0;
  std::size_t characters = 0;
  while (offset < label.size()) {
    // Checked before decoding the next character, so a label of exactly 240 is kept whole and one
    // of 241 becomes 240 plus the ellipsis. Code points are counted, not bytes.
    if (characters == kMaximumLabelCharacters) {
      out += "\u2026";
      break;
    }
    char32_t c = decodeUtf8(label, offset);
    // Replaced one for one, so a CR LF pair becomes two spaces.
    if (isLineOrControl(c) || isBidiControl(c)) c = U' ';
    appendUtf8(out, c);
    ++characters;
  }
  return out;
}

std::string tagText(int number, std::string_view label) {
  return std::to_string(number) + " " + singleLineText(label);
}

std::string headerText(std::string_view profileName, std::size_t itemCount) {
  return singleLineText(profileName) + ": " + std::to_string(itemCount) + " items";
}

// A width of 40 gives 2.5, 10 gives 0.625 raised to 2, and 100 gives 6.25 cut to 4.
double lineWidth(double boxWidth) { return std::max(std::min(boxWidth * 0.0625, 4.0), 2.0); }

Layout layout(const ScreenInventorySnapshot& snapshot, const TextMeasure& measureTag,
              const TextMeasure& measureHeader) {
  Layout result;
  const Rect display = snapshot.displayBounds.standardized();
  const bool displayUsable = !display.isNull() && isFinite(display);
  // An unusable display gives an empty frame at the origin, so boxes then keep their desktop
  // coordinates.
  result.windowFrame = displayUsable ? display : Rect(0, 0, 0, 0);
  result.viewSize = result.windowFrame.size;
  const double originX = result.windowFrame.minX();
  const double originY = result.windowFrame.minY();

  result.headerText = headerText(snapshot.profileName, snapshot.items.size());
  const Size header = measureHeader(result.headerText);
  result.headerFrame = Rect(kHeaderOrigin, kHeaderOrigin, header.width + 2 * kTagTextInsetX,
                            header.height + 2 * kTagTextInsetY);

  result.items.reserve(snapshot.items.size());
  for (std::size_t i = 0; i < snapshot.items.size(); ++i) {
    const ScreenInventoryItem& source = snapshot.items[i];
    Item item;
    item.number = static_cast<int>(i) + 1;
    item.outlineColor = itemColor(i, kOutlineAlpha);
    item.tagColor = itemColor(i, kTagAlpha);
    item.tagText = tagText(item.number, source.label);
    const Rect box = source.desktopBox;
    if (box.isNull() || !isFinite(box)) {
      // Items that can't be drawn are still added, with visible false, so entry i keeps matching
      // snapshot item i.
      result.items.push_back(std::move(item));
      continue;
    }
    const Rect r = box.standardized().offsetBy(-originX, -originY);
    if (r.width() <= 1 || r.height() <= 1) {
      result.items.push_back(std::move(item));
      continue;
    }
    item.visible = true;
    item.outlineFrame = r;
    item.lineWidth = lineWidth(r.width());
    // A stroke is centred on its path, so half the line width is taken off each side to keep it
    // inside the outline. A 100 × 40 box has line width 4 and a 96 × 36 stroke rectangle.
    item.strokeRect = Rect(0, 0, r.width(), r.height()).insetBy(item.lineWidth / 2, item.lineWidth / 2);
    const Size text = measureTag(item.tagText);
    const double h = text.height + 2 * kTagTextInsetY;
    // In a view 1000 wide, a tag at x 900 gets at most 96. At x 990 only 6 would remain, so the
    // minimum of 28 wins and the tag runs past the edge.
    const double available = std::max(result.viewSize.width - r.minX() - kTagRightMargin, kTagMinimumWidth);
    const double wanted = std::max(text.width + 2 * kTagTextInsetX, kTagMinimumWidth);
    // The tag sits on top of the box. Near the display's top it is held at 0 and overlaps the box:
    // with the box at y 10 and h 24, the tag covers 0 to 24.
    item.tagFrame = Rect(r.minX(), std::max(r.minY() - h, 0.0), std::min(available, wanted), h);
    result.items.push_back(std::move(item));
  }
  return result;
}

}  // namespace kestrova::ScreenInventoryOverlayLayout

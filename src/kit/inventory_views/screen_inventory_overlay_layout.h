#pragma once
// What the screen inventory overlay draws, worked out without widgets: the window frame
// over the scanned display, one outline and tag per numbered item, and the header tag.
// The overlay's views measure their texts and hand the sizes in; the layout owns no
// state. Pure functions, callable from any thread (the overlay calls them on the main
// thread).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/geometry/rect.h"
#include "kit/geometry/size.h"

namespace kestrova {

struct ScreenInventorySnapshot;

// An sRGB colour with its alpha.
struct OverlayColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  double alpha = 1;

  bool operator==(const OverlayColor&) const = default;
};

namespace ScreenInventoryOverlayLayout {

inline constexpr double kOutlineAlpha = 0.92;
inline constexpr double kTagAlpha = 0.95;
inline constexpr double kHeaderAlpha = 0.72;
inline constexpr double kCornerRadius = 5;
inline constexpr double kTagCornerRadius = 6;
inline constexpr double kTagMinimumWidth = 28;
inline constexpr double kTagRightMargin = 4;
// A tag's text sits this far inside the tag on each side.
inline constexpr double kTagTextInsetX = 9;
inline constexpr double kTagTextInsetY = 5;
inline constexpr double kHeaderOrigin = 12;
// Labels longer than this many characters are cut before measuring; no tag is that wide.
inline constexpr std::size_t kMaximumLabelCharacters = 240;

// Green, blue, orange, pink, teal, yellow, all opaque; item k takes colour k mod 6.
const std::vector<OverlayColor>& palette();
OverlayColor itemColor(std::size_t index, double alpha);

// A model's label as one line of plain text: line breaks, tabs, other control
// characters and bidirectional controls become spaces, invalid UTF-8 becomes U+FFFD, and
// text beyond kMaximumLabelCharacters is cut and ends with "…".
std::string singleLineText(std::string_view label);
// The item number, one space and the one-line label: "3 Save".
std::string tagText(int number, std::string_view label);
// "<profileName>: <n> items" (plural even for one).
std::string headerText(std::string_view profileName, std::size_t itemCount);

// Width × 0.0625, at most 4, then at least 2.
double lineWidth(double boxWidth);

struct Item {
  int number = 0;
  bool visible = false;  // false: neither outline nor tag is shown
  OverlayColor outlineColor;
  OverlayColor tagColor;
  std::string tagText;
  Rect outlineFrame;  // in the overlay's coordinates (top left, y down)
  double lineWidth = 2;
  Rect strokeRect;  // in the outline's own coordinates: its bounds inset by half the line width
  Rect tagFrame;
};

struct Layout {
  Rect windowFrame;  // desktop coordinates: the snapshot's display bounds
  Size viewSize;
  std::string headerText;
  Rect headerFrame;
  std::vector<Item> items;  // one per snapshot item, in order
};

// The size a text's view wants; the overlay measures with its fonts.
using TextMeasure = std::function<Size(const std::string&)>;

// The whole picture for a snapshot. Boxes are placed relative to the display's top
// left; a box not finite, or at most 1 point wide or high, is not visible but keeps its
// number. `measureTag` and `measureHeader` give the bare text sizes (tags add 18 × 10).
Layout layout(const ScreenInventorySnapshot& snapshot, const TextMeasure& measureTag,
              const TextMeasure& measureHeader);

// A pool that only grows: the larger of what it holds and what is needed.
inline std::size_t poolSize(std::size_t held, std::size_t needed) { return held > needed ? held : needed; }

}  // namespace ScreenInventoryOverlayLayout
}  // namespace kestrova

#pragma once
// Where the user's tiles stand under a tiling manager, for the checks that a window of the
// program floats over them instead of taking a share of the screen from them.
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

#include "x_harness.h"

namespace kestrova::testing {

inline std::string boxText(const TestWindow::Box& b) {
  return std::to_string(b.width) + "x" + std::to_string(b.height) + "+" + std::to_string(b.x) + "+" +
         std::to_string(b.y);
}

// The place a tile takes on the screen: its top-level window (the manager's frame around
// it, or itself). Decorations inside it may change with the focus (herbstluftwm draws a
// focused window's border wider); the tile's place does not.
inline TestWindow::Box tileOf(xcb_connection_t* x, xcb_window_t window) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  for (int depth = 0; depth < 8; ++depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr);
    const xcb_window_t parent = tree ? tree->parent : root;
    std::free(tree);
    if (parent == root || parent == XCB_NONE) break;
    window = parent;
  }
  TestWindow::Box box{};
  if (auto* geometry = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr)) {
    box = {geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
           geometry->height + 2 * geometry->border_width};
    std::free(geometry);
  }
  return box;
}

// Whether a tile is where it was: each edge within a few pixels, as a manager moves it
// when the focus leaves its frame (herbstluftwm draws the focused frame's surround) or as
// its bar comes up late on a loaded machine (i3bar, 20 pixels); a window laid out among
// the tiles takes a share of the screen from them, hundreds of pixels.
inline bool samePlace(const TestWindow::Box& now, const TestWindow::Box& before) {
  constexpr int kFew = 32;
  return std::abs(now.x - before.x) <= kFew && std::abs(now.y - before.y) <= kFew &&
         std::abs(now.x + now.width - before.x - before.width) <= kFew &&
         std::abs(now.y + now.height - before.y - before.height) <= kFew;
}

}  // namespace kestrova::testing

#pragma once
// Screen images from the X server: GetImage of a region of the root window (or of any
// drawable), as 8-bit RGB, and the agent's screen observer, which captures one monitor as a PNG.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/agent/agent_seams.h"
#include "kit/geometry/rect.h"
#include "kit/window_search/captured_image.h"
#include "platform/image/png_encoder.h"
#include "platform/x11/connection.h"

namespace kestrova::x11 {

// The pixels of `region` (root coordinates, rounded outward to whole pixels and cut to
// the root window) over the caller's connection; nothing when the region is empty, the
// server refuses or the answer does not come within `deadline`. TrueColor visuals of
// 24 or 32 bits per pixel (every server this runs on); nothing for any other.
// The visual of that id among the screen's allowed depths; none when there is none.
const xcb_visualtype_t* findVisual(const xcb_screen_t* screen, xcb_visualid_t id);

// The pixels of a rectangle of a window or pixmap of `depth` drawn in `visual`, as
// captureRootRegion reads them; nothing for an empty rectangle, an X error or no answer
// within `deadline`. The caller's connection.
std::optional<image::RGBImage> captureDrawable(Connection& connection, xcb_drawable_t drawable,
                                               const xcb_visualtype_t* visual, std::uint8_t depth, std::int16_t x,
                                               std::int16_t y, std::uint16_t width, std::uint16_t height,
                                               std::chrono::milliseconds deadline = std::chrono::seconds(2));

// The same rectangle with `channels` 8-bit channels a pixel: 3 (red, green, blue, as
// captureDrawable) or 1 (grey, the pixels' luma).
std::optional<PixelImage> captureDrawablePixels(Connection& connection, xcb_drawable_t drawable,
                                                const xcb_visualtype_t* visual, std::uint8_t depth, std::int16_t x,
                                                std::int16_t y, std::uint16_t width, std::uint16_t height,
                                                int channels,
                                                std::chrono::milliseconds deadline = std::chrono::seconds(2));

std::optional<image::RGBImage> captureRootRegion(Connection& connection, const Rect& region,
                                                 std::chrono::milliseconds deadline = std::chrono::seconds(2));

// The agent's screen: one monitor as the screen reader lists it (the primary one first),
// captured and encoded once as PNG, with its frame as the display bounds, the image's
// pixel size and scale 1. Owns its connection (opened on first use, again after it
// broke); any thread, one capture at a time.
class XScreenObserver final : public ScreenObserving {
 public:
  // `monitor`: the position in the screen snapshot's display list (0 = primary); a
  // position past the end captures the primary monitor.
  explicit XScreenObserver(std::string display = {}, std::size_t monitor = 0)
      : display_(std::move(display)), monitor_(monitor) {}

  std::optional<AgentObservation> observe() override;

 private:
  const std::string display_;
  const std::size_t monitor_;
  std::mutex mutex_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace kestrova::x11

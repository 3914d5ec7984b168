/*
 * Turns rectangles of X drawables into packed 8-bit images and wraps one such capture of a monitor
 * as a PNG observation. Control narrows step by step: the observer picks a monitor's frame, the
 * root capture rounds and clips it, and the drawable capture asks the server for the raw image and
 * unpacks it by the visual's masks. A failure at one of these steps comes back as an empty
 * optional. The observer alone holds state, a connection kept between captures under its mutex.
 */
#include "platform/x11/screen_capture.h"

#include <bit>
#include <cmath>

#include "kit/accessibility/screen_snapshot_source.h"
#include "kit/support/log.h"
#include "platform/x11/screen_reader.h"

namespace kestrova::x11 {

namespace {

// Depth and storage size differ: a depth of 24 is commonly stored in 32 bits, so the size has to
// be looked up in the server's format list. A depth not listed gives 0, which the caller's check
// for 24 or 32 rejects.
int bitsPerPixel(const xcb_setup_t* setup, std::uint8_t depth) {
  for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format)) {
    if (format.data->depth == depth) return format.data->bits_per_pixel;
  }
  return 0;
}

// One colour channel of a pixel, scaled to 8 bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  // countr_zero of an empty mask would be 32, and shifting a 32-bit value by that much is
  // undefined.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint32_t value = (pixel & mask) >> shift, max = mask >> shift;
  // A 5-bit channel with mask 0xf800 has shift 11 and max 31, so a value of 16 becomes 16 * 255 /
  // 31 = 131, and 31 becomes 255.
  return static_cast<std::uint8_t>(max == 255 ? value : value * 255 / max);
}

}  // namespace

const xcb_visualtype_t* findVisual(const xcb_screen_t* screen, xcb_visualid_t id) {
  for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem; xcb_depth_next(&depth)) {
    for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem; xcb_visualtype_next(&visual)) {
      if (visual.data->visual_id == id) return visual.data;
    }
  }
  // Callers may pass this null straight on: captureDrawablePixels checks the visual before reading
  // it.
  return nullptr;
}

std::optional<PixelImage> captureDrawablePixels(Connection& c, xcb_drawable_t drawable, const xcb_visualtype_t* visual,
                                                std::uint8_t depth, std::int16_t x, std::int16_t y, std::uint16_t width,
                                                std::uint16_t height, int channels, std::chrono::milliseconds deadline) {
  if (width == 0 || height == 0 || (channels != 1 && channels != 3)) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(c.raw());
  const int bpp = bitsPerPixel(setup, depth);
  // The masks used below describe a pixel's colours directly only in a TrueColor visual; elsewhere
  // a pixel can be an index into a colormap.
  if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || (bpp != 32 && bpp != 24)) return std::nullopt;

  auto reply = c.wait<xcb_get_image_reply_t>(
      xcb_get_image(c.raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, width, height, ~0u).sequence, deadline);
  if (!reply.ok()) return std::nullopt;
  const std::uint8_t* data = xcb_get_image_data(reply.value.get());
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.value.get()));
  const std::size_t bytesPerPixel = static_cast<std::size_t>(bpp) / 8;
  // Rows are padded to the format's scanline unit.
  std::size_t pad = 32;
  for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format)) {
    if (format.data->depth == depth) pad = format.data->scanline_pad;
  }
  // Bits per row are rounded up to whole pad units, then turned into bytes: 5 pixels of 24 bits
  // with a pad of 32 are 120 bits, so 4 units, or 16 bytes, of which 15 hold pixels.
  const std::size_t stride = (width * static_cast<std::size_t>(bpp) + pad - 1) / pad * (pad / 8);
  // The loops below index by stride and height without further checks, so a shorter reply has to
  // stop here.
  if (length < stride * height) return std::nullopt;

  const bool lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  PixelImage out{width, height, channels,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * static_cast<std::size_t>(channels))};
  std::uint8_t* o = out.bytes.data();
  // Appends one pixel at `o`. The output has no row padding and is sized exactly, so the loops
  // must call this once per pixel, row by row from the left.
  const auto put = [&](std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    if (channels == 1) {
      // BT.601 luma in fixed point.
      *o++ = static_cast<std::uint8_t>((77u * red + 150u * green + 29u * blue + 128u) >> 8);
    } else {
      *o++ = red;
      *o++ = green;
      *o++ = blue;
    }
  };
  // The common case, 8 bits a channel in the low three bytes of a little-endian word,
  // reads the bytes directly.
  if (bpp == 32 && lsbFirst && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
      visual->blue_mask == 0xff) {
    // Stored least significant byte first, 0x00RRGGBB lies in memory as blue, green, red, unused,
    // hence red from p[2].
    for (std::size_t row = 0; row < height; ++row) {
      const std::uint8_t* p = data + row * stride;
      for (std::size_t column = 0; column < width; ++column, p += 4) put(p[2], p[1], p[0]);
    }
    return out;
  }
  for (std::size_t row = 0; row < height; ++row) {
    const std::uint8_t* p = data + row * stride;
    for (std::size_t column = 0; column < width; ++column, p += bytesPerPixel) {
      std::uint32_t pixel = 0;
      for (std::size_t b = 0; b < bytesPerPixel; ++b) {
        // The lowest byte of the pixel comes first or last by the server's order: bytes 12 34 56
        // (hex) sent most significant first give 0x123456.
        const std::size_t index = lsbFirst ? b : bytesPerPixel - 1 - b;
        pixel |= std::uint32_t{p[index]} << (8 * b);
      }
      put(channel(pixel, visual->red_mask), channel(pixel, visual->green_mask), channel(pixel, visual->blue_mask));
    }
  }
  return out;
}

std::optional<image::RGBImage> captureDrawable(Connection& c, xcb_drawable_t drawable, const xcb_visualtype_t* visual,
                                               std::uint8_t depth, std::int16_t x, std::int16_t y, std::uint16_t width,
                                               std::uint16_t height, std::chrono::milliseconds deadline) {
  auto pixels = captureDrawablePixels(c, drawable, visual, depth, x, y, width, height, 3, deadline);
  if (!pixels) return std::nullopt;
  return image::RGBImage{pixels->width, pixels->height, std::move(pixels->bytes)};
}

std::optional<image::RGBImage> captureRootRegion(Connection& c, const Rect& region, std::chrono::milliseconds deadline) {
  const xcb_screen_t* screen = c.screen();
  // Rounding outward keeps partly covered pixels: 10.4 to 20.2 becomes 10 to 21, 11 pixels wide.
  // The cut to the root matters because GetImage fails with an error for a rectangle reaching
  // outside it.
  const double left = std::max(0.0, std::floor(region.minX())), top = std::max(0.0, std::floor(region.minY()));
  const double right = std::min<double>(screen->width_in_pixels, std::ceil(region.maxX()));
  const double bottom = std::min<double>(screen->height_in_pixels, std::ceil(region.maxY()));
  // A region wholly off the screen ends up with right at or below left, and is refused before the
  // subtraction is cast to an unsigned size.
  if (!(right > left && bottom > top)) return std::nullopt;
  return captureDrawable(c, c.root(), findVisual(screen, screen->root_visual), screen->root_depth,
                         static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                         static_cast<std::uint16_t>(right - left), static_cast<std::uint16_t>(bottom - top), deadline);
}

std::optional<AgentObservation> XScreenObserver::observe() {
  std::lock_guard lock(mutex_);
  // The connection outlives the call, so later captures reuse it; a failed open leaves it null and
  // the next call tries again.
  if (!connection_ || connection_->broken()) connection_ = Connection::open(display_);
  if (!connection_) return std::nullopt;
  ScreenReader reader(connection_);
  const ScreenSnapshot screens = reader.current();
  const auto& displays = screens.displays();
  if (displays.empty()) return std::nullopt;
  const DisplayGeometry& display = displays[monitor_ < displays.size() ? monitor_ : 0];
  const auto pixels = captureRootRegion(*connection_, display.frame);
  if (!pixels) {
    Log::agent().error("screen capture failed");
    return std::nullopt;
  }
  auto png = image::encodePNG(*pixels);
  if (!png) return std::nullopt;
  AgentObservation observation;
  // The size is that of the captured image, not of the frame: the two differ where the frame was
  // rounded or cut to the root.
  observation.pixelSize = Size{static_cast<double>(pixels->width), static_cast<double>(pixels->height)};
  observation.imageData = std::move(png);
  observation.displayBounds = display.frame;
  observation.scaleFactor = 1;
  return observation;
}

}  // namespace kestrova::x11

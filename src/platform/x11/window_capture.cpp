/*
 * Reads a window's pixels from the pixmap the server keeps for its top-level frame and turns them
 * into grey, RGB or PNG captures. capture() picks the form and calls pixels(), which connects if
 * needed, finds the frame, checks that it can be read, and copies the wanted part. The mutex
 * covers the connection and is held only inside pixels() and prepare(), so resampling and encoding
 * run without it. A window may vanish at any step, which ends in an empty result.
 */
#include "platform/x11/window_capture.h"

#include <xcb/composite.h>

#include <algorithm>
#include <cmath>

#include "kit/support/log.h"
#include "platform/image/png_tiles.h"
#include "platform/x11/screen_capture.h"
#include "platform/x11/window_properties.h"

namespace kestrova::x11 {

namespace {

// Applies to each wait separately, so a capture that waits for several replies can take longer
// than this in all.
constexpr std::chrono::milliseconds kDeadline{2000};

const Logger& logger() { return Log::category("windowsearch.capture"); }

}  // namespace

// An empty `now` is replaced here, so now_ can be called without a check. capture() calls it
// outside the mutex, so a function passed in must stand calls from several threads.
XWindowCapturer::XWindowCapturer(std::string display, std::function<std::chrono::system_clock::time_point()> now)
    : display_(std::move(display)), now_(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }) {}

XWindowCapturer::~XWindowCapturer() = default;

// Optional: pixels() connects by itself when this was not called or failed.
bool XWindowCapturer::prepare() {
  std::lock_guard lock(mutex_);
  return connectLocked();
}

// The caller holds mutex_. connection_ is set only once the redirection has succeeded, so after a
// failure it stays null and the next call starts afresh.
bool XWindowCapturer::connectLocked() {
  if (connection_ && !connection_->broken()) return true;
  connection_.reset();
  auto connection = Connection::open(display_);
  if (!connection) return false;
  xcb_connection_t* c = connection->raw();
  auto version = connection->wait<xcb_composite_query_version_reply_t>(
      xcb_composite_query_version(c, XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION).sequence, kDeadline);
  // Naming a window's pixmap came with Composite 0.2: 0.1 is refused, 0.2 and 1.0 pass.
  if (!version.ok() || (version->major_version == 0 && version->minor_version < 2)) {
    logger().error("the X server has no Composite extension: windows cannot be captured");
    return false;
  }
  // Automatic: the server still draws the screen; several clients may ask for it.
  const auto redirect = xcb_composite_redirect_subwindows_checked(c, connection->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  if (connection->sync(kDeadline) != ReplyStatus::ok || connection->checkDone(redirect) != ReplyStatus::ok) {
    logger().error("redirecting the windows for capture failed");
    return false;
  }
  connection_ = std::move(connection);
  return true;
}

// Holds the lock from the connection check to the freeing of the pixmap, so requests of two
// captures never interleave on the connection.
std::optional<PixelImage> XWindowCapturer::pixels(std::uint32_t windowID, int channels, Area area) {
  std::lock_guard lock(mutex_);
  if (!connectLocked()) return std::nullopt;
  Connection& connection = *connection_;
  xcb_connection_t* c = connection.raw();

  // The redirected window is the root's child that holds the client: its frame.
  const auto frame = topLevelOf(connection, windowID, kDeadline);
  if (!frame) return std::nullopt;  // gone
  const xcb_window_t topLevel = *frame;
  // The requests go out together before the first wait, so their replies share a round trip
  // instead of costing one each.
  const auto attributesCookie = xcb_get_window_attributes(c, topLevel);
  const auto geometryCookie = xcb_get_geometry(c, topLevel);
  const auto clientCookie = xcb_get_window_attributes(c, windowID);
  // A window that is its own top level has no frame to cut away, so it is read whole, its border
  // included.
  const bool clientArea = area == Area::client && topLevel != windowID;
  xcb_get_geometry_cookie_t clientGeometryCookie{};
  xcb_translate_coordinates_cookie_t clientOriginCookie{};
  if (clientArea) {
    clientGeometryCookie = xcb_get_geometry(c, windowID);
    clientOriginCookie = xcb_translate_coordinates(c, windowID, topLevel, 0, 0);
  }
  auto attributes = connection.wait<xcb_get_window_attributes_reply_t>(attributesCookie.sequence, kDeadline);
  auto geometry = connection.wait<xcb_get_geometry_reply_t>(geometryCookie.sequence, kDeadline);
  auto client = connection.wait<xcb_get_window_attributes_reply_t>(clientCookie.sequence, kDeadline);
  Reply<xcb_get_geometry_reply_t> clientGeometry;
  Reply<xcb_translate_coordinates_reply_t> clientOrigin;
  if (clientArea) {
    clientGeometry = connection.wait<xcb_get_geometry_reply_t>(clientGeometryCookie.sequence, kDeadline);
    clientOrigin = connection.wait<xcb_translate_coordinates_reply_t>(clientOriginCookie.sequence, kDeadline);
  }
  if (!attributes.ok() || !geometry.ok() || !client.ok()) return std::nullopt;
  // Only a viewable window has pixels of its own; an input-only one has none. The client
  // decides, not its frame: a window withdrawn by its application keeps a mapped frame
  // until the window manager gets to take it down, and that frame's pixmap shows nothing
  // of the window.
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT ||
      client->map_state != XCB_MAP_STATE_VIEWABLE)
    return std::nullopt;
  // The pixmap holds the border too.
  const int width = geometry->width + 2 * geometry->border_width;
  const int height = geometry->height + 2 * geometry->border_width;
  // The product is taken in 64 bits and a size exactly at the limit passes: 8000x5000 is
  // 40,000,000 pixels and is read, 8000x5001 is not.
  if (width <= 0 || height <= 0 || width > maxSide || height > maxSide ||
      static_cast<std::int64_t>(width) * height > maxPixels) {
    logger().notice("window {} is not captured: {}x{} pixels", windowID, width, height);
    return std::nullopt;
  }
  // The part of the pixmap to read: all of it, or the client's own area inside the
  // frame (the pixmap starts at the frame's outer corner, its border included).
  int left = 0, top = 0, areaWidth = width, areaHeight = height;
  if (clientArea) {
    if (!clientGeometry.ok() || !clientOrigin.ok()) return std::nullopt;  // gone meanwhile
    // The translated origin counts from inside the frame's border, the pixmap from outside it,
    // hence the added border width. With no border, an 810x640 frame and an 800x600 client at (5,
    // 30), left is 5, top is 30 and the area stays 800x600. The clamps keep the read inside the
    // pixmap, and left and top within 16 bits for the casts below.
    left = std::clamp(geometry->border_width + clientOrigin->dst_x, 0, width);
    top = std::clamp(geometry->border_width + clientOrigin->dst_y, 0, height);
    areaWidth = std::min<int>(clientGeometry->width, width - left);
    areaHeight = std::min<int>(clientGeometry->height, height - top);
    if (areaWidth <= 0 || areaHeight <= 0) return std::nullopt;
  }
  const xcb_visualtype_t* visual = findVisual(connection.screen(), attributes->visual);

  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  // The read is issued without waiting to learn whether the naming worked; the cookie is checked
  // afterwards. Only a pixmap that was really named is freed, since freeing an unknown id would be
  // another X error.
  const auto named = xcb_composite_name_window_pixmap_checked(c, topLevel, pixmap);
  auto image = captureDrawablePixels(connection, pixmap, visual, geometry->depth, static_cast<std::int16_t>(left),
                                     static_cast<std::int16_t>(top), static_cast<std::uint16_t>(areaWidth),
                                     static_cast<std::uint16_t>(areaHeight), channels, kDeadline);
  const bool wasNamed = connection.checkDone(named) == ReplyStatus::ok;
  if (wasNamed) xcb_free_pixmap(c, pixmap);
  connection.flush();
  if (!wasNamed) return std::nullopt;  // unmapped or destroyed meanwhile
  return image;
}

std::optional<CapturedImage> XWindowCapturer::capture(const WindowInfo& window, double scale, CaptureForm form) {
  try {
    // Only a scale strictly between 0 and 1 shrinks the image. Zero, a negative value, NaN or 1
    // and above give full size, recorded as scale 1.
    const bool scaled = scale > 0 && scale < 1;
    CapturedImage captured;
    captured.scale = scaled ? scale : 1;
    captured.windowRef = window;
    if (form == CaptureForm::pixels && !scaled) {
      auto grey = pixels(window.windowID, 1, Area::client);
      if (!grey) return std::nullopt;
      captured.handle = CapturedImage::ImageHandle::deferred(UUID::random());
      captured.pixels = std::make_shared<const PixelImage>(std::move(*grey));
      captured.captureTime = now_();
      return captured;
    }
    auto taken = pixels(window.windowID, 3);
    if (!taken) return std::nullopt;
    image::RGBImage rgb{taken->width, taken->height, std::move(taken->bytes)};
    if (scaled) {
      // Rounds to the nearest pixel but never to zero: at 0.25 a width of 1001 becomes 250, and at
      // 0.1 a width of 3 becomes 1 instead of 0.
      const int width = std::max(1, static_cast<int>(std::lround(rgb.width * scale)));
      const int height = std::max(1, static_cast<int>(std::lround(rgb.height * scale)));
      auto resampled = image::resample(rgb, Rect({0, 0}, {double(rgb.width), double(rgb.height)}), width, height);
      if (!resampled) return std::nullopt;
      rgb = std::move(*resampled);
    }
    if (form == CaptureForm::pixels) {
      captured.handle = CapturedImage::ImageHandle::deferred(UUID::random());
      captured.pixels = std::make_shared<const PixelImage>(PixelImage{rgb.width, rgb.height, 3, std::move(rgb.pixels)});
    } else {
      auto png = image::encodePNG(rgb);
      if (!png) return std::nullopt;
      captured.handle = CapturedImage::ImageHandle::png(std::move(*png));
    }
    captured.captureTime = now_();
    return captured;
  } catch (const std::exception& error) {  // out of memory for an image
    logger().error("capturing window {} failed: {}", window.windowID, error.what());
    return std::nullopt;
  }
}

}  // namespace kestrova::x11

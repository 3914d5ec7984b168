#pragma once
// Window search's window images over X: each window is read from its own off-screen
// pixmap (Composite redirection of the root's children), so a window that is covered or
// partly off the screen comes out whole and never shows what lies on top of it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/window_search/window_search_seams.h"
#include "platform/image/png_encoder.h"
#include "platform/x11/connection.h"

namespace kestrova::x11 {

// Owns its connection (opened on first use, again after it broke) and, while it holds
// it, an automatic redirection of the root's children: the server keeps every top-level
// window's pixels in a pixmap of its own and still draws the screen as before. The
// redirection ends with the connection.
class XWindowCapturer final : public WindowCapturing {
 public:
  // Windows larger than this on either side, or with more pixels in all, are not
  // captured (their pixmap would take gigabytes).
  static constexpr int maxSide = 16384;
  static constexpr std::int64_t maxPixels = 40'000'000;

  // `display` empty: $DISPLAY. `now` stamps the captures; none: the system clock.
  explicit XWindowCapturer(std::string display = {},
                           std::function<std::chrono::system_clock::time_point()> now = {});
  ~XWindowCapturer() override;

  // Opens the connection and redirects, so that windows have their own pixels by the
  // time the first search reads them. False when the display or its Composite extension
  // (0.2 or later) cannot be had. Any thread.
  bool prepare();

  // The top-level window (the window manager's frame) holding window.windowID, at
  // `scale` (1: every pixel), with the window as given and the capture time: in pixel
  // form as 8-bit grey at full size (what text recognition reads; nothing is encoded) or
  // RGB when scaled, in PNG form as RGB encoded once. The grey full-size form holds the
  // client's own area only: the frame's title bar and buttons are no text of the window
  // (its title is indexed from its property), and read beside a window's little text they
  // hide it. Nothing when the window is gone or unmapped, has no pixels, is
  // larger than the limits above, or the server refuses or does not answer. Blocks the
  // caller; captures from several threads take turns at the server and convert at once.
  // Never throws.
  std::optional<CapturedImage> capture(const WindowInfo& window, double scale, CaptureForm form) override;

  // Which part of the frame's pixels: all of it, or the client window's area inside it
  // (all of it when the window has no frame).
  enum class Area { frame, client };

  // The window's pixels before scaling and encoding, with 1 (grey) or 3 (RGB) channels
  // (tests, benchmarks).
  std::optional<PixelImage> pixels(std::uint32_t windowID, int channels = 3, Area area = Area::frame);

 private:
  bool connectLocked();

  const std::string display_;
  const std::function<std::chrono::system_clock::time_point()> now_;
  std::mutex mutex_;  // guards connection_ and the requests on it
  std::unique_ptr<Connection> connection_;
};

}  // namespace kestrova::x11

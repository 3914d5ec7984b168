#include "platform/x11/window_focuser.h"

#include <vector>

#include "kit/support/log.h"
#include "kit/window_search/window_matching.h"
#include "platform/x11/desktop_properties.h"
#include "platform/x11/window_activation.h"
#include "platform/x11/window_properties.h"

namespace kestrova::x11 {

namespace {

constexpr std::chrono::milliseconds kDeadline{500};

}  // namespace

XWindowFocuser::XWindowFocuser(std::string display) : display_(std::move(display)) {}

XWindowFocuser::~XWindowFocuser() { queue_.shutdown(); }

bool XWindowFocuser::raise(const WindowInfo& window) {
  try {
    return queue_.sync([&] { return resolveAndRaise(window); });
  } catch (...) {
    return false;
  }
}

bool XWindowFocuser::resolveAndRaise(const WindowInfo& window) {
  if (!connection_ || connection_->broken()) {
    serverClock_.reset();
    connection_ = Connection::open(display_);
    serverClock_ = connection_ ? std::make_unique<ServerClock>(*connection_) : nullptr;
  }
  const bool managed = connection_ && windowManagerCheckWindow(*connection_).has_value();
  const auto found = connection_ ? resolve(window, managed) : std::nullopt;
  if (!found) {
    Log::accessibility().debug("window-search focuser could not resolve a client window for windowID {}",
                               window.windowID);
    return false;
  }
  return requestActivation(*connection_, *found, managed, serverClock_->now(kDeadline), kDeadline);
}

std::optional<xcb_window_t> XWindowFocuser::resolve(const WindowInfo& window, bool managed) {
  Connection& c = *connection_;
  const auto clients = clientList(c, managed, kDeadline);
  if (!clients) return std::nullopt;
  std::vector<uint32_t> owned;
  for (xcb_window_t w : *clients)
    if (readProcess(c, w, kDeadline) == window.pid) owned.push_back(w);
  const WindowMatchReads reads{
      [&](uint32_t w) { return readTitle(c, w, kDeadline); },
      [&](uint32_t w) -> std::optional<Rect> {
        const FrameRead frame = readFrame(c, w, managed, kDeadline);
        if (frame.status != ReplyStatus::ok) return std::nullopt;
        return frame.outer();
      }};
  return matchWindow(window, owned, reads);
}

}  // namespace kestrova::x11

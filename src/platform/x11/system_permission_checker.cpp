/*
 * Turns what the X server grants a client into yes-or-no answers: a probe stops at its first
 * failed step, so a missing display and a refused request both read as not granted.
 */
#include "platform/x11/system_permission_checker.h"

#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/x11/connection.h"

namespace kestrova::x11 {

namespace {

constexpr std::chrono::milliseconds kDeadline{1000};

bool hasDisplay(const std::string& display) {
  if (!display.empty()) return true;
  const char* env = std::getenv("DISPLAY");
  return env && *env;
}

}  // namespace

bool probeAccessibility(const std::string& display) {
  if (!hasDisplay(display)) return false;
  auto c = Connection::open(display);
  if (!c) return false;
  // The connection caches and owns this reply, so it is not freed here; an absent extension still
  // yields one, hence the look at `present`.
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c->raw(), &xcb_test_id);
  return xtest && xtest->present && c->hasXInput2();
}

bool probeScreenRecording(const std::string& display) {
  if (!hasDisplay(display)) return false;
  auto c = Connection::open(display);
  if (!c) return false;
  // One pixel, all planes: only the request's success counts, the pixel goes unread.
  auto image = c->wait<xcb_get_image_reply_t>(
      xcb_get_image(c->raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, c->root(), 0, 0, 1, 1, ~0u).sequence, kDeadline);
  return image.ok();
}

// The lambdas copy `display`, since they outlive the reference, which may be bound to the default
// argument's temporary.
PermissionProbes systemPermissionProbes(const std::string& display) {
  return PermissionProbes{
      [display] { return probeAccessibility(display); },
      [] { return true; },
      [display] { return probeScreenRecording(display); },
  };
}

}  // namespace kestrova::x11

// A scaled desktop (QT_SCALE_FACTOR=2) of two monitors side by side: the snap preview
// covers the zone it announces, in X pixels, on the first monitor and on the second.
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using Box = TestWindow::Box;

constexpr uint32_t kHyperL = 0xffed, kAltL = 0xffe9;
constexpr uint32_t kOtherProcess = 4242;

template <class T>
std::unique_ptr<T, decltype(&std::free)> owned(T* p) {
  return {p, &std::free};
}

// Splits the screen into two monitors, as `xrandr --setmonitor` does; the left one takes
// the screen's output so that the output's own monitor gives way. The server keeps the
// monitors while `c` stays connected. (The request is built here: libxcb's generated
// xcb_randr_set_monitor miscounts its length.)
int splitIntoTwoMonitors(xcb_connection_t* c, int width, int height) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // Monitors came with RandR 1.5; the server answers in the version the client asks for.
  owned(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  auto resources = owned(xcb_randr_get_screen_resources_current_reply(
      c, xcb_randr_get_screen_resources_current(c, root), nullptr));
  std::vector<xcb_randr_output_t> outputs;
  if (resources) {
    const auto* list = xcb_randr_get_screen_resources_current_outputs(resources.get());
    outputs.assign(list, list + xcb_randr_get_screen_resources_current_outputs_length(resources.get()));
  }
  const auto atom = [c](const char* name) {
    auto reply = owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  };
  const auto set = [&](const char* name, int x, bool primary, const std::vector<xcb_randr_output_t>& own) {
    xcb_randr_monitor_info_t info{};
    info.name = atom(name);
    info.primary = primary;
    info.nOutput = static_cast<uint16_t>(own.size());
    info.x = static_cast<int16_t>(x);
    info.width = static_cast<uint16_t>(width / 2);
    info.height = static_cast<uint16_t>(height);
    info.width_in_millimeters = 338;
    info.height_in_millimeters = 211;
    std::vector<std::uint8_t> body(sizeof root + sizeof info + own.size() * sizeof(xcb_randr_output_t));
    std::memcpy(body.data(), &root, sizeof root);
    std::memcpy(body.data() + sizeof root, &info, sizeof info);
    if (!own.empty()) {
      std::memcpy(body.data() + sizeof root + sizeof info, own.data(), own.size() * sizeof(xcb_randr_output_t));
    }
    static const xcb_protocol_request_t request = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    std::uint8_t header[4] = {0, XCB_RANDR_SET_MONITOR, 0, 0};
    iovec parts[4];
    parts[2] = {header, sizeof header};
    parts[3] = {body.data(), body.size()};
    owned(xcb_request_check(c, xcb_void_cookie_t{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request)}));
  };
  set("KESTROVA-LEFT", 0, true, outputs.empty() ? std::vector<xcb_randr_output_t>{} : std::vector{outputs.front()});
  set("KESTROVA-RIGHT", width / 2, false, {});
  auto monitors = owned(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
  return monitors ? monitors->nMonitors : 0;
}

// The snap preview: the program's override-redirect window outside the tray.
std::optional<Box> preview(WindowTree& tree) {
  for (const auto& found : tree.viewable("kestrova")) {
    if (found.overrideRedirect && !found.insideTray) return tree.rootBox(found.window);
  }
  return std::nullopt;
}

class ScaledOverlayE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<XvfbServer>(XvfbOptions{.width = 2560, .height = 800, .disabledExtensions = {}});
    tree_ = std::make_unique<WindowTree>(server_->display());
    ASSERT_EQ(splitIntoTwoMonitors(tree_->connection(), 2560, 800), 2);
    windowManager_ = std::make_unique<OpenboxSession>(server_->display());
    tray_ = std::make_unique<ChildProcess>(startTray(server_->display()));
    ASSERT_TRUE(waitFor([&] { return tree_->selectionOwned("_NET_SYSTEM_TRAY_S0"); }));
    program_ = std::make_unique<ProgramProcess>(KESTROVA_PROGRAM, std::vector<std::string>{},
                                                home_.environment(server_->display(), {"QT_SCALE_FACTOR=2"}),
                                                home_.dir.path().string());
    ASSERT_TRUE(waitFor([&] {
      const auto state = controlJson(home_.control(), "state");
      return state && state->at("engine") == true;
    })) << program_->err();
    keys_ = std::make_unique<XTestInput>(server_->display());
    pointer_ = std::make_unique<RelativePointer>(server_->display());
  }

  // Drags the window with the move chord until the pointer rests at (x, y); returns the
  // preview shown there (once it spans `zoneX` and `zoneWidth`) and the window's frame
  // once the chord is let go.
  std::pair<std::optional<Box>, Box> dragTo(TestWindow& window, int x, int y, int zoneX, int zoneWidth) {
    const Box start = window.outerFrame();
    pointer_->travelTo(start.x + start.width / 2, start.y + start.height / 2);
    keys_->press(keys_->keycodeFor(kHyperL));
    keys_->press(keys_->keycodeFor(kAltL));
    keys_->sync();
    // Small steps first, until the window follows the pointer.
    waitFor([&] {
      pointer_->moveBy(x < start.x ? -4 : 4, 0);
      pointer_->sync();
      return window.outerFrame().x != start.x;
    });
    pointer_->travelTo(x, y);
    // The preview once it announces the zone: a loaded machine works through the motion
    // later than it arrives, so the preview may rest a while where an earlier motion put it.
    std::optional<Box> shown;
    waitFor([&] {
      shown = preview(*tree_);
      return shown && shown->x == zoneX && shown->width == zoneWidth;
    });
    keys_->release(keys_->keycodeFor(kAltL));
    keys_->release(keys_->keycodeFor(kHyperL));
    keys_->sync();
    waitFor([&] { return !preview(*tree_); });
    std::optional<Box> settled;
    // The frame once the commit has landed and stays.
    waitFor([&] {
      const Box now = window.outerFrame();
      const bool same = settled && *settled == now;
      settled = now;
      return same && now != start;
    });
    return {shown, *settled};
  }

  DesktopHome home_;
  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<WindowTree> tree_;
  std::unique_ptr<OpenboxSession> windowManager_;
  std::unique_ptr<ChildProcess> tray_;
  std::unique_ptr<ProgramProcess> program_;
  std::unique_ptr<XTestInput> keys_;
  std::unique_ptr<RelativePointer> pointer_;
};

TEST_F(ScaledOverlayE2E, ThePreviewCoversItsZoneOnEitherMonitor) {
  const struct {
    const char* name;
    TestWindowOptions window;
    int x, y;   // where the pointer rests: near an edge
    int zoneX;  // the left edge of the half the window snaps to
  } cases[] = {
      {"first monitor, left half", {.x = 300, .y = 250, .width = 400, .height = 300, .pid = kOtherProcess}, 0, 400, 0},
      {"second monitor, right half", {.x = 1700, .y = 250, .width = 400, .height = 300, .pid = kOtherProcess}, 2559,
       400, 1920},
      // Two points past the edge the monitors share: the first monitor's inner edge, never
      // a window left across both.
      {"from the second monitor onto the first's inner edge",
       {.x = 1700, .y = 250, .width = 400, .height = 300, .pid = kOtherProcess}, 1278, 400, 640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestWindow window(server_->display(), c.window, true);
    const auto [shown, snapped] = dragTo(window, c.x, c.y, c.zoneX, 640);
    ASSERT_TRUE(shown) << "no preview showed\n" << program_->err();
    EXPECT_EQ(snapped.x, c.zoneX);
    EXPECT_EQ(snapped.width, 640);
    // The preview is the zone the window then took, in X pixels.
    EXPECT_EQ(*shown, snapped) << "preview " << shown->x << "," << shown->y << " " << shown->width << "x"
                               << shown->height << "; zone " << snapped.x << "," << snapped.y << " "
                               << snapped.width << "x" << snapped.height;
  }
}

}  // namespace
}  // namespace kestrova

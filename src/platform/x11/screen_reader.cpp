/*
 * Reads the monitor layout of an X display through RandR and joins it with the work area into a
 * snapshot. Output and mode data are collected first, because RandR's monitor list carries no
 * refresh rates; the monitors then look their rates up by output. Where that list is not available
 * or is empty, the collected outputs stand in for it, and after them the plain screen size.
 * Nothing is cached, so each call asks the server again over the shared connection.
 */
#include "platform/x11/screen_reader.h"

#include <xcb/randr.h>

#include <algorithm>
#include <map>

#include "platform/x11/desktop_properties.h"

namespace kestrova::x11 {

namespace {

// Given to each reply separately, so a reading that waits for several slow answers can take longer
// than this in total.
constexpr std::chrono::milliseconds kDeadline{1000};

// Refreshes per second are the pixel clock over the pixels in a whole frame, blanking included:
// 148500000 / (2200 * 1125) = 60. Double scan sends each line twice, which halves the rate;
// interlacing sends half the lines per pass, which doubles it. A mode without totals gives 0
// instead of a division by zero.
double refreshOf(const xcb_randr_mode_info_t& mode) {
  if (mode.htotal == 0 || mode.vtotal == 0) return 0;
  double vtotal = mode.vtotal;
  if (mode.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) vtotal *= 2;
  if (mode.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) vtotal /= 2;
  return static_cast<double>(mode.dot_clock) / (static_cast<double>(mode.htotal) * vtotal);
}

struct OutputState {
  xcb_randr_crtc_t crtc = XCB_NONE;
  Rect frame;
  double refresh = 0;
};

}  // namespace

ScreenReader::ScreenReader(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

// Returns a reader even when the display could not be opened; its null connection is caught at the
// start of both reading methods.
std::unique_ptr<ScreenReader> ScreenReader::open(const std::string& display) {
  auto connection = Connection::open(display);
  return std::make_unique<ScreenReader>(std::shared_ptr<Connection>(std::move(connection)));
}

std::vector<MonitorDescription> ScreenReader::monitors() {
  std::vector<MonitorDescription> result;
  if (!connection_ || connection_->broken()) return result;
  Connection& c = *connection_;
  xcb_connection_t* raw = c.raw();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(raw, &xcb_randr_id);

  if (ext && ext->present) {
    auto version = c.wait<xcb_randr_query_version_reply_t>(xcb_randr_query_version(raw, 1, 5).sequence, kDeadline);
    // Outputs with their CRTC geometry and refresh rate.
    std::map<xcb_randr_output_t, OutputState> outputs;
    xcb_randr_output_t primaryOutput = XCB_NONE;
    // The "current" request returns what the server already knows, without the slow probing of the
    // hardware that the plain request may cause.
    auto resources = c.wait<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current(raw, c.root()).sequence, kDeadline);
    if (resources.ok()) {
      std::map<uint32_t, double> rates;
      // Points into the reply, so it is valid only as long as `resources` is.
      const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.value.get());
      for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(resources.value.get()); ++i)
        rates[modes[i].id] = refreshOf(modes[i]);
      const xcb_randr_output_t* ids = xcb_randr_get_screen_resources_current_outputs(resources.value.get());
      const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.value.get());
      for (int i = 0; i < count; ++i) {
        auto info = c.wait<xcb_randr_get_output_info_reply_t>(
            xcb_randr_get_output_info(raw, ids[i], resources->config_timestamp).sequence, kDeadline);
        // An output that is unplugged or driven by no CRTC shows nothing and has no geometry to
        // list.
        if (!info.ok() || info->crtc == XCB_NONE || info->connection != XCB_RANDR_CONNECTION_CONNECTED) continue;
        auto crtc = c.wait<xcb_randr_get_crtc_info_reply_t>(
            xcb_randr_get_crtc_info(raw, info->crtc, resources->config_timestamp).sequence, kDeadline);
        if (!crtc.ok() || crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0) continue;
        // A mode missing from the list gets a rate of 0 here, since the map's operator[] inserts
        // one.
        outputs[ids[i]] = {info->crtc, Rect(crtc->x, crtc->y, crtc->width, crtc->height), rates[crtc->mode]};
      }
      auto primary = c.wait<xcb_randr_get_output_primary_reply_t>(
          xcb_randr_get_output_primary(raw, c.root()).sequence, kDeadline);
      if (primary.ok()) primaryOutput = primary->output;
    }

    // GetMonitors came with RandR 1.5: version 1.4 goes to the outputs below, while a 2.0 would
    // pass by its major number.
    if (version.ok() && (version->major_version > 1 || version->minor_version >= 5)) {
      // The 1 asks for active monitors only.
      auto monitors = c.wait<xcb_randr_get_monitors_reply_t>(xcb_randr_get_monitors(raw, c.root(), 1).sequence,
                                                            kDeadline);
      if (monitors.ok()) {
        std::size_t index = 0;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.value.get()); it.rem;
             xcb_randr_monitor_info_next(&it), ++index) {
          const xcb_randr_monitor_info_t* m = it.data;
          MonitorDescription d;
          d.frame = Rect(m->x, m->y, m->width, m->height);
          d.primary = m->primary != 0;
          const xcb_randr_output_t* mo = xcb_randr_monitor_info_outputs(m);
          const int moCount = xcb_randr_monitor_info_outputs_length(m);
          // A monitor without outputs (one set by the user) is named by its name atom.
          d.id = moCount > 0 ? mo[0] : m->name;
          // A monitor can span or mirror several outputs, and the fastest one counts: 60 and 144
          // give 144. Outputs skipped above are not in the map and add nothing.
          for (int k = 0; k < moCount; ++k) {
            if (auto o = outputs.find(mo[k]); o != outputs.end()) d.refreshRate = std::max(d.refreshRate, o->second.refresh);
          }
          result.push_back(d);
        }
        if (!result.empty()) return result;
      }
    }
    // The map runs in ascending output id, so among outputs with equal frames the lowest id is the
    // one listed.
    for (const auto& [id, state] : outputs) {
      // Mirrored outputs share one CRTC: list it once.
      bool duplicate = false;
      for (const auto& r : result) duplicate = duplicate || r.frame == state.frame;
      if (duplicate) continue;
      result.push_back({id, state.frame, id == primaryOutput, state.refresh});
    }
    if (!result.empty()) return result;
  }
  // Reached without RandR or when it listed nothing, so a live connection still yields one
  // monitor; its refresh rate of 0 means unknown.
  const xcb_screen_t* s = c.screen();
  result.push_back({0, Rect(0, 0, s->width_in_pixels, s->height_in_pixels), true, 0});
  return result;
}

ScreenSnapshot ScreenReader::current() {
  if (!connection_ || connection_->broken()) return ScreenSnapshot::empty();
  // The two arguments may be evaluated in either order, so neither read may come to rely on the
  // other having run.
  return screenSnapshot(monitors(), workArea(*connection_));
}

}  // namespace kestrova::x11

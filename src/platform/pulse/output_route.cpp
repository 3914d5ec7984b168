/*
 * Turns the sound server's answers about sinks, sources and playback streams into small owned
 * values. Each reader passes query() a request and an overload of stateOf, chosen by the info type
 * it names, which copies the strings it needs out of the server's structures. The readers keep no
 * state between calls and report an unanswered query as none.
 */
#include "platform/pulse/output_route.h"

#include "platform/pulse/server_calls.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/thread-mainloop.h>

namespace kestrova::pulse {
namespace {

// An empty value counts as absent, so the address lookup in deviceOf falls through to the next key
// instead of stopping at "".
std::optional<std::string> property(const pa_proplist* properties, const char* key) {
  const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

RouteDevice deviceOf(std::uint32_t index, const char* name, const char* description, const pa_proplist* properties) {
  RouteDevice device;
  device.index = index;
  device.name = name ? name : "";
  if (description) device.description = description;
  device.bluetooth = property(properties, "device.bus") == "bluetooth";
  device.address = property(properties, "api.bluez5.address");
  // The bus is tested first, so device.string of a device on another bus is never taken for an
  // address.
  if (!device.address && device.bluetooth) device.address = property(properties, "device.string");
  return device;
}

RouteDevice stateOf(const pa_sink_info& info) {
  RouteDevice device = deviceOf(info.index, info.name, info.description, info.proplist);
  device.monitorSource = info.monitor_source_name ? info.monitor_source_name : "";
  return device;
}

RouteDevice stateOf(const pa_source_info& info) {
  RouteDevice device = deviceOf(info.index, info.name, info.description, info.proplist);
  // Compared with PA_INVALID_INDEX rather than zero, since 0 is a valid sink index.
  device.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  return device;
}

struct Playback {
  std::uint32_t sink = PA_INVALID_INDEX;
  bool corked = false;
};

Playback stateOf(const pa_sink_input_info& info) { return {info.sink, info.corked != 0}; }

}  // namespace

std::optional<RouteDevice> readRouteSink(Connection::Call& call, const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto found = query<RouteDevice, pa_sink_info>(call, &stateOf, [&name](pa_context* c, pa_sink_info_cb_t cb, void* user) {
    return pa_context_get_sink_info_by_name(c, name.c_str(), cb, user);
  });
  if (!found || found->empty()) return std::nullopt;
  return std::move(found->front());
}

std::optional<RouteDevice> readRouteSource(Connection::Call& call, const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto found = query<RouteDevice, pa_source_info>(call, &stateOf, [&name](pa_context* c, pa_source_info_cb_t cb, void* user) {
    return pa_context_get_source_info_by_name(c, name.c_str(), cb, user);
  });
  if (!found || found->empty()) return std::nullopt;
  return std::move(found->front());
}

// None means the list could not be read, while false means it was read and held no uncorked stream
// on this sink, an empty list included. With one corked stream on sink 3 and a running one on sink
// 5, sink 3 gives false and sink 5 true.
std::optional<bool> readSinkPlays(Connection::Call& call, std::uint32_t sink) {
  const auto inputs = query<Playback, pa_sink_input_info>(call, &stateOf, pa_context_get_sink_input_info_list);
  if (!inputs) return std::nullopt;
  for (const Playback& input : *inputs) {
    if (input.sink == sink && !input.corked) return true;
  }
  return false;
}

}  // namespace kestrova::pulse

/*
 * Asks the server about its sinks, sources, cards and defaults, and copies the answers into plain
 * values. The info structures are valid only during the server's callback, so the stateOf()
 * overloads copy the strings and arrays there. Readings of one object use the same query() as the
 * lists, and single() takes the first item. writeSinkVolume() is the only function here that
 * changes anything on the server.
 */
#include "platform/pulse/server_state.h"

#include "platform/pulse/server_calls.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>

#include <cstring>

namespace kestrova::pulse {
namespace {

// A missing list, a missing key and a value that is not text all read as empty, so a comparison
// with "bluetooth" is simply false.
std::string property(const pa_proplist* properties, const char* key) {
  const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
  return value ? value : "";
}

// The map's array has a fixed size, and only its first `channels` entries mean anything.
std::vector<int> positions(const pa_channel_map& map) {
  return std::vector<int>(map.map, map.map + map.channels);
}

SinkState stateOf(const pa_sink_info& info) {
  SinkState state;
  state.index = info.index;
  state.name = info.name ? info.name : "";
  state.bluetooth = property(info.proplist, "device.bus") == "bluetooth";
  state.uid = state.name;
  if (state.bluetooth) {
    // The first key with a non-empty value wins. A Bluetooth sink with neither keeps its name as
    // uid, set above.
    for (const char* key : {"api.bluez5.address", "device.string"}) {
      const std::string value = property(info.proplist, key);
      if (!value.empty()) {
        state.uid = value;
        break;
      }
    }
  }
  state.volume.assign(info.volume.values, info.volume.values + info.volume.channels);
  state.rate = info.sample_spec.rate;
  state.channelMap = positions(info.channel_map);
  state.port = info.active_port && info.active_port->name ? info.active_port->name : "";
  // For a sink without a card this is PA_INVALID_INDEX, which readActiveProfile() answers with
  // none.
  state.card = info.card;
  return state;
}

SourceState stateOf(const pa_source_info& info) {
  SourceState state;
  state.index = info.index;
  state.name = info.name ? info.name : "";
  // A missing description stays none instead of becoming empty, because isMicrophone() tests
  // whether there is one.
  if (info.description) state.description = info.description;
  state.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  state.bluetooth = property(info.proplist, "device.bus") == "bluetooth";
  state.rate = info.sample_spec.rate;
  state.channels = info.sample_spec.channels;
  state.channelMap = positions(info.channel_map);
  state.muted = info.mute != 0;
  // This is separate from the mute flag: a source can be unmuted and still have every channel at
  // zero. The count is tested first because a volume without channels is not valid input for the
  // library call.
  state.zeroVolume = info.volume.channels > 0 && pa_cvolume_is_muted(&info.volume);
  return state;
}

// No active profile gives an empty string, while a card that could not be read gives none in
// readActiveProfile().
std::string stateOf(const pa_card_info& info) {
  return info.active_profile2 && info.active_profile2->name ? info.active_profile2->name : "";
}

template <class State>
std::optional<State> single(std::optional<std::vector<State>> items) {
  // A failed query and an empty list look the same to the caller: both are none.
  if (!items || items->empty()) return std::nullopt;
  return std::move(items->front());
}

}  // namespace

bool isMicrophone(const SourceState& source) { return !source.monitor && !source.name.empty() && source.description; }

std::optional<ServerDefaults> readDefaults(Connection::Call& call) {
  struct Answer {
    pa_threaded_mainloop* loop = nullptr;
    std::optional<ServerDefaults> defaults;
    bool done = false;
  } answer;
  // Server info arrives in a single callback without an end-of-list mark, so it cannot go through
  // query(). A null info means failure: `done` is still set, so the wait ends, and `defaults`
  // stays none.
  answer.loop = call.mainloop();
  pa_operation* operation = pa_context_get_server_info(
      call.context(),
      [](pa_context*, const pa_server_info* info, void* user) {
        auto* answer = static_cast<Answer*>(user);
        if (info) {
          answer->defaults = ServerDefaults{info->default_sink_name ? info->default_sink_name : "",
                                            info->default_source_name ? info->default_source_name : ""};
        }
        answer->done = true;
        pa_threaded_mainloop_signal(answer->loop, 0);
      },
      &answer);
  if (!call.wait(operation, [&] { return answer.done; })) return std::nullopt;
  return answer.defaults;
}

std::optional<std::vector<SinkState>> readSinks(Connection::Call& call) {
  // The explicit template arguments select which stateOf() overload is meant; the bare name would
  // be ambiguous.
  return query<SinkState, pa_sink_info>(call, &stateOf, pa_context_get_sink_info_list);
}

std::optional<SinkState> readSink(Connection::Call& call, std::uint32_t index) {
  return single(query<SinkState, pa_sink_info>(call, &stateOf, [index](pa_context* c, pa_sink_info_cb_t cb, void* user) {
    return pa_context_get_sink_info_by_index(c, index, cb, user);
  }));
}

std::optional<SinkState> readSink(Connection::Call& call, const std::string& name) {
  // readDefaults() gives an empty name when the server reports no default sink, so that case ends
  // here as none without a query.
  if (name.empty()) return std::nullopt;
  return single(query<SinkState, pa_sink_info>(call, &stateOf, [&name](pa_context* c, pa_sink_info_cb_t cb, void* user) {
    return pa_context_get_sink_info_by_name(c, name.c_str(), cb, user);
  }));
}

std::optional<std::vector<SourceState>> readSources(Connection::Call& call) {
  return query<SourceState, pa_source_info>(call, &stateOf, pa_context_get_source_info_list);
}

std::optional<SourceState> readSource(Connection::Call& call, std::uint32_t index) {
  return single(query<SourceState, pa_source_info>(call, &stateOf, [index](pa_context* c, pa_source_info_cb_t cb, void* user) {
    return pa_context_get_source_info_by_index(c, index, cb, user);
  }));
}

std::optional<SourceState> readSource(Connection::Call& call, const std::string& name) {
  // As with sinks, an empty default source name is answered without asking the server.
  if (name.empty()) return std::nullopt;
  return single(query<SourceState, pa_source_info>(call, &stateOf, [&name](pa_context* c, pa_source_info_cb_t cb, void* user) {
    return pa_context_get_source_info_by_name(c, name.c_str(), cb, user);
  }));
}

std::optional<std::string> readActiveProfile(Connection::Call& call, std::uint32_t card) {
  if (card == PA_INVALID_INDEX) return std::nullopt;
  return single(query<std::string, pa_card_info>(call, &stateOf, [card](pa_context* c, pa_card_info_cb_t cb, void* user) {
    return pa_context_get_card_info_by_index(c, card, cb, user);
  }));
}

bool writeSinkVolume(Connection::Call& call, std::uint32_t index, const std::vector<std::uint32_t>& volume) {
  // `values` has room for PA_CHANNELS_MAX entries, so a longer list would be written past its end
  // by the loop below.
  if (volume.empty() || volume.size() > PA_CHANNELS_MAX) return false;
  pa_cvolume target;
  pa_cvolume_init(&target);
  target.channels = static_cast<std::uint8_t>(volume.size());
  for (std::size_t channel = 0; channel < volume.size(); ++channel) target.values[channel] = volume[channel];
  // Values outside the library's volume range are refused here, before any request is sent.
  if (!pa_cvolume_valid(&target)) return false;
  // `target` can be captured by reference because succeeds() starts the request and waits for the
  // answer while it is still in scope.
  return succeeds(call, [&](pa_context* context, pa_context_success_cb_t callback, void* user) {
    return pa_context_set_sink_volume_by_index(context, index, &target, callback, user);
  });
}

}  // namespace kestrova::pulse

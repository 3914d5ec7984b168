/*
 * Answers questions about the default route by reading the server inside a connection call and
 * copying the result into plain values. The input side and the output side are looked up
 * separately, so one can be filled while the other stays empty. Readings that find nothing fall
 * back to false or none.
 */
#include "platform/pulse/pulse_system_audio_output_monitor.h"

#include "platform/pulse/output_route.h"
#include "platform/pulse/server_state.h"

namespace kestrova::pulse {

MicStartDelayPolicy::AudioState PulseSystemAudioOutputMonitor::audioState(std::optional<bool> metered) {
  MicStartDelayPolicy::AudioState state;
  const bool answered = connection_->run([&](Connection::Call& call) {
    state = {};
    const auto defaults = readDefaults(call);
    if (!defaults) return;
    // A monitor as default source leaves the input fields empty, but the output side below is
    // still read.
    if (auto source = readRouteSource(call, defaults->source); source && !source->monitor) {
      state.defaultInputIsBluetooth = source->bluetooth;
      state.defaultInputDeviceUID = source->name;
      state.defaultInputModelUID = source->address;
      state.defaultInputDeviceName = source->description;
    }
    if (auto sink = readRouteSink(call, defaults->sink)) {
      state.defaultOutputIsBluetooth = sink->bluetooth;
      state.outputAudioIsActive = readSinkPlays(call, sink->index).value_or(false);
      state.defaultOutputDeviceUID = sink->name;
      state.defaultOutputModelUID = sink->address;
      state.defaultOutputDeviceName = sink->description;
    }
  });
  // An unfinished call may have filled some fields already, so the whole state is dropped.
  // `metered` is stored after this and survives: with `metered` true and no server, the state is
  // empty except for that true.
  if (!answered) state = {};
  state.meteredOutputAudioIsActive = metered;
  return state;
}

MicStartDelayPolicy::AudioState PulseSystemAudioOutputMonitor::selectingInput(
    const std::string& uid, const MicStartDelayPolicy::AudioState& state) {
  MicStartDelayPolicy::AudioState adjusted = state;
  // The input fields are reset before the server is asked, so the early return below cannot leave
  // the old default input's name or address beside the new uid. The output fields and the metered
  // flag are kept from `state`.
  adjusted.defaultInputIsBluetooth = false;
  adjusted.defaultInputDeviceUID = uid;
  adjusted.defaultInputModelUID.reset();
  adjusted.defaultInputDeviceName.reset();
  std::optional<RouteDevice> microphone;
  connection_->run([&](Connection::Call& call) { microphone = readRouteSource(call, uid); });
  if (!microphone || microphone->monitor) return adjusted;
  adjusted.defaultInputIsBluetooth = microphone->bluetooth;
  adjusted.defaultInputModelUID = microphone->address;
  adjusted.defaultInputDeviceName = microphone->description;
  return adjusted;
}

bool PulseSystemAudioOutputMonitor::isOutputActive() {
  bool active = false;
  const bool answered = connection_->run([&](Connection::Call& call) {
    active = false;
    const auto defaults = readDefaults(call);
    if (!defaults) return;
    if (const auto sink = readRouteSink(call, defaults->sink)) active = readSinkPlays(call, sink->index).value_or(false);
  });
  return answered && active;
}

bool PulseSystemAudioOutputMonitor::isDefaultOutputBluetooth() {
  bool bluetooth = false;
  const bool answered = connection_->run([&](Connection::Call& call) {
    bluetooth = false;
    const auto defaults = readDefaults(call);
    if (!defaults) return;
    if (const auto sink = readRouteSink(call, defaults->sink)) bluetooth = sink->bluetooth;
  });
  return answered && bluetooth;
}

}  // namespace kestrova::pulse

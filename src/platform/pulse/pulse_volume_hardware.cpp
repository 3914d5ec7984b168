/*
 * Reads, writes and watches the volume of an output named by its sink index and uid.
 * defaultOutput() hands out that pair; it can go stale between calls, so attenuation(),
 * canWrite(), scalar() and write() look the sink up again through carrying() and refuse when it no
 * longer matches. Observing works by comparing snapshots: the first is taken when the observation
 * is made, and each relevant server event leads to a new one that replaces the last.
 */
#include "platform/pulse/pulse_volume_hardware.h"

#include <pulse/volume.h>

#include <algorithm>
#include <cmath>

#include "platform/pulse/change_watch.h"
#include "platform/pulse/server_state.h"

namespace kestrova::pulse {
namespace {

// The sink with the output's id, when it still carries the output's uid.
std::optional<SinkState> carrying(Connection::Call& call, const ProtectedAudioOutput& output) {
  // The index alone is not enough, because a restarted server numbers its sinks afresh and the
  // same number can then belong to another device.
  auto sink = readSink(call, output.id);
  if (!sink || sink->uid != output.uid) return std::nullopt;
  return sink;
}

std::optional<SinkState> defaultSink(Connection::Call& call) {
  const auto defaults = readDefaults(call);
  if (!defaults) return std::nullopt;
  return readSink(call, defaults->sink);
}

pa_volume_t loudest(const std::vector<std::uint32_t>& volume) {
  // An empty list has no largest element to dereference, so it reads as muted, the lowest volume.
  return volume.empty() ? PA_VOLUME_MUTED : *std::max_element(volume.begin(), volume.end());
}

// What an output is like, for telling a route change from a volume change.
struct OutputSnapshot {
  std::string defaultSink;
  std::vector<std::uint32_t> sameDevice;  // sinks with the output's identity
  bool present = false;                   // the output's own sink still carries its uid
  std::uint32_t rate = 0;
  std::vector<int> channelMap;
  std::string port;
  std::string profile;
  std::vector<std::uint32_t> volume;

  // The volume is left out on purpose, so that a difference in volume alone is not taken for a new
  // route. `present` is compared, so the sink vanishing counts as a route change.
  bool sameRoute(const OutputSnapshot& other) const {
    return defaultSink == other.defaultSink && sameDevice == other.sameDevice && present == other.present &&
           rate == other.rate && channelMap == other.channelMap && port == other.port && profile == other.profile;
  }
};

// None when the server cannot be asked.
std::optional<OutputSnapshot> readOutput(Connection& connection, const ProtectedAudioOutput& output) {
  std::optional<OutputSnapshot> snapshot;
  const std::string identity = output.identity();
  connection.run([&](Connection::Call& call) {
    const auto defaults = readDefaults(call);
    const auto sinks = readSinks(call);
    // Both answers are needed, and `snapshot` is only set at the end, so a failed reading gives
    // none and never a half-filled snapshot.
    if (!defaults || !sinks) return;
    OutputSnapshot read;
    read.defaultSink = defaults->sink;
    for (const auto& sink : *sinks) {
      // This runs for every sink, before the exact match below, so another sink of the same device
      // is noted although its rate, port and volume are not read.
      if (ProtectedAudioOutput{sink.index, sink.uid}.identity() == identity) read.sameDevice.push_back(sink.index);
      if (sink.index != output.id || sink.uid != output.uid) continue;
      read.present = true;
      read.rate = sink.rate;
      read.channelMap = sink.channelMap;
      read.port = sink.port;
      read.volume = sink.volume;
      read.profile = readActiveProfile(call, sink.card).value_or("");
    }
    snapshot = std::move(read);
  });
  return snapshot;
}

}  // namespace

bool PulseVolumeHardware::bluetoothInputAndOutput() {
  bool both = false;
  connection_->run([&](Connection::Call& call) {
    both = false;
    const auto defaults = readDefaults(call);
    if (!defaults) return;
    const auto input = readSource(call, defaults->source);
    // The source is judged first, so the sink is not queried when the input already settles the
    // answer.
    if (!input || input->monitor || !input->bluetooth) return;
    const auto output = readSink(call, defaults->sink);
    both = output && output->bluetooth;
  });
  return both;
}

bool PulseVolumeHardware::defaultOutputIsBluetooth() {
  bool bluetooth = false;
  connection_->run([&](Connection::Call& call) {
    const auto sink = defaultSink(call);
    bluetooth = sink && sink->bluetooth;
  });
  return bluetooth;
}

std::optional<ProtectedAudioOutput> PulseVolumeHardware::defaultOutput() {
  std::optional<ProtectedAudioOutput> output;
  connection_->run([&](Connection::Call& call) {
    const auto sink = defaultSink(call);
    // A sink without a uid could not be recognised again by carrying(), so it is not offered as an
    // output.
    if (sink && !sink->uid.empty()) output = ProtectedAudioOutput{sink->index, sink->uid};
  });
  return output;
}

std::optional<OutputAttenuation> PulseVolumeHardware::attenuation(const ProtectedAudioOutput& on) {
  std::optional<OutputAttenuation> reading;
  connection_->run([&](Connection::Call& call) {
    const auto sink = carrying(call, on);
    if (!sink || sink->volume.empty()) return;
    const pa_volume_t level = loudest(sink->volume);
    OutputAttenuation read;
    // PA_VOLUME_NORM is 65536, so a loudest channel of 32768 reads as 0.5, and 98304 would be 1.5
    // but is cut to 1. The channel volumes below are stored uncut, so passing them back to write()
    // as `exact` restores a boost.
    read.scalar = std::min(1.0f, static_cast<float>(level) / static_cast<float>(PA_VOLUME_NORM));
    const double decibels = pa_sw_volume_to_dB(level);
    // A muted level converts to minus infinity, and the decibels then stay unset.
    if (std::isfinite(decibels)) read.decibels = static_cast<float>(decibels);
    read.channelVolumes = sink->volume;
    reading = std::move(read);
  });
  return reading;
}

bool PulseVolumeHardware::canWrite(const ProtectedAudioOutput& output) {
  bool writable = false;
  connection_->run([&](Connection::Call& call) {
    const auto sink = carrying(call, output);
    writable = sink && !sink->volume.empty();
  });
  return writable;
}

// The conversion does not depend on the sink, which is looked up only to refuse an output that is
// gone. The server's scale is cubic: 0 dB gives 1 and about -18 dB gives 0.5. Positive decibels
// give more than 1, which write() refuses.
std::optional<float> PulseVolumeHardware::scalar(float decibels, const ProtectedAudioOutput& on) {
  if (!std::isfinite(decibels)) return std::nullopt;
  bool present = false;
  connection_->run([&](Connection::Call& call) { present = carrying(call, on).has_value(); });
  if (!present) return std::nullopt;
  return static_cast<float>(pa_sw_volume_from_dB(decibels)) / static_cast<float>(PA_VOLUME_NORM);
}

bool PulseVolumeHardware::write(float scalar, const ProtectedAudioOutput& to, std::span<const std::uint32_t> exact) {
  // The range is checked even when `exact` is given and the scalar ends up unused.
  if (!std::isfinite(scalar) || scalar < 0 || scalar > 1) return false;
  bool written = false;
  connection_->run([&](Connection::Call& call) {
    const auto sink = carrying(call, to);
    if (!sink || sink->volume.empty()) return;
    // Never a device that is no longer the default output.
    const auto current = defaultSink(call);
    // The sink and the default are two separate readings, so the names are compared too, to make
    // sure that both saw the same sink.
    if (!current || current->index != to.id || current->uid != to.uid || current->name != sink->name) return;
    std::vector<std::uint32_t> volume(exact.begin(), exact.end());
    // Exact volumes are used only if they have one value for each channel the sink has now. An
    // empty span, or volumes taken under another channel layout, fall through to scaling.
    if (volume.size() != sink->volume.size()) {
      // Scale every channel so the loudest is at the scalar: the balance stays.
      const auto target = static_cast<pa_volume_t>(std::lround(static_cast<double>(scalar) * PA_VOLUME_NORM));
      const pa_volume_t top = loudest(sink->volume);
      volume = sink->volume;
      for (auto& channel : volume) {
        // With scalar 0.5 the target is 32768, so channels at 65536 and 49152 become 32768 and
        // 24576. A fully muted sink has no balance to keep and would mean dividing by zero, so
        // each channel gets the target. The product is formed in double, so it cannot overflow 32
        // bits.
        channel = top == PA_VOLUME_MUTED ? target
                                         : static_cast<pa_volume_t>(std::lround(static_cast<double>(channel) *
                                                                                target / top));
      }
    }
    written = writeSinkVolume(call, to.id, volume);
  });
  return written;
}

std::unique_ptr<OutputVolumeObservation> PulseVolumeHardware::observe(const ProtectedAudioOutput& output,
                                                                      std::shared_ptr<SerialQueue> queue,
                                                                      ChangeHandler changed) {
  auto first = readOutput(*connection_, output);
  // The baseline is read before the watch starts, so a change that falls in between still differs
  // from it at the next check.
  if (!first || !first->present) throw ObservationError::deviceChanged();
  // Nothing in a snapshot comes from a source except the default names' reading, of which only the
  // sink is kept, so source events need no new reading.
  auto relevant = [](const ServerEvent& event) { return event.facility != ServerEvent::Facility::source; };
  auto check = [connection = connection_, output, last = std::move(*first),
                changed = std::move(changed)]() mutable -> std::function<void()> {
    // A server that cannot be asked gives an empty snapshot. Its `present` is false, so the first
    // such check reports a route change; further ones equal the last snapshot and report nothing.
    OutputSnapshot now = readOutput(*connection, output).value_or(OutputSnapshot{});
    const bool route = !now.sameRoute(last);
    const bool volume = now.volume != last.volume;
    last = std::move(now);
    // The check returns the notification instead of calling it. The route goes first: when rate
    // and volume change together, only changed(true) is reported, and since `last` has already
    // moved on, the volume part is not reported later.
    if (route) return [changed] { changed(true); };
    if (volume) return [changed] { changed(false); };
    return nullptr;
  };
  return std::make_unique<PulseVolumeObservation>(
      ChangeWatch::start(connection_, queue, std::move(relevant), std::move(check)));
}

// Dropping the observation ends the watch, even if the owner never called cancel().
PulseVolumeObservation::~PulseVolumeObservation() { cancel(); }

void PulseVolumeObservation::cancel() { watch_->cancel(); }

// The static is initialised once even if several threads arrive together, so all callers share one
// coordinator and the returned reference stays valid.
const std::shared_ptr<BluetoothOutputVolumeCoordinator>& outputVolumeCoordinator() {
  // Never destroyed, like the connection under it: captures may end during exit.
  static const auto* coordinator = new std::shared_ptr<BluetoothOutputVolumeCoordinator>(
      BluetoothOutputVolumeCoordinator::make(std::make_shared<PulseVolumeHardware>(Connection::shared())));
  return *coordinator;
}

}  // namespace kestrova::pulse

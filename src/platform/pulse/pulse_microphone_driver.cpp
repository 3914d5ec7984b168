/*
 * Opens a microphone in two steps. The constructor resolves the device and fixes its format,
 * channel map and buffer size without making a stream; start() then connects a record stream from
 * those stored values. From there the server's fragments reach Reader on the connection's thread,
 * pass through its RecordBuffer and go to the handler given to start(). The stream and the handler
 * are shared with that thread, so stop() takes both away under the server lock. The Reader itself
 * outlives each stream, which lets start() follow stop().
 */
#include "platform/pulse/pulse_microphone_driver.h"

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>

#include "platform/pulse/audio_input_device_monitor.h"
#include "platform/pulse/record_buffer.h"
#include "platform/pulse/server_state.h"

namespace kestrova::pulse {

// The stream's side of the driver, touched on the connection's thread only.
struct PulseMicrophoneDriver::Reader {
  Reader(int channels, double rate, std::size_t capacityFrames) : buffer(channels, rate, capacityFrames) {}

  pa_threaded_mainloop* loop = nullptr;
  RecordBuffer buffer;
  BufferHandler handler;

  // Wakes the waitUntil() in start(), which tests the stream's state again; without the signal it
  // would not notice that the stream became ready or failed.
  static void onState(pa_stream*, void* user) {
    pa_threaded_mainloop_signal(static_cast<Reader*>(user)->loop, 0);
  }

  static void onRead(pa_stream* stream, std::size_t, void* user) {
    auto* reader = static_cast<Reader*>(user);
    for (;;) {
      const void* data = nullptr;
      std::size_t size = 0;
      // No data at all: nothing to drop.
      if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
      // A hole (no data, a size) is skipped by its size.
      if (data) reader->buffer.append(static_cast<const std::uint8_t*>(data), size, reader->handler);
      // Dropping moves the stream on to its next fragment. Holes need it too, or the next peek
      // would return the same one and the loop would not end.
      pa_stream_drop(stream);
    }
  }
};

PulseMicrophoneDriver::DriverError PulseMicrophoneDriver::DriverError::status(int code) {
  return DriverError(Kind::status, code, "status(" + std::to_string(code) + ")");
}

PulseMicrophoneDriver::DriverError PulseMicrophoneDriver::DriverError::noInput() {
  return DriverError(Kind::noInput, 0, "noInput");
}

namespace {

// Must run under the server lock. The callbacks go first, so the state change caused by
// disconnecting no longer reaches the Reader. A stream that was never connected is only
// unreferenced.
void discard(pa_stream* stream) {
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  if (pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

}  // namespace

PulseMicrophoneDriver::PulseMicrophoneDriver(std::shared_ptr<Connection> connection,
                                             const std::optional<std::string>& inputDeviceUID)
    : connection_(std::move(connection)) {
  const std::uint32_t device = AudioInputDeviceMonitor(connection_).resolve(inputDeviceUID);
  std::optional<SourceState> source;
  // The result of run() is not needed: when the server cannot be reached, source stays empty and
  // the check below throws noInput. The limit on channels there also makes the narrowing to eight
  // bits lossless.
  connection_->run([&](Connection::Call& call) { source = readSource(call, device); });
  if (!source || source->monitor || source->rate == 0 || source->channels <= 0 ||
      source->channels > static_cast<int>(PA_CHANNELS_MAX)) {
    throw DriverError::noInput();
  }
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, source->rate, static_cast<std::uint8_t>(source->channels)};
  if (!pa_sample_spec_valid(&spec)) throw DriverError::noInput();

  sourceName_ = source->name;
  // Depends on whether the caller named a device, not on which one was found: the default input
  // stays movable even if its name is the same.
  pinned_ = inputDeviceUID.has_value();
  deviceID_ = device;
  format_ = CaptureAudioFormat{static_cast<double>(source->rate), source->channels, 32, true, source->description};
  channelMap_ = source->channelMap;
  const std::size_t fragmentFrames = source->rate / 50;  // 20 ms
  // Room for two fragments, but never below the minimum. At 48000 Hz a fragment is 960 frames, so
  // 4096 wins over 1920; at 192000 Hz it is 3840, giving 7680.
  capacityFrames_ = std::max(minimumCapacity, 2 * fragmentFrames);
  reader_ = std::make_unique<Reader>(source->channels, format_.sampleRate, capacityFrames_);
}

PulseMicrophoneDriver::~PulseMicrophoneDriver() { stop(); }

void PulseMicrophoneDriver::start(BufferHandler onBuffer) {
  if (stream_ || !reader_) throw DriverError::status(PA_ERR_BADSTATE);
  reader_->handler = std::move(onBuffer);
  // Stays as it is when run() returns without running the body, so an unreachable server is
  // reported as a refused connection.
  int failure = PA_ERR_CONNECTIONREFUSED;
  connection_->run([&](Connection::Call& call) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(format_.sampleRate),
                              static_cast<std::uint8_t>(format_.channelCount)};
    pa_channel_map map;
    pa_channel_map_init(&map);
    map.channels = static_cast<std::uint8_t>(std::min<std::size_t>(channelMap_.size(), PA_CHANNELS_MAX));
    for (std::uint8_t channel = 0; channel < map.channels; ++channel) {
      map.map[channel] = static_cast<pa_channel_position_t>(channelMap_[channel]);
    }
    // A stored map that is empty, invalid or of another channel count than the format gives way to
    // the default layout, as a stream cannot be made from a mismatched pair.
    if (!pa_channel_map_compatible(&map, &spec)) pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    pa_stream* stream = pa_stream_new(call.context(), "Kestrova microphone", &spec, &map);
    if (!stream) {
      failure = pa_context_errno(call.context());
      return;
    }
    reader_->loop = call.mainloop();
    pa_stream_set_state_callback(stream, &Reader::onState, reader_.get());
    pa_stream_set_read_callback(stream, &Reader::onRead, reader_.get());
    pa_buffer_attr attributes;
    // The value -1 leaves a setting to the server. Only fragsize is chosen here: 20 ms of 48000 Hz
    // stereo float is 960 frames of 8 bytes, 7680 bytes.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &spec));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (pinned_ ? PA_STREAM_DONT_MOVE : 0));
    if (pa_stream_connect_record(stream, sourceName_.c_str(), &attributes, flags) < 0) {
      failure = pa_context_errno(call.context());
      discard(stream);
      return;
    }
    // The wait ends on success, on failure or at the deadline. Its result is ignored because the
    // state read afterwards tells the three apart: a state that is still good but not ready means
    // the time ran out.
    call.waitUntil([&] {
      const pa_stream_state_t state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
      failure = PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) ? PA_ERR_TIMEOUT : pa_context_errno(call.context());
      // Keeps the thrown code from being 0, which would read as success.
      if (failure == 0) failure = PA_ERR_NOENTITY;
      discard(stream);
      return;
    }
    // Set only once the stream is ready; each earlier exit leaves it null, which is how the code
    // after run() recognises a failure.
    stream_ = stream;
  });
  if (!stream_) {
    reader_->handler = nullptr;
    throw DriverError::status(failure);
  }
}

// Harmless when nothing runs, so the destructor can call it after an explicit stop. Releasing the
// handler under the lock means no buffer callback is in progress at that moment, and none follows.
void PulseMicrophoneDriver::stop() {
  connection_->withLock([&] {
    if (stream_) {
      discard(stream_);
      stream_ = nullptr;
    }
    if (reader_) reader_->handler = nullptr;
  });
}

}  // namespace kestrova::pulse

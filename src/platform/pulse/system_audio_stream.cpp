/*
 * Records the monitor of the default sink and turns its fragments of sound into RMS values for a
 * sample handler. start() connects the stream inside a connection call, waits until it is READY,
 * and only then sets up the watch whose events run followDefault() on the stream's queue.
 * PulseAudio calls the static functions of Reader, which holds the handlers and tells a failed
 * start from a later end. The stream pointer is shared between threads, so it is read and changed
 * under the server lock. stop() takes things down in the order watch, queue, stream.
 */
#include "platform/pulse/system_audio_stream.h"

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/support/log.h"
#include "kit/support/serial_queue.h"
#include "platform/pulse/change_watch.h"
#include "platform/pulse/server_calls.h"
#include "platform/pulse/output_route.h"
#include "platform/pulse/server_state.h"

namespace kestrova::pulse {

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint8_t kChannels = 2;

// Needs the server lock. The callbacks are cleared first, so the disconnect cannot reach a Reader
// and be reported as the server ending the stream. A stream that never began connecting is still
// UNCONNECTED; it has nothing to disconnect and is only released.
void discard(pa_stream* stream) {
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  if (pa_stream_get_state(stream) != PA_STREAM_UNCONNECTED) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

std::string refused(int code) {
  return "the sound server refused the system-audio stream: " + std::string(pa_strerror(code));
}

}  // namespace

// The stream's side, touched on the connection's thread with the server lock held.
struct SystemAudioStream::Reader {
  pa_threaded_mainloop* loop = nullptr;
  SystemAudioActivityMeter::SampleHandler onSample;
  SystemAudioActivityMeter::StopHandler onStop;
  bool ready = false;  // reached READY: failures from then on are the server ending it
  // Set before onStop runs, so a further state change cannot report the end twice.
  bool ended = false;

  static void onState(pa_stream* stream, void* user) {
    auto* reader = static_cast<Reader*>(user);
    // Wakes the waitUntil() in start(). The waiter needs the lock this callback holds, so `ready`
    // is up to date before it goes on.
    pa_threaded_mainloop_signal(reader->loop, 0);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // Until READY a failure belongs to start(), which reads the state itself and throws; onStop is
    // not called for it.
    if (!reader->ready) {
      reader->ready = state == PA_STREAM_READY;
      return;
    }
    if (PA_STREAM_IS_GOOD(state) || reader->ended) return;
    reader->ended = true;
    const int code = pa_context_errno(pa_stream_get_context(stream));
    std::string message = "the sound server ended the system-audio stream";
    if (code != 0) message += ": " + std::string(pa_strerror(code));
    if (reader->onStop) reader->onStop(message);
  }

  static void onRead(pa_stream* stream, std::size_t, void* user) {
    auto* reader = static_cast<Reader*>(user);
    for (;;) {
      const void* data = nullptr;
      std::size_t size = 0;
      // An empty buffer ends the loop and needs no drop. A hole has a size but null data: it is
      // not measured, yet must be dropped like a fragment, or the next peek would return it again.
      if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
      if (data && reader->onSample) {
        std::optional<double> rms;
        // Samples may be read as floats only from an address aligned for float. Any other address
        // goes through the overload that takes raw bytes and a sample format.
        if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) == 0) {
          rms = SystemAudioActivityMeter::rms(std::span(static_cast<const float*>(data), size / sizeof(float)));
        } else {
          const std::span<const std::byte> bytes(static_cast<const std::byte*>(data), size);
          rms = SystemAudioActivityMeter::rms(std::span(&bytes, 1), AudioSampleFormat{true, false, 32});
        }
        if (rms) reader->onSample(*rms);
      }
      pa_stream_drop(stream);
    }
  }
};

SystemAudioStream::SystemAudioStream(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)), reader_(std::make_unique<Reader>()) {}

SystemAudioStream::~SystemAudioStream() { stop(); }

std::unique_ptr<SystemAudioStream> SystemAudioStream::start(std::shared_ptr<Connection> connection,
                                                            SystemAudioActivityMeter::SampleHandler onSample,
                                                            SystemAudioActivityMeter::StopHandler onStop) {
  // The connection is copied, not moved, because it is used again below. A throw after this point
  // destroys `result`, whose destructor runs stop().
  std::unique_ptr<SystemAudioStream> result(new SystemAudioStream(connection));
  Reader& reader = *result->reader_;
  reader.onSample = std::move(onSample);
  reader.onStop = std::move(onStop);
  std::optional<StreamError> failure;
  const bool answered = connection->run([&](Connection::Call& call) {
    // Clears whatever an earlier run of this lambda left behind, so an attempt begins without a
    // stream and its failures count as a failed start.
    if (result->stream_) {
      discard(result->stream_);
      result->stream_ = nullptr;
    }
    reader.ready = false;
    // The answer for an early return that sets nothing more exact, such as readDefaults() giving
    // nothing. Only reaching the end of the lambda clears it.
    failure = StreamError(refused(PA_ERR_TIMEOUT));
    const auto defaults = readDefaults(call);
    if (!defaults) return;
    const auto sink = readRouteSink(call, defaults->sink);
    if (!sink || sink->monitorSource.empty()) {
      failure = StreamError::noOutput();
      return;
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, kChannels};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_stream* stream = pa_stream_new(call.context(), "Kestrova system audio meter", &spec, &map);
    if (!stream) {
      failure = StreamError(refused(pa_context_errno(call.context())));
      return;
    }
    reader.loop = call.mainloop();
    pa_stream_set_state_callback(stream, &Reader::onState, &reader);
    pa_stream_set_read_callback(stream, &Reader::onRead, &reader);
    pa_buffer_attr attributes;
    // The value -1 leaves the choice to the server. tlength, prebuf and minreq matter for playback
    // only.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // 20 ms is 48000 × 0.02 = 960 frames, each 2 channels × 4 bytes, so 7680 bytes. Together with
    // ADJUST_LATENCY this sets how often onRead() has something to measure.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &spec));
    if (pa_stream_connect_record(stream, sink->monitorSource.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
      // The error is read before discard(), whose own calls could replace it.
      failure = StreamError(refused(pa_context_errno(call.context())));
      discard(stream);
      return;
    }
    // Also ends on a failed or terminated stream, so a refusal is reported without waiting out the
    // time limit.
    call.waitUntil([&] {
      const pa_stream_state_t state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
      // A state that is still good here means the wait ran out. Otherwise the context's error
      // tells why, with NOENTITY standing in when it holds none.
      const int code = PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) ? PA_ERR_TIMEOUT : pa_context_errno(call.context());
      failure = StreamError(refused(code == 0 ? PA_ERR_NOENTITY : code));
      discard(stream);
      return;
    }
    // From here `result` owns the stream reference and stop() releases it; the failing paths above
    // released it themselves.
    result->stream_ = stream;
    failure.reset();
  });
  if (!answered) throw StreamError("the sound server did not answer");
  if (failure) throw *failure;

  result->queue_ = std::make_shared<SerialQueue>("com.tarq.kestrova.system-audio-meter");
  // A plain pointer is enough because stop(), which the destructor also runs, cancels the watch
  // and drains the queue before the object goes.
  SystemAudioStream* self = result.get();
  result->watch_ = ChangeWatch::start(
      connection, result->queue_,
      [](const ServerEvent& event) { return event.facility != ServerEvent::Facility::connection; },
      [self] {
        self->followDefault();
        return std::function<void()>();
      });
  return result;
}

// Runs for any watched event, most of which need not concern the default sink, so it compares
// first and moves only on a difference. Without a usable default sink the stream stays where it
// is.
void SystemAudioStream::followDefault() {
  connection_->run([&](Connection::Call& call) {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    const auto defaults = readDefaults(call);
    if (!defaults) return;
    const auto sink = readRouteSink(call, defaults->sink);
    if (!sink || sink->monitorSource.empty()) return;
    const char* current = pa_stream_get_device_name(stream_);
    if (current && sink->monitorSource == current) return;
    // The move keeps the same stream, callbacks and index, so the meter sees no stop. If it fails,
    // the old source stays in use until a later event tries again.
    const std::uint32_t index = pa_stream_get_index(stream_);
    const bool moved = succeeds(call, [&](pa_context* context, pa_context_success_cb_t callback, void* user) {
      return pa_context_move_source_output_by_name(context, index, sink->monitorSource.c_str(), callback, user);
    });
    if (!moved) {
      Log::category("stt.audio-meter").error("system-audio stream could not follow the default output to {}",
                                             sink->monitorSource);
    }
  });
}

void SystemAudioStream::stop() {
  if (watch_) {
    watch_->cancel();
    watch_.reset();
  }
  // A route check under way finishes before the stream goes.
  if (queue_) {
    // Waits before the lock below is taken, since followDefault() needs the connection in order to
    // finish.
    try {
      queue_->sync([] {});
    } catch (const SerialQueue::Stopped&) {
    }
  }
  connection_->withLock([&] {
    if (stream_) {
      discard(stream_);
      stream_ = nullptr;
    }
    // Cleared under the lock, so a callback cannot be using a handler while it is destroyed. A
    // second stop() finds the pointers null and does no harm.
    reader_->onSample = nullptr;
    reader_->onStop = nullptr;
  });
  queue_.reset();
}

std::optional<std::uint32_t> SystemAudioStream::index() const {
  std::optional<std::uint32_t> found;
  connection_->withLock([&] {
    if (stream_) found = pa_stream_get_index(stream_);
  });
  return found;
}

std::string SystemAudioStream::source() const {
  std::string name;
  // The name belongs to the stream, so it is copied while the lock keeps the stream alive. The
  // result is empty once stopped.
  connection_->withLock([&] {
    const char* device = stream_ ? pa_stream_get_device_name(stream_) : nullptr;
    if (device) name = device;
  });
  return name;
}

}  // namespace kestrova::pulse

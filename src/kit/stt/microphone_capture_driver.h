#pragma once
// One opened input device handing every buffer it records to one callback. The recorder
// makes a new driver for each capture (the sound server's is
// platform/pulse/pulse_microphone_driver.h), reads its format and device, starts it and
// stops it at the end.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "kit/stt/capture_audio_format.h"

namespace kestrova {

// One buffer of 32-bit float samples, interleaved by channel (frameCount x channelCount
// values). It points into the driver's own memory and is valid only during the callback:
// the callback copies what it keeps.
struct MicrophoneBuffer {
  std::span<const float> samples;
  std::size_t frameCount = 0;
  int channelCount = 0;
  double sampleRate = 0;
};

// Construction opens the device (and may throw); start() begins delivery; stop() ends it
// and releases the device. Construction, start and stop run on the recorder's thread;
// the callback runs on the driver's own audio thread.
class MicrophoneCaptureDriver {
 public:
  using BufferHandler = std::function<void(const MicrophoneBuffer&)>;

  virtual ~MicrophoneCaptureDriver() = default;
  MicrophoneCaptureDriver() = default;
  MicrophoneCaptureDriver(const MicrophoneCaptureDriver&) = delete;
  MicrophoneCaptureDriver& operator=(const MicrophoneCaptureDriver&) = delete;

  // The format of the buffers the driver delivers.
  virtual const CaptureAudioFormat& format() const = 0;
  // The sound server's id of the device in use.
  virtual std::optional<std::uint32_t> inputDeviceID() const = 0;
  // Begins delivery to `onBuffer`; throws when the device cannot be started. Called once.
  virtual void start(BufferHandler onBuffer) = 0;
  // Ends delivery: once it returns the callback is never called again. A second call, and
  // destroying a driver that was stopped, do nothing; destroying a running driver stops it.
  virtual void stop() = 0;
};

}  // namespace kestrova

#pragma once
// Turns the byte fragments of a record stream into buffers of whole frames, in one buffer
// of 32-bit float samples allocated once. A fragment larger than the buffer is handed out
// in full buffers and a last partial one; a frame split between fragments waits for its
// rest. Nothing is dropped and nothing allocated per fragment. Used by one thread at a
// time.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/stt/microphone_capture_driver.h"

namespace kestrova::pulse {

class RecordBuffer {
 public:
  RecordBuffer(int channels, double sampleRate, std::size_t capacityFrames);

  // Copies `size` bytes in and hands every whole frame to `handler` (none: dropped),
  // in buffers of at most capacityFrames() frames.
  void append(const std::uint8_t* data, std::size_t size, const MicrophoneCaptureDriver::BufferHandler& handler);

  std::size_t capacityFrames() const { return samples_.size() / static_cast<std::size_t>(channels_); }

 private:
  void deliver(const MicrophoneCaptureDriver::BufferHandler& handler);

  std::vector<float> samples_;
  std::size_t filledBytes_ = 0;
  int channels_;
  double sampleRate_;
};

}  // namespace kestrova::pulse

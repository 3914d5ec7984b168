/*
 * Gathers stream bytes in one sample buffer and hands them on as whole frames. append() fills the
 * buffer by bytes; deliver() empties it by frames and moves an unfinished frame to the front,
 * where the next append() continues.
 */
#include "platform/pulse/record_buffer.h"

#include <algorithm>
#include <cstring>

namespace kestrova::pulse {

// Raising both counts to at least 1 keeps the frame size above zero for the divisions and leaves
// append() room to advance.
RecordBuffer::RecordBuffer(int channels, double sampleRate, std::size_t capacityFrames)
    : samples_(std::max<std::size_t>(capacityFrames, 1) * static_cast<std::size_t>(std::max(channels, 1))),
      channels_(std::max(channels, 1)),
      sampleRate_(sampleRate) {}

void RecordBuffer::append(const std::uint8_t* data, std::size_t size,
                          const MicrophoneCaptureDriver::BufferHandler& handler) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(samples_.data());
  const std::size_t capacityBytes = samples_.size() * sizeof(float);
  while (size > 0) {
    const std::size_t taken = std::min(size, capacityBytes - filledBytes_);
    std::memcpy(bytes + filledBytes_, data, taken);
    filledBytes_ += taken;
    data += taken;
    size -= taken;
    // A full buffer holds only whole frames, so deliver() empties it completely.
    if (filledBytes_ == capacityBytes) deliver(handler);
  }
  deliver(handler);
}

void RecordBuffer::deliver(const MicrophoneCaptureDriver::BufferHandler& handler) {
  const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels_);
  // For stereo a frame is 8 bytes: 20 filled bytes give 2 frames, and 4 bytes stay.
  const std::size_t frames = filledBytes_ / frameBytes;
  if (frames == 0) return;
  if (handler) {
    // The span points into the reused buffer, so a handler must copy samples it wants to keep.
    handler(MicrophoneBuffer{std::span<const float>(samples_.data(), frames * static_cast<std::size_t>(channels_)),
                             frames, channels_, sampleRate_});
  }
  auto* bytes = reinterpret_cast<std::uint8_t*>(samples_.data());
  const std::size_t rest = filledBytes_ - frames * frameBytes;
  std::memmove(bytes, bytes + frames * frameBytes, rest);
  filledBytes_ = rest;
}

}  // namespace kestrova::pulse

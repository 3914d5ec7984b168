/*
 * Cuts a known run of float samples into byte fragments and feeds them one by one to a
 * RecordBuffer. Its handler notes the frame count of each buffer and joins the samples, so both
 * the grouping and the stream itself can be compared once the last fragment is in.
 */
#include "platform/pulse/record_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace kestrova::pulse {
namespace {

TEST(RecordBuffer, HandsOutEveryFrameInOrderWithinItsCapacity) {
  struct Case {
    const char* name;
    int channels;
    std::size_t capacity;
    std::vector<std::size_t> fragmentBytes;  // how the server cut the stream
    std::vector<std::size_t> bufferFrames;   // what the callback receives
  };
  // A frame is 4 bytes per channel: 80 stereo bytes are 10 frames, handed out as 4, 4 and 2 under
  // a capacity of 4. A fragment that completes no frame, like the first 3 bytes of the last case,
  // causes no callback.
  const std::vector<Case> cases = {
      {"one fragment under the capacity", 2, 8, {40}, {5}},
      {"a fragment three times the capacity", 1, 4, {48}, {4, 4, 4}},
      {"a fragment longer than the capacity", 2, 4, {80}, {4, 4, 2}},
      // 12 bytes is one and a half stereo frames: the half waits for the next fragment.
      {"frames split between fragments", 2, 8, {12, 12, 8}, {1, 2, 1}},
      {"bytes of a sample split", 1, 8, {3, 5, 2, 6}, {2, 2}},
  };
  for (const auto& c : cases) {
    std::size_t total = 0;
    for (auto bytes : c.fragmentBytes) total += bytes;
    // Each case's total must be a multiple of 4, or the appends would read past the end of `sent`.
    std::vector<float> sent(total / sizeof(float));
    std::iota(sent.begin(), sent.end(), 1.0f);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sent.data());

    RecordBuffer buffer(c.channels, 48000, c.capacity);
    std::vector<float> received;
    std::vector<std::size_t> frames;
    const float* first = nullptr;
    MicrophoneCaptureDriver::BufferHandler handler = [&](const MicrophoneBuffer& b) {
      EXPECT_EQ(b.samples.size(), b.frameCount * static_cast<std::size_t>(c.channels)) << c.name;
      EXPECT_EQ(b.channelCount, c.channels);
      EXPECT_EQ(b.sampleRate, 48000);
      if (!first) first = b.samples.data();
      EXPECT_EQ(b.samples.data(), first) << c.name << ": the same buffer every time";
      frames.push_back(b.frameCount);
      received.insert(received.end(), b.samples.begin(), b.samples.end());
    };
    for (auto size : c.fragmentBytes) {
      buffer.append(bytes, size, handler);
      bytes += size;
    }
    EXPECT_EQ(frames, c.bufferFrames) << c.name;
    EXPECT_EQ(received, sent) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::pulse

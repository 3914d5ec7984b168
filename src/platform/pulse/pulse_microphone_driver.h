#pragma once
// Records one microphone through a record stream of the sound server: 32-bit float at
// the source's own rate and channel count, in fragments of about 20 ms. With a chosen
// device the stream stays on it (the server may not move it elsewhere); without one it
// records the default input found when the driver was made.
//
// Threads: construction, start() and stop() run on the recorder's thread (never the
// connection's own) and wait for the server a bounded time. The buffer callback runs on
// the connection's thread with the server lock held: it must be quick, copy what it keeps
// and never call the connection. Every byte the server delivers reaches the callback, in
// order, in buffers of at most the driver's capacity; a gap the server reports is
// skipped.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/stt/microphone_capture_driver.h"
#include "kit/support/error.h"
#include "platform/pulse/connection.h"

struct pa_stream;

namespace kestrova::pulse {

class PulseMicrophoneDriver final : public MicrophoneCaptureDriver {
 public:
  // `status`: the server refused a call (code: its error number); `noInput`: the device
  // has no usable format.
  class DriverError : public Error {
   public:
    enum class Kind { status, noInput };
    static DriverError status(int code);
    static DriverError noInput();
    Kind kind() const { return kind_; }
    int code() const { return code_; }

   private:
    DriverError(Kind kind, int code, const std::string& text) : Error(text), kind_(kind), code_(code) {}
    Kind kind_;
    int code_;
  };

  // The smallest buffer capacity in frames; larger when 40 ms of the device's audio is more.
  static constexpr std::size_t minimumCapacity = 4096;

  // Opens the microphone with this uid (the source name), or the default input when none.
  // Throws AudioInputDeviceMonitoring::InputError when there is no such device (no stream
  // is made), DriverError::noInput for a device without a usable format.
  PulseMicrophoneDriver(std::shared_ptr<Connection> connection, const std::optional<std::string>& inputDeviceUID);
  ~PulseMicrophoneDriver() override;

  const CaptureAudioFormat& format() const override { return format_; }
  std::optional<std::uint32_t> inputDeviceID() const override { return deviceID_; }
  // Connects the record stream; throws DriverError::status when the server refuses it or
  // does not answer in time.
  void start(BufferHandler onBuffer) override;
  void stop() override;

  std::size_t capacityFrames() const { return capacityFrames_; }

 private:
  struct Reader;

  std::shared_ptr<Connection> connection_;
  std::string sourceName_;
  bool pinned_ = false;
  std::optional<std::uint32_t> deviceID_;
  CaptureAudioFormat format_;
  std::vector<int> channelMap_;
  std::size_t capacityFrames_ = minimumCapacity;
  // Touched on the connection's thread under the server lock while the stream runs.
  std::unique_ptr<Reader> reader_;
  pa_stream* stream_ = nullptr;
};

}  // namespace kestrova::pulse

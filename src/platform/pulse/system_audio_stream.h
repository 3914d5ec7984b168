#pragma once
// The system-audio meter's stream on this sound server: a record stream of 32-bit float,
// 48 kHz stereo, in fragments of about 20 ms, on the monitor of the default sink. Each
// fragment's root mean square goes to the meter. When another sink becomes the default
// (a headset connects), the stream moves to that sink's monitor: a change of route, not
// a stop. The program's own output is not excluded (it plays nothing).
//
// Threads: start() and stop() run on the meter's background threads (never the
// connection's own) and wait for the server a bounded time. The sample and stop handlers
// run on the connection's thread with the server lock held: they must be quick and must
// not call the connection. The stop handler runs once, when the server ends the stream
// (killed, its device gone with nowhere to go, the server lost); never after stop().
// Route checks run on the stream's own queue.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kit/stt/system_audio_activity_meter.h"
#include "kit/support/error.h"
#include "platform/pulse/connection.h"

struct pa_stream;

namespace kestrova {
class SerialQueue;
}

namespace kestrova::pulse {

class ChangeWatch;

class SystemAudioStream final : public AudioActivityStream {
 public:
  // Why no stream could be started; what() is the text the meter shows.
  class StreamError : public Error {
   public:
    using Error::Error;
    // The server has no default sink to listen to.
    static StreamError noOutput() { return StreamError("no sound output available for the system-audio stream"); }
  };

  // A delivering stream on the default sink's monitor. Throws StreamError when there is no
  // default sink, or when the server refuses the stream or does not answer in time.
  static std::unique_ptr<SystemAudioStream> start(std::shared_ptr<Connection> connection,
                                                  SystemAudioActivityMeter::SampleHandler onSample,
                                                  SystemAudioActivityMeter::StopHandler onStop);
  ~SystemAudioStream() override;
  SystemAudioStream(const SystemAudioStream&) = delete;
  SystemAudioStream& operator=(const SystemAudioStream&) = delete;

  // Ends the stream and its route watch; idempotent.
  void stop() override;

  // The server's index of the stream (its source output); none once stopped.
  std::optional<std::uint32_t> index() const;
  // The source the stream records now.
  std::string source() const;

 private:
  struct Reader;
  explicit SystemAudioStream(std::shared_ptr<Connection> connection);
  // On the queue: moves the stream to the default sink's monitor when it is elsewhere.
  void followDefault();

  std::shared_ptr<Connection> connection_;
  std::unique_ptr<Reader> reader_;
  pa_stream* stream_ = nullptr;  // under the server lock
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<ChangeWatch> watch_;
};

}  // namespace kestrova::pulse

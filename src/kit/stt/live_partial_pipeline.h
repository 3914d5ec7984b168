#pragma once
// Carries live audio from the recorder to an engine's live partial session while a take
// is recorded. The recorder's audio thread offers each block with yield(), which never
// waits: blocks wait in a bounded buffer, and when it is full the oldest waiting block
// is dropped so the partial transcript follows the newest speech. One feeding thread
// resamples every block to 16 kHz and appends it to the session, one append after
// another in the order yielded, then ends the session with exactly one finish() (after
// the resampler's tail) or cancel() (the tail is dropped).
//
// One pipeline per take, owned by one owner. yield() may be called from any thread;
// closing and cancelling from any thread. Destroying the pipeline closes it and cancels
// the feeding thread without waiting for it: that thread owns the session and ends it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kit/stt/captured_audio.h"
#include "kit/stt/transcribing.h"
#include "kit/support/clock.h"
#include "kit/support/task.h"

namespace kestrova {

class LivePartialPipeline {
 public:
  enum class YieldDisposition {
    enqueued,    // waiting with room to spare
    dropped,     // waiting; the oldest waiting block made room for it
    terminated,  // refused: the pipeline is closed
  };

  // Starts the feeding thread. At most max(capacity, 1) blocks wait at a time. `clock`
  // (the system clock when null) measures cancel(within).
  LivePartialPipeline(std::shared_ptr<LivePartialTranscriptionSession> session, int capacity,
                      std::shared_ptr<Clock> clock = nullptr);
  ~LivePartialPipeline();
  LivePartialPipeline(const LivePartialPipeline&) = delete;
  LivePartialPipeline& operator=(const LivePartialPipeline&) = delete;

  YieldDisposition yield(const CapturedAudioChunk& chunk);
  // Closes the pipeline; waits until every waiting block is fed and the session finished.
  void finish();
  // Closes the pipeline and cancels the feeding without waiting.
  void requestCancellation();
  // Closes the pipeline, cancels the feeding and waits until the session is cancelled.
  void cancel();
  // The same, waiting at most `seconds` (under the transcription time-limit race); true
  // when the feeding ended in time. After false the feeding goes on by itself.
  bool cancel(double within);

 private:
  struct State;
  void close(bool cancelling);
  // The feeding thread's loop.
  static void feed(State& state, LivePartialTranscriptionSession& session, const std::stop_token& stop);

  std::shared_ptr<State> state_;
  std::shared_ptr<Clock> clock_;
  BackgroundTask task_;
};

// When and how a partial transcript is shown.
struct LivePartialDisplayPolicy {
  // The shortest time between two partial transcripts shown, in seconds.
  static constexpr double minimumUpdateInterval = 0.1;
  // The text without white space at either end; none when nothing is left.
  static std::optional<std::string> normalized(std::string_view text);
};

}  // namespace kestrova

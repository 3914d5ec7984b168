#pragma once
// Every call into a speech engine runs under a time limit, so a stuck model, a slow
// download or a silent endpoint never holds a take forever.
//
// TranscriptionTimeout::run races one blocking operation against its limit and against
// the caller's stop token; the first outcome offered wins:
//  - the operation's value or error;
//  - the time-out, offered once the limit has passed on the clock;
//  - Cancelled, offered at once when the caller's token is stopped (also when it was
//    stopped before the call).
// The loser is never waited for. After a time-out or a cancellation the operation is
// asked to stop and left running on its own thread; it owns what it touches (capture
// engines and data by value or shared_ptr), and its late answer is dropped. The limit is
// watched by the calling thread itself, which stops watching once the race is decided:
// no thread outlives a call to wait out the limit.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/stt/captured_audio.h"
#include "kit/stt/transcribing.h"
#include "kit/support/clock.h"
#include "kit/support/error.h"
#include "kit/support/one_shot_promise.h"
#include "kit/support/task.h"

namespace kestrova {

// One engine serves the take, or several race in Hyper Mode (every limit x 1.25).
enum class TranscriptionTimeoutProfile { singleEngine, hyperRace };

// A limit ran out; `seconds` is the limit that was used.
class TranscriptionTimedOutError : public Error {
 public:
  explicit TranscriptionTimedOutError(double seconds);
  double seconds;

  bool operator==(const TranscriptionTimedOutError& other) const { return seconds == other.seconds; }
};

// Why a transcription failed, in a few words for a notice: the time limit, the server's
// status with its own message, an unreadable reply, or the error's text.
std::string transcriptionFailureReason(const std::exception& error);
// Whether the engine's server answered the request that failed with `error`: true for a
// status or a reply it sent, false when it could not be reached, none when the error says
// nothing about it (a time limit, a local engine's fault).
std::optional<bool> serverAnswered(const std::exception& error);

namespace detail {
// Starts `body` on a thread of its own that nobody joins; the returned source stops it.
std::stop_source startDetached(std::function<void(std::stop_token)> body);
// Blocks until `decided` is resolved or `clock` reaches `deadline`; true when decided.
bool waitForDecision(const OneShotPromise<void>& decided, Clock& clock, TimePoint deadline);
}  // namespace detail

struct TranscriptionTimeout {
  // The transcription limit for a recording: min(cap, factor x max(base, base + perSecond
  // x duration)); only the duration is read.
  static double seconds(const CapturedAudio& for_, SpeechToTextConfiguration::Backend backend,
                        TranscriptionTimeoutProfile profile);
  // The limit for `engine` transcribing the recording now: the engine's own
  // (Transcribing::transcriptionSeconds) times the race's factor, else its backend's row.
  static double seconds(const CapturedAudio& for_, const Transcribing& engine, TranscriptionTimeoutProfile profile);
  // PocketSphinx's own limit. It decodes a take while it is recorded, so at the take's end
  // only the audio it has not searched yet is left, and the end pass of the last
  // utterance (a second pass over it: about 3 s of one core for a minute of speech that
  // runs on without a pause): 15 s, plus 1 s per second of audio left to search, plus
  // 0.1 s per second of the recording, at most 300 s. A recording it did not hear while it
  // was recorded is all left to search.
  static double pocketSphinxSeconds(double secondsLeftToSearch, double duration);
  // The preparation limit of an engine; not capped.
  static double preparationSeconds(SpeechToTextConfiguration::Backend backend, TranscriptionTimeoutProfile profile);
  // The limit actually used: at least 0.001 s (also for NaN); infinity stays.
  static double effectiveSeconds(double seconds);

  // Runs `operation(stopToken)` under the race described above and answers its value, or
  // throws its error, TranscriptionTimedOutError or Cancelled. `clock` (the system clock
  // when null) measures the limit. Blocks the calling thread until decided.
  template <class Operation>
    requires std::invocable<Operation&, std::stop_token>
  static std::invoke_result_t<Operation&, std::stop_token> run(double seconds, Operation operation,
                                                               std::stop_token stop = {},
                                                               std::shared_ptr<Clock> clock = nullptr) {
    using Result = std::invoke_result_t<Operation&, std::stop_token>;
    OneShotPromise<Result> gate;
    OneShotPromise<void> decided;
    gate.onResolved([decided](const auto&) mutable { decided.resolve(); });

    const double limit = effectiveSeconds(seconds);
    if (!clock) clock = systemClock();
    const TimePoint deadline = deadlineAfter(*clock, limit);

    std::stop_source operationStop = detail::startDetached(
        [gate, operation = std::move(operation)](std::stop_token token) mutable {
          if (token.stop_requested()) {
            gate.reject(Cancelled());
            return;
          }
          try {
            if constexpr (std::is_void_v<Result>) {
              operation(token);
              gate.resolve();
            } else {
              gate.resolve(operation(token));
            }
          } catch (...) {
            gate.reject(std::current_exception());
          }
        });

    {
      // The cancellation is offered before the operation is told to stop, so an engine
      // that answers a stop with an error of its own still leaves the caller Cancelled.
      std::stop_callback onStop(stop, [&gate, &operationStop] {
        gate.reject(Cancelled());
        operationStop.request_stop();
      });
      if (!detail::waitForDecision(decided, *clock, deadline)) gate.reject(TranscriptionTimedOutError(limit));
    }
    operationStop.request_stop();
    if constexpr (std::is_void_v<Result>) {
      gate.future().get();
    } else {
      return gate.future().get();
    }
  }

 private:
  // now + limit, saturating at the end of time (an infinite limit never fires).
  static TimePoint deadlineAfter(const Clock& clock, double limit);
};

}  // namespace kestrova

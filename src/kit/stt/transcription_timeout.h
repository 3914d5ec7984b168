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
// An engine that tells how far its work has come (Transcribing::transcriptionProgress())
// is watched instead (TranscriptionWatch): it is cut short only when it goes too long
// without a step, or once it reaches a ceiling many times its usual limit. A slow machine
// slows every step down; only a stuck engine stops taking them.
//
// The loser is never waited for. After a time-out or a cancellation the operation is
// asked to stop and left running on its own thread; it owns what it touches (capture
// engines and data by value or shared_ptr), and its late answer is dropped. A caller that
// needs to know when the engine is free again (a take queued behind) is told through the
// watch's `ended`. The limit is watched by the calling thread itself, which stops watching
// once the race is decided: no thread outlives a call to wait out the limit.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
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

// A limit ran out. `seconds` is the limit that was used: the deadline, the time a watched
// engine went without progress (or spent in one step that tells nothing on its way), or the
// ceiling it reached while still progressing.
class TranscriptionTimedOutError : public Error {
 public:
  enum class Kind { deadline, stalled, silentStep, ceiling };
  explicit TranscriptionTimedOutError(double seconds, Kind kind = Kind::deadline);
  double seconds;
  Kind kind;

  bool operator==(const TranscriptionTimedOutError& other) const {
    return seconds == other.seconds && kind == other.kind;
  }
};

// How one operation is timed.
struct TranscriptionWatch {
  // The limit, in seconds; with `progress`, the ceiling.
  double seconds = 0;
  // The engine's progress, read while the operation runs; empty (or none answered): the
  // limit is a plain deadline.
  std::function<std::optional<TranscriptionProgress>()> progress;
  // Resolved once the operation's thread is done, also after it lost the race and ran on
  // alone: the engine is no longer busy with it.
  std::optional<OneShotPromise<void>> ended;
};

// Why a transcription failed, in a few words for a notice: the time limit, the server's
// status with its own message, an unreadable reply, or the error's text.
std::string transcriptionFailureReason(const std::exception& error);
// Why an engine on this computer was stopped by its limit, in its own name, and what its
// take kept: "PocketSphinx made no progress for 30 s; only its first 77 words go in", or
// without the words when it kept none. A step that tells nothing on its way and ran past its
// time was work, not a stall: "PocketSphinx was still on its last pass over the speech
// after 73 s".
std::string engineLimitReason(const TranscriptionTimedOutError& error, std::string_view engine,
                              std::size_t wordsKept);
// Whether the engine's server answered the request that failed with `error`: true for a
// status or a reply it sent, false when it could not be reached, none when the error says
// nothing about it (a time limit, a local engine's fault).
std::optional<bool> serverAnswered(const std::exception& error);

namespace detail {
// Starts `body` on a thread of its own that nobody joins; the returned source stops it.
std::stop_source startDetached(std::function<void(std::stop_token)> body);
// Blocks until `decided` is resolved or the watch (its limit counted from `start`, already
// made effective) runs out on `clock`; none when decided, else the time-out.
std::optional<TranscriptionTimedOutError> waitForDecision(const OneShotPromise<void>& decided, Clock& clock,
                                                          TimePoint start, const TranscriptionWatch& watch);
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
  // How long PocketSphinx may go without a step before it counts as stuck: 30 s, plus
  // 0.5 s per second of the utterance whose end pass runs now (that pass reports nothing on
  // its way: about 3 s of one core for a minute of speech, many times that on a machine
  // loaded to its limit).
  static double pocketSphinxQuietSeconds(double secondsOfUtteranceEnding);
  // The preparation limit of an engine; not capped.
  static double preparationSeconds(SpeechToTextConfiguration::Backend backend, TranscriptionTimeoutProfile profile);
  // The limit actually used: at least 0.001 s (also for NaN); infinity stays.
  static double effectiveSeconds(double seconds);
  // An engine that tells its progress is cut short at this many times its own limit at
  // the latest, however it progresses.
  static constexpr double kProgressCeilingFactor = 10;
  // How often a watched engine's progress is read.
  static constexpr double kProgressLookSeconds = 0.25;
  // The watch of `engine` transcribing `audio` now: the limit of seconds() for an engine
  // that cannot tell its progress, else kProgressCeilingFactor times it, with the engine's
  // progress.
  static TranscriptionWatch watch(const CapturedAudio& audio, const std::shared_ptr<Transcribing>& engine,
                                  TranscriptionTimeoutProfile profile);

  // Runs `operation(stopToken)` under the race described above and answers its value, or
  // throws its error, TranscriptionTimedOutError or Cancelled. `clock` (the system clock
  // when null) measures the limit. Blocks the calling thread until decided.
  template <class Operation>
    requires std::invocable<Operation&, std::stop_token>
  static std::invoke_result_t<Operation&, std::stop_token> run(double seconds, Operation operation,
                                                               std::stop_token stop = {},
                                                               std::shared_ptr<Clock> clock = nullptr) {
    return run(TranscriptionWatch{seconds, {}, std::nullopt}, std::move(operation), std::move(stop), std::move(clock));
  }
  // The same, timed by `watch`.
  template <class Operation>
    requires std::invocable<Operation&, std::stop_token>
  static std::invoke_result_t<Operation&, std::stop_token> run(TranscriptionWatch watch, Operation operation,
                                                               std::stop_token stop = {},
                                                               std::shared_ptr<Clock> clock = nullptr) {
    using Result = std::invoke_result_t<Operation&, std::stop_token>;
    OneShotPromise<Result> gate;
    OneShotPromise<void> decided;
    gate.onResolved([decided](const auto&) mutable { decided.resolve(); });

    watch.seconds = effectiveSeconds(watch.seconds);
    if (!clock) clock = systemClock();
    const TimePoint start = clock->now();

    std::stop_source operationStop = detail::startDetached(
        [gate, ended = watch.ended, operation = std::move(operation)](std::stop_token token) mutable {
          struct Ended {
            std::optional<OneShotPromise<void>>& ended;
            ~Ended() {
              if (ended) ended->resolve();
            }
          } tell{ended};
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
      if (auto timedOut = detail::waitForDecision(decided, *clock, start, watch)) gate.reject(*timedOut);
    }
    operationStop.request_stop();
    if constexpr (std::is_void_v<Result>) {
      gate.future().get();
    } else {
      return gate.future().get();
    }
  }
};

}  // namespace kestrova

/*
 * Works out how long a speech engine may take, waits for a running operation within that time, and
 * words the outcome for the user. A limit comes from the engine itself or from a table by backend,
 * and watch() turns it into a plain deadline or, for an engine that reports progress, a ceiling.
 * run() in the header starts the operation on a detached thread and blocks in waitForDecision()
 * until the race is decided or time is up. The resulting error carries its kind and seconds, from
 * which the wording functions build their sentences.
 */
#include "kit/stt/transcription_timeout.h"

#include <cmath>
#include <mutex>
#include <thread>

#include "kit/http/openai_client_error.h"
#include "kit/support/number_format.h"
#include "kit/support/thread_name.h"

namespace kestrova {

namespace {

// Seconds throughout, except perSecond, which is seconds of limit per second of recording. The
// first three make up the transcription limit; preparation stands alone and is not held to the
// cap.
struct Limits {
  double base;
  double perSecond;
  double cap;
  double preparation;
};

Limits limits(SpeechToTextConfiguration::Backend backend) {
  using Backend = SpeechToTextConfiguration::Backend;
  switch (backend) {
    case Backend::appleSpeechAnalyzer: return {15, 1.0, 180, 45};
    case Backend::whisperKit: return {20, 2.5, 300, 120};
    case Backend::fluidAudio: return {15, 1.0, 180, 90};
    case Backend::nemotron: return {15, 1.5, 240, 90};
    case Backend::localAPI: return {30, 1.5, 300, 45};
    case Backend::remoteAPI: return {30, 1.5, 300, 45};
  }
  // Reached only by a value outside the enumerators; it gets the same row as the API backends.
  return {30, 1.5, 300, 45};
}

double factor(TranscriptionTimeoutProfile profile) {
  return profile == TranscriptionTimeoutProfile::hyperRace ? 1.25 : 1.0;
}

}  // namespace

namespace {

std::string timedOutText(double seconds, TranscriptionTimedOutError::Kind kind) {
  switch (kind) {
    // A plain deadline leaves the switch for the general sentence at the end.
    case TranscriptionTimedOutError::Kind::deadline: break;
    case TranscriptionTimedOutError::Kind::stalled:
      return "transcription made no progress for " + formatFixed(seconds, 1) + "s";
    case TranscriptionTimedOutError::Kind::silentStep:
      return "transcription still in one step that reports nothing after " + formatFixed(seconds, 1) + "s";
    case TranscriptionTimedOutError::Kind::ceiling:
      return "transcription still running after " + formatFixed(seconds, 1) + "s";
  }
  return "transcription timed out after " + formatFixed(seconds, 1) + "s";
}

}  // namespace

TranscriptionTimedOutError::TranscriptionTimedOutError(double seconds, Kind kind)
    : Error(timedOutText(seconds, kind)), seconds(seconds), kind(kind) {}

std::string transcriptionFailureReason(const std::exception& error) {
  // The type of the error decides the wording, so the specific types are tried first and anything
  // else falls through to its own what() text.
  if (const auto* timedOut = dynamic_cast<const TranscriptionTimedOutError*>(&error)) {
    switch (timedOut->kind) {
      case TranscriptionTimedOutError::Kind::deadline: break;
      case TranscriptionTimedOutError::Kind::stalled:
        return "the engine made no progress for " + formatFixed(timedOut->seconds, 0) + " s";
      case TranscriptionTimedOutError::Kind::silentStep:
        return "the engine was still on its last pass over the speech after " + formatFixed(timedOut->seconds, 0) +
               " s";
      case TranscriptionTimedOutError::Kind::ceiling:
        return "the engine was still at work after " + formatFixed(timedOut->seconds, 0) + " s";
    }
    return "no answer within " + formatFixed(timedOut->seconds, 0) + " s";
  }
  if (const auto* client = dynamic_cast<const OpenAIClientError*>(&error)) {
    switch (client->kind()) {
      case OpenAIClientError::Case::http:
        // The server's own words in quotes: they are not the program's, and may have
        // brackets and a full stop of their own.
        return "server error " + std::to_string(client->status()) +
               (client->text().empty() ? std::string() : " \u201c" + client->text() + "\u201d");
      case OpenAIClientError::Case::malformedResponse: return "the server's reply could not be read";
      case OpenAIClientError::Case::transport: {
        // What went wrong, where known: the code alone leaves the user guessing. A server
        // that took the connection and closed it, or broke it off, was reached: the reason
        // says that alone.
        const std::string& text = client->text();
        const bool reached = text == "curl 52" || text == "curl 55" || text == "curl 56";
        if (reached && !client->reason().empty()) return client->reason();
        return client->reason().empty() ? "the server could not be reached (" + text + ")"
                                         : "the server could not be reached: " + client->reason();
      }
    }
  }
  return error.what();
}

std::string engineLimitReason(const TranscriptionTimedOutError& error, std::string_view engine,
                              std::size_t wordsKept) {
  // A whole number of seconds, or minutes and seconds from two minutes on.
  const auto span = [](double seconds) {
    // Rounding comes before the choice of unit, so 119.6 becomes 120 and reads "2 min", not "120
    // s"; 125 reads "2 min 5 s". Negative spans count as 0.
    const long long whole = std::llround(std::max(seconds, 0.0));
    if (whole < 120) return std::to_string(whole) + " s";
    const long long rest = whole % 60;
    return std::to_string(whole / 60) + " min" + (rest == 0 ? "" : " " + std::to_string(rest) + " s");
  };
  std::string what;
  switch (error.kind) {
    case TranscriptionTimedOutError::Kind::stalled: what = " made no progress for " + span(error.seconds); break;
    case TranscriptionTimedOutError::Kind::silentStep:
      what = " was still on its last pass over the speech after " + span(error.seconds);
      break;
    case TranscriptionTimedOutError::Kind::ceiling: what = " was still at work after " + span(error.seconds); break;
    case TranscriptionTimedOutError::Kind::deadline: what = " gave no answer within " + span(error.seconds); break;
  }
  // With no words kept, the sentence ends after the cause.
  if (wordsKept == 0) return std::string(engine) + what;
  const std::string kept = wordsKept == 1 ? "only its first word goes in"
                                          : "only its first " + std::to_string(wordsKept) + " words go in";
  return std::string(engine) + what + "; " + kept;
}

std::optional<bool> serverAnswered(const std::exception& error) {
  const auto* client = dynamic_cast<const OpenAIClientError*>(&error);
  if (!client) return std::nullopt;
  // An unreadable reply still counts as an answer, since something came back; a transport error is
  // the one kind that gives false.
  return client->kind() != OpenAIClientError::Case::transport;
}

double TranscriptionTimeout::seconds(const CapturedAudio& for_, SpeechToTextConfiguration::Backend backend,
                                     TranscriptionTimeoutProfile profile) {
  const Limits l = limits(backend);
  // std::max keeps the base when the duration is negative or not a number.
  const double x = std::max(l.base, l.base + l.perSecond * for_.duration);
  // The cap applies after the race factor, so racing never lifts a limit above it. For whisperKit
  // and 100 s of audio, 20 + 2.5 x 100 = 270 s; in a race that would be 337.5 s and is cut to 300
  // s.
  return std::min(factor(profile) * x, l.cap);
}

double TranscriptionTimeout::seconds(const CapturedAudio& for_, const Transcribing& engine,
                                     TranscriptionTimeoutProfile profile) {
  // An engine's own figure is scaled for the race but not held to the backend's cap.
  if (const std::optional<double> own = engine.transcriptionSeconds(for_)) return factor(profile) * *own;
  return seconds(for_, engine.backend(), profile);
}

double TranscriptionTimeout::pocketSphinxSeconds(double secondsLeftToSearch, double duration) {
  constexpr double kBase = 15, kPerSecondLeft = 1.0, kPerSecondOfEndPasses = 0.1, kCap = 300;
  // std::max keeps the base for a negative or unknown amount.
  const double x = std::max(kBase, kBase + kPerSecondLeft * std::max(secondsLeftToSearch, 0.0) +
                                       kPerSecondOfEndPasses * std::max(duration, 0.0));
  return std::min(x, kCap);
}

double TranscriptionTimeout::pocketSphinxQuietSeconds(double secondsOfUtteranceEnding) {
  constexpr double kBase = 30, kPerSecondEnding = 0.5;
  // An utterance of 86 s gives 30 + 43 = 73 s. There is no cap, so the allowance keeps growing
  // with the utterance.
  return kBase + kPerSecondEnding * std::max(secondsOfUtteranceEnding, 0.0);
}

double TranscriptionTimeout::preparationSeconds(SpeechToTextConfiguration::Backend backend,
                                                TranscriptionTimeoutProfile profile) {
  return factor(profile) * limits(backend).preparation;
}

// Comparisons with NaN are false, so NaN takes the 0.001 branch along with zero and negative
// values.
double TranscriptionTimeout::effectiveSeconds(double seconds) { return seconds >= 0.001 ? seconds : 0.001; }

TranscriptionWatch TranscriptionTimeout::watch(const CapturedAudio& audio, const std::shared_ptr<Transcribing>& engine,
                                               TranscriptionTimeoutProfile profile) {
  const double limit = seconds(audio, *engine, profile);
  // One reading taken now settles the mode: an engine that answers none here is timed by a plain
  // deadline for the whole run.
  if (!engine->transcriptionProgress()) return {limit, {}, std::nullopt};
  // A usual limit of 31 s becomes a ceiling of 310 s. The lambda shares ownership of the engine,
  // so the readings stay valid as long as the watch exists.
  return {kProgressCeilingFactor * limit, [engine] { return engine->transcriptionProgress(); }, std::nullopt};
}

namespace detail {

std::stop_source startDetached(std::function<void(std::stop_token)> body) {
  std::jthread thread([body = std::move(body)](std::stop_token stop) {
    setCurrentThreadName("stt-time-limit");
    body(std::move(stop));
  });
  std::stop_source source = thread.get_stop_source();
  // Without this, the jthread's destructor would request a stop and join, and the caller would
  // wait for the very operation it must be able to leave behind.
  thread.detach();
  return source;
}

std::optional<TranscriptionTimedOutError> waitForDecision(const OneShotPromise<void>& decided, Clock& clock,
                                                          TimePoint start, const TranscriptionWatch& watch) {
  struct Wake {
    std::mutex mutex;
    TimedCondition condition;
    bool done = false;
  };
  // Shared with the callbacks because the operation can be decided after this function has
  // returned a time-out; a Wake on the stack would be gone by then.
  const auto wake = std::make_shared<Wake>();
  decided.onResolved([wake](const auto&) {
    std::lock_guard guard(wake->mutex);
    // Set under the mutex, so the decision cannot slip in between the loop's test of done and its
    // wait.
    wake->done = true;
    wake->condition.notify_all();
  });
  // An advancing clock only wakes the loop to read the time again; it does not count as a
  // decision.
  const ClockSubscription advanced = clock.onAdvance([wake] {
    std::lock_guard guard(wake->mutex);
    wake->condition.notify_all();
  });
  // An infinite limit converts to the longest duration and saturates: it never fires.
  const TimePoint ceiling = saturatingDeadline(start, durationFromSeconds(watch.seconds));
  const auto look = durationFromSeconds(TranscriptionTimeout::kProgressLookSeconds);
  // The engine's steps as last seen, and when they were first seen so.
  std::optional<std::uint64_t> steps;
  // Quiet time counts from the start, so an engine that never takes a step is stopped too.
  TimePoint lastStep = start;
  std::unique_lock lock(wake->mutex);
  while (!wake->done) {
    const TimePoint now = clock.now();
    std::optional<TranscriptionProgress> progress;
    if (watch.progress) {
      // Read without the lock: the engine takes its own.
      lock.unlock();
      progress = watch.progress();
      lock.lock();
      // The decision may have come while the lock was released, and its notification would then
      // have found nobody waiting. Without this test the loop could report a time-out for a
      // finished operation or sleep on.
      if (wake->done) break;
    }
    if (progress && (!steps || progress->steps != *steps)) {
      // A step seen now counts from now, however long ago it was taken: a late look
      // never cuts an engine short.
      if (steps) lastStep = now;
      steps = progress->steps;
    }
    // Tested before the stall, so the ceiling is reported when both are due. Whether this look had
    // progress decides between ceiling and deadline.
    if (now >= ceiling) {
      const auto kind = progress ? TranscriptionTimedOutError::Kind::ceiling : TranscriptionTimedOutError::Kind::deadline;
      return TranscriptionTimedOutError(watch.seconds, kind);
    }
    TimePoint until = ceiling;
    if (progress) {
      // Taken from the latest reading, so the allowance can grow or shrink with the work the
      // engine is doing.
      const double quiet = TranscriptionTimeout::effectiveSeconds(progress->quietSeconds);
      const TimePoint stalled = saturatingDeadline(lastStep, durationFromSeconds(quiet));
      if (now >= stalled) {
        return TranscriptionTimedOutError(quiet, progress->silentStep ? TranscriptionTimedOutError::Kind::silentStep
                                                                      : TranscriptionTimedOutError::Kind::stalled);
      }
      // The earliest of ceiling, stall and next look. Without progress the wait goes straight to
      // the ceiling.
      until = std::min({until, stalled, saturatingDeadline(now, look)});
    }
    // Waking early does no harm, as the loop reads the time and progress afresh.
    waitUntil(clock, wake->condition, lock, until);
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace kestrova

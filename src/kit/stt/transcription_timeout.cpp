#include "kit/stt/transcription_timeout.h"

#include <mutex>
#include <thread>

#include "kit/http/openai_client_error.h"
#include "kit/support/number_format.h"
#include "kit/support/thread_name.h"

namespace kestrova {

namespace {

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
  return {30, 1.5, 300, 45};
}

double factor(TranscriptionTimeoutProfile profile) {
  return profile == TranscriptionTimeoutProfile::hyperRace ? 1.25 : 1.0;
}

}  // namespace

TranscriptionTimedOutError::TranscriptionTimedOutError(double seconds)
    : Error("transcription timed out after " + formatFixed(seconds, 1) + "s"), seconds(seconds) {}

std::string transcriptionFailureReason(const std::exception& error) {
  if (const auto* timedOut = dynamic_cast<const TranscriptionTimedOutError*>(&error)) {
    return "no answer within " + formatFixed(timedOut->seconds, 0) + " s";
  }
  if (const auto* client = dynamic_cast<const OpenAIClientError*>(&error)) {
    switch (client->kind()) {
      case OpenAIClientError::Case::http:
        return "server error " + std::to_string(client->status()) +
               (client->text().empty() ? std::string() : ": " + client->text());
      case OpenAIClientError::Case::malformedResponse: return "the server's reply could not be read";
      case OpenAIClientError::Case::transport:
        // What went wrong, where known: the code alone leaves the user guessing.
        return client->reason().empty() ? "the server could not be reached (" + client->text() + ")"
                                         : "the server could not be reached: " + client->reason();
    }
  }
  return error.what();
}

std::optional<bool> serverAnswered(const std::exception& error) {
  const auto* client = dynamic_cast<const OpenAIClientError*>(&error);
  if (!client) return std::nullopt;
  return client->kind() != OpenAIClientError::Case::transport;
}

double TranscriptionTimeout::seconds(const CapturedAudio& for_, SpeechToTextConfiguration::Backend backend,
                                     TranscriptionTimeoutProfile profile) {
  const Limits l = limits(backend);
  // std::max keeps the base when the duration is negative or not a number.
  const double x = std::max(l.base, l.base + l.perSecond * for_.duration);
  return std::min(factor(profile) * x, l.cap);
}

double TranscriptionTimeout::seconds(const CapturedAudio& for_, const Transcribing& engine,
                                     TranscriptionTimeoutProfile profile) {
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

double TranscriptionTimeout::preparationSeconds(SpeechToTextConfiguration::Backend backend,
                                                TranscriptionTimeoutProfile profile) {
  return factor(profile) * limits(backend).preparation;
}

double TranscriptionTimeout::effectiveSeconds(double seconds) { return seconds >= 0.001 ? seconds : 0.001; }

TimePoint TranscriptionTimeout::deadlineAfter(const Clock& clock, double limit) {
  // An infinite limit converts to the longest duration and saturates.
  return saturatingDeadline(clock.now(), durationFromSeconds(limit));
}

namespace detail {

std::stop_source startDetached(std::function<void(std::stop_token)> body) {
  std::jthread thread([body = std::move(body)](std::stop_token stop) {
    setCurrentThreadName("stt-time-limit");
    body(std::move(stop));
  });
  std::stop_source source = thread.get_stop_source();
  thread.detach();
  return source;
}

bool waitForDecision(const OneShotPromise<void>& decided, Clock& clock, TimePoint deadline) {
  struct Wake {
    std::mutex mutex;
    TimedCondition condition;
    bool done = false;
  };
  const auto wake = std::make_shared<Wake>();
  decided.onResolved([wake](const auto&) {
    std::lock_guard guard(wake->mutex);
    wake->done = true;
    wake->condition.notify_all();
  });
  const ClockSubscription advanced = clock.onAdvance([wake] {
    std::lock_guard guard(wake->mutex);
    wake->condition.notify_all();
  });
  std::unique_lock lock(wake->mutex);
  while (!wake->done) {
    if (clock.now() >= deadline) return false;
    waitUntil(clock, wake->condition, lock, deadline);
  }
  return true;
}

}  // namespace detail

}  // namespace kestrova

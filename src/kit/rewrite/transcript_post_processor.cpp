/*
 * Sends a transcript to a language model and falls back to the source text when that yields no
 * usable rewrite. tracedProposal is the one path: it builds the request, checks the configuration,
 * gets a transport, calls the model through infer and reads the reply; process and proposal return
 * parts of its result. transport keeps the last transport built and reuses it while the identity
 * matches. infer lets the model's answer, the caller's stop and the deadline compete for one
 * promise, and tracedProposal turns the outcome into a status.
 */
#include "kit/rewrite/transcript_post_processor.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "kit/http/api_key_rule.h"
#include "kit/http/openai_compatible_client.h"
#include "kit/http/openai_inference_transport.h"
#include "kit/support/error.h"
#include "kit/support/log.h"
#include "kit/support/one_shot_promise.h"
#include "kit/support/task.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

using Backend = TranscriptProcessingConfiguration::Backend;
using Status = TranscriptProcessingResult::Status;

const Logger& rewriteLog() { return Log::category("stt.postprocess"); }

// The time limit ran out before the model answered.
class RewriteTimedOut : public Error {
 public:
  RewriteTimedOut() : Error("the transcript rewrite timed out") {}
};

// The caller stopped the run while it waited for the model. Private to this file, so a
// transport's own error can never pass for it, whatever its text says.
class RewriteCancelledByCaller : public Error {
 public:
  RewriteCancelledByCaller() : Error("the transcript rewrite was cancelled") {}
};

// The description of a failure that carries none of its own.
constexpr const char* kNoDescription = "the transcript rewrite ended without a result";

}  // namespace

// A null clock is replaced by the system clock, since every run reads clock_ without a check.
TranscriptPostProcessor::TranscriptPostProcessor(InferenceTransportFactory transportFactory,
                                                 std::shared_ptr<HTTPTransport> httpTransport,
                                                 std::shared_ptr<Clock> clock)
    : transportFactory_(std::move(transportFactory)),
      httpTransport_(std::move(httpTransport)),
      clock_(clock ? std::move(clock) : systemClock()) {}

std::string TranscriptPostProcessor::process(const std::string& transcript,
                                             const TranscriptProcessingConfiguration& configuration,
                                             std::stop_token stop) {
  return tracedProposal(transcript, configuration, std::nullopt, std::move(stop)).result.output;
}

TranscriptProcessingResult TranscriptPostProcessor::proposal(const std::string& transcript,
                                                             const TranscriptProcessingConfiguration& configuration,
                                                             const std::optional<std::string>& runInstruction,
                                                             std::stop_token stop) {
  return tracedProposal(transcript, configuration, runInstruction, std::move(stop)).result;
}

TracedTranscriptProcessingResult TranscriptPostProcessor::tracedProposal(
    const std::string& transcript, const TranscriptProcessingConfiguration& configuration,
    const std::optional<std::string>& runInstruction, std::stop_token stop) {
  const TimePoint start = clock_->now();
  // Built before any check, so the trace shows the request of a disabled or refused run too.
  const WireRequest request = makeRequest(transcript, configuration, runInstruction);
  // Starts as the source and is replaced only after a reply has been parsed, so every earlier exit
  // returns the user's own words.
  std::string output = transcript;
  std::optional<std::string> backendLabel;
  std::optional<std::string> rawResponse;
  // Call this once per run, as the last act: it moves output, backendLabel and rawResponse out.
  // The result copies backendLabel before the trace takes the original.
  const auto finish = [&](Status status) {
    TranscriptProcessingResult result{transcript, std::move(output), std::move(status), backendLabel};
    return TracedTranscriptProcessingResult{
        std::move(result), {request, std::move(backendLabel), std::move(rawResponse), toSeconds(clock_->now() - start)}};
  };

  if (!configuration.enabled) return finish(Status::disabled());
  if (auto message = validationError(transcript, configuration)) return finish(Status::invalidRequest(*message));

  const TranscriptProcessingConfiguration valid = configuration.validated();
  std::shared_ptr<InferenceTransport> model;
  try {
    model = transport(valid);
  } catch (const std::exception&) {
    // A factory or availability check that fails counts as no transport.
  }
  if (!model) {
    rewriteLog().notice("transcript rewrite skipped: selected backend is unavailable or unconfigured");
    return finish(Status::unavailable(endpointProblem(valid)));
  }

  const std::string label = model->label();
  backendLabel = label;
  WireResponse response;
  // The two private exceptions must be caught before the general ones, or a stop or a time-out
  // would be reported as a failure.
  try {
    response = infer(model, request, valid.timeout, stop);
  } catch (const RewriteCancelledByCaller&) {
    return finish(Status::cancelled());
  } catch (const RewriteTimedOut&) {
    rewriteLog().error("transcript rewrite timed out via {}; preserving original", label);
    return finish(Status::timedOut());
  } catch (const std::exception& error) {
    rewriteLog().error("transcript rewrite failed via {}: {}; preserving original", label, error.what());
    return finish(Status::failed(error.what()));
  } catch (...) {
    rewriteLog().error("transcript rewrite failed via {}: {}; preserving original", label, kNoDescription);
    return finish(Status::failed(kNoDescription));
  }

  // Kept before parsing, so that a reply refused below still shows in the trace.
  rawResponse = response.rawText;
  auto parsed = parseStructuredRewrite(response.rawText, transcript);
  if (std::holds_alternative<NoUsableText>(parsed)) {
    rewriteLog().notice("transcript rewrite returned no usable text; preserving original");
    return finish(Status::emptyResponse());
  }
  if (std::holds_alternative<NoValidPayload>(parsed)) {
    rewriteLog().notice("transcript rewrite returned no valid JSON payload; preserving original");
    return finish(Status::invalidResponse());
  }
  output = std::move(std::get<std::string>(parsed));
  // The comparison is exact: one extra space counts as changed. It is evaluated before finish
  // moves output away.
  return finish(output == transcript ? Status::unchanged() : Status::changed());
}

// Blocks the calling thread until the promise is settled. The timeout is rounded to whole
// milliseconds, so 12.5 seconds becomes 12,500.
WireResponse TranscriptPostProcessor::infer(const std::shared_ptr<InferenceTransport>& transport,
                                            const WireRequest& request, double timeout, const std::stop_token& stop) {
  // Armed before the call starts. The validated timeout lies within 5 to 180 seconds.
  const TimePoint deadline =
      saturatingDeadline(clock_->now(), std::chrono::milliseconds(std::llround(timeout * 1000)));
  OneShotPromise<WireResponse> outcome;
  std::stop_source decided;
  // Settling the promise by any route ends the sleep below early: a reply after 2 seconds of a
  // 30-second limit does not wait out the other 28.
  outcome.onResolved([decided](const auto&) mutable { decided.request_stop(); });

  // If the stop was already requested, the callback runs inside this constructor, and the check
  // below then starts no call. The reference to outcome stays valid because the callback object is
  // destroyed first, and its destructor waits for a callback running on another thread.
  std::stop_callback onCallerStop(stop, [&outcome] { outcome.reject(RewriteCancelledByCaller()); });
  BackgroundTask call;
  if (!outcome.isResolved()) {
    // The call runs on its own thread so that the loser of the race is never waited for;
    // it owns what it touches, and its late answer goes to a promise already settled.
    call = BackgroundTask("rewrite-call", [outcome, transport, request](std::stop_token token) mutable {
      try {
        outcome.resolve(transport->infer(request, token));
      } catch (...) {
        outcome.reject(std::current_exception());
      }
    });
    call.detach();
    if (sleepUntil(*clock_, deadline, decided.get_token())) outcome.reject(RewriteTimedOut());
  }
  call.cancel();
  // Every path has settled the promise by now, so this returns the reply or throws the stored
  // error for tracedProposal to handle.
  return outcome.future().get();
}

std::shared_ptr<InferenceTransport> TranscriptPostProcessor::transport(
    const TranscriptProcessingConfiguration& configuration) {
  const TranscriptProcessingTransportIdentity identity(configuration);
  std::shared_ptr<InferenceTransport> cached;
  {
    std::lock_guard lock(cacheMutex_);
    // The pointer is copied out under the lock, so the transport lives on for this run even if
    // another run replaces the cached one.
    if (retainedTransport_ && transportIdentity_ == identity) cached = retainedTransport_;
  }
  if (cached) {
    if (configuration.backend != Backend::mlx) return cached;
    // An unavailable on-device transport yields null but stays cached, so a later run with the
    // same identity asks it again instead of building another.
    return cached->isAvailable() ? cached : nullptr;
  }
  std::shared_ptr<InferenceTransport> built = buildTransport(configuration);
  if (!built) return nullptr;
  // The build ran without the lock, so two runs may each build a transport; the later store wins
  // and each run uses its own. Identity and transport change under one lock so that they stay a
  // matching pair.
  std::lock_guard lock(cacheMutex_);
  transportIdentity_ = identity;
  retainedTransport_ = built;
  return built;
}

// The first problem found is the one named. The order matters: the address must be known to parse
// before it is dereferenced for the loopback test. A refusal by schemeIsSafe alone has no text
// here and gives an empty string.
std::string TranscriptPostProcessor::endpointProblem(const TranscriptProcessingConfiguration& configuration) {
  if (configuration.backend == Backend::mlx) return {};
  const APIEndpointConfig& api = configuration.api;
  const std::string endpoint =
      std::string("the rewrite's ") + (configuration.backend == Backend::localAPI ? "Local API" : "Remote API") +
      " endpoint";
  if (api.baseURL.empty()) return "No address is set for " + endpoint;
  if (!api.url()) return "The address of " + endpoint + " cannot be read";
  if (api.model.empty()) return "No model is named for " + endpoint;
  if (configuration.backend == Backend::localAPI && !APIEndpointConfig::isLoopbackHost(*api.url())) {
    return "The address of " + endpoint + ", " + APIKeyRule::loggable(api.baseURL) + ", is not on this computer";
  }
  return {};
}

std::shared_ptr<InferenceTransport> TranscriptPostProcessor::buildTransport(
    const TranscriptProcessingConfiguration& configuration) const {
  if (configuration.backend == Backend::mlx) {
    if (trimWhitespace(configuration.modelID).empty() || !transportFactory_) return nullptr;
    std::shared_ptr<InferenceTransport> made =
        transportFactory_(configuration.modelID, ModelModality::transcriptProcessing);
    // Checked before transport can store it, so a new transport that is not available is not
    // cached and the next run asks the factory again.
    if (!made || !made->isAvailable()) return nullptr;
    return made;
  }
  const APIEndpointConfig& api = configuration.api;
  const auto url = api.url();
  if (!api.isConfigured() || !api.schemeIsSafe() || api.baseURL.empty() || !url) return nullptr;
  const bool local = configuration.backend == Backend::localAPI;
  if (local && !APIEndpointConfig::isLoopbackHost(*url)) return nullptr;
  OpenAICompatibleClient client(api.baseURL, api.resolvedKey(local ? "KESTROVA_TRANSCRIPT_API_KEY" : "OPENAI_API_KEY"),
                                configuration.timeout, httpTransport_);
  return std::make_shared<OpenAIInferenceTransport>(std::move(client), api.model,
                                                    local ? "local-transcript" : "remote-transcript");
}

}  // namespace kestrova

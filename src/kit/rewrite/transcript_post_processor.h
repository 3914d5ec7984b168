#pragma once
// The language-model rewrite of a dictated transcript. One long-lived service, made once
// by the shell with the edition's transport factory and the program's HTTP transport,
// and shared by every caller that rewrites: the dictation runtime (the text to insert),
// the rewrite review (a proposal) and the Rewrite Lab (a proposal with a trace).
//
// A rewrite never loses the user's words: every run that does not end in a valid,
// non-empty rewrite hands back the source transcript as its output, with a status that
// says why. Nothing is thrown to the caller.
//
// Threads: every public function may be called from any thread, and runs may overlap.
// A run blocks its caller until it is decided (at most the configured time limit plus
// the time to build its transport). The only shared state, the cached transport and its
// identity, sits behind one mutex that is never held across an availability check or a
// model call; each run keeps the transport its own resolution returned.
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "kit/dictation_settings/transcript_processing_configuration.h"
#include "kit/dictation_settings/transcript_processing_result.h"
#include "kit/features/runtime_component_identity.h"
#include "kit/http/http_transport.h"
#include "kit/inference/inference_transport.h"
#include "kit/inference/wire_request.h"
#include "kit/support/clock.h"

namespace kestrova {

// What the Rewrite Lab shows of one run.
struct TranscriptProcessingTrace {
  WireRequest request;                      // as built for this run, also when no model was called
  std::optional<std::string> backendLabel;  // the transport that ran the request; absent when none was reached
  std::optional<std::string> rawResponse;   // the model's reply text as received; only when it answered
  double elapsed = 0;                       // seconds from the start of the run to its result

  bool operator==(const TranscriptProcessingTrace&) const = default;
};

struct TracedTranscriptProcessingResult {
  TranscriptProcessingResult result;
  TranscriptProcessingTrace trace;

  bool operator==(const TracedTranscriptProcessingResult&) const = default;
};

class TranscriptPostProcessor {
 public:
  // `transportFactory` makes on-device transports (none: the on-device backend is
  // unavailable); `httpTransport` carries every API request; `clock` times the limit and
  // the trace's `elapsed` (tests pass a manual clock).
  TranscriptPostProcessor(InferenceTransportFactory transportFactory, std::shared_ptr<HTTPTransport> httpTransport,
                          std::shared_ptr<Clock> clock = systemClock());

  // The text to insert: the rewrite for `changed` and `unchanged`, else the source.
  std::string process(const std::string& transcript, const TranscriptProcessingConfiguration& configuration,
                      std::stop_token stop = {});
  TranscriptProcessingResult proposal(const std::string& transcript,
                                      const TranscriptProcessingConfiguration& configuration,
                                      const std::optional<std::string>& runInstruction = std::nullopt,
                                      std::stop_token stop = {});
  // One run. `configuration` is taken as the caller edited it (it need not be valid);
  // `runInstruction` is the user's direction for this run only. A stop request on
  // `stop` ends a run that is waiting for its model with `cancelled`.
  TracedTranscriptProcessingResult tracedProposal(const std::string& transcript,
                                                  const TranscriptProcessingConfiguration& configuration,
                                                  const std::optional<std::string>& runInstruction = std::nullopt,
                                                  std::stop_token stop = {});

  // The transport for a validated configuration: the cached one while its identity
  // holds (an on-device one only while it reports itself available), else a new one,
  // which is cached. Null when the backend is unavailable or unconfigured; a failed
  // build leaves the cache as it was.
  std::shared_ptr<InferenceTransport> transport(const TranscriptProcessingConfiguration& configuration);

  // --- The request and response protocol: pure, callable from any thread. ---

  // What the model must answer: exactly one JSON object with the one string key
  // "transcript". Closes every request's system prompt.
  static std::string_view responseProtocol();
  // The request of one run, built from a validated copy of `configuration`: the stored
  // system prompt, the direction block when the trimmed instruction is not empty, and
  // the response protocol, joined by blank lines; the rendered user prompt; the sampling
  // values. No image, no tools, no outcome.
  static WireRequest makeRequest(std::string_view transcript, const TranscriptProcessingConfiguration& configuration,
                                 const std::optional<std::string>& runInstruction);
  // The message that refuses a run (a blank transcript, or a template with a variable
  // other than "{{transcript}}"), read from `configuration` as passed; none when the run
  // may go.
  static std::optional<std::string> validationError(std::string_view transcript,
                                                    const TranscriptProcessingConfiguration& configuration);
  // The rewritten text of a reply, with over-escaped line breaks repaired against the
  // source; none when the reply holds no single valid payload or only a blank text.
  // Any bytes are accepted.
  static std::optional<std::string> decodedRewrite(std::string_view from,
                                                   std::optional<std::string_view> preservingLiteralEscapesFrom);

 private:
  // The three ways a reply can be read.
  struct NoUsableText {};
  struct NoValidPayload {};
  using StructuredRewriteParseResult = std::variant<NoUsableText, NoValidPayload, std::string>;
  static StructuredRewriteParseResult parseStructuredRewrite(
      std::string_view reply, std::optional<std::string_view> preservingLiteralEscapesFrom);

  // One model call under the time limit; throws the model's error, Cancelled when `stop`
  // is requested first, or the time-out.
  WireResponse infer(const std::shared_ptr<InferenceTransport>& transport, const WireRequest& request,
                     double timeout, const std::stop_token& stop);
  std::shared_ptr<InferenceTransport> buildTransport(const TranscriptProcessingConfiguration& configuration) const;
  // What keeps an API backend's endpoint from being used, as the rewrite's status says it
  // ("No address is set for the rewrite's Local API endpoint"); empty when nothing is
  // known to be missing.
  static std::string endpointProblem(const TranscriptProcessingConfiguration& configuration);

  InferenceTransportFactory transportFactory_;
  std::shared_ptr<HTTPTransport> httpTransport_;
  std::shared_ptr<Clock> clock_;

  std::mutex cacheMutex_;
  std::optional<TranscriptProcessingTransportIdentity> transportIdentity_;  // guarded by cacheMutex_
  std::shared_ptr<InferenceTransport> retainedTransport_;                   // guarded by cacheMutex_
};

}  // namespace kestrova

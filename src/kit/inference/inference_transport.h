#pragma once
// The one seam between the program and any model backend. Every operation is a
// blocking call on the caller's thread (callers run them on background tasks) and may
// be called from several threads at once; implementations must be safe for that.
//
// A transport must provide label() and infer(request); everything else has a default:
// always ready, always available, no conversations (infer(request, token) is a plain
// infer(request)), no cancellation (infer(request, stop) is a plain infer(request)). A subclass that overrides one overload of infer or prepare should
// add `using InferenceTransport::infer;` (or prepare) so the other stays visible.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "kit/inference/conversation_token.h"
#include "kit/inference/wire_request.h"
#include "kit/inference/wire_response.h"
#include "kit/models/model_download_progress.h"
#include "kit/models/model_lifecycle_policy.h"
#include "kit/models/model_modality.h"

namespace kestrova {

class InferenceTransport {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~InferenceTransport() = default;

  // Human-readable name of the backend.
  virtual std::string label() const = 0;
  // One stateless model call; backend failures are thrown.
  virtual WireResponse infer(const WireRequest& request) = 0;
  // The same call, ended early when `stop` is requested: a transport that can cancel
  // its exchange does so and throws (its own error, or Cancelled). The caller decides
  // what a stop means; a transport that cannot cancel simply answers late.
  virtual WireResponse infer(const WireRequest& request, std::stop_token stop);

  // Makes the backend ready; true when ready. Failure is false, never an exception.
  virtual bool prepare();
  // The same, reporting progress. Default: one `loading` report, then prepare().
  virtual bool prepare(const ModelDownloadProgressReporter& onProgress);
  virtual bool isAvailable();
  // Why the backend is not available, as a person reads it ("the Agent Planner's endpoint
  // (Local API) has no address"); empty when not known. Default: empty.
  virtual std::string unavailableReason() const;
  // Releases what the policy says has been idle too long. Default: nothing.
  virtual void idleSweep(const ModelLifecyclePolicy& policy, TimePoint now);
  // Opens a conversation kept by the backend; absent when the transport keeps none.
  virtual std::optional<ConversationToken> openConversation(std::int64_t maxTokens);
  // One call inside an open conversation. Default: the token is ignored.
  virtual WireResponse infer(const WireRequest& request, const ConversationToken& conversation);
  virtual void closeConversation(const ConversationToken& conversation);
};

// Makes the transport for a model identifier and modality; nullptr when the edition
// has no backend for them. Callable from any thread.
using InferenceTransportFactory =
    std::function<std::shared_ptr<InferenceTransport>(const std::string& modelID, ModelModality modality)>;

// The factory of the window edition: never yields a transport.
const InferenceTransportFactory& noInferenceTransport();

}  // namespace kestrova

/*
 * Supplies the fallbacks that lead the richer calls back to the plain ones. Those inner calls are
 * virtual, so a subclass that overrides just the plain infer or prepare is reached through the
 * other overloads too.
 */
#include "kit/inference/inference_transport.h"

namespace kestrova {

WireResponse InferenceTransport::infer(const WireRequest& request, std::stop_token) { return infer(request); }

bool InferenceTransport::prepare() { return true; }

bool InferenceTransport::prepare(const ModelDownloadProgressReporter& onProgress) {
  // Reported before the blocking call, so a listener can show the loading phase while it runs.
  onProgress.report(ModelDownloadProgress(ModelDownloadProgress::Phase::loading));
  return prepare();
}

bool InferenceTransport::isAvailable() { return true; }

std::string InferenceTransport::unavailableReason() const { return {}; }

void InferenceTransport::idleSweep(const ModelLifecyclePolicy&, TimePoint) {}

std::optional<ConversationToken> InferenceTransport::openConversation(std::int64_t) {
  // No token is issued, so the default closeConversation has nothing to release.
  return std::nullopt;
}

WireResponse InferenceTransport::infer(const WireRequest& request, const ConversationToken&) {
  return infer(request);
}

void InferenceTransport::closeConversation(const ConversationToken&) {}

const InferenceTransportFactory& noInferenceTransport() {
  static const InferenceTransportFactory factory =
      [](const std::string&, ModelModality) -> std::shared_ptr<InferenceTransport> { return nullptr; };
  return factory;
}

}  // namespace kestrova

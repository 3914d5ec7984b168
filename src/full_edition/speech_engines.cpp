/*
 * Chooses and builds the engine for a dictation backend. The factory first resolves the backend
 * against its endpoint, then makes a PocketSphinx, HTTP or unavailable engine. An unusable choice
 * yields an engine that explains itself through its readiness and its error, so the factory
 * returns no null pointer.
 */
#include "full_edition/speech_engines.h"

#include "kit/http/curl_http_transport.h"
#include "kit/http/openai_compatible_client.h"
#include "kit/stt/http_transcriber.h"
#include "kit/stt/managed_transcriber.h"
#include "kit/support/error.h"
#include "platform/pocketsphinx/pocketsphinx_transcriber.h"

namespace kestrova {

namespace {
// The request's own bound; the dictation runtime's time limits end a take sooner.
constexpr double kRequestTimeoutSeconds = 300;
}  // namespace

std::string UnavailableTranscriber::detail() const {
  // A detail given at construction wins over the sentence built from the backend's name.
  if (detail_) return *detail_;
  return std::string(displayName(backend_)) + " is not available on Linux.";
}

SpeechEngineReadiness UnavailableTranscriber::readiness(std::stop_token) {
  return SpeechEngineReadiness{std::nullopt, SpeechEngineReadiness::Assets::unsupported, false, detail()};
}

std::string UnavailableTranscriber::transcribe(const CapturedAudio&, std::stop_token) { throw Error(detail()); }

TranscriberFactory fullEditionTranscriberFactory(std::shared_ptr<HTTPTransport> transport) {
  // Resolved once, outside the lambda, so the engines of one factory share a single transport.
  if (!transport) transport = std::make_shared<CurlHTTPTransport>();
  return [transport](SpeechToTextConfiguration::Backend backend, const APIEndpointConfig& endpoint,
                     const std::optional<std::string>& language) -> std::shared_ptr<Transcribing> {
    using Backend = SpeechToTextConfiguration::Backend;
    // An API backend whose endpoint has no address or model dictates with PocketSphinx,
    // the engine the configuration effectively names.
    switch (effectiveBackend(backend, endpoint)) {
      case Backend::appleSpeechAnalyzer:
        return ManagedTranscriber::wrapping(std::make_shared<pocketsphinx::PocketSphinxTranscriber>(language));
      case Backend::localAPI:
      case Backend::remoteAPI: {
        const bool remote = backend == Backend::remoteAPI;
        // Only localAPI is held to this computer; remoteAPI may name a host anywhere, localhost
        // included.
        if (!remote && !endpoint.isOnThisComputer())
          return std::make_shared<UnavailableTranscriber>(backend, std::string(kLocalAPIElsewhere));
        // The flag picks the key rule: false for localAPI, true for remoteAPI.
        OpenAICompatibleClient client(endpoint.baseURL, endpoint.runtimeKey(remote), kRequestTimeoutSeconds,
                                      transport);
        return std::make_shared<HTTPTranscriber>(backend, std::move(client), endpoint.model);
      }
      case Backend::whisperKit:
      case Backend::fluidAudio:
      case Backend::nemotron:
        // Leaves the switch for the return below, which gives no detail, so the message names the
        // requested backend.
        break;
    }
    return std::make_shared<UnavailableTranscriber>(backend);
  };
}

}  // namespace kestrova

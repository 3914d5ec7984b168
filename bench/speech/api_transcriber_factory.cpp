/*
 * Makes one curl transport up front and returns a function that builds a new client and engine on
 * each call, all sharing that transport.
 */
#include "api_transcriber_factory.h"

#include <memory>

#include "kit/http/curl_http_transport.h"
#include "kit/http/openai_compatible_client.h"
#include "kit/stt/http_transcriber.h"

namespace kestrova::bench {

namespace {
// The request's own bound; the benchmark's time limits usually end an attempt sooner.
constexpr double kRequestTimeoutSeconds = 300;
}  // namespace

TranscriberFactory apiTranscriberFactory() {
  auto transport = std::make_shared<CurlHTTPTransport>();
  // Captured by value, so the transport lives as long as any copy of the function.
  return [transport](SpeechToTextConfiguration::Backend backend, const APIEndpointConfig& endpoint,
                     const std::optional<std::string>&) -> std::shared_ptr<Transcribing> {
    // Tested first, so the endpoint's key is resolved for the API backends only.
    if (backend != SpeechToTextConfiguration::Backend::localAPI &&
        backend != SpeechToTextConfiguration::Backend::remoteAPI) {
      return std::make_shared<NoTranscriber>(backend);
    }
    OpenAICompatibleClient client(endpoint.baseURL, endpoint.resolvedKey("OPENAI_API_KEY"), kRequestTimeoutSeconds,
                                  transport);
    return std::make_shared<HTTPTranscriber>(backend, std::move(client), endpoint.model);
  };
}

}  // namespace kestrova::bench

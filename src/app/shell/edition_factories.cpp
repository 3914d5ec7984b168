#include "app/shell/edition_factories.h"

#include "app/shell/app_feature_context.h"

namespace kestrova {

EditionFactories windowEditionFactories() {
  return EditionFactories{
      noInferenceTransport(),
      [](SpeechToTextConfiguration::Backend, const APIEndpointConfig&, const std::optional<std::string>&) {
        return std::make_shared<NoTranscriber>(SpeechToTextConfiguration::Backend::appleSpeechAnalyzer);
      },
      [](const AppFeatureContext&) { return std::vector<FeatureDescriptor>{}; },
  };
}

}  // namespace kestrova

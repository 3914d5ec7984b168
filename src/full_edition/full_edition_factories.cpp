#include "full_edition/full_edition_factories.h"

#include "app/shell/app_feature_context.h"
#include "full_edition/agent_feature.h"
#include "full_edition/speech_engines.h"
#include "full_edition/speech_feature.h"
#include "full_edition/window_search_feature.h"

namespace kestrova {

EditionFactories fullEditionFactories() {
  return EditionFactories{
      noInferenceTransport(),
      fullEditionTranscriberFactory(),
      [](const AppFeatureContext& context) {
        return std::vector<FeatureDescriptor>{speechFeatureDescriptor(context), windowSearchFeatureDescriptor(context),
                                              agentFeatureDescriptor(context)};
      },
  };
}

}  // namespace kestrova

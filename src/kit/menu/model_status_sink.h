#pragma once
// The relay through which feature runtimes report model status changes without knowing
// the coordinator: the runtimes receive the sink in their feature context, the delegate
// points the callbacks at the coordinator during launch. No lock: the callbacks are
// set once on the main thread, and reporters call on the main thread.
#include <functional>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/features/feature_id.h"
#include "kit/models/model_status.h"

namespace kestrova {

class ModelStatusSink {
 public:
  // Both absent: reports are dropped until the delegate wires them.
  std::function<void(FeatureID, const ModelStatus&)> forward;
  std::function<void(SpeechToTextConfiguration::Backend, const ModelStatus&)> forwardSttEngine;
  // A speech endpoint's server answered a take's request (true) or could not be reached.
  std::function<void(SpeechToTextConfiguration::Backend, bool answered)> forwardSttEndpoint;

  // Report through the callback when it is set; dropped otherwise.
  void report(FeatureID feature, const ModelStatus& status) const {
    if (forward) forward(feature, status);
  }
  void reportSttEngine(SpeechToTextConfiguration::Backend backend, const ModelStatus& status) const {
    if (forwardSttEngine) forwardSttEngine(backend, status);
  }
  void reportSttEndpoint(SpeechToTextConfiguration::Backend backend, bool answered) const {
    if (forwardSttEndpoint) forwardSttEndpoint(backend, answered);
  }
};

}  // namespace kestrova

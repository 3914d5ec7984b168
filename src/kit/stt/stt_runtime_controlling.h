#pragma once
// What the coordinator asks of the running dictation runtime: cancel a practice take
// aimed at this program, and follow changes of the models on disk. The dictation runtime
// implements it; the coordinator finds it by narrowing the running speech feature.
#include <optional>
#include <set>
#include <string>

#include "kit/dictation_settings/speech_to_text_configuration.h"

namespace kestrova {

class SttRuntimeControlling {
 public:
  virtual ~SttRuntimeControlling() = default;
  // Cancels the current take when it targets the application with this identity.
  virtual void cancelPracticeTake(const std::string& targetBundleIdentifier) = 0;
  // Forgets prepared engines and, while idle, prepares them again.
  virtual void modelsDidChange() = 0;
  // The engines whose models are on disk, for the language they were computed for.
  virtual void updateAvailableSpeechBackends(const std::set<SpeechToTextConfiguration::Backend>& backends,
                                             const std::optional<std::string>& language) = 0;
};

}  // namespace kestrova

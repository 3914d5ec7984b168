#pragma once
// The configuration as plain text for support requests: switches, choice names and
// numbers only. Free text (language, names, addresses, keys, prompts, phrases) is never
// printed; it is reduced to a fixed word or a count.
#include <map>
#include <string>

#include "kit/accessibility/permission.h"
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/models/model_status.h"

namespace kestrova {

struct Configuration;

struct SupportConfigurationReport {
  static std::string make(const Configuration& configuration, const std::map<Permission, bool>& permissions,
                          const std::map<SpeechToTextConfiguration::Backend, ModelStatus>& modelStates);
};

}  // namespace kestrova

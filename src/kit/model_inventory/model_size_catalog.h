#pragma once
// The expected on-disk sizes of the speech engines' models and of an on-device vision
// model no catalog row sizes: the one source of these numbers for the model catalog and
// the download plans. Constants: any thread.
#include <cstdint>
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"

namespace kestrova {

struct ModelSizeCatalog {
  // A vision or planner model without a catalog row.
  static constexpr std::int64_t defaultVLMBytes = 3'500'000'000;

  // whisperKit 150 MB, fluidAudio 650 MB, nemotron 600 MB; 0 for engines without files.
  static std::int64_t expectedBytes(SpeechToTextConfiguration::Backend backend);
  // The sum over the list, a repeated engine counted each time.
  static std::int64_t expectedBytes(const std::vector<SpeechToTextConfiguration::Backend>& backends);
};

}  // namespace kestrova

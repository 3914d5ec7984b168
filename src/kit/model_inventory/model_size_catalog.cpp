/*
 * Gives each speech engine a fixed download size in decimal bytes, and sums a list by asking for
 * one entry at a time.
 */
#include "kit/model_inventory/model_size_catalog.h"

namespace kestrova {

std::int64_t ModelSizeCatalog::expectedBytes(SpeechToTextConfiguration::Backend backend) {
  using Backend = SpeechToTextConfiguration::Backend;
  switch (backend) {
    case Backend::whisperKit: return 150'000'000;
    case Backend::fluidAudio: return 650'000'000;
    case Backend::nemotron: return 600'000'000;
    case Backend::appleSpeechAnalyzer:
    case Backend::localAPI:
    case Backend::remoteAPI: return 0;
  }
  return 0;
}

std::int64_t ModelSizeCatalog::expectedBytes(const std::vector<SpeechToTextConfiguration::Backend>& backends) {
  std::int64_t total = 0;
  // whisperKit twice and nemotron once give 150 + 150 + 600 = 900 MB; an empty list gives 0.
  for (const auto backend : backends) total += expectedBytes(backend);
  return total;
}

}  // namespace kestrova

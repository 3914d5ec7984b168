/*
 * Turns one disk answer per engine into statuses in a single pass, which also gathers whether any
 * model is missing.
 */
#include "kit/stt/stt_engine_status_summary.h"

namespace kestrova {

SttEngineStatusSummary SttEngineStatusSummary::summarize(
    std::span<const SpeechToTextConfiguration::Backend> engines,
    const std::function<bool(SpeechToTextConfiguration::Backend)>& isDownloaded) {
  SttEngineStatusSummary summary;
  bool anyMissing = false;
  for (const SpeechToTextConfiguration::Backend engine : engines) {
    const bool downloaded = isDownloaded(engine);
    anyMissing = anyMissing || !downloaded;
    summary.perEngine[engine] = downloaded ? ModelStatus::unknown() : ModelStatus::notDownloaded();
  }
  // With no engines listed nothing is missing, so the feature is unknown.
  summary.feature = anyMissing ? ModelStatus::notDownloaded() : ModelStatus::unknown();
  return summary;
}

}  // namespace kestrova

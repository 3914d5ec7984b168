#pragma once
// The model status of the dictation feature and of each of its engines, as far as the
// files on disk tell. A plain value; summarize is callable from any thread.
#include <functional>
#include <map>
#include <span>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/models/model_status.h"

namespace kestrova {

struct SttEngineStatusSummary {
  ModelStatus feature;
  std::map<SpeechToTextConfiguration::Backend, ModelStatus> perEngine;

  // Asks `isDownloaded` once per listed engine, in order: true gives unknown, false
  // notDownloaded (a repeated engine keeps its last answer). The feature is notDownloaded
  // when any answer was false, else unknown; never ready.
  static SttEngineStatusSummary summarize(std::span<const SpeechToTextConfiguration::Backend> engines,
                                          const std::function<bool(SpeechToTextConfiguration::Backend)>& isDownloaded);

  bool operator==(const SttEngineStatusSummary&) const = default;
};

}  // namespace kestrova

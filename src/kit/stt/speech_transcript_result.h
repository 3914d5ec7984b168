#pragma once
// One engine's answer for one recording, and the record of what one take finally
// delivered. Plain values.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"

namespace kestrova {

struct SpeechTranscriptResult {
  std::string rawText;  // before any cleanup
  SpeechToTextConfiguration::Backend backend = SpeechToTextConfiguration::Backend::appleSpeechAnalyzer;
  double audioDuration = 0;  // seconds transcribed
  std::optional<std::string> modelVariant;
  std::optional<std::string> detectedLanguage;

  bool operator==(const SpeechTranscriptResult&) const = default;
};

// Built by the dictation runtime when it inserts a transcript; kept by the transcript
// recovery buffer.
struct TranscriptDelivery {
  std::vector<SpeechTranscriptResult> sources;  // the engine results of the take
  std::string sanitizedText;                    // after cleanup
  std::string transformedText;                  // after the vocabulary transforms
  std::string acceptedText;                     // finally accepted for insertion
  int inputInterruptionCount = 0;

  bool operator==(const TranscriptDelivery&) const = default;
};

}  // namespace kestrova

// Over all five fields, the engine by its raw name.
template <>
struct std::hash<kestrova::SpeechTranscriptResult> {
  std::size_t operator()(const kestrova::SpeechTranscriptResult& result) const;
};

#pragma once
// One engine's finished result of a take, offered for comparison. The dictation runtime
// builds one per engine that answered in a race (and the shell likewise when it
// transcribes kept audio again); the candidates of one comparison carry distinct engines.
// A plain value.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/stt/speech_transcript_result.h"

namespace kestrova {

struct TranscriptCandidate {
  SpeechToTextConfiguration::Backend backend = SpeechToTextConfiguration::Backend::appleSpeechAnalyzer;
  std::string text;                    // the engine's transcript as delivered, before any cleanup
  double elapsed = 0;                  // seconds the engine took; smaller is faster
  std::optional<double> audioDuration;  // seconds of audio transcribed, when known
  std::optional<SpeechTranscriptResult> recognition;  // the engine's full result, carried unchanged

  bool operator==(const TranscriptCandidate&) const = default;
};

}  // namespace kestrova

// Over all five fields.
template <>
struct std::hash<kestrova::TranscriptCandidate> {
  std::size_t operator()(const kestrova::TranscriptCandidate& candidate) const;
};

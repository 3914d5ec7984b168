/*
 * Chains the field hashes through hashCombine, over the same fields the defaulted equality
 * compares, so equal results hash alike.
 */
#include "kit/stt/speech_transcript_result.h"

#include <string_view>

#include "kit/support/hash.h"

std::size_t std::hash<kestrova::SpeechTranscriptResult>::operator()(
    const kestrova::SpeechTranscriptResult& result) const {
  std::size_t seed = std::hash<std::string>{}(result.rawText);
  seed = kestrova::hashCombine(seed, std::hash<std::string_view>{}(kestrova::rawValue(result.backend)));
  seed = kestrova::hashCombine(seed, std::hash<double>{}(result.audioDuration));
  // std::hash accepts an empty optional, so an absent variant needs no test.
  seed = kestrova::hashCombine(seed, std::hash<std::optional<std::string>>{}(result.modelVariant));
  return kestrova::hashCombine(seed, std::hash<std::optional<std::string>>{}(result.detectedLanguage));
}

#pragma once
// Small builders shared by the comparison tests.
#include <optional>
#include <string>
#include <vector>

#include "kit/comparison/transcript_candidate.h"

namespace kestrova::testing {

using Backend = SpeechToTextConfiguration::Backend;

inline TranscriptCandidate candidate(Backend backend, std::string text, double elapsed,
                                     std::optional<double> audioDuration = std::nullopt) {
  return TranscriptCandidate{backend, std::move(text), elapsed, audioDuration, std::nullopt};
}

// "w0 w1 … w(n-1)", starting at `from`.
inline std::string numberedWords(int count, int from = 0, const char* stem = "w") {
  std::string text;
  for (int i = from; i < from + count; ++i) {
    if (!text.empty()) text += ' ';
    text += stem + std::to_string(i);
  }
  return text;
}

}  // namespace kestrova::testing

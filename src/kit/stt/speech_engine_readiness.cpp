/*
 * Converts the asset states to their text and back, with rawValue() as the single table that both
 * directions use.
 */
#include "kit/stt/speech_engine_readiness.h"


namespace kestrova {

std::string_view rawValue(SpeechEngineReadiness::Assets assets) {
  using Assets = SpeechEngineReadiness::Assets;
  switch (assets) {
    case Assets::unknown: return "unknown";
    case Assets::missing: return "missing";
    case Assets::downloading: return "downloading";
    case Assets::present: return "present";
    case Assets::unsupported: return "unsupported";
  }
  return {};
}

template <>
std::optional<SpeechEngineReadiness::Assets> fromRawValue<SpeechEngineReadiness::Assets>(std::string_view text) {
  using Assets = SpeechEngineReadiness::Assets;
  // A new case must be added to this list as well, or its text would not decode; text that matches
  // no case gives nullopt.
  for (Assets assets : {Assets::unknown, Assets::missing, Assets::downloading, Assets::present, Assets::unsupported}) {
    if (rawValue(assets) == text) return assets;
  }
  return std::nullopt;
}

}  // namespace kestrova

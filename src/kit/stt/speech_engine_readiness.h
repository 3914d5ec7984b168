#pragma once
// How ready a speech engine is, as its readiness() reports it. A plain value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/support/raw_value.h"

namespace kestrova {

struct SpeechEngineReadiness {
  // The engine's model files: raw values equal the case names.
  enum class Assets { unknown, missing, downloading, present, unsupported };

  std::optional<bool> languageSupported;  // absent when the engine cannot tell
  Assets assets = Assets::unknown;
  bool prepared = false;
  std::string detail;  // a readable explanation
  // The languages of the models the engine found, as language tags ("en-US"); empty
  // when it found none or cannot tell.
  std::vector<std::string> languages = {};

  // Whether preparing the engine starts no model download: assets unknown or present.
  // The runtime and the shell prepare an engine on their own only when this holds.
  bool permitsAutomaticPreparation() const { return assets == Assets::unknown || assets == Assets::present; }

  bool operator==(const SpeechEngineReadiness&) const = default;
};

std::string_view rawValue(SpeechEngineReadiness::Assets assets);
template <>
std::optional<SpeechEngineReadiness::Assets> fromRawValue<SpeechEngineReadiness::Assets>(std::string_view text);

}  // namespace kestrova

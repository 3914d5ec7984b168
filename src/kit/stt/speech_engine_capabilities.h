#pragma once
// What each speech engine can do, as the settings window and the runtime read it. Plain
// values; callable from any thread.
#include <string>

#include "kit/dictation_settings/speech_to_text_configuration.h"

namespace kestrova {

struct SpeechEngineCapabilities {
  // Where the engine's recognition language comes from.
  enum class LanguagePolicy { systemLocale, selectable, automatic, englishOnly, provider };

  LanguagePolicy languagePolicy = LanguagePolicy::provider;
  std::string languageDescription;  // the sentence shown under the language setting
  bool livePreview = false;
  bool recognitionVocabulary = false;
  bool wordTiming = false;

  // True for systemLocale and selectable.
  bool canSelectLanguage() const;

  static SpeechEngineCapabilities forBackend(SpeechToTextConfiguration::Backend backend);

  bool operator==(const SpeechEngineCapabilities&) const = default;
};

// The same as SpeechEngineCapabilities::forBackend.
SpeechEngineCapabilities capabilities(SpeechToTextConfiguration::Backend backend);

}  // namespace kestrova

/*
 * Holds a fixed table from speech backend to its language policy, settings sentence and feature
 * flags; capabilities() only forwards to it.
 */
#include "kit/stt/speech_engine_capabilities.h"

namespace kestrova {

// The descriptions given with the other three policies say that a language override does not apply
// or is not sent.
bool SpeechEngineCapabilities::canSelectLanguage() const {
  return languagePolicy == LanguagePolicy::systemLocale || languagePolicy == LanguagePolicy::selectable;
}

SpeechEngineCapabilities SpeechEngineCapabilities::forBackend(SpeechToTextConfiguration::Backend backend) {
  using Backend = SpeechToTextConfiguration::Backend;
  // The three trailing flags are positional, in the struct's order: livePreview,
  // recognitionVocabulary, wordTiming. Only nemotron sets one, livePreview.
  switch (backend) {
    case Backend::appleSpeechAnalyzer:
      return {LanguagePolicy::systemLocale,
              "Uses the selected locale, or this computer\u2019s locale. Speech assets are installed per locale.",
              false, false, false};
    case Backend::whisperKit:
      return {LanguagePolicy::selectable, "Select a language or leave it automatic.", false, false, false};
    case Backend::fluidAudio:
      return {LanguagePolicy::automatic,
              "Parakeet detects supported languages automatically; the language override does not apply.", false,
              false, false};
    case Backend::nemotron:
      return {LanguagePolicy::englishOnly,
              "This Nemotron model recognizes English; the language override does not apply.", true, false, false};
    // Both API backends break out to the shared provider result, which also answers for a value
    // outside the cases listed.
    case Backend::localAPI:
    case Backend::remoteAPI: break;
  }
  return {LanguagePolicy::provider,
          "The provider determines language; this adapter does not send a language override.", false, false, false};
}

SpeechEngineCapabilities capabilities(SpeechToTextConfiguration::Backend backend) {
  return SpeechEngineCapabilities::forBackend(backend);
}

}  // namespace kestrova

#pragma once
// A speech engine without a model for the language the user set: what the failure
// notice, the status menu and the Dictation pane say about it, so that each names the
// languages the engine has models for and how to change the language or the engine.
// A plain value; any thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/stt/speech_engine_readiness.h"
#include "kit/stt/transcribing.h"
#include "kit/support/clock.h"

namespace kestrova {

struct SpeechLanguageGap {
  SpeechToTextConfiguration::Backend backend = SpeechToTextConfiguration::Backend::appleSpeechAnalyzer;
  std::string language;            // the language set, as typed ("de-DE")
  std::vector<std::string> found;  // the languages of the models found ("en-US")

  // The gap an engine's readiness shows for the language set: present when the engine
  // says the language is not supported; none otherwise (also for an automatic language).
  static std::optional<SpeechLanguageGap> of(SpeechToTextConfiguration::Backend backend,
                                             const std::optional<std::string>& language,
                                             const SpeechEngineReadiness& readiness);

  // The first engine that dictates with these settings (every in-process engine in Hyper
  // Mode, else the selected one) that has no model for the language set, as a fresh
  // engine of `factory` says within kReadinessSeconds; none when every engine has one,
  // cannot tell or does not answer in time. Blocks; call it off the main thread. An
  // engine still answering at the limit is abandoned, never waited for.
  static constexpr double kReadinessSeconds = 5.0;
  static std::optional<SpeechLanguageGap> find(const SpeechToTextConfiguration& settings,
                                               const TranscriberFactory& factory,
                                               std::shared_ptr<Clock> clock = nullptr);

  // "PocketSphinx has no model for de-DE (models found: en-US); change the language to
  // en-US in Settings → Dictation, or choose another engine": the reason of a failed
  // take.
  std::string clause() const;
  // The clause as a sentence, with a capital and a full stop.
  std::string sentence() const;
  // The status menu's note on the engine's row: "no model for de-DE (models found: en-US)".
  std::string note() const;
  // The status menu's row below the engines: "Change the language to en-US in Settings →
  // Dictation, or choose another engine".
  std::string advice() const;

  bool operator==(const SpeechLanguageGap&) const = default;
};

}  // namespace kestrova

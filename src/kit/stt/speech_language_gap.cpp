#include "kit/stt/speech_language_gap.h"

#include <utility>

#include "kit/stt/transcription_timeout.h"

namespace kestrova {

namespace {

// "en-US", "en-US or en-GB", "en-US, en-GB or en-IN".
std::string alternatives(const std::vector<std::string>& tags) {
  std::string out;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += i + 1 == tags.size() ? " or " : ", ";
    out += tags[i];
  }
  return out;
}

// The advice without its capital: where to change the language, or only the engine
// when the engine has no model at all.
std::string lowerAdvice(const SpeechLanguageGap& gap) {
  if (gap.found.empty()) return "choose another engine";
  return "change the language to " + alternatives(gap.found) +
         " in Settings \u2192 Dictation, or choose another engine";
}

// "en-US", "en-US, en-GB".
std::string listed(const std::vector<std::string>& tags) {
  std::string out;
  for (const std::string& tag : tags) out += (out.empty() ? "" : ", ") + tag;
  return out;
}

}  // namespace

std::optional<SpeechLanguageGap> SpeechLanguageGap::of(SpeechToTextConfiguration::Backend backend,
                                                       const std::optional<std::string>& language,
                                                       const SpeechEngineReadiness& readiness) {
  if (!language || language->empty() || readiness.languageSupported != false) return std::nullopt;
  return SpeechLanguageGap{backend, *language, readiness.languages};
}

std::optional<SpeechLanguageGap> SpeechLanguageGap::find(const SpeechToTextConfiguration& settings,
                                                         const TranscriberFactory& factory,
                                                         std::shared_ptr<Clock> clock) {
  if (!settings.language || !factory) return std::nullopt;
  std::vector<SpeechToTextConfiguration::Backend> engines{settings.backend};
  if (settings.hyperMode) {
    engines.assign(SpeechToTextConfiguration::inProcessBackends.begin(),
                   SpeechToTextConfiguration::inProcessBackends.end());
  }
  for (const auto backend : engines) {
    try {
      // Made inside the limit too. The engine answers as itself: an endpoint without an
      // address dictates with the built-in engine, which is then the one asked.
      const auto answer = TranscriptionTimeout::run(
          kReadinessSeconds,
          [factory, backend, settings](std::stop_token stop) {
            const auto engine = factory(backend, settings.api, settings.language);
            if (!engine) return std::make_pair(backend, SpeechEngineReadiness{});
            return std::make_pair(engine->backend(), engine->readiness(std::move(stop)));
          },
          {}, clock);
      if (auto gap = of(answer.first, settings.language, answer.second)) return gap;
    } catch (const std::exception&) {
      // An engine that does not answer in time is taken to have the language.
    }
  }
  return std::nullopt;
}

std::string SpeechLanguageGap::note() const {
  std::string out = "no model for " + language;
  out += found.empty() ? " (no models found)" : " (models found: " + listed(found) + ")";
  return out;
}

std::string SpeechLanguageGap::clause() const {
  return std::string(displayName(backend)) + " has " + note() + "; " + lowerAdvice(*this);
}

std::string SpeechLanguageGap::sentence() const { return clause() + "."; }

std::string SpeechLanguageGap::advice() const {
  std::string out = lowerAdvice(*this);
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace kestrova

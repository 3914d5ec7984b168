/*
 * Checks how a language that an engine has no model for is detected, worded and turned into a
 * failure. A language and an engine's readiness give either a gap or nothing; the gap supplies the
 * text, and the failure functions use its clause in place of their general reason. Fake engines
 * answer with whatever readiness a test puts into them, so no speech model is needed.
 */
#include "kit/stt/speech_language_gap.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/stt/transcription_execution.h"
#include "stt_fakes.h"

namespace kestrova {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Assets = SpeechEngineReadiness::Assets;
using testing::FakeEngine;

// The leading false marks the language as not supported; the list at the end is what a gap repeats
// as the models found.
SpeechEngineReadiness lacking(std::vector<std::string> languages) {
  return {false, Assets::present, false, "no such model", std::move(languages)};
}

TEST(SpeechLanguageGap, NamesTheLanguagesFoundAndWhatToChange) {
  const struct {
    std::string language;
    std::vector<std::string> found;
    std::string clause;
    std::string note;
    std::string advice;
  } cases[] = {
      {"de-DE",
       {"en-US"},
       "PocketSphinx has no model for de-DE (models found: en-US); change the language to en-US in Settings \u2192 "
       "Dictation, or choose another engine",
       "no model for de-DE (models found: en-US)",
       "Change the language to en-US in Settings \u2192 Dictation, or choose another engine"},
      {"fr",
       {"en-US", "en-GB", "en-IN"},
       "PocketSphinx has no model for fr (models found: en-US, en-GB, en-IN); change the language to en-US, en-GB "
       "or en-IN in Settings \u2192 Dictation, or choose another engine",
       "no model for fr (models found: en-US, en-GB, en-IN)",
       "Change the language to en-US, en-GB or en-IN in Settings \u2192 Dictation, or choose another engine"},
      // Without any model, changing the language cannot help.
      {"fr-FR", {}, "PocketSphinx has no model for fr-FR (no models found); choose another engine",
       "no model for fr-FR (no models found)", "Choose another engine"},
  };
  for (const auto& c : cases) {
    const SpeechLanguageGap gap{Backend::appleSpeechAnalyzer, c.language, c.found};
    // The clause joins the other texts: the engine's name and "has", then the note, a semicolon
    // and the advice with a small first letter. With nothing found, "no model for fr-FR (no models
    // found)" and "Choose another engine" become "PocketSphinx has no model for fr-FR (no models
    // found); choose another engine".
    EXPECT_EQ(gap.clause(), c.clause);
    EXPECT_EQ(gap.sentence(), c.clause + ".");
    EXPECT_EQ(gap.note(), c.note);
    EXPECT_EQ(gap.advice(), c.advice);
  }
}

TEST(SpeechLanguageGap, OnlyALanguageSetThatTheEngineSaysItLacksIsAGap) {
  const struct {
    const char* name;
    std::optional<std::string> language;
    // Has three states: an explicit false is needed for a gap, while nullopt means that the engine
    // cannot tell.
    std::optional<bool> supported;
    bool gap;
  } cases[] = {
      {"a language the engine lacks", "de-DE", false, true},
      {"a language it has", "en-US", true, false},
      {"an engine that cannot tell", "de-DE", std::nullopt, false},
      {"an automatic language", std::nullopt, false, false},
      {"an empty language", "", false, false},
  };
  for (const auto& c : cases) {
    SpeechEngineReadiness readiness = lacking({"en-US"});
    readiness.languageSupported = c.supported;
    const auto gap = SpeechLanguageGap::of(Backend::appleSpeechAnalyzer, c.language, readiness);
    EXPECT_EQ(gap.has_value(), c.gap) << c.name;
    if (gap) {
      // The literal language is enough because the one row that expects a gap uses de-DE. The
      // extra parentheses keep the macro from splitting its arguments at the commas inside the
      // braces.
      EXPECT_EQ(*gap, (SpeechLanguageGap{Backend::appleSpeechAnalyzer, "de-DE", {"en-US"}})) << c.name;
    }
  }
}

// Engines by backend as the factory makes them; a backend without one gets a fresh engine
// that has the language. Counts the engines made.
struct Factory {
  std::map<Backend, SpeechEngineReadiness> readiness;
  // The engine an endpoint without an address stands for.
  std::optional<Backend> standIn;
  // Shared because make() copies the whole struct into the function it returns; a plain int would
  // count in that copy and stay 0 here.
  std::shared_ptr<int> made = std::make_shared<int>(0);

  TranscriberFactory make() const {
    return [*this](Backend backend, const APIEndpointConfig&, const std::optional<std::string>&) {
      ++*made;
      const Backend engineBackend = standIn.value_or(backend);
      auto engine = std::make_shared<FakeEngine>(engineBackend);
      if (const auto found = readiness.find(engineBackend); found != readiness.end()) {
        engine->reportedReadiness = found->second;
      }
      return std::shared_ptr<Transcribing>(engine);
    };
  }
};

TEST(SpeechLanguageGap, FindAsksTheEnginesThatDictate) {
  const SpeechLanguageGap pocketSphinx{Backend::appleSpeechAnalyzer, "de-DE", {"en-US"}};
  const struct {
    const char* name;
    Backend selected;
    bool hyper;
    std::optional<Backend> standIn;
    // In the last row the settings select localAPI but the expected gap names appleSpeechAnalyzer:
    // the gap has to carry the engine that would dictate, not the backend selected.
    std::optional<SpeechLanguageGap> gap;
  } cases[] = {
      {"the selected engine lacks the language", Backend::appleSpeechAnalyzer, false, std::nullopt, pocketSphinx},
      {"an endpoint's provider decides the language", Backend::remoteAPI, false, std::nullopt, std::nullopt},
      {"Hyper Mode races the engine that lacks it", Backend::remoteAPI, true, std::nullopt, pocketSphinx},
      {"an endpoint without an address dictates with the built-in engine", Backend::localAPI, false,
       Backend::appleSpeechAnalyzer, pocketSphinx},
  };
  for (const auto& c : cases) {
    Factory factory;
    factory.readiness[Backend::appleSpeechAnalyzer] = lacking({"en-US"});
    factory.readiness[Backend::remoteAPI] = SpeechEngineReadiness{};
    factory.standIn = c.standIn;
    SpeechToTextConfiguration settings;
    settings.backend = c.selected;
    settings.hyperMode = c.hyper;
    settings.language = "de-DE";
    EXPECT_EQ(SpeechLanguageGap::find(settings, factory.make()), c.gap) << c.name;
  }

  // An automatic language asks no engine.
  Factory factory;
  SpeechToTextConfiguration automatic;
  automatic.language = std::nullopt;
  EXPECT_EQ(SpeechLanguageGap::find(automatic, factory.make()), std::nullopt);
  // An empty result alone could also come from an engine that has the language; the count of 0
  // proves that none was made.
  EXPECT_EQ(*factory.made, 0);
}

TEST(TranscriptionExecution, APreparationFailureNamesTheLanguageTheEngineLacks) {
  auto engine = std::make_shared<FakeEngine>(Backend::appleSpeechAnalyzer);
  engine->reportedReadiness = lacking({"en-US"});
  // No retry with the same language mends it.
  EXPECT_EQ(TranscriptionExecution::preparationFailure(engine, "de-DE"),
            (TranscriptionFailure{(SpeechLanguageGap{Backend::appleSpeechAnalyzer, "de-DE", {"en-US"}}).clause(), false}));
  // Any other failure keeps the general reason, which a retry may mend.
  const TranscriptionFailure general{std::string(TranscriptionExecution::kPreparationFailure), true};
  // The engine still reports the lack here, so it is the missing language alone that leads to the
  // general reason.
  EXPECT_EQ(TranscriptionExecution::preparationFailure(engine, std::nullopt), general);
  // Now the reverse: a language is set but the engine has it. The assignment must stay below the
  // checks above, which need the lacking readiness.
  engine->reportedReadiness = SpeechEngineReadiness{true, Assets::present, false, "loads on first use"};
  EXPECT_EQ(TranscriptionExecution::preparationFailure(engine, "de-DE"), general);
}

TEST(TranscriptionExecution, ARaceWithoutTranscriptNamesTheLanguageARacedEngineLacks) {
  auto other = std::make_shared<FakeEngine>(Backend::whisperKit);
  auto pocketSphinx = std::make_shared<FakeEngine>(Backend::appleSpeechAnalyzer);
  pocketSphinx->reportedReadiness = lacking({"en-US"});
  // The engine that lacks the language comes second, so looking at the first one alone would miss
  // it. The other keeps the fake's default readiness, which reports no lack.
  EXPECT_EQ(TranscriptionExecution::raceFailure({other, pocketSphinx}, "de-DE"),
            (TranscriptionFailure{(SpeechLanguageGap{Backend::appleSpeechAnalyzer, "de-DE", {"en-US"}}).clause(), false}));
  const TranscriptionFailure general{std::string(TranscriptionExecution::kNoTranscript), true};
  EXPECT_EQ(TranscriptionExecution::raceFailure({other}, "de-DE"), general);
  // With no engines raced there is nobody to ask, and the general reason stands.
  EXPECT_EQ(TranscriptionExecution::raceFailure({}, "de-DE"), general);
}

}  // namespace
}  // namespace kestrova

/*
 * Pins down plain values of the speech-to-text code: what an engine can do, how several model
 * checks fold into one status, and what a fresh live info holds. The first two tests loop over
 * tables of literal expectations and tag a failure with its row, while the last one builds a
 * single object. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "kit/stt/speech_engine_capabilities.h"
#include "kit/stt/stt_engine_status_summary.h"
#include "kit/stt/stt_live_info.h"

namespace kestrova {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Policy = SpeechEngineCapabilities::LanguagePolicy;

TEST(SpeechEngineCapabilities, PerEngine) {
  const std::string provider = "The provider determines language; this adapter does not send a language override.";
  const struct {
    Backend backend;
    Policy policy;
    std::string description;
    bool livePreview;
    // True in the rows with systemLocale or selectable, false in those with automatic, englishOnly
    // or provider.
    bool canSelectLanguage;
  } cases[] = {
      {Backend::appleSpeechAnalyzer, Policy::systemLocale,
       "Uses the selected locale, or this computer\u2019s locale. Speech assets are installed per locale.", false,
       true},
      {Backend::whisperKit, Policy::selectable, "Select a language or leave it automatic.", false, true},
      {Backend::fluidAudio, Policy::automatic,
       "Parakeet detects supported languages automatically; the language override does not apply.", false, false},
      {Backend::nemotron, Policy::englishOnly,
       "This Nemotron model recognizes English; the language override does not apply.", true, false},
      {Backend::localAPI, Policy::provider, provider, false, false},
      {Backend::remoteAPI, Policy::provider, provider, false, false},
  };
  for (const auto& c : cases) {
    // The two trailing flags are false for all six backends, so the table has no column for them.
    const SpeechEngineCapabilities expected{c.policy, c.description, c.livePreview, false, false};
    EXPECT_EQ(SpeechEngineCapabilities::forBackend(c.backend), expected) << rawValue(c.backend);
    EXPECT_EQ(capabilities(c.backend), expected) << rawValue(c.backend);
    EXPECT_EQ(expected.canSelectLanguage(), c.canSelectLanguage) << rawValue(c.backend);
  }
}

TEST(SttEngineStatusSummary, AsksOncePerEngineInOrder) {
  const struct {
    const char* name;
    std::vector<Backend> engines;
    std::vector<bool> answers;  // in asking order
    // One false answer is enough for notDownloaded, even when the same engine later answers true:
    // the last row answers false, true, true and still expects notDownloaded here, while
    // nemotron's own entry ends as unknown.
    ModelStatus feature;
    std::map<Backend, ModelStatus> perEngine;
  } cases[] = {
      {"no engines", {}, {}, ModelStatus::unknown(), {}},
      {"all on disk",
       {Backend::appleSpeechAnalyzer, Backend::whisperKit},
       {true, true},
       ModelStatus::unknown(),
       {{Backend::appleSpeechAnalyzer, ModelStatus::unknown()}, {Backend::whisperKit, ModelStatus::unknown()}}},
      {"one missing",
       {Backend::appleSpeechAnalyzer, Backend::fluidAudio},
       {true, false},
       ModelStatus::notDownloaded(),
       {{Backend::appleSpeechAnalyzer, ModelStatus::unknown()}, {Backend::fluidAudio, ModelStatus::notDownloaded()}}},
      {"a repeated engine keeps its last answer",
       {Backend::nemotron, Backend::whisperKit, Backend::nemotron},
       {false, true, true},
       ModelStatus::notDownloaded(),
       {{Backend::nemotron, ModelStatus::unknown()}, {Backend::whisperKit, ModelStatus::unknown()}}},
  };
  for (const auto& c : cases) {
    std::vector<Backend> asked;
    const auto summary = SttEngineStatusSummary::summarize(c.engines, [&](Backend engine) {
      // The size before the push is the index of the current question, so the answer has to be
      // read first. One question too many makes at() throw instead of reading past the end.
      const bool answer = c.answers.at(asked.size());
      asked.push_back(engine);
      return answer;
    });
    // Comparing the whole lists covers order and repeats: nemotron is listed twice and must be
    // asked twice.
    EXPECT_EQ(asked, c.engines) << c.name;
    EXPECT_EQ(summary.feature, c.feature) << c.name;
    EXPECT_EQ(summary.perEngine, c.perEngine) << c.name;
  }
}

TEST(SttLiveInfo, DefaultsAndRequiredFields) {
  // The activity, the engine and the interruption count must always be given.
  static_assert(!std::is_default_constructible_v<SttLiveInfo>);
  static_assert(std::is_same_v<decltype(SttLiveInfo::seq), std::uint64_t>);

  const SttLiveInfo info(SttActivity::recording, Backend::remoteAPI, 2);
  EXPECT_EQ(info.activity, SttActivity::recording);
  EXPECT_EQ(info.backend, Backend::remoteAPI);
  EXPECT_EQ(info.inputInterruptionCount, 2);
  EXPECT_FALSE(info.format || info.startedAt || info.partialTranscript || info.profileName || info.captureHealth ||
               info.partialPresentation);
  EXPECT_FALSE(info.isHyper || info.micLive || info.firstRun);
  // The count starts at 1 although the list of engines is empty, so it cannot be taken for the
  // size of that list.
  EXPECT_EQ(info.engineCount, 1);
  EXPECT_TRUE(info.engines.empty());
  EXPECT_EQ(info.seq, 0u);
}

}  // namespace
}  // namespace kestrova

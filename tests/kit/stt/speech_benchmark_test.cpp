/*
 * Runs the speech benchmark against fake engines and checks its records, the order of engine calls
 * and the JSON form of runs and manifests. Engines supplies the factory handed to the runner; the
 * engines it makes write to one shared log, so a test can compare the whole call sequence across
 * backends. Tests that need to catch the runner midway close a gate in the fake engine, start the
 * run on another thread, wait until the gate is reached, and then move the clock or request a
 * stop. The JSON tests use no engine and check round trips, omitted keys and decoding errors.
 */
#include "kit/stt/speech_benchmark.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"
#include "kit/stt/transcription_timeout.h"
#include "stt_fakes.h"

namespace kestrova {
namespace {

using testing::CallLog;
using testing::FakeEngine;
using Backend = SpeechToTextConfiguration::Backend;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The default 16000 samples at 16000 Hz make exactly 1.0 second of audio. The samples are 0.1 and
// not zero because digital silence would be answered without calling the engine.
SpeechBenchmarkCase spoken(std::string id, std::string reference, std::size_t samples = 16000) {
  return {std::move(id), CapturedAudio(std::vector<float>(samples, 0.1f), 16000), std::move(reference)};
}

// Makes FakeEngines that share one log ("make <backend>" before each engine's own calls),
// after `configure` has set them up.
struct Engines {
  // Shared ownership lets each engine keep writing to the same log as this struct.
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::mutex mutex;  // the runner may make engines on its own thread
  std::vector<std::shared_ptr<FakeEngine>> made;
  // Set this before the run starts. It is applied to every engine the factory makes, before that
  // engine appears in `made`.
  std::function<void(FakeEngine&)> configure = [](FakeEngine&) {};
  // What the factory was given for each engine, in the order they were made.
  std::vector<std::pair<APIEndpointConfig, std::optional<std::string>>> arguments;

  // The returned function captures `this`, so the Engines object must outlive every run that uses
  // it.
  TranscriberFactory factory() {
    return [this](Backend backend, const APIEndpointConfig& endpoint, const std::optional<std::string>& language) {
      log->add("make " + std::string(rawValue(backend)));
      arguments.emplace_back(endpoint, language);
      auto engine = std::make_shared<FakeEngine>(backend);
      engine->log = log;
      // Configuring before publishing means that a test polling first() from another thread never
      // sees an engine whose gates or text are still to be set.
      configure(*engine);
      std::lock_guard lock(mutex);
      made.push_back(engine);
      return engine;
    };
  }
  // The first engine made, once there is one.
  std::shared_ptr<FakeEngine> first() {
    std::lock_guard lock(mutex);
    return made.empty() ? nullptr : made.front();
  }
};

// The arguments 3 and 2 are measured runs and warm-ups, so each engine makes five attempts at each
// case.
TEST(SpeechBenchmarkRunner, RunsWarmupsThenMeasuredAttemptsPerEngineAndCaseInOrder) {
  Engines engines;
  engines.configure = [](FakeEngine& engine) { engine.text = "the cat sat"; };
  SpeechToTextConfiguration configuration;
  configuration.api = {"http://127.0.0.1:9/v1", "key", "whisper-1"};
  configuration.language = "de";

  const auto records = SpeechBenchmarkRunner::run({spoken("one", "the cat sat"), spoken("two", "a dog")},
                                                  {Backend::remoteAPI, Backend::whisperKit}, configuration,
                                                  engines.factory(), 3, 2);
  ASSERT_EQ(records.size(), 2u * 2u * 5u);
  // The index encodes the nesting: engine outermost, then case, then attempt. Record 13, for
  // example, belongs to whisperKit, case "one", run 3, and is a measured attempt.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(record.backend, i < 10 ? "remoteAPI" : "whisperKit");
    EXPECT_EQ(record.fixture, (i % 10) < 5 ? "one" : "two");
    // Run numbers carry on from the warm-ups: 0 and 1 are warm-ups, and 2 to 4 are measured.
    EXPECT_EQ(record.run, static_cast<std::int64_t>(i % 5));
    EXPECT_EQ(record.warmup, i % 5 < 2);
    EXPECT_EQ(record.audioSeconds, 1.0);
    EXPECT_EQ(record.error, std::nullopt);
  }
  EXPECT_EQ(records[0].rawWER, (SpeechErrorScore{3, 0, 0, 0, false}));
  // Record 5 is the first for "two". Turning "a dog" into "the cat sat" takes two substitutions
  // and one insertion.
  EXPECT_EQ(records[5].rawWER, (SpeechErrorScore{2, 2, 0, 1, false}));
  // One engine at a time: made, prepared, used, unloaded, and only then the next.
  std::vector<std::string> expected;
  for (const char* backend : {"remoteAPI", "whisperKit"}) {
    expected.push_back(std::string("make ") + backend);
    expected.push_back("prepare");
    for (int i = 0; i < 10; ++i) expected.push_back("transcribe");
    expected.push_back("unload");
  }
  EXPECT_EQ(engines.log->calls(), expected);
  // Both engines get the configured endpoint and language, whisperKit included.
  for (const auto& [endpoint, language] : engines.arguments) {
    EXPECT_EQ(endpoint, configuration.api);
    EXPECT_EQ(language, "de");
  }
}

TEST(SpeechBenchmarkRunner, ClampsRunsAndWarmups) {
  struct Row {
    std::int64_t runs;
    std::int64_t warmups;
    std::size_t records;
    std::size_t warmupRecords;
  };
  // Runs are held to 1 through 100 and warm-ups to 0 through 10, so 500 and 20 give 100 + 10 = 110
  // records, ten of them warm-ups.
  const std::vector<Row> rows = {{0, -3, 1, 0}, {-7, 0, 1, 0}, {1, 1, 2, 1}, {500, 20, 110, 10}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.runs) + " runs, " + std::to_string(row.warmups) + " warm-ups");
    Engines engines;
    const auto records = SpeechBenchmarkRunner::run({spoken("one", "text")}, {Backend::whisperKit}, {},
                                                    engines.factory(), row.runs, row.warmups);
    EXPECT_EQ(records.size(), row.records);
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(records.begin(), records.end(),
                                                     [](const auto& r) { return r.warmup; })),
              row.warmupRecords);
  }
}

// Without cases, each engine is still made, prepared and unloaded before the next one is made.
// Without backends, the factory is not called at all.
TEST(SpeechBenchmarkRunner, EnginesWithoutWorkStillLiveTheirWholeLife) {
  Engines engines;
  EXPECT_TRUE(SpeechBenchmarkRunner::run({}, {Backend::localAPI, Backend::nemotron}, {}, engines.factory(), 1, 0).empty());
  EXPECT_EQ(engines.log->calls(), (std::vector<std::string>{"make localAPI", "prepare", "unload", "make nemotron",
                                                            "prepare", "unload"}));
  Engines none;
  EXPECT_TRUE(SpeechBenchmarkRunner::run({spoken("one", "x")}, {}, {}, none.factory(), 1, 0).empty());
  EXPECT_TRUE(none.log->calls().empty());
}

// The two inputs look alike but take different paths: 800 zero samples give an empty hypothesis
// directly, while an empty sample list is passed to the engine, which answers "text". That is why
// the log holds exactly one transcribe call for two records.
TEST(SpeechBenchmarkRunner, DigitalSilenceIsEmptyWithoutTheEngineButNoSamplesGoToIt) {
  Engines engines;
  SpeechBenchmarkCase silent{"silent", CapturedAudio(std::vector<float>(800, 0.0f), 16000), "two words"};
  SpeechBenchmarkCase empty{"empty", CapturedAudio({}, 16000), "two words"};
  const auto records = SpeechBenchmarkRunner::run({silent, empty}, {Backend::whisperKit}, {}, engines.factory(), 1, 0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].rawHypothesis, "");
  EXPECT_EQ(records[0].processedHypothesis, "");
  EXPECT_EQ(records[0].rawWER, (SpeechErrorScore{2, 0, 2, 0, true}));
  // "two words" is nine characters with its space, and all of them count as deleted against an
  // empty hypothesis.
  EXPECT_EQ(records[0].processedCER, (SpeechErrorScore{9, 0, 9, 0, true}));
  EXPECT_EQ(records[1].rawHypothesis, "text");
  EXPECT_EQ(engines.log->count("transcribe"), 1);
}

// The raw hypothesis must stay exactly as the engine gave it, while bracketed markers, outer
// spaces and vocabulary are handled only in the processed one. Two runs per row show that the
// second attempt is processed just like the first.
TEST(SpeechBenchmarkRunner, ProcessingKeepsFillerPhrasesAndAppliesTheVocabularyEachTime) {
  SpeechToTextConfiguration configuration;
  configuration.transforms.replacements = {{UUID::random(), "kestrel", "Kestrova"}};
  struct Row {
    std::string raw;
    std::string processed;
  };
  const std::vector<Row> rows = {
      {"[BLANK_AUDIO] open kestrel  ", "open Kestrova"},
      {"Thank you.", "Thank you."},
      {"[MUSIC]", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.raw);
    Engines engines;
    engines.configure = [&](FakeEngine& engine) { engine.text = row.raw; };
    const auto records = SpeechBenchmarkRunner::run({spoken("one", "open Kestrova")}, {Backend::whisperKit},
                                                    configuration, engines.factory(), 2, 0);
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
      EXPECT_EQ(record.rawHypothesis, row.raw);
      EXPECT_EQ(record.processedHypothesis, row.processed);
      // Scored against the processed text, so "[MUSIC]" becomes empty and counts both reference
      // words as deleted.
      EXPECT_EQ(record.processedWER, SpeechBenchmarkScorer::words("open Kestrova", row.processed));
      EXPECT_EQ(record.processedCER, SpeechBenchmarkScorer::characters("open Kestrova", row.processed));
    }
  }
}

TEST(SpeechBenchmarkRunner, FailuresBecomeRecordsWithTheirDescription) {
  class Failing final : public Transcribing {
   public:
    using Transcribing::prepare;
    Backend backend() const override { return Backend::localAPI; }
    // The using-declaration above keeps the base class's other prepare overloads visible, which
    // this override alone would hide.
    bool prepare(std::stop_token) override { return true; }
    std::string transcribe(const CapturedAudio&, std::stop_token) override { throw Error("The server said no."); }
  };
  const auto failing = SpeechBenchmarkRunner::run(
      {spoken("one", "x")}, {Backend::localAPI}, {},
      [](Backend, const APIEndpointConfig&, const std::optional<std::string>&) { return std::make_shared<Failing>(); },
      1, 0);
  ASSERT_EQ(failing.size(), 1u);
  // An exception from transcribe does not escape the run; its message becomes the record's error.
  EXPECT_EQ(failing[0].error, "The server said no.");

  Engines unprepared;
  // Makes the fake's prepare report failure.
  unprepared.configure = [](FakeEngine& engine) { engine.ready = false; };
  const auto records =
      SpeechBenchmarkRunner::run({spoken("one", "x"), spoken("two", "y")}, {Backend::whisperKit}, {}, unprepared.factory(), 1, 1);
  // Two cases with one warm-up and one measured run each still yield four records, so a failed
  // engine leaves no gap in the results. It is never asked to transcribe, but it is unloaded once.
  ASSERT_EQ(records.size(), 4u);
  for (const auto& record : records) {
    EXPECT_EQ(record.error, "Engine preparation failed or timed out.");
    EXPECT_EQ(record.rawHypothesis, std::nullopt);
    EXPECT_EQ(record.processedCER, std::nullopt);
  }
  EXPECT_EQ(unprepared.log->count("transcribe"), 0);
  EXPECT_EQ(unprepared.log->count("unload"), 1);
}

// With a manual clock, time passes only when the test advances it, which allows exact comparison
// of the recorded seconds.
TEST(SpeechBenchmarkRunner, TimesArePreparationAndAttemptsOnTheClock) {
  auto clock = std::make_shared<ManualClock>();
  Engines engines;
  // The closed gate holds the engine inside prepare, so only the time limit can end the
  // preparation.
  engines.configure = [](FakeEngine& engine) { engine.preparing.close(); };
  auto answer = std::async(std::launch::async, [&] {
    return SpeechBenchmarkRunner::run({spoken("one", "x")}, {Backend::localAPI}, {}, engines.factory(), 2, 0, {}, clock);
  });
  // Wait until prepare is entered before moving the clock. Advancing earlier could happen before
  // the runner starts timing, and the limit might then never be reached.
  ASSERT_TRUE(testing::eventually([&] {
    const auto engine = engines.first();
    return engine && engine->preparing.reached() == 1;
  }));
  // Past the preparation limit of an API engine.
  const double limit = TranscriptionTimeout::preparationSeconds(Backend::localAPI, TranscriptionTimeoutProfile::singleEngine);
  clock->advance(durationFromSeconds(limit + 1));
  const auto records = answer.get();
  // The run has already returned with the gate closed; opening it lets go of anything still held
  // there.
  engines.first()->preparing.open();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record.error, "Engine preparation failed or timed out.");
    // The whole advance is recorded, including the second beyond the limit, and not a value cut
    // off at the limit.
    EXPECT_EQ(record.preparationSeconds, limit + 1);
    // No attempt was made, so no time is counted for one.
    EXPECT_EQ(record.finalSeconds, 0.0);
  }
}

TEST(SpeechBenchmarkRunner, CancellationUnloadsAndReturnsTheRecordsSoFar) {
  std::stop_source stop;
  Engines engines;
  engines.configure = [&](FakeEngine& engine) { engine.transcribing.close(); };
  auto answer = std::async(std::launch::async, [&] {
    return SpeechBenchmarkRunner::run({spoken("one", "x"), spoken("two", "y")}, {Backend::whisperKit, Backend::nemotron},
                                      {}, engines.factory(), 1, 0, stop.get_token());
  });
  // Requesting the stop only once transcribe is held makes the outcome fixed: the first attempt
  // has begun, and the second case and engine have not.
  ASSERT_TRUE(testing::eventually([&] {
    const auto engine = engines.first();
    return engine && engine->transcribing.reached() == 1;
  }));
  stop.request_stop();
  const auto records = answer.get();
  engines.first()->transcribing.open();
  // The interrupted attempt keeps a record of its own, while work that had not started gets none.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].error, "cancelled");
  // Unload still follows the cancelled attempt, and nemotron is never made.
  EXPECT_EQ(engines.log->calls(), (std::vector<std::string>{"make whisperKit", "prepare", "transcribe", "unload"}));
}

TEST(SpeechBenchmarkJSON, RecordsOmitAbsentKeysAndRoundTrip) {
  // The five empty initialisers are the two hypotheses and the three scores. Being absent, they
  // must be left out of the JSON, not written as null.
  SpeechBenchmarkRun failed{"one", "remoteAPI", 3, false, 1.5, 0.25, 0.5, {}, {}, {}, {}, {}, "Engine preparation failed or timed out."};
  const json encoded = encodeChecked(failed);
  EXPECT_EQ(encoded, json::parse(R"({"fixture": "one", "backend": "remoteAPI", "run": 3, "warmup": false,
      "audioSeconds": 1.5, "preparationSeconds": 0.25, "finalSeconds": 0.5,
      "error": "Engine preparation failed or timed out."})"));
  EXPECT_EQ(encoded.get<SpeechBenchmarkRun>(), failed);

  // The values are only there to be encoded, so the scores need not match the texts. Giving each
  // score different numbers exposes any mix-up between their keys.
  SpeechBenchmarkRun scored{"two", "whisperKit", 0, true, 2, 0, 0.1, "a b", "A b.", SpeechErrorScore{2, 0, 0, 0, false},
                            SpeechErrorScore{2, 2, 0, 0, false}, SpeechErrorScore{4, 1, 0, 1, false}, {}};
  const json full = encodeChecked(scored);
  EXPECT_FALSE(full.contains("error"));
  EXPECT_EQ(full["processedCER"], json::parse(R"({"referenceUnits": 4, "substitutions": 1, "deletions": 0,
      "insertions": 1, "finalReferenceTokenDeleted": false})"));
  EXPECT_EQ(full.get<SpeechBenchmarkRun>(), scored);

  // JSON has no NaN, and nlohmann's plain dump would write null in its place. The checked dump
  // must throw so that the value is not lost silently.
  scored.finalSeconds = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(dumpChecked(json(scored)), NonFiniteNumberError);
}

TEST(SpeechBenchmarkJSON, ManifestsNeedEveryKeyButTagsAndNameTheOneThatFails) {
  // Unknown keys are ignored at both levels ("extra" and "note"), and only the second fixture has
  // tags.
  const auto manifest = json::parse(R"({"version": 7, "provenance": "made here", "extra": true,
      "fixtures": [{"id": "a", "audioPath": "a.wav", "reference": "hello", "note": "ignored"},
                   {"id": "b", "audioPath": "/abs/b.wav", "reference": "there", "tags": ["quiet"]}]})")
                            .get<SpeechBenchmarkManifest>();
  EXPECT_EQ(manifest.version, 7);
  ASSERT_EQ(manifest.fixtures.size(), 2u);
  EXPECT_EQ(manifest.fixtures[0].tags, std::nullopt);
  EXPECT_EQ(manifest.fixtures[1].tags, std::vector<std::string>{"quiet"});
  // Absent tags stay absent when written back, so a missing list does not turn into null or an
  // empty one.
  EXPECT_FALSE(json(manifest)["fixtures"][0].contains("tags"));
  EXPECT_EQ(json(manifest).get<SpeechBenchmarkManifest>(), manifest);

  struct Row {
    const char* text;
    const char* named;
  };
  // Each text is valid JSON with a single defect, a missing key or a value of the wrong type, so
  // the error can only be about the key beside it. The expected name includes its quotation marks.
  const std::vector<Row> rows = {
      {R"({"provenance": "p", "fixtures": []})", "\"version\""},
      {R"({"version": 1, "fixtures": []})", "\"provenance\""},
      {R"({"version": 1, "provenance": "p"})", "\"fixtures\""},
      {R"({"version": 1, "provenance": "p", "fixtures": [{"id": "a", "reference": "r"}]})", "\"audioPath\""},
      {R"({"version": 1, "provenance": "p", "fixtures": [{"id": "a", "audioPath": "p", "reference": 3}]})",
       "\"reference\""},
      {R"({"version": 1, "provenance": "p", "fixtures": [{"id": "a", "audioPath": "p", "reference": "r",
          "tags": [1]}]})", "\"tags\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      json::parse(row.text).get<SpeechBenchmarkManifest>();
      // Reached only when decoding did not throw. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "decoded";
    } catch (const JSONDecodingError& error) {
      EXPECT_NE(std::string(error.what()).find(row.named), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace kestrova

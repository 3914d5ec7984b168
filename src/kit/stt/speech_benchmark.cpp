/*
 * Runs speech engines over recorded cases, times and scores each transcription, and converts the
 * manifest and the resulting records to and from JSON. The runner prepares an engine, then hands
 * each case to attempt(), which turns a thrown engine failure into error text, so one bad
 * transcription becomes a record and the loop goes on. Successful attempts are scored against the
 * case's reference before the record is stored. The decoders fill a local value and assign it
 * last, so a throw leaves the caller's object as it was.
 */
#include "kit/stt/speech_benchmark.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "kit/stt/transcription_execution.h"
#include "kit/support/json_fields.h"
#include "kit/support/task.h"
#include "kit/transcript/transcript_hygiene.h"
#include "kit/transcript/transcript_transform_pipeline.h"

namespace kestrova {

using json = nlohmann::json;

void to_json(json& j, const SpeechBenchmarkManifest::Fixture& value) {
  j = json{{"id", value.id}, {"audioPath", value.audioPath}, {"reference", value.reference}};
  if (value.tags) j["tags"] = *value.tags;
}

void from_json(const json& j, SpeechBenchmarkManifest::Fixture& value) {
  json_fields::requireObject(j, "A fixture");
  SpeechBenchmarkManifest::Fixture decoded;
  json_fields::readRequired(j, "id", decoded.id);
  json_fields::readRequired(j, "audioPath", decoded.audioPath);
  json_fields::readRequired(j, "reference", decoded.reference);
  // Read into a plain vector first, so an absent key stays an empty optional while an empty list
  // is kept as a present one.
  if (json_fields::present(j, "tags") != nullptr) {
    std::vector<std::string> tags;
    json_fields::readStrict(j, "tags", tags);
    decoded.tags = std::move(tags);
  }
  value = std::move(decoded);
}

void to_json(json& j, const SpeechBenchmarkManifest& value) {
  j = json{{"version", value.version}, {"provenance", value.provenance}, {"fixtures", value.fixtures}};
}

void from_json(const json& j, SpeechBenchmarkManifest& value) {
  json_fields::requireObject(j, "A benchmark manifest");
  SpeechBenchmarkManifest decoded;
  json_fields::readRequired(j, "version", decoded.version);
  json_fields::readRequired(j, "provenance", decoded.provenance);
  const json& fixtures = json_fields::required(j, "fixtures");
  if (!fixtures.is_array()) json_fields::wrongType("fixtures", "a list of fixtures");
  // Decoded one by one rather than as a whole list, so the message can give the place counted from
  // 1: a failure at index 2 reads as Fixture 3.
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    try {
      decoded.fixtures.push_back(fixtures[i].get<SpeechBenchmarkManifest::Fixture>());
    } catch (const JSONDecodingError& error) {
      throw JSONDecodingError("Fixture " + std::to_string(i + 1) + " of \"fixtures\": " + error.what());
    }
  }
  value = std::move(decoded);
}

void to_json(json& j, const SpeechBenchmarkRun& value) {
  j = json{{"fixture", value.fixture},
           {"backend", value.backend},
           {"run", value.run},
           {"warmup", value.warmup},
           {"audioSeconds", value.audioSeconds},
           {"preparationSeconds", value.preparationSeconds},
           {"finalSeconds", value.finalSeconds}};
  if (value.rawHypothesis) j["rawHypothesis"] = *value.rawHypothesis;
  if (value.processedHypothesis) j["processedHypothesis"] = *value.processedHypothesis;
  if (value.rawWER) j["rawWER"] = *value.rawWER;
  if (value.processedWER) j["processedWER"] = *value.processedWER;
  if (value.processedCER) j["processedCER"] = *value.processedCER;
  if (value.error) j["error"] = *value.error;
}

namespace {

// Leaves the field untouched when the key is absent. A failure inside the score is rethrown with
// the outer key in front, since names such as "deletions" occur in all three scores of a record.
void readOptionalScore(const json& j, const char* key, std::optional<SpeechErrorScore>& field) {
  if (const auto* value = json_fields::present(j, key)) {
    try {
      field = value->get<SpeechErrorScore>();
    } catch (const JSONDecodingError& error) {
      throw JSONDecodingError(std::string("In \"") + key + "\": " + error.what());
    }
  }
}

}  // namespace

void from_json(const json& j, SpeechBenchmarkRun& value) {
  json_fields::requireObject(j, "A benchmark run");
  SpeechBenchmarkRun decoded;
  json_fields::readRequired(j, "fixture", decoded.fixture);
  json_fields::readRequired(j, "backend", decoded.backend);
  json_fields::readRequired(j, "run", decoded.run);
  json_fields::readRequired(j, "warmup", decoded.warmup);
  json_fields::readRequired(j, "audioSeconds", decoded.audioSeconds);
  json_fields::readRequired(j, "preparationSeconds", decoded.preparationSeconds);
  json_fields::readRequired(j, "finalSeconds", decoded.finalSeconds);
  json_fields::readStrict(j, "rawHypothesis", decoded.rawHypothesis);
  json_fields::readStrict(j, "processedHypothesis", decoded.processedHypothesis);
  readOptionalScore(j, "rawWER", decoded.rawWER);
  readOptionalScore(j, "processedWER", decoded.processedWER);
  readOptionalScore(j, "processedCER", decoded.processedCER);
  json_fields::readStrict(j, "error", decoded.error);
  value = std::move(decoded);
}

namespace {

// The raw and processed text of one attempt, or why there is none.
struct Attempt {
  std::optional<std::string> raw;
  std::optional<std::string> processed;
  std::optional<std::string> error;
};

// Transcribes one case and cleans the text. Either error alone is set, or raw and processed
// together; run() relies on this when it dereferences processed after testing only raw.
Attempt attempt(const SpeechBenchmarkCase& benchmarkCase, const std::shared_ptr<Transcribing>& engine, bool prepared,
                const TranscriptTransformConfiguration& transforms, const std::stop_token& stop,
                const std::shared_ptr<Clock>& clock) {
  // An engine that did not get ready is never asked to transcribe, but its attempts still yield
  // records, so the number of records does not depend on preparation.
  if (!prepared) return {std::nullopt, std::nullopt, SpeechBenchmarkRunner::preparationFailedError};
  Attempt result;
  try {
    result.raw = TranscriptionExecution::complete(benchmarkCase.audio, engine,
                                                  TranscriptionTimeoutProfile::singleEngine, stop, clock);
  } catch (const std::exception& error) {
    return {std::nullopt, std::nullopt, std::string(error.what())};
  } catch (...) {
    return {std::nullopt, std::nullopt, std::string("The engine failed without a description.")};
  }
  // When cleaning leaves nothing, processed becomes an empty string instead of staying unset, so
  // it is still scored: each reference word then counts as a deletion.
  const auto cleaned = TranscriptHygiene::sanitized(*result.raw, false);
  result.processed = cleaned ? TranscriptTransformPipeline(transforms).apply(*cleaned) : std::string();
  return result;
}

}  // namespace

std::vector<SpeechBenchmarkRun> SpeechBenchmarkRunner::run(
    const std::vector<SpeechBenchmarkCase>& cases, const std::vector<SpeechToTextConfiguration::Backend>& backends,
    const SpeechToTextConfiguration& configuration, const TranscriberFactory& factory, std::int64_t runs,
    std::int64_t warmups, std::stop_token stop, std::shared_ptr<Clock> clock) {
  // Negative warmups become 0 and runs below 1 become 1, so each case gets at least one measured
  // attempt unless stop is requested.
  const std::int64_t warmupCount = std::clamp<std::int64_t>(warmups, 0, 10);
  const std::int64_t runCount = std::clamp<std::int64_t>(runs, 1, 100);
  std::vector<SpeechBenchmarkRun> records;
  if (backends.empty()) return records;
  if (!clock) clock = systemClock();

  for (const auto backend : backends) {
    const std::shared_ptr<Transcribing> engine = factory(backend, configuration.api, configuration.language);

    // Preparation is timed apart from the attempts, so its cost never inflates finalSeconds.
    const TimePoint preparationStart = clock->now();
    const bool prepared = TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::singleEngine,
                                                          ModelDownloadProgressReporter::discarding(), stop, clock);
    const double preparationSeconds = toSeconds(clock->now() - preparationStart);

    for (const auto& benchmarkCase : cases) {
      // Warm-ups and measured runs share one index: with 2 warm-ups and 3 runs, k goes from 0 to 4
      // and the records with k 0 and 1 are marked warmup.
      for (std::int64_t k = 0; k < warmupCount + runCount; ++k) {
        // This return skips the unload after the case loop, so the engine has to be unloaded here.
        // A stop that arrives during an attempt is seen here only afterwards, with that attempt's
        // record already stored.
        if (stop.stop_requested()) {
          engine->unload({});
          return records;
        }
        const TimePoint attemptStart = clock->now();
        const Attempt outcome = attempt(benchmarkCase, engine, prepared, configuration.transforms, stop, clock);
        // Read before scoring, so the edit alignment is not counted as engine time.
        const double finalSeconds = toSeconds(clock->now() - attemptStart);

        SpeechBenchmarkRun record;
        record.fixture = benchmarkCase.id;
        record.backend = std::string(rawValue(backend));
        record.run = k;
        record.warmup = k < warmupCount;
        record.audioSeconds = benchmarkCase.audio.duration;
        record.preparationSeconds = preparationSeconds;
        record.finalSeconds = finalSeconds;
        record.error = outcome.error;
        if (outcome.raw) {
          record.rawHypothesis = outcome.raw;
          record.processedHypothesis = outcome.processed;
          record.rawWER = SpeechBenchmarkScorer::words(benchmarkCase.reference, *outcome.raw);
          record.processedWER = SpeechBenchmarkScorer::words(benchmarkCase.reference, *outcome.processed);
          record.processedCER = SpeechBenchmarkScorer::characters(benchmarkCase.reference, *outcome.processed);
        }
        records.push_back(std::move(record));
      }
    }
    // Unloaded before the next backend's engine is made, also when preparation failed.
    engine->unload({});
  }
  return records;
}

}  // namespace kestrova

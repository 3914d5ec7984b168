#pragma once
// The speech benchmark: a manifest of recorded fixtures with reference transcripts, the
// cases a driver reads from it, one record per transcription attempt, and the runner that
// prepares each engine once, transcribes every case a number of times and scores the
// raw and the processed text (speech_benchmark_scorer.h).
//
// Plain values, safe to copy between threads. The runner keeps no state; it runs in the
// calling thread, one engine, case and attempt at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/stt/captured_audio.h"
#include "kit/stt/speech_benchmark_scorer.h"
#include "kit/stt/transcribing.h"
#include "kit/support/clock.h"

namespace kestrova {

struct SpeechBenchmarkManifest {
  struct Fixture {
    std::string id;         // copied into every record as "fixture"
    std::string audioPath;  // relative to the manifest or absolute; the driver resolves it
    std::string reference;  // the correct transcript
    std::optional<std::vector<std::string>> tags;

    bool operator==(const Fixture&) const = default;
  };

  std::int64_t version = 1;  // the author's; never checked
  std::string provenance;
  std::vector<Fixture> fixtures;

  bool operator==(const SpeechBenchmarkManifest&) const = default;
};

// Every key but "tags" is required; unknown keys are ignored. A value that does not
// decode throws JSONDecodingError naming its key (and the fixture's place in the list).
// "tags" is written only when present.
void to_json(nlohmann::json& j, const SpeechBenchmarkManifest::Fixture& value);
void from_json(const nlohmann::json& j, SpeechBenchmarkManifest::Fixture& value);
void to_json(nlohmann::json& j, const SpeechBenchmarkManifest& value);
void from_json(const nlohmann::json& j, SpeechBenchmarkManifest& value);

// One fixture ready to transcribe.
struct SpeechBenchmarkCase {
  std::string id;
  CapturedAudio audio;
  std::string reference;
};

// One transcription attempt. Either `error` is set and the hypotheses and scores are
// not, or all five are set and `error` is not.
struct SpeechBenchmarkRun {
  std::string fixture;
  std::string backend;  // the backend's raw value
  std::int64_t run = 0;  // attempt index for this engine and case, warm-ups first
  bool warmup = false;
  double audioSeconds = 0;
  double preparationSeconds = 0;  // the same in every record of one engine
  double finalSeconds = 0;        // attempt start to the end of text processing
  std::optional<std::string> rawHypothesis;
  std::optional<std::string> processedHypothesis;
  std::optional<SpeechErrorScore> rawWER;
  std::optional<SpeechErrorScore> processedWER;
  std::optional<SpeechErrorScore> processedCER;
  std::optional<std::string> error;

  bool operator==(const SpeechBenchmarkRun&) const = default;
};

// Absent optional keys are omitted, never null; encode through encodeChecked/dumpChecked
// so a non-finite time is refused. Decoding requires the seven plain keys.
void to_json(nlohmann::json& j, const SpeechBenchmarkRun& value);
void from_json(const nlohmann::json& j, SpeechBenchmarkRun& value);

struct SpeechBenchmarkRunner {
  // The error of every attempt of an engine that did not get ready.
  static constexpr const char* preparationFailedError = "Engine preparation failed or timed out.";

  // For each backend in order: makes the engine with `factory(backend,
  // configuration.api, configuration.language)`, prepares it once under its
  // single-engine limit, runs `warmups` (clamped to 0...10) then `runs` (clamped to
  // 1...100) attempts per case, and unloads it. Each attempt transcribes as the
  // single-engine dictation does, cleans the text (filler phrases kept) and applies a
  // vocabulary pipeline built afresh from `configuration.transforms`, then scores both
  // texts. `stop` is checked before each attempt: the engine is unloaded and the records
  // so far returned. Never throws. Times are read on `clock` (the system clock when null).
  static std::vector<SpeechBenchmarkRun> run(const std::vector<SpeechBenchmarkCase>& cases,
                                             const std::vector<SpeechToTextConfiguration::Backend>& backends,
                                             const SpeechToTextConfiguration& configuration,
                                             const TranscriberFactory& factory, std::int64_t runs,
                                             std::int64_t warmups, std::stop_token stop = {},
                                             std::shared_ptr<Clock> clock = nullptr);
};

}  // namespace kestrova

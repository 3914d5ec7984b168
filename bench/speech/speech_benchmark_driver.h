#pragma once
// The command-line driver of the speech benchmark (kestrova-speech-benchmark): reads a
// fixture manifest and the speech settings of a configuration file, decodes every
// fixture's recording into 16 kHz mono, runs the benchmark with the engines of the
// transcriber factory it is given, and prints one JSON object: "records", the run
// records in order (by backend, fixture, attempt), and "summary", per backend the
// figures of the first decodes and of the warm ones (see SpeechBenchmarkSummary).
//
//   kestrova-speech-benchmark --manifest fixtures.json [--config config.json]
//       [--backend remoteAPI]... [--runs 3] [--warmups 1]
//
// Without --config the user's configuration file is read; without --backend the
// configured engine is measured. Every fixture is read before any engine runs. Each
// fixture gets an engine of its own, made and prepared just before it: its attempt 0 is
// the first decode after loading, as a user's first take is; later attempts decode the
// same recording again.
#include <filesystem>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "kit/stt/captured_audio.h"
#include "kit/stt/speech_benchmark.h"
#include "kit/stt/transcribing.h"
#include "kit/support/error.h"

namespace kestrova::bench {

// A manifest, fixture or configuration the driver cannot use; what() says which and why.
class SpeechBenchmarkInputError : public Error {
 public:
  using Error::Error;
};

// The recording of an audio file (any format libsndfile reads), channels averaged and
// resampled to 16 kHz. Throws SpeechBenchmarkInputError naming the path.
CapturedAudio readRecording(const std::filesystem::path& path);

// The manifest at `path`, decoded. Throws SpeechBenchmarkInputError.
SpeechBenchmarkManifest readManifest(const std::filesystem::path& path);

// The cases of a manifest, each "audioPath" taken relative to the manifest's folder
// unless absolute. Throws SpeechBenchmarkInputError naming the fixture and its path.
std::vector<SpeechBenchmarkCase> readCases(const SpeechBenchmarkManifest& manifest,
                                           const std::filesystem::path& manifestPath);

// The speech-to-text settings of a configuration file, validated; the defaults when the
// file has none. Throws SpeechBenchmarkInputError when the file cannot be read or decoded.
SpeechToTextConfiguration readSpeechSettings(const std::filesystem::path& path);

// The figures of some attempts of one engine. wordErrorRate is the raw transcripts' word
// errors over all their reference words, realTimeFactor the attempts' "finalSeconds"
// over their audio; both absent without a transcribed attempt. Failed attempts (with an
// error) count in `failures` only.
struct SpeechBenchmarkFigures {
  std::int64_t attempts = 0;
  std::int64_t failures = 0;
  std::optional<double> wordErrorRate;
  std::optional<double> realTimeFactor;
  bool operator==(const SpeechBenchmarkFigures&) const = default;
};

// One backend's first decodes (attempt 0 of every fixture, warm-up or not) and warm
// decodes (the measured attempts after it).
struct SpeechBenchmarkSummary {
  std::string backend;
  SpeechBenchmarkFigures firstDecode;
  SpeechBenchmarkFigures warm;
  bool operator==(const SpeechBenchmarkSummary&) const = default;
};

// Per backend, in the order the records first name it.
std::vector<SpeechBenchmarkSummary> summarize(const std::vector<SpeechBenchmarkRun>& records);

// Runs the driver with the given arguments (without the program name): 0 when the
// records were printed to `out`, 1 for input it could not use, 2 for a usage error;
// messages go to `err`.
int runSpeechBenchmarkDriver(const std::vector<std::string>& arguments, const TranscriberFactory& factory,
                             std::ostream& out, std::ostream& err);

}  // namespace kestrova::bench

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
//
// An engine built on a recognition library of its own (PocketSphinx) is also measured
// beside that library's own decode of each whole recording: "library" lists those decodes
// (backend, fixture, "hypothesis", "rawWER", "seconds"), and the summary gives their
// figures ("library") and, per fixture, the first decode's word error rate beside the
// library's ("fixtures": "id", "firstDecode", "library").
#include <filesystem>
#include <cstdint>
#include <functional>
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

// The words the library under a backend's engine gives for a whole 16 kHz recording,
// decoded by that library alone; none for a backend without such a library. May throw.
using LibraryDecoder =
    std::function<std::optional<std::string>(SpeechToTextConfiguration::Backend, const CapturedAudio&)>;

// Runs the driver with the given arguments (without the program name): 0 when the
// records were printed to `out`, 1 for input it could not use, 2 for a usage error;
// messages go to `err`. `library`, when given, decodes each fixture beside the engines.
int runSpeechBenchmarkDriver(const std::vector<std::string>& arguments, const TranscriberFactory& factory,
                             std::ostream& out, std::ostream& err, const LibraryDecoder& library = {});

}  // namespace kestrova::bench

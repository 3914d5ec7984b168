#pragma once
// The command-line driver of the speech benchmark (kestrova-speech-benchmark): reads a
// fixture manifest and the speech settings of a configuration file, decodes every
// fixture's recording into 16 kHz mono, runs the benchmark with the engines of the
// transcriber factory it is given, and prints the run records as one JSON array.
//
//   kestrova-speech-benchmark --manifest fixtures.json [--config config.json]
//       [--backend remoteAPI]... [--runs 3] [--warmups 1]
//
// Without --config the user's configuration file is read; without --backend the
// configured engine is measured. Every fixture is read before any engine runs.
#include <filesystem>
#include <iosfwd>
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

// Runs the driver with the given arguments (without the program name): 0 when the
// records were printed to `out`, 1 for input it could not use, 2 for a usage error;
// messages go to `err`.
int runSpeechBenchmarkDriver(const std::vector<std::string>& arguments, const TranscriberFactory& factory,
                             std::ostream& out, std::ostream& err);

}  // namespace kestrova::bench

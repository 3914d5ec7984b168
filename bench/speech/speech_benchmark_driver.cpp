/*
 * Turns command-line arguments into one JSON report on the speed and word accuracy of speech
 * engines. Arguments are parsed first, and a usage error returns before any file is opened. The
 * settings, manifest and recordings are then loaded into memory, the engines run over them, and
 * the optional library decoder goes over the same audio. Both kinds of decode become
 * SpeechBenchmarkRun records, so Tally can reduce either to the same figures. The helpers signal
 * unusable input by throwing SpeechBenchmarkInputError, which the driver turns into status 1;
 * exceptions of other types that reach its outer handler pass on to the caller.
 */
#include "speech_benchmark_driver.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "kit/config/configuration_store.h"
#include "kit/stt/audio_canonicalizer.h"
#include "kit/support/json_codable.h"

namespace kestrova::bench {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: kestrova-speech-benchmark --manifest PATH [--config PATH] [--backend NAME]... [--runs N] "
    "[--warmups N]\n";

// Frames read from a file, and given to the canonicalizer, per step.
constexpr sf_count_t kFramesPerRead = 16384;

// `what` is the noun used in the error message. An empty file gives an empty string, which
// parseJSON then reports as not being JSON.
std::string readText(const fs::path& path, const char* what) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw SpeechBenchmarkInputError(std::string("Cannot read the ") + what + " " + path.string() + ".");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Only parse errors are translated here. The error readText throws for a file it cannot open
// already has the right type and passes through unchanged.
json parseJSON(const fs::path& path, const char* what) {
  try {
    return json::parse(readText(path, what));
  } catch (const json::parse_error& error) {
    throw SpeechBenchmarkInputError(std::string("The ") + what + " " + path.string() + " is not JSON: " + error.what());
  }
}

// Owns the libsndfile handle, so it is closed on every way out of readRecording, including the
// throws. Copying is deleted because two owners would close the same handle twice.
class SoundFile {
 public:
  // A failed open does not throw: it leaves a null handle, so callers must check get() before
  // relying on info().
  explicit SoundFile(const fs::path& path) : file_(sf_open(path.c_str(), SFM_READ, &info_)) {}
  ~SoundFile() {
    if (file_ != nullptr) sf_close(file_);
  }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  SNDFILE* get() const { return file_; }
  const SF_INFO& info() const { return info_; }

 private:
  // Must stay declared before file_. Members are initialised in declaration order, and sf_open
  // fills info_ while file_ is being initialised; the other way round, the zeroing here would wipe
  // the channel count and sample rate.
  SF_INFO info_{};
  SNDFILE* file_;
};

// Adds up attempts into figures.
struct Tally {
  SpeechBenchmarkFigures figures;
  // Sums over the scored attempts, divided only in result(), so longer references weigh more. One
  // error in 2 words and one in 8 give 2 / 10 = 0.2, not the 0.3125 that averaging the two rates
  // would give.
  double errors = 0, words = 0, seconds = 0, audio = 0;

  void add(const SpeechBenchmarkRun& record) {
    ++figures.attempts;
    // An attempt without a score is a failure even if it carries no error. Returning early keeps
    // its time and audio out of both ratios.
    if (record.error || !record.rawWER) {
      ++figures.failures;
      return;
    }
    errors += static_cast<double>(record.rawWER->errors());
    words += static_cast<double>(record.rawWER->referenceUnits);
    seconds += record.finalSeconds;
    audio += record.audioSeconds;
  }
  SpeechBenchmarkFigures result() const {
    SpeechBenchmarkFigures out = figures;
    // A zero denominator leaves the figure absent, which toJSON writes as null, instead of
    // dividing by zero.
    if (words > 0) out.wordErrorRate = errors / words;
    if (audio > 0) out.realTimeFactor = seconds / audio;
    return out;
  }
};

json toJSON(const SpeechBenchmarkFigures& figures) {
  const auto number = [](const std::optional<double>& value) { return value ? json(*value) : json(nullptr); };
  return json{{"attempts", figures.attempts},
              {"failures", figures.failures},
              {"wordErrorRate", number(figures.wordErrorRate)},
              {"realTimeFactor", number(figures.realTimeFactor)}};
}

// The whole text must be the number: "3" gives 3, while "", "3x", "+3", " 3" and values too large
// for 64 bits give none. A leading minus is accepted, so the result can be negative.
std::optional<std::int64_t> parseCount(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

CapturedAudio readRecording(const fs::path& path) {
  const SoundFile file(path);
  if (file.get() == nullptr) {
    // There is no handle to ask after a failed open, so the null argument fetches libsndfile's
    // error for the open itself.
    throw SpeechBenchmarkInputError("Cannot read the recording " + path.string() + ": " + sf_strerror(nullptr) + ".");
  }
  const int channels = file.info().channels;
  const double rate = file.info().samplerate;
  if (channels < 1) throw SpeechBenchmarkInputError("The recording " + path.string() + " has no channels.");
  if (!(rate >= 1000 && rate <= 384000)) {
    throw SpeechBenchmarkInputError("The recording " + path.string() + " has a sample rate of " +
                                    std::to_string(file.info().samplerate) + " Hz, outside 1000...384000 Hz.");
  }

  // One canonicalizer serves the whole recording, because its output continues from block to
  // block; a new one per block would break the signal at each boundary.
  FilteredAudioCanonicalizer canonicalizer;
  std::vector<float> output;
  // A step may yield no chunk, in which case nothing is appended.
  auto take = [&output](const std::optional<CapturedAudioChunk>& chunk) {
    if (chunk) output.insert(output.end(), chunk->samples.begin(), chunk->samples.end());
  };
  // Samples are interleaved and reads are counted in frames, so the buffer needs room for every
  // channel: 16384 stereo frames take 32768 floats.
  std::vector<float> frames(static_cast<std::size_t>(kFramesPerRead) * static_cast<std::size_t>(channels));
  bool any = false;
  for (;;) {
    const sf_count_t read = sf_readf_float(file.get(), frames.data(), kFramesPerRead);
    if (read <= 0) break;
    // Sized by what was actually read, so a short last block carries no leftovers from the one
    // before.
    CapturedAudioChunk chunk{std::vector<float>(static_cast<std::size_t>(read)), rate};
    for (sf_count_t frame = 0; frame < read; ++frame) {
      float sum = 0;
      // Frame 3, channel 1 of a stereo file is at index 3 * 2 + 1 = 7.
      for (int c = 0; c < channels; ++c) sum += frames[static_cast<std::size_t>(frame * channels + c)];
      const float mono = sum / static_cast<float>(channels);
      // One test per frame is enough, since a NaN or infinity in any channel carries through the
      // sum into the mean.
      if (!std::isfinite(mono)) {
        throw SpeechBenchmarkInputError("The recording " + path.string() + " holds samples that are not finite.");
      }
      chunk.samples[static_cast<std::size_t>(frame)] = mono;
    }
    take(canonicalizer.convert(chunk));
    any = true;
  }
  // Collects what the canonicalizer still holds; without it the end of the recording would be
  // lost. A file with no frames skips this and gives empty audio, not an error.
  if (any) take(canonicalizer.finish());
  return CapturedAudio(std::move(output), CapturedAudio::canonicalSampleRate);
}

SpeechBenchmarkManifest readManifest(const fs::path& path) {
  const json document = parseJSON(path, "manifest");
  try {
    return document.get<SpeechBenchmarkManifest>();
  } catch (const JSONDecodingError& error) {
    throw SpeechBenchmarkInputError("The manifest " + path.string() + " does not decode: " + error.what());
  }
}

std::vector<SpeechBenchmarkCase> readCases(const SpeechBenchmarkManifest& manifest, const fs::path& manifestPath) {
  std::vector<SpeechBenchmarkCase> cases;
  for (const auto& fixture : manifest.fixtures) {
    fs::path audioPath(fixture.audioPath);
    // With the manifest at /data/set.json, "a.wav" becomes /data/a.wav. A manifest named without a
    // folder has an empty parent, so the path then follows the working directory.
    if (audioPath.is_relative()) audioPath = manifestPath.parent_path() / audioPath;
    try {
      cases.push_back({fixture.id, readRecording(audioPath), fixture.reference});
    } catch (const SpeechBenchmarkInputError& error) {
      throw SpeechBenchmarkInputError("Fixture \"" + fixture.id + "\" (" + audioPath.string() + "): " + error.what());
    }
  }
  return cases;
}

SpeechToTextConfiguration readSpeechSettings(const fs::path& path) {
  const json document = parseJSON(path, "configuration file");
  // Needed because find() on a JSON array or number simply returns end(), which would silently
  // select the defaults below.
  if (!document.is_object()) {
    throw SpeechBenchmarkInputError("The configuration file " + path.string() + " does not hold a JSON object.");
  }
  const auto found = document.find("speechToText");
  if (found == document.end() || found->is_null()) return SpeechToTextConfiguration::default_();
  try {
    // Validation sits inside the try so that rejected settings are reported with the file's path,
    // just like ones that do not decode.
    return found->get<SpeechToTextConfiguration>().validated();
  } catch (const std::exception& error) {
    throw SpeechBenchmarkInputError("The speech settings of " + path.string() + " do not decode: " + error.what());
  }
}

std::vector<SpeechBenchmarkSummary> summarize(const std::vector<SpeechBenchmarkRun>& records) {
  // Runs parallel to `tallies`: the same index means the same backend, so the two must grow
  // together.
  std::vector<std::string> backends;
  std::vector<std::pair<Tally, Tally>> tallies;  // first decodes, warm decodes
  for (const auto& record : records) {
    auto found = std::find(backends.begin(), backends.end(), record.backend);
    if (found == backends.end()) {
      backends.push_back(record.backend);
      tallies.emplace_back();
      // push_back may have moved the storage, so the iterator is taken again before it is used as
      // an index.
      found = backends.end() - 1;
    }
    auto& [first, warm] = tallies[static_cast<std::size_t>(found - backends.begin())];
    // Attempt 0 is tested before the warm-up flag, so it counts as a first decode either way. If
    // attempts 0 and 1 are warm-ups and 2 is measured, 0 goes to `first`, 1 counts nowhere and 2
    // goes to `warm`.
    if (record.run == 0) {
      first.add(record);
    } else if (!record.warmup) {
      warm.add(record);
    }
  }
  std::vector<SpeechBenchmarkSummary> summaries;
  for (std::size_t i = 0; i < backends.size(); ++i) {
    summaries.push_back({backends[i], tallies[i].first.result(), tallies[i].second.result()});
  }
  return summaries;
}

int runSpeechBenchmarkDriver(const std::vector<std::string>& arguments, const TranscriberFactory& factory,
                             std::ostream& out, std::ostream& err, const LibraryDecoder& library) {
  std::optional<fs::path> manifestPath;
  std::optional<fs::path> configPath;
  std::vector<SpeechToTextConfiguration::Backend> backends;
  std::int64_t runs = 1;
  std::int64_t warmups = 0;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Tested before the value check because help takes no value. Arguments are handled in order,
    // so an earlier mistake still returns 2.
    if (option == "--help" || option == "-h") {
      out << kUsage;
      return 0;
    }
    if (i + 1 >= arguments.size()) {
      err << "kestrova-speech-benchmark: " << option << " needs a value\n" << kUsage;
      return 2;
    }
    const std::string& value = arguments[++i];
    if (option == "--manifest") {
      manifestPath = value;
    } else if (option == "--config") {
      configPath = value;
    } else if (option == "--backend") {
      const auto backend = fromRawValue<SpeechToTextConfiguration::Backend>(value);
      if (!backend) {
        err << "kestrova-speech-benchmark: unknown backend \"" << value << "\"; one of";
        for (const auto known : SpeechToTextConfiguration::allBackends) err << ' ' << rawValue(known);
        err << '\n';
        return 2;
      }
      backends.push_back(*backend);
    } else if (option == "--runs" || option == "--warmups") {
      const auto count = parseCount(value);
      if (!count) {
        err << "kestrova-speech-benchmark: " << option << " takes a whole number, not \"" << value << "\"\n";
        return 2;
      }
      (option == "--runs" ? runs : warmups) = *count;
    } else {
      err << "kestrova-speech-benchmark: unknown option " << option << '\n' << kUsage;
      return 2;
    }
  }
  if (!manifestPath) {
    err << "kestrova-speech-benchmark: --manifest is required\n" << kUsage;
    return 2;
  }

  try {
    SpeechToTextConfiguration settings = SpeechToTextConfiguration::default_();
    // A path given by the user must be readable, while the default file may be missing, which
    // leaves the built-in defaults.
    if (configPath) {
      settings = readSpeechSettings(*configPath);
    } else if (const fs::path userFile = FileConfigurationStore::defaultFileURL(); fs::exists(userFile)) {
      settings = readSpeechSettings(userFile);
    }
    if (backends.empty()) backends.push_back(settings.backend);

    const SpeechBenchmarkManifest manifest = readManifest(*manifestPath);
    const std::vector<SpeechBenchmarkCase> cases = readCases(manifest, *manifestPath);
    // One engine per fixture, so that every fixture meets a freshly loaded engine.
    std::vector<SpeechBenchmarkRun> records;
    for (const auto backend : backends) {
      for (const auto& fixture : cases) {
        auto attempts = SpeechBenchmarkRunner::run({fixture}, {backend}, settings, factory, runs, warmups);
        records.insert(records.end(), std::make_move_iterator(attempts.begin()),
                       std::make_move_iterator(attempts.end()));
      }
    }
    // The library's own decode of each whole recording, for the backends built on one.
    json libraryRecords = json::array();
    std::map<std::string, json> libraryFigures, fixtureRows;
    for (const auto backend : backends) {
      // An empty function means no library decodes, and the report then has no "library" or
      // "fixtures" keys.
      if (!library) break;
      Tally tally;
      json rows = json::array();
      for (const auto& fixture : cases) {
        SpeechBenchmarkRun decode;
        decode.backend = rawValue(backend);
        decode.fixture = fixture.id;
        decode.audioSeconds = fixture.audio.duration;
        const auto started = std::chrono::steady_clock::now();
        std::optional<std::string> words;
        try {
          words = library(backend, fixture.audio);
          // No words means this backend has no such library. Leaving before tally.add keeps the
          // attempts at 0, so the check after the loop drops the backend.
          if (!words) break;
          decode.rawWER = SpeechBenchmarkScorer::words(fixture.reference, *words);
        } catch (const std::exception& error) {
          // A failed decode is recorded and the loop goes on, so one bad fixture does not end the
          // run.
          decode.error = error.what();
        }
        decode.finalSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        tally.add(decode);
        json entry{{"backend", decode.backend}, {"fixture", decode.fixture}, {"seconds", decode.finalSeconds}};
        if (words) entry["hypothesis"] = *words;
        if (decode.rawWER) entry["rawWER"] = *decode.rawWER;
        if (decode.error) entry["error"] = *decode.error;
        libraryRecords.push_back(entry);
        // Beside the engine's first decode of the same fixture.
        json row{{"id", fixture.id}, {"firstDecode", nullptr}, {"library", nullptr}};
        // A score without a rate is written as 0, so null in a row means that there was no scored
        // decode.
        if (decode.rawWER) row["library"] = decode.rawWER->rate().value_or(0);
        for (const auto& record : records) {
          if (record.backend == decode.backend && record.fixture == fixture.id && record.run == 0 && record.rawWER) {
            row["firstDecode"] = record.rawWER->rate().value_or(0);
          }
        }
        rows.push_back(row);
      }
      if (tally.figures.attempts == 0) continue;
      libraryFigures[std::string(rawValue(backend))] = toJSON(tally.result());
      fixtureRows[std::string(rawValue(backend))] = rows;
    }
    json summary = json::array();
    for (const auto& backend : summarize(records)) {
      json entry{{"backend", backend.backend}, {"firstDecode", toJSON(backend.firstDecode)}, {"warm", toJSON(backend.warm)}};
      // Uses find because operator[] would insert a null entry for a backend without library
      // figures.
      if (const auto found = libraryFigures.find(backend.backend); found != libraryFigures.end()) {
        entry["library"] = found->second;
        entry["fixtures"] = fixtureRows[backend.backend];
      }
      summary.push_back(entry);
    }
    json document{{"records", records}, {"summary", summary}};
    if (!libraryRecords.empty()) document["library"] = libraryRecords;
    // Printed only once everything has succeeded, so status 1 leaves `out` untouched.
    out << dumpChecked(document, 2) << '\n';
    return 0;
  } catch (const SpeechBenchmarkInputError& error) {
    err << "kestrova-speech-benchmark: " << error.what() << '\n';
    return 1;
  }
}

}  // namespace kestrova::bench

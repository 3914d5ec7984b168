// A sentence spoken by espeak-ng, made at test time, heard by the voice activity
// detector and measured by the benchmark driver against a loopback transcription server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "full_edition/speech_engines.h"
#include "kit/stt/voice_activity_detector.h"
#include "loopback_server.h"
#include "speech_benchmark_driver.h"
#include "test_support.h"

namespace kestrova {
namespace {

using bench::runSpeechBenchmarkDriver;
using json = nlohmann::json;
using testing::LoopbackServer;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Writes `frames` (interleaved, `channels` per frame) as a 16-bit PCM WAV file.
void writeWav(const std::filesystem::path& path, const std::vector<float>& frames, int rate, int channels) {
  // For writing, libsndfile needs the rate, channel count and format set before the open; the
  // other fields stay zero.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // A failed assertion leaves only this helper: the test is marked as failed, but its caller goes
  // on to the next statement.
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // libsndfile counts frames here, not single floats, hence the division: 96000 interleaved floats
  // in two channels are 48000 frames. The size of the vector must be a multiple of the channel
  // count.
  sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size()) / channels);
  sf_close(file);
}

// The spoken text, the loopback server's answer and the usual reference are all this one string.
// It has three words, so one wrong word is an error rate of 1/3. It goes between single quotes in
// a shell command and so must not contain one.
constexpr const char* kSentence = "open the terminal";

// Gives each test a fresh directory with a spoken recording and a configuration that points the
// localAPI backend at a loopback server. Tests write their own manifest and call run(), then read
// the report from out, the messages from err and the counters.
class SpeechBenchmarkDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string command = "espeak-ng -w '" + wav().string() + "' '" + kSentence + "' >/dev/null 2>&1";
    // Without the synthesizer there is nothing to transcribe. On CI that is a failure, so that a
    // broken installation can't pass as a skip; elsewhere the test is skipped.
    if (std::system(command.c_str()) != 0) {
      if (testing::underCI()) FAIL() << "espeak-ng is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << "espeak-ng is not installed";
    }
    server.routes().Post("/v1/audio/transcriptions", [this](const httplib::Request& request, httplib::Response& res) {
      {
        // The handler runs on the server's side while the driver waits on the test's thread, so
        // the counters are changed under the lock.
        std::lock_guard lock(mutex);
        ++requests;
        uploadedBytes = request.get_file_value("file").content.size();
      }
      // The answer is the same whatever audio arrives, so the error rates of this backend depend
      // only on the reference in the manifest.
      res.set_content(json{{"text", kSentence}}.dump(), "application/json");
    });
    server.start();
    // Written after the start, because the configuration carries the running server's URL.
    writeFile(config(), json{{"speechToText",
                              {{"backend", "localAPI"},
                               {"language", "en"},
                               {"api", {{"baseURL", server.url("/v1")}, {"apiKey", ""}, {"model", "whisper-1"}}}}}}
                            .dump());
  }

  std::filesystem::path wav() const { return dir / "spoken.wav"; }
  std::filesystem::path config() const { return dir / "config.json"; }
  // Lies beside the recording, so that a manifest can name the audio as plain spoken.wav.
  std::filesystem::path manifest() const { return dir / "manifest.json"; }

  // Runs the driver in this process and returns its exit code. The streams and enginesMade start
  // afresh on every call, so a test can run it several times and look at the last run alone;
  // requests is not reset and adds up over the whole test.
  int run(std::vector<std::string> arguments, const bench::LibraryDecoder& library = {}) {
    out.str("");
    err.str("");
    enginesMade = 0;
    const TranscriberFactory engines = fullEditionTranscriberFactory();
    // Wraps the real factory to count how often the driver asks for an engine. It holds references
    // to locals of this call, so it must not be kept after the driver returns.
    const TranscriberFactory counting = [&](SpeechToTextConfiguration::Backend backend,
                                            const APIEndpointConfig& endpoint,
                                            const std::optional<std::string>& language) {
      ++enginesMade;
      return engines(backend, endpoint, language);
    };
    return runSpeechBenchmarkDriver(arguments, counting, out, err, library);
  }
  int requestCount() {
    std::lock_guard lock(mutex);
    return requests;
  }

  TempDir dir;
  LoopbackServer server;
  std::mutex mutex;
  int requests = 0;
  std::size_t uploadedBytes = 0;
  int enginesMade = 0;  // on the driver's thread
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(SpeechBenchmarkDriver, TheDetectorHearsTheSentenceStartAndEnd) {
  const CapturedAudio spoken = bench::readRecording(wav());
  // The counts below rest on this rate: 8000 samples are half a second, 32000 are two seconds and
  // 160 are 10 ms.
  ASSERT_EQ(spoken.sampleRate, 16000);
  ASSERT_GT(spoken.duration, 0.5);
  // Half a second of silence before, two after; 10 ms buffers.
  std::vector<float> samples(8000, 0.0f);
  samples.insert(samples.end(), spoken.samples.begin(), spoken.samples.end());
  samples.insert(samples.end(), 32000, 0.0f);

  // The detector's clock is made up: each time is this point plus the position in the samples, so
  // the result doesn't depend on how fast the machine runs.
  const TimePoint start(std::chrono::hours(1));
  VoiceActivityDetector detector(VoiceActivityDetector::Config::from(VADConfig::default_(), 10), start);
  std::optional<double> onset;
  std::optional<double> stop;
  std::optional<VoiceActivityDetector::StopReason> reason;
  // Feeds whole buffers only and ends at the first stop; a rest of fewer than 160 samples is
  // dropped.
  for (std::size_t offset = 0; offset + 160 <= samples.size() && !stop; offset += 160) {
    double sum = 0;
    // Sums the squares for the root mean square passed on below. A buffer of constant 0.5 gives
    // 160 * 0.25 = 40, and sqrt(40 / 160) = 0.5.
    for (std::size_t i = offset; i < offset + 160; ++i) sum += double(samples[i]) * samples[i];
    // The time of the buffer's first sample: the first buffer after the leading silence starts at
    // 8000 / 16000 = 0.5.
    const double seconds = double(offset) / 16000;
    const auto decision = detector.process(float(std::sqrt(sum / 160)), start + durationFromSeconds(seconds));
    if (decision.kind() == VoiceActivityDetector::Decision::Case::listening && !onset) onset = seconds;
    if (decision.kind() == VoiceActivityDetector::Decision::Case::stopped) {
      stop = seconds;
      reason = decision.reason();
    }
  }
  // Both must be set before they are dereferenced below; a detector that never stopped would leave
  // stop empty.
  ASSERT_TRUE(onset && stop);
  EXPECT_GE(*onset, 0.5);
  EXPECT_LT(*onset, 0.5 + spoken.duration);
  EXPECT_EQ(reason, VoiceActivityDetector::StopReason::silence);
  // Not before the sentence has ended, and within the hangover after it (plus a tenth).
  EXPECT_GE(*stop, 0.5 + 0.6);
  // With a recording of 1.2 s the stop must come by 2.4 s, while the samples last until 3.7 s, so
  // the trailing silence is long enough to show a late stop.
  EXPECT_LE(*stop, 0.5 + spoken.duration + 0.7);
}

TEST_F(SpeechBenchmarkDriver, PrintsOneRecordPerAttemptForRelativeAndAbsoluteFixtures) {
  writeFile(manifest(), json{{"version", 1},
                             {"provenance", "espeak-ng at test time"},
                             {"fixtures",
                              {{{"id", "relative"}, {"audioPath", "spoken.wav"}, {"reference", kSentence}},
                               {{"id", "absolute"}, {"audioPath", wav().string()}, {"reference", "open a terminal"}}}}}
                            .dump());
  // One warm-up and two runs for each of two fixtures make the six records, and six requests,
  // expected below.
  ASSERT_EQ(run({"--manifest", manifest().string(), "--config", config().string(), "--runs", "2", "--warmups", "1"}), 0)
      << err.str();
  const json output = json::parse(out.str());
  const json& records = output.at("records");
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(requestCount(), 6);
  EXPECT_EQ(enginesMade, 2) << "one engine per fixture";
  EXPECT_GT(uploadedBytes, 44u);
  const double seconds = bench::readRecording(wav()).duration;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const json& record = records[i];
    SCOPED_TRACE(record.dump());
    // Records come grouped by fixture: 0 to 2 are the first one's, 3 to 5 the second's.
    EXPECT_EQ(record["fixture"], i < 3 ? "relative" : "absolute");
    EXPECT_EQ(record["backend"], "localAPI");
    // Attempts are numbered from 0 within a fixture, warm-ups included: record 3 is run 0 of
    // "absolute" and its warm-up, record 5 is its run 2.
    EXPECT_EQ(record["run"], i % 3);
    EXPECT_EQ(record["warmup"], i % 3 == 0);
    // Exact equality works because the JSON text keeps enough digits to read back the same double.
    EXPECT_EQ(record["audioSeconds"], seconds);
    EXPECT_EQ(record["rawHypothesis"], kSentence);
    EXPECT_EQ(record["processedHypothesis"], kSentence);
    // The server answers "open the terminal"; against "open a terminal" that is one substitution,
    // against the sentence itself none.
    EXPECT_EQ(record["rawWER"]["substitutions"], i < 3 ? 0 : 1);
    EXPECT_FALSE(record.contains("error"));
  }
  // The first decodes (attempt 0 of each fixture, here the warm-ups) apart from the two
  // measured ones after each: 1 wrong word of 6 in either.
  ASSERT_EQ(output.at("summary").size(), 1u);
  const json& summary = output["summary"][0];
  EXPECT_EQ(summary["backend"], "localAPI");
  // The warm part has four attempts of three words with two wrong, 2/12, which is the same 1/6 as
  // in the first decodes.
  for (const auto& [part, attempts] : {std::pair{"firstDecode", 2}, std::pair{"warm", 4}}) {
    SCOPED_TRACE(part);
    EXPECT_EQ(summary[part]["attempts"], attempts);
    EXPECT_EQ(summary[part]["failures"], 0);
    EXPECT_DOUBLE_EQ(summary[part]["wordErrorRate"].get<double>(), 1.0 / 6.0);
    EXPECT_GT(summary[part]["realTimeFactor"].get<double>(), 0.0);
  }
}

TEST(SpeechBenchmarkSummary, SeparatesFirstDecodesFromWarmOnes) {
  // Builds a run by hand. A successful one has 10 reference words, so 3 errors are a rate of 0.3;
  // 0.5 s of work on 2 s of audio is a real-time factor of 0.25. A failed one has an error and no
  // score.
  const auto record = [](const char* backend, std::int64_t run, bool warmup, std::int64_t errors,
                         bool failed = false) {
    SpeechBenchmarkRun r;
    r.fixture = "f";
    r.backend = backend;
    r.run = run;
    r.warmup = warmup;
    r.audioSeconds = 2;
    r.finalSeconds = 0.5;
    if (failed) {
      r.error = "no";
    } else {
      r.rawWER = SpeechErrorScore{10, errors, 0, 0, false};
    }
    return r;
  };
  // Backend "a" has one first decode, a further warm-up and two measured runs, whose 1 error in 20
  // words gives 0.05. Backend "b" has two runs numbered 0, as two fixtures would give, and one of
  // them failed.
  const auto summaries = bench::summarize({
      record("a", 0, true, 3), record("a", 1, true, 9), record("a", 2, false, 1), record("a", 3, false, 0),
      record("b", 0, false, 0, true), record("b", 0, false, 2),
  });
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].backend, "a");
  EXPECT_EQ(summaries[0].firstDecode, (bench::SpeechBenchmarkFigures{1, 0, 0.3, 0.25}));
  // The second warm-up is neither a first decode nor measured.
  EXPECT_EQ(summaries[0].warm, (bench::SpeechBenchmarkFigures{2, 0, 0.05, 0.25}));
  // A failure counts as an attempt but adds nothing to the rates: 2 errors in 10 words give 0.2,
  // not 2 in 20.
  EXPECT_EQ(summaries[1].firstDecode, (bench::SpeechBenchmarkFigures{2, 1, 0.2, 0.25}));
  // No run of "b" comes after a first decode, so these figures stay at their defaults.
  EXPECT_EQ(summaries[1].warm, (bench::SpeechBenchmarkFigures{}));
}

TEST_F(SpeechBenchmarkDriver, ShowsTheLibrarysOwnDecodeBesideTheEngineOnEveryFixture) {
  writeFile(manifest(), json{{"version", 1},
                             {"provenance", "espeak-ng at test time"},
                             {"fixtures",
                              {{{"id", "same"}, {"audioPath", "spoken.wav"}, {"reference", kSentence}},
                               {{"id", "other"}, {"audioPath", "spoken.wav"}, {"reference", "open a terminal"}}}}}
                            .dump());
  // The library hears "open a terminal" in every recording; it decodes each one once.
  int decodes = 0;
  double heard = 0;
  const bench::LibraryDecoder library = [&](SpeechToTextConfiguration::Backend backend,
                                            const CapturedAudio& audio) -> std::optional<std::string> {
    // An empty optional tells the driver that the backend has no library decode to compare with.
    if (backend != SpeechToTextConfiguration::Backend::localAPI) return std::nullopt;
    ++decodes;
    heard = audio.duration;
    return "open a terminal";
  };
  ASSERT_EQ(run({"--manifest", manifest().string(), "--config", config().string(), "--runs", "2"}, library), 0)
      << err.str();
  // Both fixtures name the same file, yet it is decoded once for each of them, and not again for
  // the second run.
  EXPECT_EQ(decodes, 2);
  EXPECT_EQ(heard, bench::readRecording(wav()).duration);
  const json output = json::parse(out.str());
  ASSERT_EQ(output.at("library").size(), 2u);
  EXPECT_EQ(output["library"][0]["fixture"], "same");
  EXPECT_EQ(output["library"][0]["hypothesis"], "open a terminal");
  EXPECT_EQ(output["library"][0]["rawWER"]["substitutions"], 1);
  const json& summary = output.at("summary").at(0);
  EXPECT_EQ(summary["library"]["attempts"], 2);
  // One wrong word of three in "same" and none in "other": 1 of 6.
  EXPECT_DOUBLE_EQ(summary["library"]["wordErrorRate"].get<double>(), 1.0 / 6.0);
  // Per fixture, the engine's first decode (the server's words) beside the library's.
  ASSERT_EQ(summary.at("fixtures").size(), 2u);
  // The two rows mirror each other: the engine is right where the reference is the sentence, the
  // library where it is "open a terminal". Swapped columns would therefore show.
  for (const auto& [index, id, engine, own] :
       {std::tuple{0, "same", 0.0, 1.0 / 3.0}, std::tuple{1, "other", 1.0 / 3.0, 0.0}}) {
    const json& row = summary["fixtures"][index];
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(row["id"], id);
    EXPECT_DOUBLE_EQ(row["firstDecode"].get<double>(), engine);
    EXPECT_DOUBLE_EQ(row["library"].get<double>(), own);
  }

  // A backend without a library of its own has neither.
  ASSERT_EQ(run({"--manifest", manifest().string(), "--config", config().string()},
                [](SpeechToTextConfiguration::Backend, const CapturedAudio&) { return std::optional<std::string>(); }),
            0)
      << err.str();
  const json plain = json::parse(out.str());
  EXPECT_FALSE(plain.contains("library"));
  EXPECT_FALSE(plain["summary"][0].contains("library"));
}

// Starts the built program itself instead of calling the driver in-process, so that the lookup of
// its data files is tested as well.
TEST_F(SpeechBenchmarkDriver, TheProgramFindsTheRewritePresetCatalog) {
  writeFile(manifest(), json{{"version", 1},
                             {"provenance", "espeak-ng at test time"},
                             {"fixtures", {{{"id", "one"}, {"audioPath", "spoken.wav"}, {"reference", kSentence}}}}}
                            .dump());
  const std::string program = KESTROVA_BINARY_DIR "/bench/speech/kestrova-speech-benchmark";
  // The two streams go to separate files, so that messages can't spoil the JSON, and the paths are
  // quoted for the shell.
  const std::string command = "'" + program + "' --manifest '" + manifest().string() + "' --config '" +
                              config().string() + "' >'" + (dir / "out.json").string() + "' 2>'" +
                              (dir / "err.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << readFile(dir / "err.txt");
  const std::string errors = readFile(dir / "err.txt");
  // The exit code alone doesn't show a catalog that wasn't found; a message naming the file would.
  EXPECT_EQ(errors.find("TranscriptRewritePresets.json"), std::string::npos) << errors;
  EXPECT_EQ(json::parse(readFile(dir / "out.json")).at("records").size(), 1u);
}

TEST_F(SpeechBenchmarkDriver, PocketSphinxGivesATranscriptForEveryOddRecordingOrTheDriverAClearError) {
  const auto engine = fullEditionTranscriberFactory()(SpeechToTextConfiguration::Backend::appleSpeechAnalyzer, {}, "en");
  // The factory may give no engine at all, so that is checked before its readiness is asked for.
  if (!engine || engine->readiness({}).assets != SpeechEngineReadiness::Assets::present) {
    if (testing::underCI()) FAIL() << "the PocketSphinx model is missing (scripts/install-deps installs it)";
    GTEST_SKIP() << "pocketsphinx-en-us is not installed";
  }
  const std::vector<float> spoken = bench::readRecording(wav()).samples;  // 16 kHz
  std::vector<float> stereo48k, clipped, narrow;
  for (std::size_t i = 0; i + 1 < spoken.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      // Linear interpolation triples 16 kHz to 48 kHz: between 0.0 and 0.3 it writes 0.0, 0.1 and
      // 0.2. It needs the next sample, so the loop stops one short of the end.
      const float value = spoken[i] + (spoken[i + 1] - spoken[i]) * static_cast<float>(k) / 3.0f;
      stereo48k.insert(stereo48k.end(), {value, value});
    }
    // At eight times the level, everything beyond 0.125 either way is flattened at full scale.
    clipped.push_back(std::clamp(spoken[i] * 8.0f, -1.0f, 1.0f));
    if (i % 2 == 0) narrow.push_back(spoken[i]);
  }
  writeWav(dir / "silence.wav", std::vector<float>(16000, 0.0f), 16000, 1);
  // 800 samples, or 50 ms, from a quarter of a second into the speech; the recording must have at
  // least 4800 samples.
  writeWav(dir / "short.wav", std::vector<float>(spoken.begin() + 4000, spoken.begin() + 4800), 16000, 1);
  writeWav(dir / "clipped.wav", clipped, 16000, 1);
  writeWav(dir / "8k.wav", narrow, 8000, 1);
  writeWav(dir / "48k-stereo.wav", stereo48k, 48000, 2);
  // Cut off half-way through its samples, the header still counting all of them.
  const std::string whole = readFile(wav());
  writeFile(dir / "cut.wav", whole.substr(0, whole.size() / 2));

  // What a transcript must be: empty, not empty, or whichever it turns out, for a snippet too
  // short to promise words.
  enum class Heard { nothing, words, either };
  // Records are matched to these rows by index, so the manifest is built in the same order.
  const struct {
    const char* id;
    Heard heard;
  } fixtures[] = {
      {"silence.wav", Heard::nothing},      {"short.wav", Heard::either}, {"clipped.wav", Heard::words},
      {"8k.wav", Heard::words},             {"48k-stereo.wav", Heard::words},
      {"cut.wav", Heard::words},
  };
  json entries = json::array();
  for (const auto& fixture : fixtures) {
    entries.push_back({{"id", fixture.id}, {"audioPath", fixture.id}, {"reference", kSentence}});
  }
  writeFile(manifest(), json{{"version", 1}, {"provenance", "p"}, {"fixtures", entries}}.dump());
  ASSERT_EQ(run({"--manifest", manifest().string(), "--config", config().string(), "--backend",
                 "appleSpeechAnalyzer", "--runs", "1"}),
            0)
      << err.str();
  const json records = json::parse(out.str()).at("records");
  ASSERT_EQ(records.size(), std::size(fixtures));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i].dump());
    EXPECT_EQ(records[i]["fixture"], fixtures[i].id);
    // Silence too must give an empty transcript, not an error.
    EXPECT_FALSE(records[i].contains("error"));
    const std::string heard = records[i]["rawHypothesis"].get<std::string>();
    if (fixtures[i].heard != Heard::either) {
      // Checks both ways at once: silence must give no text and speech must give some. Which words
      // were heard isn't checked.
      EXPECT_EQ(heard.empty(), fixtures[i].heard == Heard::nothing);
    }
  }

  // A file cut inside its header is no recording: the driver names it and runs nothing.
  writeFile(dir / "header.wav", whole.substr(0, 30));
  writeFile(manifest(), json{{"version", 1},
                             {"provenance", "p"},
                             {"fixtures", {{{"id", "header"}, {"audioPath", "header.wav"}, {"reference", "r"}}}}}
                            .dump());
  EXPECT_EQ(run({"--manifest", manifest().string(), "--backend", "appleSpeechAnalyzer"}), 1);
  EXPECT_NE(err.str().find("\"header\" ("), std::string::npos) << err.str();
  // run() set the counter back to zero, so this speaks of the last call alone.
  EXPECT_EQ(enginesMade, 0);
}

// Unusable manifests end with exit code 1, a message naming the culprit and an empty report; bad
// command lines end with 2.
TEST_F(SpeechBenchmarkDriver, StopsOnInputItCannotUseBeforeAnyEngineRuns) {
  struct Row {
    const char* name;
    json manifest;
    std::vector<const char*> named;  // texts the message must hold
  };
  // In the first row a usable fixture comes before the missing one, so a driver that checked
  // recordings one by one as it ran them would already have sent a request.
  const std::vector<Row> rows = {
      {"a fixture without its recording",
       {{"version", 1},
        {"provenance", "p"},
        {"fixtures",
         {{{"id", "fine"}, {"audioPath", "spoken.wav"}, {"reference", "r"}},
          {{"id", "gone"}, {"audioPath", "missing.wav"}, {"reference", "r"}}}}},
       {"\"gone\"", "missing.wav"}},
      {"a fixture that is no recording",
       {{"version", 1}, {"provenance", "p"}, {"fixtures", {{{"id", "text"}, {"audioPath", "config.json"}, {"reference", "r"}}}}},
       {"\"text\"", "config.json"}},
      {"a manifest without a key",
       {{"version", 1}, {"provenance", "p"}, {"fixtures", {{{"id", "a"}, {"reference", "r"}}}}},
       {"\"audioPath\""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(manifest(), row.manifest.dump());
    EXPECT_EQ(run({"--manifest", manifest().string(), "--config", config().string()}), 1);
    for (const char* text : row.named) EXPECT_NE(err.str().find(text), std::string::npos) << err.str();
    EXPECT_TRUE(out.str().empty());
  }
  // The count covers all the rows together, since run() doesn't reset it.
  EXPECT_EQ(requestCount(), 0);

  // The manifest on disk is still the last row's, which alone would give 1; the 2 shows that the
  // unknown backend is what decides.
  EXPECT_EQ(run({"--manifest", manifest().string(), "--backend", "nonsense"}), 2);
  // Without a manifest there is nothing to run, which also counts as a wrong command line.
  EXPECT_EQ(run({"--runs", "3"}), 2);
}

}  // namespace
}  // namespace kestrova

// PocketSphinx as a user meets it.
//
// BM_PocketSphinxThroughTheDriver: sentences spoken by flite (three voices) are
// transcribed by the full edition's system engine through the speech benchmark's driver,
// each by an engine loaded for it: "wer_first" is the word error rate of those first
// decodes, "wer_warm" of a second decode of the same recording (goal: the first within
// one point of the warm), "rtf_first" and "rtf_warm" the decoding time over the audio's
// duration (goal: under 0.3; the decoder runs on one core).
//
// BM_PocketSphinxLongTakesThroughTheDriver/runOn and /pauses: paragraphs longer than six
// seconds through the driver in the same way. "runOn": four paragraphs without a pause in
// four voices (308 reference words); "pauses": two paragraphs of sentences and commas in
// two voices. Beside the driver's four figures, "wer_whole" is the word error rate of the
// library's own decode of each whole file, with the same model and configuration: one
// utterance given at once (so normalised by the file's own mean), on a decoder of its own
// (goal for "runOn": wer_first and wer_warm within one point of it).
//
// BM_PocketSphinxLongTake/<take>: a 60-second take decoded by a prepared engine, after one
// decode before the clock starts. "rtf_cpu" is the CPU time of a decode (its calling
// thread's and its take's thread's) over the audio's duration, what one core of its own gives
// (the wall-clock figures above also count the time other programs took the core);
// "words" is how many words it heard. The takes: "pauses", sentences with 0.4 s between
// them; "runOn", speech without a pause; the same run-on speech "clipped" (eight times
// louder than full scale) and at "aTenth" of its level; and "quietThenSentence", a quiet
// room with one sentence at its end. Memory, resident, valid in a fresh process only (later
// benchmarks reuse freed memory): "decoder_mb" is what the engine's first decoder took,
// "first_decode_mb" what the first decode added (the search's own memory, and the second
// decoder, loaded beside a take that holds an utterance longer than six seconds), and
// "second_decoder_mb" what one more decoder takes beside those.
//
// BM_PocketSphinxStopLatency/<take>: the take is decoded once whole, then asked to stop at
// moments spread over the first nine tenths of such a decode (12 for "pauses" and "runOn",
// 6 for the others): in the front end, in searches and in end passes; a decode that ends
// before its stop is run again and stopped earlier, and "stops" is how many came in time. "latency_max_s" and "latency_mean_s" are the seconds
// from the request to the call's return (goal: under 0.5), "latency_cpu_max_s" the CPU
// time the calling thread spent in that span. After the stop: "late_pass_cpu_max_s" is the
// CPU time of end passes that ended after it (the decoding work a stop leaves behind), and
// "cpu_after_stop_max_s" the process's CPU time from the return until two seconds later or
// until those passes ended: that work, freeing a decoder, and loading the second decoder
// when the stop came before it had loaded.
//
// BM_PocketSphinxNextTakeAfterAStop/<take>: the take is stopped half-way through its
// search, and at once a sentence and then the take itself are decoded: "rtf_next_sentence"
// and "rtf_next_take" are their worst wall-clock times over their audio (goal: under 0.3),
// "rtf_cpu_next_take" the take's CPU time over its audio, "same_words" is 1 when every
// such decode gave the words of a fresh engine, and "wer_next_sentence" is the sentence's
// word error rate.
//
// BM_PocketSphinxShortTakeAfterStopsOnABusyCore: the process shares one core with a busy
// process; two 60-second run-on takes are each stopped as their utterance's end pass
// begins (a pass that runs on, at the lowest priority, until a take waits for its
// decoder), then a sentence is transcribed: "short_take_s" is its wall-clock time,
// "limit_s" its own time limit (goal: within it).
//
// BM_PocketSphinxMemory: resident memory, in a fresh process (run it alone with
// --benchmark_filter): "after_unload_mb" is what 20 takes stopped at moments spread over
// their decode (half of them heard while recorded, half given whole) and an unload leave
// beside what the process held before the engine loaded (goal: at most 60);
// "idle_after_long_take_mb" what a prepared engine holds once idle after a five-minute take
// heard while recorded, beside what it held idle before it (goal: at most 100).
//
// BM_PocketSphinxCutShortKeepsItsWords: the 60-second "pauses" take is heard as it is
// recorded, in real time, and its transcription at the end is cut by its time limit at
// once: "wer_kept" is the word error rate of the words it keeps, "wer_whole" that of the
// library's decode of the whole recording. Run it beside `stress-ng --cpu 8` for a loaded
// machine.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sndfile.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include "full_edition/speech_engines.h"
#include "kit/stt/transcription_timeout.h"
#include "kit/stt/speech_benchmark_scorer.h"
#include "kit/support/task.h"
#include "platform/pocketsphinx/pocketsphinx_transcriber.h"
#include "speech_benchmark_driver.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using kestrova::CapturedAudio;
using kestrova::pocketsphinx::PocketSphinxTranscriber;
using Clock = std::chrono::steady_clock;

const char* const kSentences[] = {
    "open the terminal and show me the weather",
    "please send the report to my manager tomorrow morning",
    "the meeting starts at ten in the conference room",
    "move this window to the left side of the screen",
};
const char* const kVoices[] = {"kal16", "rms", "slt"};

// A text and the voice that speaks it.
struct Spoken {
  const char* voice;
  const char* text;
};

// Paragraphs without a comma or a full stop: flite speaks each without a pause.
const Spoken kRunOn[] = {
    {"kal16",
     "the quick committee decided that every member of the team should bring their own laptop to the workshop on "
     "friday because the projector in the main hall has been broken since last month and nobody has found the time "
     "to call the company that installed it so the organizers want each speaker to share their screen directly with "
     "the people sitting around the table while someone takes notes about the questions that come up during the "
     "afternoon session and then sends a summary to the whole department before the weekend starts"},
    {"rms",
     "when the train finally pulled into the station the passengers who had been waiting on the cold platform for "
     "nearly an hour hurried toward the doors and pushed their way inside without looking at the tired conductor who "
     "kept asking everyone to stay calm and let the people with heavy bags and small children find their seats "
     "first because there was plenty of room for all of them in the last two carriages of the train"},
    {"slt",
     "my neighbor told me that the bakery at the corner of our street is going to close at the end of the summer "
     "because the owner wants to retire and move to the coast where his daughter lives with her husband and their "
     "three children who have been asking him for years to come and help them run the small hotel they opened near "
     "the harbor two years ago"},
    {"awb",
     "after the storm passed the farmers walked out into their fields to see how much of the harvest could still be "
     "saved and most of them found that the corn was flattened but the potatoes and the beans had survived so they "
     "called the cooperative in town and asked for extra workers to help bring everything in before the next rain "
     "arrived on tuesday morning together with strong winds from the north"},
};
// Sentences and commas: flite pauses at each.
const Spoken kWithPauses[] = {
    {"slt",
     "Please open the calendar. I want to move the dentist appointment to next week. Then write a short note to my "
     "sister, and tell her that we will arrive on Saturday afternoon. After that, play some quiet music and turn "
     "off the lights in the kitchen."},
    {"rms",
     "The weather today is cold and windy. Take a warm coat and an umbrella. The bus to the city leaves at eight, "
     "so do not be late. If you miss it, call me and I will drive you to the station."},
};

// A folder of the benchmark's own, removed when done.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("kestrova-pocketsphinx-bench-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

// What the scorer compares: lower-case words without punctuation.
std::string referenceOf(const std::string& text) {
  std::string words;
  for (char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ' && !words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  return words;
}

// Speaks `text` in `voice` into `wav`; false when flite is missing.
bool speak(const char* voice, const std::string& text, const fs::path& wav) {
  const std::string command = std::string("flite -voice ") + voice + " -t '" + text + "' -o '" + wav.string() + "'";
  return std::system(command.c_str()) == 0;
}

// Speaks the texts into the folder with a manifest and a configuration; the manifest's
// path, or empty when flite is missing.
fs::path writeFixtures(const fs::path& folder, const std::string& name, const std::vector<Spoken>& texts) {
  json fixtures = json::array();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string file = name + "-" + std::to_string(i) + ".wav";
    if (!speak(texts[i].voice, texts[i].text, folder / file)) return {};
    fixtures.push_back({{"id", file}, {"audioPath", file}, {"reference", referenceOf(texts[i].text)}});
  }
  const fs::path manifest = folder / (name + ".json");
  std::ofstream(manifest) << json{{"version", 1}, {"provenance", "flite"}, {"fixtures", fixtures}};
  std::ofstream(folder / "config.json") << json{{"speechToText", {{"language", "en-US"}}}};
  return manifest;
}

// Runs the driver over a manifest (each fixture decoded twice by an engine of its own) and
// sets the first and warm figures; false (with the benchmark skipped) when it fails.
bool measureThroughTheDriver(benchmark::State& state, const fs::path& manifest) {
  std::ostringstream out, err;
  const int status = kestrova::bench::runSpeechBenchmarkDriver(
      {"--manifest", manifest.string(), "--config", (manifest.parent_path() / "config.json").string(), "--backend",
       "appleSpeechAnalyzer", "--runs", "2", "--warmups", "0"},
      kestrova::fullEditionTranscriberFactory(), out, err);
  if (status != 0) {
    state.SkipWithError(err.str().c_str());
    return false;
  }
  const json summary = json::parse(out.str()).at("summary").at(0);
  for (const auto& [part, name] : {std::pair{"firstDecode", "first"}, std::pair{"warm", "warm"}}) {
    const json& figures = summary.at(part);
    if (figures.at("wordErrorRate").is_number()) state.counters[std::string("wer_") + name] = figures["wordErrorRate"];
    if (figures.at("realTimeFactor").is_number()) state.counters[std::string("rtf_") + name] = figures["realTimeFactor"];
  }
  return true;
}

void BM_PocketSphinxThroughTheDriver(benchmark::State& state) {
  const Folder folder;
  std::vector<Spoken> texts;
  for (const char* voice : kVoices) {
    for (const char* sentence : kSentences) texts.push_back({voice, sentence});
  }
  const fs::path manifest = writeFixtures(folder.path, "spoken", texts);
  if (manifest.empty()) {
    state.SkipWithError("flite is not installed");
    return;
  }
  for (auto _ : state) {
    if (!measureThroughTheDriver(state, manifest)) break;
  }
}
BENCHMARK(BM_PocketSphinxThroughTheDriver)->Unit(benchmark::kMillisecond)->Iterations(1);

// The words of the library's own decode of a whole 16 kHz recording file.
std::string wholeRecordingWords(const fs::path& wav) {
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (!file || info.samplerate != 16000 || info.channels != 1) {
    if (file) sf_close(file);
    return {};
  }
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
  samples.resize(static_cast<std::size_t>(sf_read_short(file, samples.data(), info.frames)));
  sf_close(file);
  return PocketSphinxTranscriber::wholeRecordingWords(samples);
}

void BM_PocketSphinxLongTakesThroughTheDriver(benchmark::State& state, bool runOn) {
  const Folder folder;
  const std::vector<Spoken> texts = runOn ? std::vector<Spoken>(std::begin(kRunOn), std::end(kRunOn))
                                          : std::vector<Spoken>(std::begin(kWithPauses), std::end(kWithPauses));
  const fs::path manifest = writeFixtures(folder.path, runOn ? "run-on" : "pauses", texts);
  if (manifest.empty()) {
    state.SkipWithError("flite is not installed");
    return;
  }
  for (auto _ : state) {
    if (!measureThroughTheDriver(state, manifest)) break;
    double errors = 0, words = 0;
    const json fixtures = json::parse(std::ifstream(manifest)).at("fixtures");
    for (const auto& fixture : fixtures) {
      const std::string reference = fixture.at("reference");
      const auto score = kestrova::SpeechBenchmarkScorer::words(
          reference, wholeRecordingWords(folder.path / fixture.at("audioPath").get<std::string>()));
      errors += static_cast<double>(score.errors());
      words += static_cast<double>(score.referenceUnits);
    }
    state.counters["wer_whole"] = errors / words;
    state.counters["reference_words"] = words;
  }
}
BENCHMARK_CAPTURE(BM_PocketSphinxLongTakesThroughTheDriver, runOn, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_PocketSphinxLongTakesThroughTheDriver, pauses, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The 60-second takes.
enum class Take { pauses, runOn, clipped, aTenth, quietThenSentence };

// The take, or an empty recording when flite is missing.
CapturedAudio longTake(const fs::path& folder, Take take) {
  constexpr std::size_t kSamples = 60 * 16000;
  std::vector<float> samples;
  if (take == Take::pauses) {
    // The sentences in the first voice, one after another with 0.4 s between them.
    std::vector<CapturedAudio> spoken;
    for (const char* sentence : kSentences) {
      const fs::path wav = folder / ("long-" + std::to_string(spoken.size()) + ".wav");
      if (!speak("kal16", sentence, wav)) return {};
      spoken.push_back(kestrova::bench::readRecording(wav));
    }
    while (samples.size() < kSamples) {
      for (const auto& part : spoken) {
        samples.insert(samples.end(), part.samples.begin(), part.samples.end());
        samples.insert(samples.end(), 6400, 0.0f);
      }
    }
  } else if (take == Take::quietThenSentence) {
    // A quiet room's noise, then a sentence that ends the minute.
    const fs::path wav = folder / "sentence.wav";
    if (!speak("kal16", kSentences[0], wav)) return {};
    const CapturedAudio sentence = kestrova::bench::readRecording(wav);
    std::uint32_t noise = 1;
    while (samples.size() + sentence.samples.size() < kSamples) {
      noise = noise * 1664525u + 1013904223u;
      samples.push_back(static_cast<float>(noise >> 8) / 16777216.0f * 0.002f - 0.001f);
    }
    samples.insert(samples.end(), sentence.samples.begin(), sentence.samples.end());
  } else {
    // The run-on paragraphs as one text in one voice: over a minute without a pause.
    std::string text;
    for (const Spoken& paragraph : kRunOn) text += (text.empty() ? "" : " and ") + std::string(paragraph.text);
    const fs::path wav = folder / "run-on.wav";
    if (!speak("kal16", text, wav)) return {};
    samples = kestrova::bench::readRecording(wav).samples;
    const float gain = take == Take::clipped ? 8.0f : take == Take::aTenth ? 0.1f : 1.0f;
    for (float& sample : samples) sample = std::clamp(sample * gain, -1.0f, 1.0f);
  }
  samples.resize(kSamples);
  return CapturedAudio(std::move(samples), 16000);
}

// The CPU seconds a thread or the process has run, by its CPU clock.
double cpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The process's resident memory in megabytes.
double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

std::size_t wordCount(const std::string& text) {
  std::istringstream words(text);
  return static_cast<std::size_t>(std::distance(std::istream_iterator<std::string>(words), {}));
}

// The CPU time of an engine's transcriptions: their calling threads' (counted by the
// caller) and their end passes', each on a thread of its own, counted here as they end;
// apart, the passes that end after a stop. Loading and freeing decoders is not counted.
class PassClock {
 public:
  explicit PassClock(PocketSphinxTranscriber& engine, std::stop_token stop = {}) {
    using Kind = PocketSphinxTranscriber::DecodeStep::Kind;
    // A take is decoded on a thread of its own, its end passes included: the thread's CPU
    // clock at each step is what the take has cost so far; a pass is the difference
    // between its end and its beginning.
    engine.setDecodeObserver([state = state_, stop](const PocketSphinxTranscriber::DecodeStep& step) {
      thread_local double passBegan = 0;
      const double cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      std::lock_guard lock(state->mutex);
      state->threads[std::this_thread::get_id()] = cpu;
      if (step.kind == Kind::searched) return;
      if (step.kind == Kind::endingUtterance) {
        passBegan = cpu;
        ++state->begun;
        return;
      }
      ++state->ended;
      if (stop.stop_requested()) state->late += cpu - passBegan;
      state->changed.notify_all();
    });
  }
  // The CPU seconds of the takes' threads so far.
  double takes() const {
    std::lock_guard lock(state_->mutex);
    double sum = 0;
    for (const auto& [thread, cpu] : state_->threads) sum += cpu;
    return sum;
  }
  // Waits (a minute at most) for the passes under way to end; their CPU seconds after a stop.
  double late() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::minutes(1), [&] { return state_->ended == state_->begun; });
    return state_->late;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int begun = 0, ended = 0;
    double late = 0;
    std::map<std::thread::id, double> threads;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The seconds of CPU time a transcription costs (its calling thread's and its take's thread's),
// and its words.
std::pair<double, std::string> decodeCounted(PocketSphinxTranscriber& engine, const CapturedAudio& take) {
  const PassClock passes(engine);
  const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  std::string heard = engine.transcribe(take, {});
  const double cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before + passes.takes();
  engine.setDecodeObserver(nullptr);
  return {cpu, std::move(heard)};
}

void BM_PocketSphinxLongTake(benchmark::State& state, Take which) {
  const Folder folder;
  const CapturedAudio take = longTake(folder.path, which);
  const double bare = residentMegabytes();
  PocketSphinxTranscriber engine;
  if (take.samples.empty() || !engine.prepare(std::stop_token{})) {
    state.SkipWithError("flite or the PocketSphinx model is not installed");
    return;
  }
  const double prepared = residentMegabytes();
  // A first decode, which loads the second decoder when the take needs one.
  std::string heard = decodeCounted(engine, take).second;
  const double decoded = residentMegabytes();
  {
    PocketSphinxTranscriber another;
    if (another.prepare(std::stop_token{})) state.counters["second_decoder_mb"] = residentMegabytes() - decoded;
  }
  state.counters["decoder_mb"] = prepared - bare;
  state.counters["first_decode_mb"] = decoded - prepared;
  double cpu = 0, audio = 0;
  for (auto _ : state) {
    auto [spent, words] = decodeCounted(engine, take);
    cpu += spent;
    audio += take.duration;
    heard = std::move(words);
  }
  state.counters["rtf_cpu"] = cpu / audio;
  state.counters["words"] = static_cast<double>(wordCount(heard));
}
BENCHMARK_CAPTURE(BM_PocketSphinxLongTake, pauses, Take::pauses)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_PocketSphinxLongTake, runOn, Take::runOn)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_PocketSphinxLongTake, clipped, Take::clipped)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PocketSphinxLongTake, aTenth, Take::aTenth)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PocketSphinxLongTake, quietThenSentence, Take::quietThenSentence)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A transcription on a thread of its own, stopped by the caller.
class StoppedDecode {
 public:
  StoppedDecode(PocketSphinxTranscriber& engine, const CapturedAudio& take)
      : passes_(engine, stop_.get_token()) {
    std::promise<clockid_t> decodingClock;
    clock_ = decodingClock.get_future();
    decode_ = std::async(std::launch::async, [&engine, &take, stop = stop_.get_token(),
                                              decodingClock = std::move(decodingClock)]() mutable {
      clockid_t clock{};
      pthread_getcpuclockid(pthread_self(), &clock);
      decodingClock.set_value(clock);
      try {
        engine.transcribe(take, stop);
      } catch (const kestrova::Cancelled&) {
      }
      return std::pair{Clock::now(), cpuSeconds(CLOCK_THREAD_CPUTIME_ID)};
    });
    clock_.wait();
  }
  // What a stop cost.
  struct Figures {
    // Seconds from the request to the call's return, and CPU seconds the calling thread
    // spent in them.
    double latency, cpu;
  };
  // Stops the decode and waits for the call to return; none when the decode had ended.
  std::optional<Figures> stop() {
    if (decode_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return std::nullopt;
    const double cpuAtRequest = cpuSeconds(clock_.get());
    const auto requested = Clock::now();
    stop_.request_stop();
    const auto [returned, cpuAtReturn] = decode_.get();
    if (returned < requested) return std::nullopt;
    return Figures{std::chrono::duration<double>(returned - requested).count(), cpuAtReturn - cpuAtRequest};
  }
  // The CPU seconds of the end passes that ended after the stop, once they have.
  double latePasses() const { return passes_.late(); }

 private:
  std::stop_source stop_;
  PassClock passes_;
  std::future<clockid_t> clock_;
  std::future<std::pair<Clock::time_point, double>> decode_;
};

void BM_PocketSphinxStopLatency(benchmark::State& state, Take which) {
  const Folder folder;
  const CapturedAudio take = longTake(folder.path, which);
  PocketSphinxTranscriber engine;
  if (take.samples.empty() || !engine.prepare(std::stop_token{})) {
    state.SkipWithError("flite or the PocketSphinx model is not installed");
    return;
  }
  const int stops = which == Take::pauses || which == Take::runOn ? 12 : 6;
  std::vector<double> latencies, cpuLatencies, cpuAfter, latePasses;
  for (auto _ : state) {
    const auto start = Clock::now();
    engine.transcribe(take, {});
    const double whole = std::chrono::duration<double>(Clock::now() - start).count();
    for (int i = 0; i < stops; ++i) {
      // Spread over the first nine tenths of a decode. A decode may run faster than the one
      // measured (other programs share the cores), and one that ends before its stop tells
      // nothing: it is tried again, stopped earlier.
      double delay = whole * 0.9 * (i + 0.5) / stops;
      for (int attempt = 0; attempt < 4; ++attempt, delay *= 0.8) {
        StoppedDecode decode(engine, take);
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        const auto figures = decode.stop();
        const double processAtReturn = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto returned = Clock::now();
        const double late = decode.latePasses();
        std::this_thread::sleep_until(std::max(Clock::now(), returned + std::chrono::seconds(2)));
        if (!figures) continue;
        latencies.push_back(figures->latency);
        cpuLatencies.push_back(figures->cpu);
        cpuAfter.push_back(cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processAtReturn);
        latePasses.push_back(late);
        break;
      }
    }
  }
  engine.setDecodeObserver(nullptr);
  if (latencies.empty()) {
    state.SkipWithError("every decode ended before its stop");
    return;
  }
  double sum = 0;
  for (double latency : latencies) sum += latency;
  state.counters["stops"] = static_cast<double>(latencies.size());
  state.counters["latency_max_s"] = *std::max_element(latencies.begin(), latencies.end());
  state.counters["latency_mean_s"] = sum / static_cast<double>(latencies.size());
  state.counters["latency_cpu_max_s"] = *std::max_element(cpuLatencies.begin(), cpuLatencies.end());
  state.counters["cpu_after_stop_max_s"] = *std::max_element(cpuAfter.begin(), cpuAfter.end());
  state.counters["late_pass_cpu_max_s"] = *std::max_element(latePasses.begin(), latePasses.end());
}
BENCHMARK_CAPTURE(BM_PocketSphinxStopLatency, pauses, Take::pauses)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PocketSphinxStopLatency, runOn, Take::runOn)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PocketSphinxStopLatency, clipped, Take::clipped)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PocketSphinxStopLatency, aTenth, Take::aTenth)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PocketSphinxStopLatency, quietThenSentence, Take::quietThenSentence)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_PocketSphinxNextTakeAfterAStop(benchmark::State& state, Take which) {
  const Folder folder;
  const CapturedAudio take = longTake(folder.path, which);
  const fs::path wav = folder.path / "sentence.wav";
  if (take.samples.empty() || !speak("rms", kSentences[1], wav)) {
    state.SkipWithError("flite is not installed");
    return;
  }
  const CapturedAudio sentence = kestrova::bench::readRecording(wav);
  std::string freshSentence, freshTake;
  {
    PocketSphinxTranscriber fresh;
    freshSentence = fresh.transcribe(sentence, {});
    freshTake = fresh.transcribe(take, {});
  }
  PocketSphinxTranscriber engine;
  if (!engine.prepare(std::stop_token{})) {
    state.SkipWithError("the PocketSphinx model is not installed");
    return;
  }
  double worstSentence = 0, worstTake = 0, worstTakeCpu = 0, sentenceErrors = 0, sentenceWords = 0;
  bool same = true;
  const auto timed = [&](const CapturedAudio& audio, double& worst) {
    const auto start = Clock::now();
    auto [cpu, heard] = decodeCounted(engine, audio);
    worst = std::max(worst, std::chrono::duration<double>(Clock::now() - start).count() / audio.duration);
    if (&audio == &take) worstTakeCpu = std::max(worstTakeCpu, cpu / audio.duration);
    return heard;
  };
  for (auto _ : state) {
    // Stopped from the decoding thread once half the take was searched.
    std::stop_source stop;
    const auto half = static_cast<std::size_t>(take.duration * 50);
    engine.setDecodeObserver([&](const PocketSphinxTranscriber::DecodeStep& step) {
      if (step.kind == PocketSphinxTranscriber::DecodeStep::Kind::searched && step.frames >= half) {
        stop.request_stop();
      }
    });
    try {
      engine.transcribe(take, stop.get_token());
    } catch (const kestrova::Cancelled&) {
    }
    const std::string heard = timed(sentence, worstSentence);
    const auto score = kestrova::SpeechBenchmarkScorer::words(kSentences[1], heard);
    sentenceErrors += static_cast<double>(score.errors());
    sentenceWords += static_cast<double>(score.referenceUnits);
    same = heard == freshSentence && same;
    same = timed(take, worstTake) == freshTake && same;
  }
  state.counters["rtf_next_sentence"] = worstSentence;
  state.counters["rtf_next_take"] = worstTake;
  state.counters["rtf_cpu_next_take"] = worstTakeCpu;
  state.counters["same_words"] = same ? 1 : 0;
  state.counters["wer_next_sentence"] = sentenceErrors / sentenceWords;
}
BENCHMARK_CAPTURE(BM_PocketSphinxNextTakeAfterAStop, pauses, Take::pauses)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_PocketSphinxNextTakeAfterAStop, runOn, Take::runOn)->Unit(benchmark::kMillisecond)->Iterations(3);

// The library's words for a recording.
std::string wholeWords(const CapturedAudio& audio) {
  std::vector<std::int16_t> pcm;
  for (float s : audio.samples) pcm.push_back(static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767)));
  return PocketSphinxTranscriber::wholeRecordingWords(pcm);
}

// The words of the sentences of the "pauses" take, in order, as far as the take goes.
std::string pausesReference(const CapturedAudio& take, const fs::path& folder) {
  std::string reference;
  std::size_t at = 0;
  while (at < take.samples.size()) {
    for (std::size_t i = 0; i < std::size(kSentences) && at < take.samples.size(); ++i) {
      const fs::path wav = folder / ("long-" + std::to_string(i) + ".wav");
      at += kestrova::bench::readRecording(wav).samples.size() + 6400;
      reference += (reference.empty() ? "" : " ") + std::string(kSentences[i]);
    }
  }
  return reference;
}

void BM_PocketSphinxShortTakeAfterStopsOnABusyCore(benchmark::State& state) {
  using Kind = PocketSphinxTranscriber::DecodeStep::Kind;
  const Folder folder;
  const CapturedAudio take = longTake(folder.path, Take::runOn);
  const fs::path wav = folder.path / "sentence.wav";
  if (take.samples.empty() || !speak("rms", kSentences[1], wav)) {
    state.SkipWithError("flite is not installed");
    return;
  }
  const CapturedAudio sentence = kestrova::bench::readRecording(wav);
  // This process and a busy one on one core.
  cpu_set_t all, one;
  sched_getaffinity(0, sizeof(all), &all);
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof(one), &one);
  const pid_t busy = fork();
  if (busy == 0) {
    volatile unsigned long spin = 0;
    for (;;) spin = spin + 1;
  }
  double worst = 0;
  {
    PocketSphinxTranscriber engine;
    if (!engine.prepare(std::stop_token{})) {
      state.SkipWithError("the PocketSphinx model is not installed");
    } else {
      for (auto _ : state) {
        for (int stopped = 0; stopped < 2; ++stopped) {
          std::stop_source stop;
          engine.setDecodeObserver([&stop](const PocketSphinxTranscriber::DecodeStep& step) {
            if (step.kind == Kind::endingUtterance) stop.request_stop();
          });
          try {
            engine.transcribe(take, stop.get_token());
          } catch (const kestrova::Cancelled&) {
          }
          engine.setDecodeObserver(nullptr);
        }
        const auto start = Clock::now();
        engine.transcribe(sentence, {});
        worst = std::max(worst, std::chrono::duration<double>(Clock::now() - start).count());
      }
    }
  }
  kill(busy, SIGKILL);
  waitpid(busy, nullptr, 0);
  sched_setaffinity(0, sizeof(all), &all);
  state.counters["short_take_s"] = worst;
  state.counters["limit_s"] = kestrova::TranscriptionTimeout::pocketSphinxSeconds(sentence.duration, sentence.duration);
}
BENCHMARK(BM_PocketSphinxShortTakeAfterStopsOnABusyCore)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PocketSphinxMemory(benchmark::State& state) {
  const Folder folder;
  const CapturedAudio take = longTake(folder.path, Take::pauses);
  if (take.samples.empty()) {
    state.SkipWithError("flite is not installed");
    return;
  }
  // Five minutes: the minute five times over.
  std::vector<float> five;
  for (int i = 0; i < 5; ++i) five.insert(five.end(), take.samples.begin(), take.samples.end());
  const CapturedAudio fiveMinutes(std::move(five), 16000);
  // Until the engine holds that many decoders: a pass that a stop left at the lowest
  // priority frees its decoder only once it ends, which on a busy machine takes minutes.
  const auto settled = [](PocketSphinxTranscriber& engine, std::size_t decoders) {
    for (int i = 0; i < 60000 && engine.decodersHeld() != decoders; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  for (auto _ : state) {
    const double before = residentMegabytes();
    {
      PocketSphinxTranscriber engine;
      for (int i = 0; i < 20; ++i) {
        std::stop_source stop;
        const std::size_t at = static_cast<std::size_t>(i + 1) * 250;
        engine.setDecodeObserver([&stop, at](const PocketSphinxTranscriber::DecodeStep& step) {
          if (step.kind == PocketSphinxTranscriber::DecodeStep::Kind::searched && step.frames >= at) stop.request_stop();
        });
        std::shared_ptr<kestrova::TakeListener> listener;
        if (i % 2) {
          listener = engine.listen();
          listener->hear(take.samples);
        }
        try {
          engine.transcribe(take, stop.get_token());
        } catch (const kestrova::Cancelled&) {
        }
        listener.reset();
      }
      engine.setDecodeObserver(nullptr);
      settled(engine, 1);
      engine.unload({});
      settled(engine, 0);
      state.counters["after_unload_mb"] = residentMegabytes() - before;
    }
    PocketSphinxTranscriber engine;
    engine.prepare(std::stop_token{});
    engine.transcribe(take, {});
    settled(engine, 1);
    const double idle = residentMegabytes();
    auto listener = engine.listen();
    for (std::size_t at = 0; at < fiveMinutes.samples.size(); at += 16000) {
      const std::size_t count = std::min<std::size_t>(16000, fiveMinutes.samples.size() - at);
      listener->hear(std::span<const float>(fiveMinutes.samples).subspan(at, count));
    }
    engine.transcribe(fiveMinutes, {});
    listener.reset();
    settled(engine, 1);
    state.counters["idle_after_long_take_mb"] = residentMegabytes() - idle;
  }
}
BENCHMARK(BM_PocketSphinxMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PocketSphinxCutShortKeepsItsWords(benchmark::State& state) {
  const Folder folder;
  const CapturedAudio take = longTake(folder.path, Take::pauses);
  if (take.samples.empty()) {
    state.SkipWithError("flite is not installed");
    return;
  }
  const std::string reference = pausesReference(take, folder.path);
  state.counters["wer_whole"] =
      kestrova::SpeechBenchmarkScorer::words(reference, wholeWords(take)).rate().value_or(1);
  auto engine = std::make_shared<PocketSphinxTranscriber>();
  engine->prepare(std::stop_token{});
  double errors = 0, words = 0;
  for (auto _ : state) {
    auto listener = engine->listen();
    // In real time, a tenth of a second at a time.
    const auto start = Clock::now();
    for (std::size_t at = 0; at < take.samples.size(); at += 1600) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(at / 16));
      const std::size_t count = std::min<std::size_t>(1600, take.samples.size() - at);
      listener->hear(std::span<const float>(take.samples).subspan(at, count));
    }
    try {
      kestrova::TranscriptionTimeout::run(0, [engine, &take](std::stop_token stop) { return engine->transcribe(take, stop); });
    } catch (const kestrova::TranscriptionTimedOutError&) {
    }
    const auto score = kestrova::SpeechBenchmarkScorer::words(reference, listener->wordsSoFar());
    errors += static_cast<double>(score.errors());
    words += static_cast<double>(score.referenceUnits);
  }
  state.counters["wer_kept"] = errors / words;
}
BENCHMARK(BM_PocketSphinxCutShortKeepsItsWords)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

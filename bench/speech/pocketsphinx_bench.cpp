// PocketSphinx as a user meets it.
//
// BM_PocketSphinxThroughTheDriver: sentences spoken by flite (three voices) are
// transcribed by the full edition's system engine through the speech benchmark's driver,
// each by an engine loaded for it: "wer_first" is the word error rate of those first
// decodes, "wer_warm" of a second decode of the same recording (goal: the first within
// one point of the warm), "rtf_first" and "rtf_warm" the decoding time over the audio's
// duration (goal: under 0.3; the decoder runs on one core).
//
// BM_PocketSphinxLongTake: a 60-second take decoded by a prepared engine; "rtf_cpu" is the
// decoding thread's CPU time over the audio's duration, what one core of its own gives
// (the wall-clock figures above also count the time other programs took the core).
//
// BM_PocketSphinxStopLatency: a 60-second take is decoded and asked to stop at moments
// spread over the decode; "latency_max_s" and "latency_mean_s" are the seconds from the
// request to the call's return (goal: under 0.5), "latency_cpu_max_s" the CPU time the
// decoding thread spent in that span.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "full_edition/speech_engines.h"
#include "kit/support/task.h"
#include "platform/pocketsphinx/pocketsphinx_transcriber.h"
#include "speech_benchmark_driver.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const char* const kSentences[] = {
    "open the terminal and show me the weather",
    "please send the report to my manager tomorrow morning",
    "the meeting starts at ten in the conference room",
    "move this window to the left side of the screen",
};
const char* const kVoices[] = {"kal16", "rms", "slt"};

// A folder of the benchmark's own, removed when done.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("kestrova-pocketsphinx-bench-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

// Speaks every sentence in every voice into the folder with its manifest; the manifest's
// path, or empty when flite is missing.
fs::path writeFixtures(const fs::path& folder) {
  json fixtures = json::array();
  int index = 0;
  for (const char* voice : kVoices) {
    for (const char* sentence : kSentences) {
      const std::string file = "spoken-" + std::to_string(index++) + ".wav";
      const std::string command = std::string("flite -voice ") + voice + " -t '" + sentence + "' -o '" +
                                  (folder / file).string() + "'";
      if (std::system(command.c_str()) != 0) return {};
      fixtures.push_back({{"id", file}, {"audioPath", file}, {"reference", sentence}});
    }
  }
  std::ofstream(folder / "manifest.json") << json{{"version", 1}, {"provenance", "flite"}, {"fixtures", fixtures}};
  std::ofstream(folder / "config.json") << json{{"speechToText", {{"language", "en-US"}}}};
  return folder / "manifest.json";
}

void BM_PocketSphinxThroughTheDriver(benchmark::State& state) {
  const Folder folder;
  const fs::path manifest = writeFixtures(folder.path);
  if (manifest.empty()) {
    state.SkipWithError("flite is not installed");
    return;
  }
  const auto factory = kestrova::fullEditionTranscriberFactory();
  for (auto _ : state) {
    std::ostringstream out, err;
    const int status = kestrova::bench::runSpeechBenchmarkDriver(
        {"--manifest", manifest.string(), "--config", (folder.path / "config.json").string(), "--backend",
         "appleSpeechAnalyzer", "--runs", "2", "--warmups", "0"},
        factory, out, err);
    if (status != 0) {
      state.SkipWithError(err.str().c_str());
      break;
    }
    const json summary = json::parse(out.str()).at("summary").at(0);
    for (const auto& [part, name] : {std::pair{"firstDecode", "first"}, std::pair{"warm", "warm"}}) {
      const json& figures = summary.at(part);
      if (figures.at("wordErrorRate").is_number()) state.counters[std::string("wer_") + name] = figures["wordErrorRate"];
      if (figures.at("realTimeFactor").is_number()) state.counters[std::string("rtf_") + name] = figures["realTimeFactor"];
    }
  }
}
BENCHMARK(BM_PocketSphinxThroughTheDriver)->Unit(benchmark::kMillisecond)->Iterations(1);

// The sentences in the first voice, one after another with 0.4 s between them, until at
// least `seconds` are filled; empty when flite is missing.
kestrova::CapturedAudio longTake(const fs::path& folder, double seconds) {
  std::vector<kestrova::CapturedAudio> spoken;
  for (const char* sentence : kSentences) {
    const fs::path wav = folder / ("long-" + std::to_string(spoken.size()) + ".wav");
    const std::string command = std::string("flite -voice kal16 -t '") + sentence + "' -o '" + wav.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    spoken.push_back(kestrova::bench::readRecording(wav));
  }
  std::vector<float> samples;
  while (static_cast<double>(samples.size()) < seconds * 16000) {
    for (const auto& part : spoken) {
      samples.insert(samples.end(), part.samples.begin(), part.samples.end());
      samples.insert(samples.end(), 6400, 0.0f);
    }
  }
  return kestrova::CapturedAudio(std::move(samples), 16000);
}

// The CPU seconds a thread has run, by its CPU clock.
double cpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_PocketSphinxLongTake(benchmark::State& state) {
  const Folder folder;
  const kestrova::CapturedAudio take = longTake(folder.path, 60);
  kestrova::pocketsphinx::PocketSphinxTranscriber engine;
  if (take.samples.empty() || !engine.prepare(std::stop_token{})) {
    state.SkipWithError("flite or the PocketSphinx model is not installed");
    return;
  }
  double cpu = 0, audio = 0;
  for (auto _ : state) {
    const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    benchmark::DoNotOptimize(engine.transcribe(take, {}));
    cpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
    audio += take.duration;
  }
  state.counters["rtf_cpu"] = cpu / audio;
}
BENCHMARK(BM_PocketSphinxLongTake)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PocketSphinxStopLatency(benchmark::State& state) {
  const Folder folder;
  const kestrova::CapturedAudio take = longTake(folder.path, 60);
  if (take.samples.empty()) {
    state.SkipWithError("flite is not installed");
    return;
  }
  kestrova::pocketsphinx::PocketSphinxTranscriber engine;
  if (!engine.prepare(std::stop_token{})) {
    state.SkipWithError("the PocketSphinx model is not installed");
    return;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<double> latencies, cpuLatencies;
  for (auto _ : state) {
    // Stops 0.05 s to 4.1 s into the decode: in the front end, in searches and at the
    // ends of utterances.
    for (int i = 0; i < 12; ++i) {
      std::stop_source stop;
      std::promise<clockid_t> decodingClock;
      auto decode = std::async(std::launch::async, [&] {
        clockid_t clock{};
        pthread_getcpuclockid(pthread_self(), &clock);
        decodingClock.set_value(clock);
        try {
          engine.transcribe(take, stop.get_token());
        } catch (const kestrova::Cancelled&) {
        }
        return std::pair{Clock::now(), cpuSeconds(CLOCK_THREAD_CPUTIME_ID)};
      });
      const clockid_t clock = decodingClock.get_future().get();
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + 370 * i));
      const double cpuAtRequest = cpuSeconds(clock);
      const auto requested = Clock::now();
      stop.request_stop();
      const auto [returned, cpuAtReturn] = decode.get();
      latencies.push_back(std::chrono::duration<double>(returned - requested).count());
      cpuLatencies.push_back(cpuAtReturn - cpuAtRequest);
    }
  }
  double sum = 0;
  for (double latency : latencies) sum += latency;
  state.counters["latency_max_s"] = *std::max_element(latencies.begin(), latencies.end());
  state.counters["latency_mean_s"] = sum / static_cast<double>(latencies.size());
  state.counters["latency_cpu_max_s"] = *std::max_element(cpuLatencies.begin(), cpuLatencies.end());
}
BENCHMARK(BM_PocketSphinxStopLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

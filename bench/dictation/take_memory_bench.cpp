// The program's memory across a run of dictation takes, through the whole program: the
// full edition with PocketSphinx on a private desktop and sound server that the benchmark
// starts, its microphone fed in real time (paplay into the sink the microphone records),
// an xterm whose cat writes what it is given to a file as the target. Speech is flite's
// (kal16): read with 0.35-s breaths ("breathing") or run on without a pause ("runOn").
//
// BM_MemoryAfterARunOfTakes/<run>, in MB of resident memory (VmRSS), each read once the
// take is over (its text in the target, the indicator gone) and the resident memory has
// settled:
//  - "mixed": takes held as a person holds the hotkey, while stress-ng loads half the
//    cores: a 3-s sentence; 40 s breathing; 62 s run on, and a 3-s sentence held as soon
//    as it is let go (recorded while the run-on take is transcribed); 62 s breathing; 36 s
//    run on; 45 s breathing; 55 s run on; 25 s breathing ended with Escape 20 s in
//    (nothing delivered); a 3-s sentence.
//  - "runOn": takes of 88, 90 and 91 s run on, each one utterance, without load of its
//    own.
// Counters:
//  - "idle_after_first": after the first take;
//  - "idle_after_run": after the last;
//  - "held_last": the last take's audio that the program holds for Reprocess Previous
//    Audio (16 kHz samples of 4 bytes);
//  - "growth": idle_after_run less idle_after_first (goal: at most held_last);
//  - "worst_excess": over every take of the run, the most that the idle memory after it
//    exceeded idle_after_first and that take's held audio (goal: at most 0, give or take
//    the 1 MB that the settling allows);
//  - "idle_after_hold": once the hold of the last take has run out (the recovery window is
//    30 s here), near idle_after_first;
//  - "peak": the most the process held at any time (VmHWM);
//  - "load": the one-minute load average when the run ended.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictation_desk.h"
#include "loopback_server.h"
#include "kit/stt/captured_audio.h"
#include "spoken_passage.h"

namespace {

using namespace kestrova::testing;
using kestrova::CapturedAudio;
using Clock = std::chrono::steady_clock;

constexpr double kRecoveryWindow = 30;
constexpr std::uint32_t kEscape = 0xff1b;
const char* const kSentence = "please send the report to my manager tomorrow morning";

enum class Speech { sentence, breathing, runOn };

// The speech without the quiet flite leaves at either end.
std::vector<float> trimmed(std::vector<float> samples) {
  const auto loud = [](float s) { return std::abs(s) > 0.01f; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  return first < last ? std::vector<float>(first, last) : std::vector<float>();
}

// The speech, `seconds` long (a sentence as spoken), as a WAV in `folder`; none when flite
// fails. Breathing speech is the reading pieces one after another with 0.35-s breaths,
// run-on speech the run-on text over and over without a pause.
std::optional<std::filesystem::path> passage(Speech speech, double seconds, const std::filesystem::path& folder) {
  const auto name = [&](const std::string& what) { return folder / (what + ".wav"); };
  if (speech == Speech::sentence) {
    const auto wav = name("sentence");
    if (!std::filesystem::exists(wav) && !speak(kSentence, wav)) return std::nullopt;
    return wav;
  }
  std::vector<std::vector<float>> spoken;
  const bool runOn = speech == Speech::runOn;
  const std::vector<const char*> texts =
      runOn ? std::vector<const char*>{kRunOn}
            : std::vector<const char*>(std::begin(kReadingPieces), std::end(kReadingPieces));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto wav = name("piece-" + std::to_string(runOn) + "-" + std::to_string(i));
    if (!std::filesystem::exists(wav) && !speak(texts[i], wav)) return std::nullopt;
    spoken.push_back(runOn ? trimmed(samplesOf(wav)) : samplesOf(wav));
  }
  const double gap = runOn ? 0 : 0.35;
  const auto length = static_cast<std::size_t>(seconds * CapturedAudio::canonicalSampleRate);
  std::vector<float> samples;
  for (std::size_t i = 0; samples.size() < length; ++i) {
    const auto& piece = spoken[i % spoken.size()];
    samples.insert(samples.end(), piece.begin(), piece.end());
    samples.insert(samples.end(), static_cast<std::size_t>(gap * CapturedAudio::canonicalSampleRate), 0.0f);
  }
  samples.resize(length);
  const auto wav = name("passage-" + std::to_string(runOn) + "-" + std::to_string(static_cast<int>(seconds)));
  writeRecording(std::move(samples), wav);
  return wav;
}

// One take of a run.
struct Take {
  Speech speech;
  double seconds = 0;   // of speech played (a sentence: as spoken)
  bool escaped = false;   // Escape ends it `seconds` less 5 in
  bool overlaps = false;  // held as soon as the take before is let go
};

const std::vector<Take> kMixed = {
    {Speech::sentence},
    {Speech::breathing, 40},
    {Speech::runOn, 62},
    {Speech::sentence, 0, false, true},
    {Speech::breathing, 62},
    {Speech::runOn, 36},
    {Speech::breathing, 45},
    {Speech::runOn, 55},
    {Speech::breathing, 25, true},
    {Speech::sentence},
};
const std::vector<Take> kRunOnTakes = {{Speech::runOn, 88}, {Speech::runOn, 90}, {Speech::runOn, 91}};

// A field of the process's status in MB ("VmRSS", "VmHWM"); 0 when it cannot be read.
double statusMegabytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
  }
  return 0;
}

// The resident memory once it has stayed within 1 MB for three seconds (at most a minute):
// the threads a take leaves end and give their memory back on their own time.
double settledResident(pid_t pid) {
  std::vector<double> recent;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    recent.push_back(statusMegabytes(pid, "VmRSS"));
    if (recent.size() > 12) recent.erase(recent.begin());
    if (recent.size() == 12 && *std::max_element(recent.begin(), recent.end()) -
                                       *std::min_element(recent.begin(), recent.end()) <
                                   1) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return recent.back();
}

double loadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  loadavg >> load;
  return load;
}

void BM_MemoryAfterARunOfTakes(benchmark::State& state, bool mixed) {
  std::optional<DictationDesk> desk;
  if (const std::string why = DictationDesk::start(desk); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (mixed && !onPath("stress-ng")) {
    state.SkipWithError("stress-ng is missing: scripts/install-deps installs it");
    return;
  }
  const std::vector<Take>& takes = mixed ? kMixed : kRunOnTakes;
  std::vector<std::filesystem::path> passages;
  for (const Take& take : takes) {
    const auto wav = passage(take.speech, take.seconds, desk->home_.dir.path());
    if (!wav) {
      state.SkipWithError("flite could not speak the passage");
      return;
    }
    passages.push_back(*wav);
  }
  const std::filesystem::path written = desk->home_.dir.path() / "xterm.txt";
  ChildProcess terminal;
  if (const std::string error = desk->launchProgramIntoXterm({{"backend", "appleSpeechAnalyzer"},
                                                              {"hyperMode", false},
                                                              {"language", "en-US"},
                                                              {"audioRecoveryWindow", kRecoveryWindow}},
                                                             written, terminal);
      !error.empty()) {
    return state.SkipWithError(error.c_str());
  }
  const pid_t program = desk->program_->pid();
  const auto typed = [&] { return readFile(written); };
  const auto begin = [&] {
    desk->pressHotkey();
    return waitFor([&] { return desk->recording(); });
  };
  const auto play = [&](const std::filesystem::path& wav) {
    return ChildProcess::spawn({"paplay", "--device=mic-feed", wav.string()}, {"PULSE_SERVER=" + desk->pulse().address()});
  };
  // Waits for the take's whole text (none after Escape) and for the take to be over; false
  // (with the error set) when it went wrong.
  const auto over = [&](std::size_t before, bool delivers) {
    if (delivers && !waitFor([&] { return typed().size() > before; }, std::chrono::seconds(300))) {
      state.SkipWithError(("the take's text never arrived\n" + desk->program_->err()).c_str());
      return false;
    }
    for (std::size_t size = 0; size != typed().size();) {
      size = typed().size();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (!waitFor([&] { return !desk->indicatorShown() && !desk->recording(); }, std::chrono::seconds(120))) {
      state.SkipWithError("the indicator stayed after the take");
      return false;
    }
    return true;
  };

  ChildProcess load;
  if (mixed) {
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    load = ChildProcess::spawn({"stress-ng", "--cpu", std::to_string(cores / 2), "--quiet"});
  }
  for (auto _ : state) {
    double first = 0, last = 0, heldLast = 0, worst = -1e9;
    std::size_t before = typed().size();
    for (std::size_t i = 0; i < takes.size(); ++i) {
      const Take& take = takes[i];
      before = typed().size();
      if (!begin()) {
        state.SkipWithError(("no recording\n" + desk->program_->err()).c_str());
        return;
      }
      const Clock::time_point started = Clock::now();
      ChildProcess player = play(passages[i]);
      double recorded = 0;
      if (take.escaped) {
        std::this_thread::sleep_for(std::chrono::duration<double>(take.seconds - 5));
        desk->input_.tap(desk->input_.keycodeFor(kEscape));
        desk->releaseHotkey();
        player.wait(std::chrono::seconds(30));
      } else {
        if (player.wait(std::chrono::seconds(static_cast<int>(take.seconds) + 60)) != 0) {
          state.SkipWithError("paplay failed");
          return;
        }
        // A second of the room after the last word, so no word is still on its way.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        desk->releaseHotkey();
        recorded = std::chrono::duration<double>(Clock::now() - started).count();
      }
      const bool nextOverlaps = i + 1 < takes.size() && takes[i + 1].overlaps;
      if (nextOverlaps) continue;
      if (!over(before, !take.escaped)) return;
      const double idle = settledResident(program);
      // What the program holds for Reprocess Previous Audio: the last take that delivered.
      const double held = take.escaped ? heldLast
                                       : recorded * CapturedAudio::canonicalSampleRate * sizeof(float) / (1024 * 1024);
      heldLast = held;
      if (i == 0) first = idle;
      std::fprintf(stderr, "take %zu: idle %.1f MB (anonymous %.1f, of files %.1f), held %.1f MB\n", i + 1, idle,
                   statusMegabytes(program, "RssAnon"), statusMegabytes(program, "RssFile"), held);
      worst = std::max(worst, idle - first - held);
      last = idle;
      before = typed().size();
    }
    state.counters["load"] = loadAverage();
    load.terminate();
    state.counters["idle_after_first"] = first;
    state.counters["idle_after_run"] = last;
    state.counters["held_last"] = heldLast;
    state.counters["growth"] = last - first;
    state.counters["worst_excess"] = worst;
    std::this_thread::sleep_for(std::chrono::duration<double>(kRecoveryWindow + 5));
    state.counters["idle_after_hold"] = settledResident(program);
    std::fprintf(stderr, "after the hold: anonymous %.1f MB, of files %.1f MB\n", statusMegabytes(program, "RssAnon"),
                 statusMegabytes(program, "RssFile"));
    state.counters["peak"] = statusMegabytes(program, "VmHWM");
  }
  desk->program_.reset();
}
// BM_MemoryAfterTakesOfOneEngine/<engine>, in MB of resident memory, each read as above:
//  - "server": the loopback transcription server (an OpenAI-compatible HTTP peer the
//    benchmark starts, answering every take with one sentence): a 3-s warm-up sentence, then
//    a 120-s take run on. "idle_after_first" after the warm-up; "after_long_60s" 60 s after
//    the long take's text went in (its held audio let go by then: the hold is 30 s);
//    "growth" the difference (goal: at most 15 MB).
//  - "pocketsphinx": fifteen 3-s sentences. "idle_after_first" after the first, "growth"
//    after the fifteenth less that (goal: at most 5 MB).
void BM_MemoryAfterTakesOfOneEngine(benchmark::State& state, bool server) {
  std::optional<DictationDesk> desk;
  if (const std::string why = DictationDesk::start(desk); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  const auto sentence = passage(Speech::sentence, 0, desk->home_.dir.path());
  const auto runOn = passage(Speech::runOn, 120, desk->home_.dir.path());
  if (!sentence || !runOn) {
    state.SkipWithError("flite could not speak the passage");
    return;
  }
  LoopbackServer peer;
  peer.routes().Post("/v1/audio/transcriptions", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(nlohmann::json{{"text", kSentence}}.dump(), "application/json");
  });
  nlohmann::json speech{{"hyperMode", false}, {"language", "en-US"}, {"audioRecoveryWindow", kRecoveryWindow}};
  if (server) {
    peer.start();
    speech["backend"] = "localAPI";
    speech["api"] = {{"baseURL", peer.url("/v1")}, {"apiKey", ""}, {"model", "kestrova-bench-transcriber"}};
  } else {
    speech["backend"] = "appleSpeechAnalyzer";
  }
  const std::filesystem::path written = desk->home_.dir.path() / "xterm.txt";
  ChildProcess terminal;
  if (const std::string error = desk->launchProgramIntoXterm(speech, written, terminal); !error.empty()) {
    return state.SkipWithError(error.c_str());
  }
  const pid_t program = desk->program_->pid();
  // One take held while `wav` plays, until its text is in and the indicator is gone; false
  // with the error set when it went wrong.
  const auto take = [&](const std::filesystem::path& wav, int seconds) {
    const std::size_t before = readFile(written).size();
    desk->pressHotkey();
    if (!waitFor([&] { return desk->recording(); })) {
      state.SkipWithError(("no recording\n" + desk->program_->err()).c_str());
      return false;
    }
    ChildProcess player =
        ChildProcess::spawn({"paplay", "--device=mic-feed", wav.string()}, {"PULSE_SERVER=" + desk->pulse().address()});
    if (player.wait(std::chrono::seconds(seconds + 60)) != 0) {
      state.SkipWithError("paplay failed");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    desk->releaseHotkey();
    if (!waitFor([&] { return readFile(written).size() > before; }, std::chrono::seconds(300)) ||
        !waitFor([&] { return !desk->indicatorShown() && !desk->recording(); }, std::chrono::seconds(120))) {
      state.SkipWithError(("the take's text never arrived\n" + desk->program_->err()).c_str());
      return false;
    }
    return true;
  };
  for (auto _ : state) {
    if (!take(*sentence, 10)) return;
    const double first = settledResident(program);
    double after = first;
    if (server) {
      if (!take(*runOn, 120)) return;
      std::this_thread::sleep_for(std::chrono::seconds(60));
      after = statusMegabytes(program, "VmRSS");
      state.counters["after_long_60s"] = after;
    } else {
      for (int i = 2; i <= 15; ++i) {
        if (!take(*sentence, 10)) return;
        after = settledResident(program);
        std::fprintf(stderr, "take %d: idle %.1f MB\n", i, after);
      }
      state.counters["idle_after_run"] = after;
    }
    state.counters["idle_after_first"] = first;
    state.counters["growth"] = after - first;
    state.counters["peak"] = statusMegabytes(program, "VmHWM");
  }
  desk->program_.reset();
}
BENCHMARK_CAPTURE(BM_MemoryAfterTakesOfOneEngine, server, true)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_MemoryAfterTakesOfOneEngine, pocketsphinx, false)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_CAPTURE(BM_MemoryAfterARunOfTakes, mixed, true)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_MemoryAfterARunOfTakes, runOn, false)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

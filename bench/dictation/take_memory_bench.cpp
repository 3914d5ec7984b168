// The program's memory across long dictation takes, through the whole program: the full
// edition with PocketSphinx on a private desktop and sound server that the benchmark
// starts, its microphone fed in real time (paplay into the sink the microphone records),
// an xterm whose cat writes what it is given to a file as the target, the dictation hotkey
// held while a passage plays. Three long takes of flite's speech (kal16):
//  - "breathing": read with 0.35-s breaths: 45 s, 80 s, then 290 s (under the five
//    minutes that Reprocess Previous Audio holds);
//  - "runOn": speech that runs on without a pause, each take one utterance: 88 s, 90 s,
//    then 91 s.
//
// BM_IdleMemoryAfterLongTakes/<takes>, in MB of resident memory (VmRSS), each once the take's text
// is in the target and the resident memory has settled:
//  - "idle_after_one": after the first take;
//  - "idle_after_three": after the third;
//  - "held_last": the third take's audio that the program holds for Reprocess Previous
//    Audio (16 kHz samples of 4 bytes);
//  - "growth": idle_after_three less idle_after_one (goal: at most held_last);
//  - "idle_after_hold": once the hold of the third take has run out (the recovery window
//    is 30 s here), near idle_after_one;
//  - "peak": the most the process held at any time (VmHWM), the third take's release
//    included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictation_desk.h"
#include "kit/stt/captured_audio.h"
#include "spoken_passage.h"

namespace {

using namespace kestrova::testing;
using kestrova::CapturedAudio;
using Clock = std::chrono::steady_clock;

constexpr double kRecoveryWindow = 30;

enum class Takes { breathing, runOn };

// The speech without the quiet flite leaves at either end.
std::vector<float> trimmed(std::vector<float> samples) {
  const auto loud = [](float s) { return std::abs(s) > 0.01f; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  return first < last ? std::vector<float>(first, last) : std::vector<float>();
}

// The pieces spoken one after another, over and over, cut at `seconds`, as a WAV in
// `folder`; none when flite fails. Read with 0.35-s breaths, or the run-on text without a
// pause.
std::optional<std::filesystem::path> passage(Takes takes, double seconds, const std::filesystem::path& folder) {
  std::vector<std::vector<float>> spoken;
  const std::vector<const char*> texts =
      takes == Takes::runOn ? std::vector<const char*>{kRunOn}
                            : std::vector<const char*>(std::begin(kReadingPieces), std::end(kReadingPieces));
  const double gap = takes == Takes::runOn ? 0 : 0.35;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto wav = folder / ("piece-" + std::to_string(static_cast<int>(takes)) + "-" + std::to_string(i) + ".wav");
    if (!std::filesystem::exists(wav) && !speak(texts[i], wav)) return std::nullopt;
    spoken.push_back(takes == Takes::runOn ? trimmed(samplesOf(wav)) : samplesOf(wav));
  }
  const auto length = static_cast<std::size_t>(seconds * CapturedAudio::canonicalSampleRate);
  std::vector<float> samples;
  for (std::size_t i = 0; samples.size() < length; ++i) {
    const auto& piece = spoken[i % spoken.size()];
    samples.insert(samples.end(), piece.begin(), piece.end());
    samples.insert(samples.end(), static_cast<std::size_t>(gap * CapturedAudio::canonicalSampleRate), 0.0f);
  }
  samples.resize(length);
  const auto wav = folder / ("passage-" + std::to_string(static_cast<int>(takes)) + "-" +
                             std::to_string(static_cast<int>(seconds)) + ".wav");
  writeRecording(std::move(samples), wav);
  return wav;
}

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

void BM_IdleMemoryAfterLongTakes(benchmark::State& state, Takes takes) {
  std::optional<DictationDesk> desk;
  if (const std::string why = DictationDesk::start(desk); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  const std::vector<double> lengths =
      takes == Takes::runOn ? std::vector<double>{88, 90, 91} : std::vector<double>{45, 80, 290};
  std::vector<std::filesystem::path> passages;
  for (double seconds : lengths) {
    const auto wav = passage(takes, seconds, desk->home_.dir.path());
    if (!wav) {
      state.SkipWithError("flite could not speak the passage");
      return;
    }
    passages.push_back(*wav);
  }
  std::string error = desk->launchProgram({{"backend", "appleSpeechAnalyzer"},
                                           {"hyperMode", false},
                                           {"language", "en-US"},
                                           {"audioRecoveryWindow", kRecoveryWindow}});
  const std::filesystem::path written = desk->home_.dir.path() / "xterm.txt";
  ChildProcess terminal;
  if (error.empty()) error = desk->launchXtermTarget(written, terminal);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const pid_t program = desk->program_->pid();
  const auto typed = [&] { return readFile(written); };

  // One take of the passage; false (with the error set) when it went wrong.
  const auto take = [&](const std::filesystem::path& wav, double seconds) {
    const std::size_t before = typed().size();
    desk->pressHotkey();
    if (!waitFor([&] { return desk->recording(); })) {
      state.SkipWithError(("no recording\n" + desk->program_->err()).c_str());
      return false;
    }
    ChildProcess player = ChildProcess::spawn({"paplay", "--device=mic-feed", wav.string()},
                                              {"PULSE_SERVER=" + desk->pulse().address()});
    if (player.wait(std::chrono::seconds(static_cast<int>(seconds) + 30)) != 0) {
      state.SkipWithError("paplay failed");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    desk->releaseHotkey();
    if (!waitFor([&] { return typed().size() > before; }, std::chrono::seconds(300))) {
      state.SkipWithError(("the take's text never arrived\n" + desk->program_->err()).c_str());
      return false;
    }
    // The whole text, and the take over.
    for (std::size_t size = 0; size != typed().size();) {
      size = typed().size();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (!waitFor([&] { return !desk->indicatorShown() && !desk->recording(); }, std::chrono::seconds(60))) {
      state.SkipWithError("the indicator stayed after the take");
      return false;
    }
    return true;
  };

  for (auto _ : state) {
    double afterOne = 0;
    for (std::size_t i = 0; i < passages.size(); ++i) {
      if (!take(passages[i], lengths[i])) return;
      if (i == 0) afterOne = settledResident(program);
    }
    const double afterThree = settledResident(program);
    const double heldLast = lengths[2] * CapturedAudio::canonicalSampleRate * sizeof(float) / (1024 * 1024);
    std::this_thread::sleep_for(std::chrono::duration<double>(kRecoveryWindow + 5));
    state.counters["idle_after_one"] = afterOne;
    state.counters["idle_after_three"] = afterThree;
    state.counters["held_last"] = heldLast;
    state.counters["growth"] = afterThree - afterOne;
    state.counters["idle_after_hold"] = settledResident(program);
    state.counters["peak"] = statusMegabytes(program, "VmHWM");
  }
  desk->program_.reset();
}
BENCHMARK_CAPTURE(BM_IdleMemoryAfterLongTakes, breathing, Takes::breathing)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdleMemoryAfterLongTakes, runOn, Takes::runOn)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

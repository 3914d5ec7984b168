// Press-to-audio time of a dictation take through the whole program: from the moment the
// dictation hotkey is pressed (the benchmark's XTest press) until the moment the microphone
// heard the first sample the take keeps, as the program logs it ("stt press to audio …
// audio from uptime=…", on the continuous clock both read). The program runs on a private
// desktop and sound server that the benchmark starts, with its default start delay (0.2 s)
// and an HTTP engine at a loopback peer; its microphone is a 48 kHz source of a tone far
// below hearing (a room: never the exact zeros of a dead input, which the program tells after
// each take), which delivers a buffer every fragment as a sound card does. Each take is held
// 0.5 s.
//
// BM_PressToAudio/load:0 on an idle machine (goal: "p99_ms" under 150), /load:1 beside
// `stress-ng --cpu 8`, which the benchmark starts (goal: under 300). Counters, in ms over
// the takes: "p50_ms", "p99_ms", "max_ms"; "program_p99_ms" is the program's own figure,
// counted from when its input thread saw the press; "load" the one-minute load average at
// the end.
//
// BM_PressRightAfterRelease/engine:<0 the HTTP engine, 1 PocketSphinx>/load:<0|1>: a take
// held 0.5 s, then the next pressed 0-50 ms after its release (a step of 7 ms a take), as a
// user who lets go and goes on at once; the press-to-audio time of that next take, which
// waits for the take before to let the microphone go. Beside the three figures:
// "not_recorded" the presses that never heard audio within 20 s (the take refused or lost),
// "told_late" those whose start the indicator tells as late (0.25 s or more: the first
// word's start is gone), "first_not_recorded" the pairs whose first take heard none,
// "lease_busy" the presses refused because the microphone was still held.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dictation_desk.h"
#include "loopback_server.h"

namespace {

using namespace kestrova::testing;
using nlohmann::json;

// The continuous clock the program reads (CLOCK_BOOTTIME), in seconds.
double uptime() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Every "stt press to audio" line logged so far: the program's figure (ms) and the uptime
// of the audio's first sample.
std::vector<std::pair<double, double>> pressLines(const std::string& log) {
  static const std::regex line(R"(stt press to audio ms=([0-9.]+) audio from uptime=([0-9.]+))");
  std::vector<std::pair<double, double>> found;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    found.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  }
  return found;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

// The desk with its room-tone microphone and the program on it, dictating with the HTTP
// engine at `peer` or PocketSphinx, into a text field; what went wrong, or empty.
std::string startDesk(std::optional<DictationDesk>& desk, LoopbackServer& peer, bool pocketSphinx) {
  if (std::string why = DictationDesk::start(desk); !why.empty()) return why;
  desk->pulse().pactl({"load-module", "module-sine-source", "source_name=press-mic", "rate=48000"});
  desk->pulse().pactl({"set-source-volume", "press-mic", "655"});
  desk->pulse().pactl({"set-default-source", "press-mic"});

  peer.routes().Post("/v1/audio/transcriptions", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(json{{"text", "Noted."}}.dump(), "application/json");
  });
  peer.start();
  std::string error =
      desk->launchProgram(pocketSphinx ? json{{"backend", "appleSpeechAnalyzer"}, {"hyperMode", false}}
                                       : json{{"backend", "localAPI"},
                                              {"hyperMode", false},
                                              {"language", "en-US"},
                                              {"api", {{"baseURL", peer.url("/v1")}, {"apiKey", ""}, {"model", "bench"}}}});
  if (error.empty() && desk->launchTarget(error) == XCB_NONE && error.empty()) error = "no target";
  return error;
}

// `stress-ng --cpu 8` when `on`, running before the first take.
ChildProcess loadWhen(bool on) {
  if (!on) return {};
  ChildProcess load = ChildProcess::spawn({"stress-ng", "--cpu", "8", "--quiet"});
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return load;
}

// The one-minute load average now.
double loadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  double average = 0;
  loadavg >> average;
  return average;
}

void BM_PressToAudio(benchmark::State& state) {
  std::optional<DictationDesk> desk;
  LoopbackServer peer;
  if (const std::string error = startDesk(desk, peer, false); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  ChildProcess load = loadWhen(state.range(0) == 1);

  std::vector<double> measured, program;
  for (auto _ : state) {
    const std::size_t before = pressLines(desk->program_->err()).size();
    const double pressed = uptime();
    desk->pressHotkey();
    std::vector<std::pair<double, double>> lines;
    const bool heard = waitFor([&] {
      lines = pressLines(desk->program_->err());
      return lines.size() > before;
    }, std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    desk->releaseHotkey();
    if (!heard) {
      state.SkipWithError(("the take's audio was never logged\n" + desk->program_->err()).c_str());
      break;
    }
    const double milliseconds = (lines.back().second - pressed) * 1000;
    measured.push_back(milliseconds);
    program.push_back(lines.back().first);
    state.SetIterationTime(milliseconds / 1000);
    // The take is over before the next one starts.
    if (!waitFor([&] { return !desk->indicatorShown() && !desk->recording(); }, std::chrono::seconds(30))) {
      state.SkipWithError("the indicator stayed after the take");
      break;
    }
  }
  state.counters["p50_ms"] = percentile(measured, 0.5);
  state.counters["p99_ms"] = percentile(measured, 0.99);
  state.counters["max_ms"] = percentile(measured, 1.0);
  state.counters["program_p99_ms"] = percentile(program, 0.99);
  state.counters["load"] = loadAverage();
  load = ChildProcess();
  desk->program_.reset();
  peer.stop();
}
BENCHMARK(BM_PressToAudio)->ArgName("load")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

void BM_PressRightAfterRelease(benchmark::State& state) {
  std::optional<DictationDesk> desk;
  LoopbackServer peer;
  if (const std::string error = startDesk(desk, peer, state.range(0) == 1); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  ChildProcess load = loadWhen(state.range(1) == 1);

  // The take held now hears audio within 20 s: its press line, or none.
  const auto heardSince = [&](std::size_t before) -> std::optional<std::pair<double, double>> {
    std::vector<std::pair<double, double>> lines;
    if (!waitFor([&] { return (lines = pressLines(desk->program_->err())).size() > before; },
                 std::chrono::seconds(20))) {
      return std::nullopt;
    }
    return lines.back();
  };
  std::vector<double> measured;
  int notRecorded = 0, firstNotRecorded = 0, toldLate = 0, take = 0;
  for (auto _ : state) {
    const std::size_t first = pressLines(desk->program_->err()).size();
    desk->pressHotkey();
    const bool firstHeard = heardSince(first).has_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t before = pressLines(desk->program_->err()).size();
    desk->releaseHotkey();
    // The pair's first take is no measure: one that never heard audio is counted apart.
    firstNotRecorded += firstHeard ? 0 : 1;
    std::this_thread::sleep_for(std::chrono::milliseconds((take++ * 7) % 51));
    const double pressed = uptime();
    desk->pressHotkey();
    const auto heard = heardSince(before);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    desk->releaseHotkey();
    if (heard) {
      const double milliseconds = (heard->second - pressed) * 1000;
      measured.push_back(milliseconds);
      toldLate += milliseconds >= 250 ? 1 : 0;
      state.SetIterationTime(milliseconds / 1000);
    } else {
      ++notRecorded;
      state.SetIterationTime(20);
    }
    if (!waitFor([&] { return !desk->indicatorShown() && !desk->recording(); }, std::chrono::seconds(30))) {
      state.SkipWithError("the indicator stayed after the takes");
      break;
    }
  }
  state.counters["p50_ms"] = percentile(measured, 0.5);
  state.counters["p99_ms"] = percentile(measured, 0.99);
  state.counters["max_ms"] = percentile(measured, 1.0);
  state.counters["not_recorded"] = notRecorded;
  state.counters["told_late"] = toldLate;
  state.counters["first_not_recorded"] = firstNotRecorded;
  // Of those, the presses the microphone's lease refused as busy.
  const std::string log = desk->program_->err();
  int busy = 0;
  for (auto at = log.find("microphone lease busy"); at != std::string::npos; at = log.find("microphone lease busy", at + 1)) {
    ++busy;
  }
  state.counters["lease_busy"] = busy;
  state.counters["load"] = loadAverage();
  load = ChildProcess();
  desk->program_.reset();
  peer.stop();
}
BENCHMARK(BM_PressRightAfterRelease)
    ->ArgNames({"engine", "load"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);

}  // namespace

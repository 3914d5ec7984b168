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

void BM_PressToAudio(benchmark::State& state) {
  std::optional<DictationDesk> desk;
  if (const std::string why = DictationDesk::start(desk); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  desk->pulse().pactl({"load-module", "module-sine-source", "source_name=press-mic", "rate=48000"});
  desk->pulse().pactl({"set-source-volume", "press-mic", "655"});
  desk->pulse().pactl({"set-default-source", "press-mic"});

  LoopbackServer peer;
  peer.routes().Post("/v1/audio/transcriptions", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(json{{"text", "Noted."}}.dump(), "application/json");
  });
  peer.start();
  std::string error = desk->launchProgram({{"backend", "localAPI"},
                                           {"hyperMode", false},
                                           {"language", "en-US"},
                                           {"api", {{"baseURL", peer.url("/v1")}, {"apiKey", ""}, {"model", "bench"}}}});
  if (error.empty() && desk->launchTarget(error) == XCB_NONE && error.empty()) error = "no target";
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  ChildProcess load;
  if (state.range(0) == 1) {
    load = ChildProcess::spawn({"stress-ng", "--cpu", "8", "--quiet"});
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the load is on before the first take
  }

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
  std::ifstream loadavg("/proc/loadavg");
  double average = 0;
  loadavg >> average;
  state.counters["load"] = average;
  load = ChildProcess();
  desk->program_.reset();
  peer.stop();
}
BENCHMARK(BM_PressToAudio)->ArgName("load")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

}  // namespace

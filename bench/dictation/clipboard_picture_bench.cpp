// Release to text of a take of three seconds while the user's clipboard holds a 3840 x 2160
// picture copied from GTK 3 (arg picture:1), against the same take over a clipboard of
// text (picture:0): the user's clipboard is read while the user speaks, so the goal is the
// same time within 0.3 s. GTK offers such a picture under some fourteen names and converts
// it again for each request; the three BMP names are fetched once. It runs the program on a
// private desktop and sound server with the loopback HTTP engine, as the dictation checks
// do; the GTK owner takes the clipboard afresh before each take (the program owns it after
// a take). "typed_takes" counts takes typed because the clipboard could not be read whole
// in time (none is expected).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "dictation_desk.h"
#include "loopback_server.h"

namespace {

using namespace kestrova::testing;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kSentence = "Please send the report to Anna today.";
constexpr const char* kModel = "kestrova-bench-transcriber";
constexpr auto kTake = std::chrono::seconds(3);

void BM_ReleaseToTextBesideAClipboard(benchmark::State& state) {
  std::optional<DictationDesk> desk;
  if (const std::string why = DictationDesk::start(desk); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (!speak("send the report", desk->spoken())) {
    state.SkipWithError("flite could not speak the phrase");
    return;
  }
  LoopbackServer peer;
  peer.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(json{{"text", kSentence}}.dump(), "application/json");
  });
  peer.start();
  std::string error = desk->launchProgram({{"backend", "localAPI"},
                                           {"hyperMode", false},
                                           {"language", "en-US"},
                                           {"api", {{"baseURL", peer.url("/v1")}, {"apiKey", ""}, {"model", kModel}}}});
  if (error.empty() && desk->launchTarget(error) == XCB_NONE && error.empty()) error = "no target";
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const bool picture = state.range(0) == 1;
  const std::filesystem::path ready = desk->home_.dir.path() / "owner";
  int takes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(ready.string() + ".ready");
    std::vector<std::string> owner{"/usr/bin/python3", KESTROVA_SOURCE_DIR "/tests/e2e/x11/peers/gtk_clipboard_owner.py",
                                   ready.string()};
    if (picture) {
      owner.insert(owner.end(), {"image", "3840", "2160"});
    } else {
      owner.insert(owner.end(), {"text", "the user's own words"});
    }
    ChildProcess copier = ChildProcess::spawn(owner, {"DISPLAY=" + desk->server_.display()});
    if (!waitFor([&] { return std::filesystem::exists(ready.string() + ".ready"); }, std::chrono::seconds(30))) {
      state.SkipWithError("the GTK owner never took the clipboard");
      break;
    }
    const std::size_t before = desk->typedText().size();
    state.ResumeTiming();
    const Clock::time_point pressed = Clock::now();
    desk->pressHotkey();
    if (!waitFor([&] { return desk->recording(); })) {
      state.SkipWithError(("no recording\n" + desk->program_->err()).c_str());
      break;
    }
    if (desk->playSpoken() != 0) {
      state.SkipWithError("paplay failed");
      break;
    }
    std::this_thread::sleep_until(pressed + kTake);
    const Clock::time_point released = Clock::now();
    desk->releaseHotkey();
    std::optional<Clock::time_point> inserted;
    while (Clock::now() < released + std::chrono::seconds(30)) {
      if (desk->typedText().size() > before) {
        inserted = Clock::now();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!inserted) {
      state.SkipWithError(("the take's text never arrived\n" + desk->program_->err()).c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*inserted - released).count());
    ++takes;
    if (!waitFor([&] { return !desk->indicatorShown() && !desk->recording(); })) {
      state.SkipWithError("the indicator stayed after the take");
      break;
    }
  }
  // Takes typed because the clipboard could not be read in time would measure the wrong
  // road: they are counted.
  const std::string log = desk->program_->err();
  int typed = 0;
  for (std::size_t at = log.find("the text was typed"); at != std::string::npos; at = log.find("the text was typed", at + 1)) {
    ++typed;
  }
  state.counters["typed_takes"] = typed;
  state.counters["takes"] = takes;
  desk->program_.reset();
  peer.stop();
}
BENCHMARK(BM_ReleaseToTextBesideAClipboard)
    ->ArgName("picture")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(4);

}  // namespace

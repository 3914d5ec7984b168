// Release-to-inserted latency of a dictation take with an HTTP engine at a loopback peer:
// from the moment the dictation hotkey is released until the target holds the peer's
// sentence, less the peer's own time answering (goal: under 150 ms). The target is the Qt
// text field of another client (target:0), an xterm whose cat writes what it is given to a
// file (target:1, pasted with Shift+Insert) or a GTK 3 text field (target:2). It
// runs the program on a private desktop and sound server that it starts itself, and
// speaks a short phrase into the microphone each take. The time reported is the latency
// beyond the peer; "to_request_ms" is release to the request's arrival, "after_answer_ms"
// the answer to the text in the field, "peer_ms" the peer's own time; "first_take_ms" is the
// first take into the target, which is timed apart from the iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictation_desk.h"
#include "loopback_server.h"

namespace {

using namespace kestrova::testing;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kSentence = "Please send the report to Anna today.";
constexpr const char* kModel = "kestrova-bench-transcriber";

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// When the peer got the latest request and when it answered.
struct PeerTimes {
  std::mutex mutex;
  std::optional<Clock::time_point> received, answered;
  int requests = 0;
};

void BM_ReleaseToInserted(benchmark::State& state) {
  std::optional<DictationDesk> desk;
  if (const std::string why = DictationDesk::start(desk); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (!speak("send the report", desk->spoken())) {
    state.SkipWithError("flite could not speak the phrase");
    return;
  }

  PeerTimes peerTimes;
  LoopbackServer peer;
  peer.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
    const Clock::time_point received = Clock::now();
    if (request.get_file_value("model").content != kModel) {
      response.status = 400;
    } else {
      response.set_content(json{{"text", kSentence}}.dump(), "application/json");
    }
    std::lock_guard lock(peerTimes.mutex);
    peerTimes.received = received;
    peerTimes.answered = Clock::now();
    ++peerTimes.requests;
  });
  peer.start();

  // An API engine never races: Hyper Mode would take the on-device engine.
  std::string error = desk->launchProgram({{"backend", "localAPI"},
                                           {"hyperMode", false},
                                           {"language", "en-US"},
                                           {"api", {{"baseURL", peer.url("/v1")}, {"apiKey", ""}, {"model", kModel}}}});
  const bool xterm = state.range(0) == 1;
  const std::vector<std::string> field =
      state.range(0) == 2 ? std::vector<std::string>{"/usr/bin/python3", KESTROVA_GTK_FIELD}
                          : std::vector<std::string>{KESTROVA_LINE_EDIT_TARGET};
  const std::filesystem::path written = desk->home_.dir.path() / "xterm.txt";
  ChildProcess terminal;
  if (error.empty() && xterm) {
    error = desk->launchXtermTarget(written, terminal);
  } else if (error.empty() && desk->launchTarget(error, {}, {}, field) == XCB_NONE && error.empty()) {
    error = "no target";
  }
  const auto typedSize = [&]() -> std::size_t {
    if (!xterm) return desk->typedText().size();
    std::error_code ignored;
    const auto size = std::filesystem::file_size(written, ignored);
    return ignored ? 0 : static_cast<std::size_t>(size);
  };
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }

  // One take: its times, or why it failed.
  struct Take {
    Clock::duration beyondPeer{}, toRequest{}, afterAnswer{}, peer{};
    Clock::time_point released, received, answered, inserted;
  };
  const auto take = [&](Take& out) -> std::string {
    const std::size_t before = typedSize();
    {
      std::lock_guard lock(peerTimes.mutex);
      peerTimes.received.reset();
      peerTimes.answered.reset();
    }
    desk->pressHotkey();
    if (!waitFor([&] { return desk->recording(); })) return "no recording\n" + desk->program_->err();
    if (desk->playSpoken() != 0) return "paplay failed";
    const Clock::time_point released = Clock::now();
    desk->releaseHotkey();
    std::optional<Clock::time_point> inserted;
    const Clock::time_point deadline = released + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      if (typedSize() > before) {
        inserted = Clock::now();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::optional<Clock::time_point> received, answered;
    {
      std::lock_guard lock(peerTimes.mutex);
      received = peerTimes.received;
      answered = peerTimes.answered;
    }
    if (!inserted || !received || !answered) return "the take's text never arrived\n" + desk->program_->err();
    out = Take{.beyondPeer = *inserted - released - (*answered - *received), .toRequest = *received - released,
               .afterAnswer = *inserted - *answered, .peer = *answered - *received, .released = released,
               .received = *received, .answered = *answered, .inserted = *inserted};
    // The take is over before the next one starts.
    if (!waitFor([&] { return !desk->indicatorShown() && !desk->recording(); })) return "the indicator stayed after the take";
    return {};
  };
  // With KESTROVA_BENCH_TRACE set, each take's times (the steady clock's, in ms) and at the
  // end the program's log, whose "perf" lines say where a paste's time went.
  const bool trace = std::getenv("KESTROVA_BENCH_TRACE") != nullptr;
  const auto traced = [&](const Take& t) {
    if (!trace) return;
    const auto at = [](Clock::time_point p) { return milliseconds(p.time_since_epoch()); };
    std::fprintf(stderr, "take: released @%.3f request @%.3f answered @%.3f in @%.3f\n", at(t.released),
                 at(t.received), at(t.answered), at(t.inserted));
  };

  // The first take into an application new to the program waits out a longer quiet before
  // its keystroke (it may read the clipboard as it changes hands, to hand it on elsewhere):
  // it is timed apart, and the iterations are the takes after it.
  Take first;
  if (const std::string why = take(first); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  traced(first);
  double toRequest = 0, afterAnswer = 0, peerTime = 0;
  int takes = 0;
  for (auto _ : state) {
    Take t;
    if (const std::string why = take(t); !why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    traced(t);
    state.SetIterationTime(std::chrono::duration<double>(t.beyondPeer).count());
    toRequest += milliseconds(t.toRequest);
    afterAnswer += milliseconds(t.afterAnswer);
    peerTime += milliseconds(t.peer);
    ++takes;
  }
  state.counters["first_take_ms"] = milliseconds(first.beyondPeer);
  if (takes > 0) {
    state.counters["to_request_ms"] = toRequest / takes;
    state.counters["after_answer_ms"] = afterAnswer / takes;
    state.counters["peer_ms"] = peerTime / takes;
  }
  if (trace) std::fputs(desk->program_->err().c_str(), stderr);
  desk->program_.reset();
  peer.stop();
}
BENCHMARK(BM_ReleaseToInserted)->ArgName("target")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace

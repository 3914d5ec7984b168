#include "kit/stt_runtime/press_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = std::chrono::seconds(10);  // a safety net for hung work, never a timing check

CapturedAudioChunk chunk(float value, std::size_t size = 480) {
  return CapturedAudioChunk{std::vector<float>(size, value), 48000};
}

// What reached a handler, by each chunk's first sample.
struct Heard {
  std::vector<float> values;
  AudioCapturing::SampleHandler handler() {
    return [this](const CapturedAudioChunk& c) { values.push_back(c.samples.front()); };
  }
};

// When the audio began, dated from the chunks as they arrive; told once it is known.
TEST(SampleRelay, DatesTheStartOfTheAudioFromEveryChunkThatCameAtFirst) {
  struct Arrival {
    std::chrono::milliseconds after;  // since the last arrival
    std::size_t milliseconds;         // of audio, in 10-ms chunks handed on at once
  };
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> started;  // the microphone ran, after the press
    std::vector<Arrival> arrivals;                     // the first after `started`, or the press
    std::chrono::milliseconds began;                   // after the press
  };
  const std::vector<Case> cases = {
      {"in real time", std::nullopt, {{30ms, 10}, {10ms, 10}, {10ms, 10}, {80ms, 80}}, 20ms},
      {"a backlog the server held, handed on at once", std::nullopt, {{1800ms, 1800}, {20ms, 20}, {80ms, 80}}, 0ms},
      {"a chunk a busy thread handed on late", std::nullopt, {{30ms, 10}, {60ms, 10}, {10ms, 60}, {30ms, 30}}, 20ms},
      {"handed on late all along by a microphone running from the press", 0ms, {{1000ms, 10}, {100ms, 100}}, 0ms},
      {"a microphone that started late", 500ms, {{30ms, 10}, {100ms, 100}}, 500ms},
      // A source that hands on its whole buffer at once dates its start before the press.
      {"more audio at once than the time since the press", std::nullopt, {{30ms, 500}, {100ms, 100}}, 0ms},
      {"more audio at once than the time the microphone ran", 200ms, {{30ms, 500}, {100ms, 100}}, 0ms},
  };
  for (const auto& c : cases) {
    auto clock = std::make_shared<ManualClock>();
    const TimePoint pressedAt = clock->now();
    int told = 0;
    SampleRelay relay(clock, true, [&] { ++told; }, pressedAt);
    if (c.started) {
      clock->advance(*c.started);
      relay.started();
    }
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
      EXPECT_FALSE(relay.firstAudioAt()) << c.name << ": known before it settled";
      clock->advance(c.arrivals[i].after);
      for (std::size_t ms = 0; ms < c.arrivals[i].milliseconds; ms += 10) relay.hear(chunk(1));
    }
    EXPECT_EQ(relay.firstAudioAt(), pressedAt + c.began) << c.name;
    EXPECT_EQ(told, 1) << c.name;
    clock->advance(10ms);
    relay.hear(chunk(1));
    EXPECT_EQ(told, 1) << c.name;
  }
}

TEST(SampleRelay, APressesRelayKeepsItsCaptureUntilTheTakeListensAndHandsItOnInOrder) {
  auto clock = std::make_shared<ManualClock>();
  SampleRelay press(clock, true, nullptr);
  press.hear(chunk(1));
  press.hear(chunk(2));

  Heard take;
  press.forwardTo(take.handler());
  press.hear(chunk(3));
  EXPECT_EQ(take.values, (std::vector<float>{1, 2, 3}));

  // A handler replaced later (the preview opening) hears from then on only.
  Heard preview;
  press.forwardTo(preview.handler());
  press.hear(chunk(4));
  EXPECT_EQ(preview.values, (std::vector<float>{4}));
  EXPECT_EQ(take.values.size(), 3u);

  // A capture opened for the same take without a press takes the handler over.
  SampleRelay later(clock, false, nullptr);
  later.forwardTo(press.takeHandler());
  press.hear(chunk(5));  // the tail of the first capture reaches nobody
  later.hear(chunk(6));
  EXPECT_EQ(preview.values, (std::vector<float>{4, 6}));

  // A take nobody listens to keeps nothing once started.
  SampleRelay unheard(clock, true, nullptr);
  unheard.hear(chunk(7));
  unheard.stopKeeping();
  unheard.hear(chunk(8));
  Heard tooLate;
  unheard.forwardTo(tooLate.handler());
  unheard.hear(chunk(9));
  EXPECT_EQ(tooLate.values, (std::vector<float>{9}));
}

// A capture whose start waits until the test lets it go, and which records what is asked of it.
class GatedCapture final : public AudioCapturing {
 public:
  bool start(const std::optional<std::string>& uid) override {
    std::unique_lock lock(mutex);
    startedWith.push_back(uid.value_or("default"));
    ++starting;
    changed.notify_all();
    changed.wait_for(lock, kPatience, [&] { return open; });
    --starting;
    if (starts) ++running;
    return starts;
  }
  bool start() override { return start(std::nullopt); }
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token) override { return std::nullopt; }
  void cancel() override {
    std::lock_guard lock(mutex);
    ++cancels;
    running = 0;
    changed.notify_all();
  }
  void letStart() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool waitFor(const std::function<bool()>& predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, predicate);
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool starts = true;
  int starting = 0;
  int running = 0;
  int cancels = 0;
  std::vector<std::string> startedWith;
};

TEST(PressCapture, OpensOnItsOwnThreadAndIsLetGoUnlessATakeAdoptsIt) {
  struct Case {
    const char* name;
    bool cancelWhileOpening;
    bool adopt;
    int cancels;
  };
  const std::vector<Case> cases = {
      {"adopted", false, true, 0},
      {"let go while opening", true, false, 1},
      {"let go once open", false, false, 1},
  };
  for (const auto& c : cases) {
    auto capture = std::make_shared<GatedCapture>();
    {
      PressCapture press(capture, std::string("usb-mic"), TimePoint{}, nullptr);
      ASSERT_TRUE(capture->waitFor([&] { return capture->starting == 1; })) << c.name << ": never opened";
      if (c.cancelWhileOpening) press.cancel();
      capture->letStart();
      if (c.adopt) {
        EXPECT_TRUE(press.adopt()) << c.name;
      }
      press.waitOpened();
    }  // destroyed: what no take adopted is let go
    EXPECT_TRUE(capture->waitFor([&] { return capture->cancels == c.cancels; })) << c.name;
    EXPECT_EQ(capture->startedWith, std::vector<std::string>{"usb-mic"}) << c.name;
  }
}

// Two presses in a row: the second opens only once the first, let go, has let the
// microphone go, so that letting go of the first never ends the second's capture.
TEST(PressCapture, APressOpensOnceThePressLetGoBeforeItHasEnded) {
  auto capture = std::make_shared<GatedCapture>();
  auto first = std::make_shared<PressCapture>(capture, std::nullopt, TimePoint{}, nullptr);
  ASSERT_TRUE(capture->waitFor([&] { return capture->starting == 1; }));
  first->cancel();
  PressCapture second(capture, std::nullopt, TimePoint{}, first);
  first.reset();
  capture->letStart();
  EXPECT_TRUE(second.adopt());
  EXPECT_EQ(capture->startedWith.size(), 2u);
  EXPECT_EQ(capture->cancels, 1);
  EXPECT_EQ(capture->running, 1) << "the first's cancel ended the second's capture";
}

}  // namespace
}  // namespace kestrova

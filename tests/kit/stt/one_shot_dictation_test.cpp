/*
 * Runs OneShotDictation against a recorder stub, a fake engine and a manual clock, so recording
 * times are read off that clock instead of real time. The recorder stamps its start and stop, the
 * engine logs its calls in order, and the tests compare both with what dictate answers. Calls that
 * must wait run on a second thread while the test body moves the clock or requests a stop. Calls
 * that need no clock time run directly on the test's thread.
 */
#include "kit/stt/one_shot_dictation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <mutex>

#include "stt_fakes.h"

namespace kestrova {
namespace {

using testing::FakeEngine;
using namespace std::chrono_literals;

// A recorder that hands back a prepared recording and notes when it started and stopped.
class Recorder final : public AudioCapturing {
 public:
  explicit Recorder(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  bool startsFine = true;
  std::optional<CapturedAudio> recording = CapturedAudio(std::vector<float>(16000, 0.1f), 16000);
  // Runs as the recording stops.
  std::function<void()> onStop;

  bool start() override { return start(std::nullopt); }
  bool start(const std::optional<std::string>& inputDeviceUID) override {
    std::lock_guard lock(mutex_);
    device_ = inputDeviceUID;
    startedAt_ = clock_->now();
    // The start time is noted even when the start is refused, so only the stop time tells whether
    // a recording was ended.
    return startsFine;
  }
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token) override {
    // Runs before the lock is taken, so a hook may block or query this recorder without
    // deadlocking on the non-recursive mutex.
    if (onStop) onStop();
    std::lock_guard lock(mutex_);
    stoppedAt_ = clock_->now();
    return recording;
  }
  void cancel() override {}

  // How long it recorded; none while it was never stopped.
  std::optional<Duration> recorded() {
    std::lock_guard lock(mutex_);
    if (!startedAt_ || !stoppedAt_) return std::nullopt;
    return *stoppedAt_ - *startedAt_;
  }
  bool stopped() {
    std::lock_guard lock(mutex_);
    return stoppedAt_.has_value();
  }
  std::optional<std::string> device() {
    std::lock_guard lock(mutex_);
    return device_;
  }

 private:
  std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  std::optional<std::string> device_;
  std::optional<TimePoint> startedAt_;
  std::optional<TimePoint> stoppedAt_;
};

struct Fixture {
  // Must stay the first member: the recorder and the dictation are initialised from it, in
  // declaration order.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>(clock);
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  OneShotDictation dictation{recorder, engine, "usb-mic", clock};
};

TEST(OneShotDictation, RecordsForTheTimeWhileTheEnginePrepares) {
  Fixture f;
  f.engine->text = "  hello there  ";
  // dictate blocks until the manual clock has moved far enough, so it needs its own thread.
  auto answer = std::async(std::launch::async, [&] { return f.dictation.dictate(2.0); });
  ASSERT_TRUE(f.engine->preparing.waitReached());
  // The manual clock moves in steps until the recording time is over.
  for (int step = 0; step < 100 && answer.wait_for(1ms) != std::future_status::ready; ++step) f.clock->advance(100ms);
  EXPECT_EQ(answer.get(), "hello there");
  // At least, not exactly: the clock may take another step before the stop is noted. An empty
  // optional compares less than a value, so a recorder never stopped fails here too.
  EXPECT_GE(f.recorder->recorded(), std::optional<Duration>(2s));
  EXPECT_EQ(f.recorder->device(), "usb-mic");
  EXPECT_EQ(f.engine->log->calls(), (std::vector<std::string>{"prepare", "transcribe"}));
}

TEST(OneShotDictation, EveryFailureAnswersNothing) {
  const struct {
    const char* name;
    std::function<void(Fixture&)> arrange;
    // With the stop flag, the exact call list shows how far each case got: digital silence, 800
    // zero samples or 50 ms, ends after "prepare" without a "transcribe".
    std::vector<std::string> engineCalls;
    bool stopped;
  } cases[] = {
      {"refused start", [](Fixture& f) { f.recorder->startsFine = false; }, {}, false},
      {"engine never ready", [](Fixture& f) { f.engine->ready = false; }, {"prepare"}, true},
      {"noise marker", [](Fixture& f) { f.engine->text = "[BLANK_AUDIO]"; }, {"prepare", "transcribe"}, true},
      {"filler phrase", [](Fixture& f) { f.engine->text = "Thank you."; }, {"prepare", "transcribe"}, true},
      {"digital silence",
       [](Fixture& f) { f.recorder->recording = CapturedAudio(std::vector<float>(800, 0.0f), 16000); },
       {"prepare"},
       true},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.arrange(f);
    EXPECT_EQ(f.dictation.dictate(0), std::nullopt) << c.name;
    EXPECT_EQ(f.engine->log->calls(), c.engineCalls) << c.name;
    EXPECT_EQ(f.recorder->stopped(), c.stopped) << c.name;
  }

  // With no recording the preparation running in the engine is told to stop.
  Fixture f;
  f.recorder->recording.reset();
  f.engine->preparing.close();
  // Holds the stop back until the engine has entered its preparation, so there is one running to
  // be told to stop.
  f.recorder->onStop = [&] { ASSERT_TRUE(f.engine->preparing.waitReached()); };
  EXPECT_EQ(f.dictation.dictate(-1), std::nullopt);
  // Polled, because the engine may log this after dictate has already returned.
  EXPECT_TRUE(testing::eventually([&] { return f.engine->log->count("prepare stopped") == 1; }));
  EXPECT_EQ(f.engine->log->count("transcribe"), 0);
}

TEST(OneShotDictation, NoWaitForNothingAndAStoppedWaitStillStopsTheRecorder) {
  // NaN compares false with everything, so it is tried beside zero and a negative time; a wait on
  // any of them would hang, as nothing advances the clock.
  for (double seconds : {0.0, -2.0, std::nan("")}) {
    Fixture f;  // the manual clock never moves
    EXPECT_EQ(f.dictation.dictate(seconds), "text") << seconds;
    EXPECT_EQ(f.recorder->recorded(), std::optional<Duration>(Duration::zero()));
  }

  Fixture f;
  std::stop_source caller;
  auto answer = std::async(std::launch::async,
                           [&] { return f.dictation.dictate(std::numeric_limits<double>::infinity(), caller.get_token()); });
  ASSERT_TRUE(f.engine->preparing.waitReached());
  // Even a century on the clock must not end an infinite recording; only the stop request below
  // does.
  f.clock->advance(std::chrono::hours(24 * 365 * 100));
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
  caller.request_stop();
  EXPECT_EQ(answer.get(), std::nullopt);
  EXPECT_TRUE(f.recorder->stopped());
  EXPECT_EQ(f.engine->log->count("transcribe"), 0);

  std::stop_source before;
  before.request_stop();
  // The clock is not moved here, so a dictate that ignored the already stopped token would wait
  // for its second forever.
  EXPECT_EQ(f.dictation.dictate(1.0, before.get_token()), std::nullopt);
}

}  // namespace
}  // namespace kestrova

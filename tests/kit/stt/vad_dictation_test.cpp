/*
 * Runs a dictation against a played recorder, a fake engine and a clock moved by hand, and tests
 * the level monitor and the stop signal on their own. Recorder and engine write into one call log,
 * so a test can check the order of calls across both. Typically dictate() blocks on a second
 * thread while the test plays levels, moves the clock or fires the signal, and the future then
 * gives the text or nothing. Detector, watchdog and signal compete to end the clip, and the first
 * one settles how it ends.
 */
#include "kit/stt/vad_dictation.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "kit/support/serial_queue.h"
#include "stt_fakes.h"

namespace kestrova {
namespace {

using testing::CallLog;
using testing::eventually;
using testing::FakeEngine;
using StopReason = VoiceActivityDetector::StopReason;
using Outcome = VoiceStopSignal::Outcome;
using namespace std::chrono_literals;

// A recorder whose levels the test plays through the installed handler. Logs "start",
// "level handler", "no level handler", "stop" and "cancel".
class Recorder final : public AudioCapturing {
 public:
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  bool startsFine = true;
  // One second of sound at 16 kHz. A test resets it to let a stop bring back no audio.
  std::optional<CapturedAudio> recording = CapturedAudio(std::vector<float>(16000, 0.1f), 16000);

  bool start() override { return start(std::nullopt); }
  bool start(const std::optional<std::string>&) override {
    log->add("start");
    return startsFine;
  }
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token) override {
    log->add("stop");
    return recording;
  }
  void cancel() override { log->add("cancel"); }
  void setLevelHandler(LevelHandler handler) override {
    // An empty handler is how the dictation takes its handler off, so the log tells the two calls
    // apart.
    log->add(handler ? "level handler" : "no level handler");
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // Plays one level on the calling thread, as the audio thread would; false when no
  // handler is installed.
  bool level(float rms) {
    LevelHandler handler;
    {
      // The handler is copied under the lock and called after it is released. A handler that led
      // back into setLevelHandler on this thread would otherwise lock the mutex twice.
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (!handler) return false;
    handler(rms);
    return true;
  }

 private:
  std::mutex mutex_;
  LevelHandler handler_;
};

// Holds the parts of one dictation. The dictation's callback points into it, so it must outlive
// the call: the future from std::async joins its thread when destroyed, and the tests declare it
// after the fixture.
struct Fixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Held so that the dictation's watchdog goes on the queue the test looks at.
  std::shared_ptr<SerialQueue> timers = sharedTimerQueue(clock);
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<VoiceStopSignal> signal = std::make_shared<VoiceStopSignal>();
  int captureStarted = 0;

  // One log for both, otherwise the order of "stop" and "transcribe" could not be compared.
  Fixture() { engine->log = recorder->log; }

  VadDictation dictation(bool vadEnabled = true, bool withSignal = true) {
    // The clip limit is 10 s, which the times in the tests below build on.
    return VadDictation{recorder, engine, VoiceActivityDetector::Config::from(VADConfig::default_(), 10), clock,
                        vadEnabled, withSignal ? signal : nullptr, [this] { ++captureStarted; }, "usb-mic"};
  }
  std::future<std::optional<std::string>> start(VadDictation dictation, std::stop_token stop = {}) {
    auto answer = std::async(std::launch::async, [dictation, stop] { return dictation.dictate(stop); });
    // Returns once the engine's preparation is reached, so the test acts on a clip under way.
    // Where the capture does not start no preparation comes, so such a test calls dictate()
    // directly.
    EXPECT_TRUE(engine->preparing.waitReached());
    return answer;
  }
  bool stopped() { return recorder->log->count("stop") + recorder->log->count("cancel") > 0; }
};

TEST(VadDictation, TrailingSilenceEndsTheClipWhileTheEnginePrepared) {
  Fixture f;
  // The blanks and the marker are to be gone from the answer.
  f.engine->text = "  [BLANK_AUDIO] find the terminal  ";
  auto answer = f.start(f.dictation());
  ASSERT_TRUE(eventually([&] { return f.recorder->log->count("level handler") == 1; }));
  EXPECT_EQ(f.captureStarted, 1);
  // Quiet, then speech from 0.2 s, then silence from 0.5 s: stopped at 1.1 s.
  f.recorder->level(0.001f);
  // Speech is played at 200, 300 and 400 ms. The silence begins at 500 ms and lasts the 600 ms
  // hangover at 1100 ms. The loop ends early once an answer is there.
  for (int ms = 100; ms <= 1100 && answer.wait_for(0ms) != std::future_status::ready; ms += 100) {
    f.clock->advance(100ms);
    f.recorder->level(ms >= 200 && ms < 500 ? 0.2f : 0.001f);
  }
  EXPECT_EQ(answer.get(), "find the terminal");
  // The handler comes off before the recorder stops, and the text is made from the finished
  // recording.
  EXPECT_EQ(f.recorder->log->calls(), (std::vector<std::string>{"start", "level handler", "prepare", "no level handler",
                                                                "stop", "transcribe"}));
}

TEST(VadDictation, EachStopperEndsTheClipOnceWithItsOutcome) {
  struct Row {
    const char* name;
    bool vadEnabled;
    std::function<void(Fixture&)> stopIt;
    std::optional<std::string> expected;
    const char* capture;  // how the capture ended
  };
  const std::vector<Row> rows = {
      {"watchdog at the limit + 2 s, levels ignored", false,
       [](Fixture& f) {
         // The limit of 10 s and 2 s more make 12000 ms: this is one millisecond short, and the
         // next advance reaches it.
         f.clock->advance(11999ms);
         f.recorder->level(0.001f);
         f.clock->advance(1ms);
       },
       "text", "stop"},
      {"detector at the clip limit", true,
       [](Fixture& f) {
         // The limit is inclusive, but the detector looks at the time when a level comes, so one
         // is played. The watchdog is not due for another 2 s.
         f.clock->advance(10s);
         f.recorder->level(0.001f);
       },
       "text", "stop"},
      {"external stop", true, [](Fixture& f) { f.signal->fire(Outcome::stop); }, "text", "stop"},
      {"external cancel", true, [](Fixture& f) { f.signal->fire(Outcome::cancel); }, std::nullopt, "cancel"},
      {"stop then cancel: the first wins", true,
       [](Fixture& f) {
         f.signal->fire(Outcome::stop);
         f.signal->fire(Outcome::cancel);
       },
       "text", "stop"},
      // Just before the watchdog a cancel still wins; the detector hears nothing.
      {"cancel just before the watchdog", false,
       [](Fixture& f) {
         f.clock->advance(11999ms);
         f.signal->fire(Outcome::cancel);
       },
       std::nullopt, "cancel"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    auto answer = f.start(f.dictation(row.vadEnabled));
    row.stopIt(f);
    // Waits for dictate() to return, so the counts below are final.
    EXPECT_EQ(answer.get(), row.expected);
    EXPECT_EQ(f.recorder->log->count(row.capture), 1);
    // Together with the line above, this rules out a second ending of the other kind.
    EXPECT_EQ(f.recorder->log->count("stop") + f.recorder->log->count("cancel"), 1);
    EXPECT_EQ(f.recorder->log->count("no level handler"), 1);
    EXPECT_EQ(f.recorder->log->count("transcribe"), row.expected ? 1 : 0);
    EXPECT_EQ(f.timers->delayedCount(), 0u) << "the watchdog stays behind";
  }
}

TEST(VadDictation, ACancelFiredBeforeTheCallEndsTheClipAtOnceAfterThePreparation) {
  Fixture f;
  f.signal->fire(Outcome::cancel);
  // Holds the engine inside its preparation, so the clip's end and the answer can be seen apart.
  f.engine->preparing.close();
  auto answer = f.start(f.dictation());
  ASSERT_TRUE(eventually([&] { return f.stopped(); }));
  EXPECT_EQ(answer.wait_for(20ms), std::future_status::timeout) << "answered before the preparation ended";
  f.engine->preparing.open();
  EXPECT_EQ(answer.get(), std::nullopt);
  // The preparation runs beside the clip, so only its count is fixed.
  auto calls = f.recorder->log->calls();
  EXPECT_EQ(std::erase(calls, "prepare"), 1u);
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "level handler", "no level handler", "cancel"}));
}

TEST(VadDictation, AnswersNothingWithoutStartingOrTranscribing) {
  {
    SCOPED_TRACE("caller already cancelled");
    Fixture f;
    std::stop_source stop;
    stop.request_stop();
    // Runs on the test's own thread, as a token already stopped answers before the recorder is
    // touched.
    EXPECT_EQ(f.dictation().dictate(stop.get_token()), std::nullopt);
    EXPECT_TRUE(f.recorder->log->calls().empty());
    EXPECT_EQ(f.captureStarted, 0);
  }
  {
    SCOPED_TRACE("capture does not start");
    Fixture f;
    f.recorder->startsFine = false;
    EXPECT_EQ(f.dictation().dictate(), std::nullopt);
    // A failed start leaves nothing to undo: no handler, no preparation and no cancel follow it.
    EXPECT_EQ(f.recorder->log->calls(), std::vector<std::string>{"start"});
    EXPECT_EQ(f.captureStarted, 0);
  }
  {
    SCOPED_TRACE("preparation fails: the clip still records to its end");
    Fixture f;
    f.engine->ready = false;
    auto answer = f.start(f.dictation());
    // True means the handler is still installed, so the failed preparation did not end the clip.
    EXPECT_TRUE(f.recorder->level(0.2f));
    f.signal->fire(Outcome::stop);
    EXPECT_EQ(answer.get(), std::nullopt);
    EXPECT_EQ(f.recorder->log->count("stop"), 1);
    EXPECT_EQ(f.recorder->log->count("transcribe"), 0);
  }
  {
    SCOPED_TRACE("no audio comes back");
    Fixture f;
    f.recorder->recording.reset();
    auto answer = f.start(f.dictation());
    f.signal->fire(Outcome::stop);
    EXPECT_EQ(answer.get(), std::nullopt);
    EXPECT_EQ(f.recorder->log->count("transcribe"), 0);
  }
  {
    SCOPED_TRACE("only a stock phrase is heard");
    Fixture f;
    f.engine->text = "Thank you.";
    auto answer = f.start(f.dictation());
    f.signal->fire(Outcome::stop);
    EXPECT_EQ(answer.get(), std::nullopt);
    // The phrase can be judged only after transcribing, so the engine is called once and its text
    // then dropped.
    EXPECT_EQ(f.recorder->log->count("transcribe"), 1);
  }
}

// The caller's stop token leaves the recording running. It takes effect after the clip has ended
// by itself: the recorder is stopped normally, but nothing is transcribed or answered.
TEST(VadDictation, CancellingTheCallerDoesNotCutTheRecordingShort) {
  Fixture f;
  std::stop_source caller;
  auto answer = f.start(f.dictation(), caller.get_token());
  caller.request_stop();
  EXPECT_EQ(answer.wait_for(20ms), std::future_status::timeout);
  EXPECT_FALSE(f.stopped());
  EXPECT_TRUE(f.recorder->level(0.001f));
  f.signal->fire(Outcome::stop);
  EXPECT_EQ(answer.get(), std::nullopt);
  EXPECT_EQ(f.recorder->log->count("stop"), 1);
  EXPECT_EQ(f.recorder->log->count("transcribe"), 0);
}

TEST(VADMonitor, TheFirstStopWinsAndLaterOnesChangeNothing) {
  auto clock = std::make_shared<ManualClock>();
  auto config = VoiceActivityDetector::Config::from(VADConfig::default_(), 10);
  {
    SCOPED_TRACE("detector first");
    VADMonitor monitor(config, clock);
    // At 10 s the next level ends the clip through the detector, so the cancel after it must not
    // mark the monitor as cancelled.
    clock->advance(10s);
    monitor.feed(0.001f);
    monitor.stopExternally(true);
    EXPECT_EQ(monitor.waitUntilStopped(), StopReason::maxClip);
    EXPECT_FALSE(monitor.cancelled());
  }
  {
    SCOPED_TRACE("external cancel first");
    VADMonitor monitor(config, clock);
    monitor.stopExternally(true);
    clock->advance(10s);
    monitor.feed(0.001f);
    // An external stop reports maxClip too, so cancelled() is what tells the two endings apart.
    EXPECT_EQ(monitor.waitUntilStopped(), StopReason::maxClip);
    EXPECT_TRUE(monitor.cancelled());
    // Had the level been fed on, the detector would have finished at its limit instead of staying
    // idle.
    EXPECT_EQ(monitor.detectorState(), VoiceActivityDetector::State::idle()) << "a level after the stop reached the detector";
  }
}

TEST(VADMonitor, RacingStoppersResumeTheWaiterExactlyOnce) {
  auto clock = std::make_shared<ManualClock>();
  // Which thread wins differs from round to round, so the race is repeated and the checks hold for
  // either winner.
  for (int round = 0; round < 50; ++round) {
    auto monitor = std::make_shared<VADMonitor>(VoiceActivityDetector::Config::from(VADConfig::default_(), 0.0), clock);
    auto waiter = std::async(std::launch::async, [monitor] { return monitor->waitUntilStopped(); });
    std::thread audio([monitor] { monitor->feed(0.001f); });  // a 0 s clip: stops on the first level
    std::thread external([monitor] { monitor->stopExternally(true); });
    audio.join();
    external.join();
    const StopReason reason = waiter.get();
    EXPECT_EQ(reason, StopReason::maxClip);
    EXPECT_EQ(monitor->stopReason(), reason);
    // Cancelled only when the external stop won, in which case the detector never ran.
    EXPECT_EQ(monitor->cancelled(), monitor->detectorState() == VoiceActivityDetector::State::idle());
  }
}

TEST(VoiceStopSignal, APendingOutcomeStaysAndAStoppedWaiterLeaves) {
  VoiceStopSignal signal;
  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { return signal.wait(stop.get_token()); });
  stop.request_stop();
  // Holds whether the stop request comes before the wait begins or during it.
  EXPECT_EQ(waiter.get(), std::nullopt);
  // The stopped waiter is gone: this outcome becomes pending, and stays.
  signal.fire(Outcome::cancel);
  // The first pending outcome is kept, so this later stop does not replace the cancel.
  signal.fire(Outcome::stop);
  EXPECT_EQ(signal.wait(), Outcome::cancel);
  // Waiting does not use up a pending outcome, so a second wait gets the same one.
  EXPECT_EQ(signal.wait(), Outcome::cancel);

  VoiceStopSignal handed;
  auto second = std::async(std::launch::async, [&] { return handed.wait(); });
  // The waiter must be registered before the signal fires. Otherwise stop would become pending,
  // and the last wait would answer stop instead of cancel.
  ASSERT_TRUE(eventually([&] { return handed.hasWaiter(); }));
  handed.fire(Outcome::stop);
  EXPECT_EQ(second.get(), Outcome::stop);
  // Handed to the waiter, nothing became pending.
  handed.fire(Outcome::cancel);
  EXPECT_EQ(handed.wait(), Outcome::cancel);
}

}  // namespace
}  // namespace kestrova

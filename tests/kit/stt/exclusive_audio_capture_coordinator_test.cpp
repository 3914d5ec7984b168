/*
 * Puts several AudioCapturing objects in front of one recorder and checks that a single capture
 * holds it at a time. The early tests feed buffers to a SimulatedRecorder and compare what the
 * handlers put into a Trace; delivery is on another thread, so they wait for it before reading.
 * Two later ones use recorders that block inside a stop until the test lets them go, which holds
 * open the moment between stopping and being free. Calls that may have to wait run through
 * std::async while the test thread opens the way. The last test checks the base class's defaults
 * without a coordinator.
 */
#include "kit/stt/exclusive_audio_capture_coordinator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/simulated_recorder.h"
#include "stt_fakes.h"
#include "test_support.h"

namespace kestrova {
namespace {

using sim::SimulatedRecorder;
using testing::ScopedLogCapture;

// What a user's callbacks saw, in order, with the thread they ran on.
struct Trace {
  // Guards both vectors, as handlers add from the audio thread while the test reads from its own.
  std::mutex mutex;
  std::vector<std::string> events;
  // Runs parallel to events: add appends to both under one lock, and take empties both.
  std::vector<std::thread::id> threads;

  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    threads.push_back(std::this_thread::get_id());
  }
  // Hands over the events so far and leaves none, so the next check sees just what came after this
  // one. The thread ids are dropped too, so they have to be looked at first.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    threads.clear();
    return std::exchange(events, {});
  }
};

// Writes a level in whole thousandths, so that 0.70710 becomes "707" and the expected strings
// don't depend on the last digits of a float.
std::string fixed(float value) { return std::to_string(std::lround(value * 1000)); }

// Sets all five handlers. They hold the trace by reference, so it has to live until the last
// callback has run; the name is copied into each, which lets two sets of handlers write to one
// trace and still be told apart.
void installTracing(AudioCapturing& capture, Trace& trace, const std::string& name = "") {
  capture.setLevelHandler([&trace, name](float level) { trace.add(name + "level " + fixed(level)); });
  capture.setMeterHandler([&trace, name](float level) { trace.add(name + "meter " + fixed(level)); });
  capture.setSampleHandler([&trace, name](const CapturedAudioChunk& chunk) {
    trace.add(name + "samples " + std::to_string(chunk.samples.size()) + " @" + std::to_string(std::lround(chunk.sampleRate)));
  });
  capture.setOnFirstBuffer([&trace, name] { trace.add(name + "first"); });
  capture.setHealthHandler([&trace, name](CaptureHealth health) { trace.add(name + std::string(rawValue(health))); });
}

// The recorder is declared before the coordinator because members are initialized in that order
// and the coordinator is made from it. The tests keep the recorder at hand to feed it and to see
// what reached it.
struct Lease {
  std::shared_ptr<SimulatedRecorder> recorder = std::make_shared<SimulatedRecorder>();
  std::shared_ptr<ExclusiveAudioCaptureCoordinator> coordinator = ExclusiveAudioCaptureCoordinator::make(recorder);
};

TEST(ExclusiveAudioCaptureCoordinator, TheHolderHearsEachBufferInContractOrderOnTheAudioThread) {
  Lease lease;
  const auto dictation = lease.coordinator->capture(AudioCaptureOwner::dictation);
  Trace trace;
  installTracing(*dictation, trace);
  EXPECT_FALSE(lease.recorder->hasHandlers());  // nothing reaches the recorder before a start

  ASSERT_TRUE(dictation->start(std::string("usb-mic")));
  EXPECT_EQ(lease.recorder->lastInputDeviceUID(), "usb-mic");
  EXPECT_EQ(dictation->lastFormat(), lease.recorder->lastFormat());
  // The level is the root mean square: (0.36 + 0.64) / 2 is 0.5, whose root is 0.707, hence "707".
  lease.recorder->feed({0.6f, -0.8f});
  lease.recorder->feed({0.5f, std::nanf("")});  // dropped without any callback
  // With the first buffer's two samples these make 4800, and 48 kHz to 16 kHz leaves a third,
  // 1600. Only the first buffer brings "first" and "listening"; this one brings three events.
  lease.recorder->feed(std::vector<float>(4798, 0.0f));
  lease.recorder->waitUntilDelivered();
  {
    // The block ends the lock before trace.take() below, which locks the same mutex and would
    // otherwise deadlock.
    std::lock_guard lock(trace.mutex);
    for (auto thread : trace.threads) EXPECT_NE(thread, std::this_thread::get_id());
  }
  EXPECT_EQ(trace.take(), (std::vector<std::string>{"first", "listening", "meter 707", "level 707", "samples 2 @48000",
                                                    "meter 0", "level 0", "samples 4798 @48000"}));

  const auto clip = dictation->stopAndFinalize({});
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->sampleRate, 16000);
  EXPECT_EQ(clip->samples.size(), 1600u);  // 4800 samples at 48 kHz
  EXPECT_FALSE(lease.recorder->hasHandlers());
}

TEST(ExclusiveAudioCaptureCoordinator, ASecondOwnerIsRefusedAtOnceWithoutDisturbingTheHolder) {
  // Starts before the first lease, at info level, so that acquired and released lines are caught
  // along with the notices of refusal.
  ScopedLogCapture log(LogLevel::info);
  Lease lease;
  const auto dictation = lease.coordinator->capture(AudioCaptureOwner::dictation);
  const auto voice = lease.coordinator->capture(AudioCaptureOwner::windowSearchVoice);
  Trace trace;
  Trace voiceTrace;
  installTracing(*dictation, trace);
  installTracing(*voice, voiceTrace);

  ASSERT_TRUE(dictation->start());
  EXPECT_EQ(dictation->startRefusal(), "");
  EXPECT_FALSE(voice->start());
  EXPECT_EQ(voice->startRefusal(), "the microphone is busy");
  // Without a willStop before it, a second start by the holder is refused like any other and does
  // not wait.
  EXPECT_FALSE(dictation->start());  // the holder's own second start is busy too
  // Neither a stop nor a cancel by an object without the lease may reach the recorder: the capture
  // goes on, and the cancel count below stays at 0.
  EXPECT_EQ(voice->stopAndFinalize({}), std::nullopt);
  voice->cancel();
  EXPECT_TRUE(dictation->isCapturing());
  EXPECT_FALSE(voice->isCapturing());

  lease.recorder->feed({0.5f});
  lease.recorder->waitUntilDelivered();
  // The five are first, listening, meter, level and samples.
  EXPECT_EQ(trace.take().size(), 5u);
  EXPECT_TRUE(voiceTrace.take().empty());
  EXPECT_EQ(lease.recorder->cancelCount(), 0);

  EXPECT_TRUE(dictation->stopAndFinalize({}));
  EXPECT_FALSE(dictation->isCapturing());
  ASSERT_TRUE(voice->start());
  // Refused while window search listens, dictation is told so.
  EXPECT_FALSE(dictation->start());
  EXPECT_EQ(dictation->startRefusal(), "window search is listening");
  lease.recorder->feed({0.5f});
  lease.recorder->waitUntilDelivered();
  EXPECT_EQ(voiceTrace.take().size(), 5u);
  EXPECT_TRUE(trace.take().empty());
  // Ends the second lease before the log is read, as its released line is the last one expected.
  voice->cancel();

  const auto audio = log->records();
  std::vector<std::string> lines;
  for (const auto& record : audio) {
    if (record.category == "audio") lines.push_back(std::string(record.level == LogLevel::notice ? "notice " : "info ") + record.message);
  }
  // Three refused starts give three notices. The stop and the cancel that voice made without the
  // lease leave no line.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "info microphone lease acquired owner=dictation",
                       "notice microphone lease busy; rejected owner=windowSearchVoice",
                       "notice microphone lease busy; rejected owner=dictation",
                       "info microphone lease released owner=dictation",
                       "info microphone lease acquired owner=windowSearchVoice",
                       "notice microphone lease busy; rejected owner=dictation",
                       "info microphone lease released owner=windowSearchVoice",
                   }));
}

TEST(ExclusiveAudioCaptureCoordinator, AFailedStartLeavesNoLeaseNoCallbacksAndNoLogLine) {
  ScopedLogCapture log(LogLevel::info);
  Lease lease;
  const auto test = lease.coordinator->capture(AudioCaptureOwner::diagnostic);
  Trace trace;
  installTracing(*test, trace);
  lease.recorder->setFailsToStart(true);
  // The handlers are handed to the recorder for a start, so a failed one has to take them back.
  EXPECT_FALSE(test->start());
  EXPECT_FALSE(lease.recorder->hasHandlers());
  EXPECT_TRUE(log->messages("audio").empty());

  lease.recorder->setFailsToStart(false);
  const auto dictation = lease.coordinator->capture(AudioCaptureOwner::dictation);
  // A different owner can start, which shows that the failed attempt did not keep the lease.
  EXPECT_TRUE(dictation->start());
}

TEST(ExclusiveAudioCaptureCoordinator, ReplacingAHandlerReachesTheRecorderOnlyForTheHolder) {
  Lease lease;
  const auto dictation = lease.coordinator->capture(AudioCaptureOwner::dictation);
  const auto voice = lease.coordinator->capture(AudioCaptureOwner::windowSearchVoice);
  Trace trace;
  installTracing(*dictation, trace, "old ");
  ASSERT_TRUE(dictation->start());

  voice->setLevelHandler([&trace](float) { trace.add("voice level"); });  // not the holder
  // Takes effect in the middle of the capture: the next buffer calls the new level handler in
  // place of the old one, while the other four handlers stay.
  dictation->setLevelHandler([&trace](float) { trace.add("new level"); });
  lease.recorder->feed({0.0f});
  lease.recorder->waitUntilDelivered();
  EXPECT_EQ(trace.take(), (std::vector<std::string>{"old first", "old listening", "old meter 0", "new level",
                                                    "old samples 1 @48000"}));

  dictation->cancel();
  EXPECT_FALSE(lease.recorder->hasHandlers());
  dictation->setMeterHandler([](float) {});  // no lease: the bundle waits for the next start
  EXPECT_FALSE(lease.recorder->hasHandlers());
}

TEST(ExclusiveAudioCaptureCoordinator, CancelAndStopWhileStartingAreSeenByTheStartInProgress) {
  Lease lease;
  const auto dictation = lease.coordinator->capture(AudioCaptureOwner::dictation);
  Trace trace;
  installTracing(*dictation, trace);

  // A stop while starting gives nothing and leaves the lease running.
  lease.recorder->closeStartGate();
  // The start blocks in the recorder while the gate is closed, so it needs a thread of its own.
  auto started = std::async(std::launch::async, [&] { return dictation->start(); });
  // Without this wait the calls below could run before the start has reached the recorder and
  // would test an idle coordinator.
  lease.recorder->waitUntilStartIsHeld();
  EXPECT_FALSE(dictation->isCapturing());
  EXPECT_EQ(dictation->stopAndFinalize({}), std::nullopt);
  EXPECT_FALSE(lease.coordinator->capture(AudioCaptureOwner::diagnostic)->start());  // busy while starting
  lease.recorder->openStartGate();
  EXPECT_TRUE(started.get());
  EXPECT_TRUE(dictation->isCapturing());
  dictation->cancel();
  EXPECT_EQ(lease.recorder->cancelCount(), 1);

  // A cancel while starting makes the start cancel the recorder and release the lease.
  lease.recorder->closeStartGate();
  started = std::async(std::launch::async, [&] { return dictation->start(); });
  lease.recorder->waitUntilStartIsHeld();
  // Comes before the gate opens, so the start finds the cancel when the recorder returns, and
  // reports false.
  dictation->cancel();
  lease.recorder->openStartGate();
  EXPECT_FALSE(started.get());
  // One cancel is from the first half of the test, the other from the start that was called off.
  EXPECT_EQ(lease.recorder->cancelCount(), 2);
  EXPECT_FALSE(lease.recorder->hasHandlers());
  EXPECT_FALSE(dictation->isCapturing());
  EXPECT_TRUE(lease.coordinator->capture(AudioCaptureOwner::diagnostic)->start());
}

TEST(ExclusiveAudioCaptureCoordinator, DroppingTheHoldersObjectFreesTheMicrophone) {
  Lease lease;
  auto dictation = lease.coordinator->capture(AudioCaptureOwner::dictation);
  Trace trace;
  installTracing(*dictation, trace);
  ASSERT_TRUE(dictation->start());
  // Destroying the object that holds the lease has to do what cancel does: stop the recorder, take
  // the handlers off and free the lease for another owner.
  dictation.reset();
  EXPECT_EQ(lease.recorder->cancelCount(), 1);
  EXPECT_FALSE(lease.recorder->hasHandlers());
  EXPECT_TRUE(lease.coordinator->capture(AudioCaptureOwner::windowSearchVoice)->start());
}

TEST(ExclusiveAudioCaptureCoordinator, ObjectsOutlivingTheCoordinatorStartNothing) {
  Lease lease;
  const auto dictation = lease.coordinator->capture(AudioCaptureOwner::dictation);
  ASSERT_TRUE(dictation->start());
  ASSERT_TRUE(dictation->stopAndFinalize({}) == std::nullopt);  // nothing was fed
  // From here the capture object has no coordinator behind it. Its calls give false or nothing,
  // and the start count of 1 below shows that the later start never got to the recorder.
  lease.coordinator.reset();
  EXPECT_FALSE(dictation->start());
  EXPECT_EQ(dictation->stopAndFinalize({}), std::nullopt);
  EXPECT_EQ(dictation->lastFormat(), std::nullopt);
  EXPECT_FALSE(dictation->isCapturing());
  dictation->cancel();
  EXPECT_EQ(lease.recorder->startCount(), 1);
}

TEST(ExclusiveAudioCaptureCoordinator, AStoppedFinishReturnsAtOnceButTheLeaseLastsUntilTheRecorderHasStopped) {
  // A recorder whose teardown takes as long as the test says.
  class SlowTeardown final : public AudioCapturing {
   public:
    bool start() override { return true; }
    // Reports that teardown has begun, then blocks until finishTeardown, whatever the stop token
    // says. A test that never calls finishTeardown would leave this thread waiting.
    std::optional<CapturedAudio> stopAndFinalize(std::stop_token) override {
      std::unique_lock lock(mutex);
      tearingDown = true;
      changed.notify_all();
      changed.wait(lock, [&] { return letGo; });
      return CapturedAudio(std::vector<float>(160, 0.1f), CapturedAudio::canonicalSampleRate);
    }
    void cancel() override {}
    void finishTeardown() {
      std::lock_guard lock(mutex);
      letGo = true;
      changed.notify_all();
    }
    bool waitUntilTearingDown() {
      std::unique_lock lock(mutex);
      // Gives the predicate's value when time runs out, so a teardown that never begins fails the
      // assertion after ten seconds instead of hanging the test.
      return changed.wait_for(lock, std::chrono::seconds(10), [&] { return tearingDown; });
    }
    std::mutex mutex;
    // Serves both directions, recorder to test and test to recorder, so each change of a flag
    // notifies all waiters.
    std::condition_variable changed;
    bool tearingDown = false;
    bool letGo = false;
  };
  auto recorder = std::make_shared<SlowTeardown>();
  auto coordinator = ExclusiveAudioCaptureCoordinator::make(recorder);
  auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
  auto voice = coordinator->capture(AudioCaptureOwner::windowSearchVoice);
  ASSERT_TRUE(dictation->start());

  std::stop_source cancelled;
  // The token is already stopped when the finish is called, so the call returns nothing while the
  // recorder is still blocked in its teardown on another thread.
  cancelled.request_stop();
  EXPECT_EQ(dictation->stopAndFinalize(cancelled.get_token()), std::nullopt) << "the caller is not held";
  // The finish may return before the recorder is inside its teardown, so the test waits for that
  // before trying the second owner.
  ASSERT_TRUE(recorder->waitUntilTearingDown());
  EXPECT_FALSE(voice->start()) << "the microphone is still tearing down";

  recorder->finishTeardown();
  // The lease ends on another thread some time after finishTeardown returns, so a single try could
  // come too early.
  EXPECT_TRUE(testing::eventually([&] { return voice->start(); })) << "free once the recorder has stopped";
}

// The next take of the same user records while the take before is still being resampled:
// the lease ends as the recorder lets the microphone go, and a start of that user in the
// meantime waits for it. Another user is refused at once as ever; the input's loss is the
// one of the capture that ended.
TEST(ExclusiveAudioCaptureCoordinator, TheSameUsersNextStartWaitsOnlyUntilTheMicrophoneIsLetGo) {
  // A recorder whose teardown and clip each wait for the test.
  class SlowRecorder final : public AudioCapturing {
   public:
    // Clears the loss as a new capture begins, which is what would wipe out the earlier take's
    // loss if nobody had kept it.
    bool start() override {
      std::lock_guard lock(mutex);
      ++starts;
      lost.clear();
      return true;
    }
    std::optional<CapturedAudio> stopAndFinalize(std::stop_token stop) override {
      return stopAndFinalizeAfterRelease(std::move(stop), nullptr);
    }
    // Stops in two stages, each held by its own flag: letGo ends the teardown and clipMade the
    // making of the clip. The loss is set before released is called, so it can already be read at
    // that point.
    std::optional<CapturedAudio> stopAndFinalizeAfterRelease(std::stop_token,
                                                             const std::function<void()>& released) override {
      {
        std::unique_lock lock(mutex);
        phase = "tearing down";
        changed.notify_all();
        changed.wait(lock, [&] { return letGo; });
        lost = "the microphone was disconnected";
      }
      // Runs with the mutex unlocked, because the callback may read inputLoss or let a waiting
      // start through, and both lock it. The callback is null when the call came through
      // stopAndFinalize.
      if (released) released();
      std::unique_lock lock(mutex);
      phase = "making the clip";
      changed.notify_all();
      changed.wait(lock, [&] { return clipMade; });
      return CapturedAudio(std::vector<float>(160, 0.1f), CapturedAudio::canonicalSampleRate);
    }
    void cancel() override {}
    std::string inputLoss() const override {
      std::lock_guard lock(mutex);
      return lost;
    }
    // Takes letGo or clipMade by reference and changes it under the lock, so a waiter cannot miss
    // the change between its test and its sleep.
    void set(bool& flag) {
      std::lock_guard lock(mutex);
      flag = true;
      changed.notify_all();
    }
    // Compares for equality, so a phase already passed is not found. "tearing down" lasts until
    // letGo is set, which is why the test asks for it first.
    bool reaches(const std::string& wanted) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(10), [&] { return phase == wanted; });
    }
    // Mutable because inputLoss is const and still has to lock.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string phase;
    std::string lost;
    bool letGo = false;
    bool clipMade = false;
    int starts = 0;
  };
  auto recorder = std::make_shared<SlowRecorder>();
  auto coordinator = ExclusiveAudioCaptureCoordinator::make(recorder);
  auto dictation = coordinator->capture(AudioCaptureOwner::dictation);
  auto voice = coordinator->capture(AudioCaptureOwner::windowSearchVoice);
  ASSERT_TRUE(dictation->start());
  auto clip = std::async(std::launch::async, [&] { return dictation->stopAndFinalize({}); });
  // Makes sure the stop is under way, so that the starts below meet a microphone in teardown
  // rather than a running capture.
  ASSERT_TRUE(recorder->reaches("tearing down"));

  EXPECT_FALSE(voice->start()) << "another user is refused at once";
  auto next = std::async(std::launch::async, [&] { return dictation->start(); });
  // Opens the first stage only. clipMade is still false, so next.get() can return just because the
  // lease ended before the clip was made.
  recorder->set(recorder->letGo);
  // Refused at once, it would be false: it waited for the microphone.
  EXPECT_TRUE(next.get()) << "the next take records while the one before is resampled";
  EXPECT_TRUE(recorder->reaches("making the clip"));
  // Has to come before clip.get(), which would otherwise wait forever.
  recorder->set(recorder->clipMade);
  EXPECT_TRUE(clip.get());
  // The second start has emptied the recorder's own loss by now, so this text must have been kept
  // when the first capture let the microphone go.
  EXPECT_EQ(dictation->inputLoss(), "the microphone was disconnected") << "the next start cleared the loss";
  // The refused start of voice never reached the recorder. Both futures have been collected, so no
  // other thread is changing the count and it can be read without the lock.
  EXPECT_EQ(recorder->starts, 2);
}

TEST(ExclusiveAudioCaptureCoordinator, AStartAfterItsUserIsDoneWithTheCaptureRecordsOnceThatCaptureLetsGo) {
  // A take pressed right after the last was let go, before a busy machine got that take's
  // stop under way: the press is not refused, and what it sets up is for its own capture.
  Lease lease;
  const auto dictation = lease.coordinator->capture(AudioCaptureOwner::dictation);
  const auto voice = lease.coordinator->capture(AudioCaptureOwner::windowSearchVoice);
  Trace last;
  Trace next;
  installTracing(*dictation, last, "last ");
  ASSERT_TRUE(dictation->start());
  // Marks the running capture as finished with. Handlers set after this belong to the next
  // capture, and a start by the same user waits instead of being refused.
  dictation->willStop();
  installTracing(*dictation, next, "next ");
  lease.recorder->feed({0.5f});
  lease.recorder->waitUntilDelivered();
  EXPECT_EQ(last.take().size(), 5u) << "the last take hears itself to its end";
  EXPECT_TRUE(next.take().empty());

  EXPECT_FALSE(voice->start()) << "another user is still refused at once";
  // Either order of the two threads passes: a start that comes first waits for the stop below, and
  // one that comes later finds the microphone free.
  auto started = std::async(std::launch::async, [&] { return dictation->start(); });
  const auto clip = dictation->stopAndFinalize({});
  EXPECT_TRUE(clip);
  ASSERT_TRUE(started.get()) << "the next take waited for the microphone rather than being refused";
  lease.recorder->feed({0.25f});
  lease.recorder->waitUntilDelivered();
  EXPECT_TRUE(last.take().empty());
  // 0.25 reads as "250", and "first" and "listening" come again because this is a new capture.
  EXPECT_EQ(next.take(), (std::vector<std::string>{"next first", "next listening", "next meter 250", "next level 250",
                                                   "next samples 1 @48000"}));
  dictation->cancel();
}

TEST(AudioCapturing, ARecorderWithOnlyTheRequiredCallsRecordsFromTheDefaultInput) {
  class Minimal final : public AudioCapturing {
   public:
    int starts = 0;
    bool start() override { return ++starts > 0; }
    std::optional<CapturedAudio> stopAndFinalize(std::stop_token) override { return std::nullopt; }
    void cancel() override {}
  } minimal;
  // Minimal's own start() hides the base class's start that takes a device, so the call has to go
  // through a reference to the base.
  AudioCapturing& recorder = minimal;
  EXPECT_TRUE(recorder.start(std::string("some-device")));
  // The default start with a device drops the device and calls the plain start once.
  EXPECT_EQ(minimal.starts, 1);
  recorder.setLevelHandler([](float) {});
  // False even after a start that succeeded, as the base class does not track captures for a
  // recorder that doesn't override this.
  EXPECT_FALSE(recorder.isCapturing());
  EXPECT_EQ(recorder.lastFormat(), std::nullopt);
}

}  // namespace
}  // namespace kestrova

/*
 * Tests how the meter starts, stops and replaces its audio stream, how it answers whether output
 * was audible lately, and how it computes RMS levels. A fake factory notes each make and stop in a
 * journal, keeps the meter's callbacks for the test to call, and can be held or made to fail. The
 * meter does this work off the caller's thread, so tests call waitUntilSettled() before they read
 * a stream's outcome, or awaitLine() to act while a step is held. A manual clock supplies the
 * time, and the RMS test needs no stream.
 */
#include "kit/stt/system_audio_activity_meter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "kit/support/error.h"
#include "kit/support/log.h"

namespace kestrova {
namespace {

using Detection = BluetoothAudioDelayConfiguration::ActivityDetection;
using namespace std::chrono_literals;

BluetoothAudioDelayConfiguration settings(Detection detection, double window = 0.35, double floor = 0.0005) {
  BluetoothAudioDelayConfiguration c;
  c.activityDetection = detection;
  c.meteredActiveWindow = window;
  c.meteredRMSFloor = floor;
  return c;
}

// The streams a meter made, and the switches that hold or fail the factory and stop().
class Streams {
 public:
  // The callbacks the meter gave for one stream. A test calls them to play the audio system, also
  // after that stream was stopped, which is how late deliveries are made.
  struct Made {
    SystemAudioActivityMeter::SampleHandler onSample;
    SystemAudioActivityMeter::StopHandler onStop;
  };

  SystemAudioActivityMeter::StreamFactory factory() {
    return [this](SystemAudioActivityMeter::SampleHandler onSample, SystemAudioActivityMeter::StopHandler onStop) {
      std::unique_lock lock(mutex_);
      const int number = ++calls_;
      journal_.push_back("make " + std::to_string(number));
      changed_.notify_all();
      // The wait gives up the mutex, so the test can change the switches and read the journal
      // meanwhile. The error is looked at only afterwards: one set during the hold still counts.
      changed_.wait(lock, [&] { return !holdFactory_; });
      if (!factoryError_.empty()) throw Error(factoryError_);
      // A call that threw never gets here, so made() counts successes while the journal counts
      // calls: after a failed make 1, make 2 is at index 0.
      made_.push_back({std::move(onSample), std::move(onStop)});
      return std::unique_ptr<AudioActivityStream>(new Stream(*this, number));
    };
  }

  void holdFactory(bool hold) { set(holdFactory_, hold); }
  void holdStop(bool hold) { set(holdStop_, hold); }
  void failFactory(std::string message) { set(factoryError_, std::move(message)); }
  void failStop(std::string message) { set(stopError_, std::move(message)); }

  // Waits until the journal has `line`.
  void awaitLine(const std::string& line) {
    // Earlier lines count too, so this returns at once for a step already past. There is no time
    // limit: await only a line that is bound to come.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return std::find(journal_.begin(), journal_.end(), line) != journal_.end(); });
  }
  std::vector<std::string> journal() {
    std::lock_guard lock(mutex_);
    return journal_;
  }
  Made made(std::size_t index) {
    std::lock_guard lock(mutex_);
    return made_.at(index);
  }

 private:
  class Stream final : public AudioActivityStream {
   public:
    Stream(Streams& owner, int number) : owner_(owner), number_(number) {}
    // Writes a line on either side of the hold, which lets a test act while a stop is under way
    // and check what waited for it. A set error is thrown after the second line, so a failed stop
    // is journalled as ended too.
    void stop() override {
      std::unique_lock lock(owner_.mutex_);
      owner_.journal_.push_back("stop " + std::to_string(number_) + " begun");
      owner_.changed_.notify_all();
      owner_.changed_.wait(lock, [&] { return !owner_.holdStop_; });
      owner_.journal_.push_back("stop " + std::to_string(number_) + " ended");
      if (!owner_.stopError_.empty()) throw Error(owner_.stopError_);
    }

   private:
    Streams& owner_;
    int number_;
  };

  // The switches change under the mutex and wake the waiters, or a held factory or stop() might
  // not notice its release.
  template <class T>
  void set(T& field, T value) {
    std::lock_guard lock(mutex_);
    field = std::move(value);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> journal_;
  std::vector<Made> made_;
  int calls_ = 0;
  bool holdFactory_ = false;
  bool holdStop_ = false;
  std::string factoryError_;
  std::string stopError_;
};

class SystemAudioActivityMeterTest : public ::testing::Test {
 protected:
  // Every stream stopped before the streams' record goes.
  void TearDown() override {
    // The holds must go first, or waitUntilSettled() would wait for a step that cannot finish.
    // Streams keep a reference to streams_, so none may still be in use when it is destroyed.
    streams_.holdFactory(false);
    streams_.holdStop(false);
    streams_.failStop("");
    meter_->apply(settings(Detection::disabled));
    meter_->waitUntilSettled();
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  Streams streams_;
  std::shared_ptr<SystemAudioActivityMeter> meter_ = SystemAudioActivityMeter::make(streams_.factory(), clock_);
};

TEST_F(SystemAudioActivityMeterTest, ApplyClampsTheWindowAndTheFloor) {
  const struct {
    double window, floor;
    double storedWindow, storedFloor;
  } cases[] = {
      {5, 0, 2.0, 0.000001},
      {0.01, 0.9, 0.05, 0.5},
      {0.5, std::nan(""), 0.5, 0.000001},
      {std::nan(""), 0.01, 0.05, 0.01},
  };
  // The window is kept within 0.05 to 2.0 seconds and the floor within 0.000001 to 0.5; NaN
  // becomes the lower bound.
  for (const auto& c : cases) {
    meter_->apply(settings(Detection::disabled, c.window, c.floor));
    const auto snapshot = meter_->snapshot();
    EXPECT_EQ(snapshot.activeWindow, c.storedWindow) << c.window;
    EXPECT_EQ(snapshot.rmsFloor, c.storedFloor) << c.floor;
  }
}

TEST_F(SystemAudioActivityMeterTest, MeteredModesStartOneStreamHoweverOftenApplied) {
  meter_->apply(settings(Detection::meteredAudio));
  meter_->apply(settings(Detection::meteredAudioWithProcessFallback, 1.5, 0.01));
  meter_->waitUntilSettled();
  meter_->apply(settings(Detection::meteredAudio, 0.5, 0.02));
  meter_->waitUntilSettled();

  EXPECT_EQ(streams_.journal(), std::vector<std::string>{"make 1"});
  const auto snapshot = meter_->snapshot();
  EXPECT_TRUE(snapshot.wantsRunning);
  EXPECT_TRUE(snapshot.running);
  EXPECT_EQ(snapshot.activeWindow, 0.5);
  EXPECT_EQ(snapshot.rmsFloor, 0.02);
}

TEST_F(SystemAudioActivityMeterTest, TurningMeteringOffStopsTheStreamAndClearsTheReadings) {
  for (const Detection off : {Detection::disabled, Detection::processStream}) {
    SCOPED_TRACE(std::string(rawValue(off)));
    meter_->apply(settings(Detection::meteredAudio));
    meter_->waitUntilSettled();
    // In the first pass the journal holds only make 1, so index 0; in the second it holds four
    // lines, make 1, both lines of stop 1 and make 2, so index 1.
    auto made = streams_.made(streams_.journal().size() == 1 ? 0 : 1);
    made.onSample(0.3);
    ASSERT_TRUE(meter_->snapshot().lastRMS);

    meter_->apply(settings(off));
    meter_->waitUntilSettled();
    made.onSample(0.4);  // late: its generation is over
    // The whole snapshot is compared: the readings are gone, the late 0.4 included, while the
    // floor and window settings stay.
    EXPECT_EQ(meter_->snapshot(), (SystemAudioMeterSnapshot{false, false, {}, {}, {}, 0.0005, 0.35, {}}));
    EXPECT_EQ(meter_->isOutputRecentlyAudible(clock_->now()), std::nullopt);
  }
  EXPECT_EQ(streams_.journal(),
            (std::vector<std::string>{"make 1", "stop 1 begun", "stop 1 ended", "make 2", "stop 2 begun", "stop 2 ended"}));
}

TEST_F(SystemAudioActivityMeterTest, AStreamMadeAfterMeteringWasTurnedOffIsStoppedNotAccepted) {
  streams_.holdFactory(true);
  meter_->apply(settings(Detection::meteredAudio));
  // Without this wait metering could be off before the factory was called, and the case under test
  // would not arise.
  streams_.awaitLine("make 1");
  meter_->apply(settings(Detection::disabled));
  streams_.holdFactory(false);
  meter_->waitUntilSettled();

  EXPECT_EQ(streams_.journal(), (std::vector<std::string>{"make 1", "stop 1 begun", "stop 1 ended"}));
  const auto snapshot = meter_->snapshot();
  EXPECT_FALSE(snapshot.wantsRunning);
  EXPECT_FALSE(snapshot.running);
  EXPECT_FALSE(snapshot.lastErrorDescription);
}

TEST_F(SystemAudioActivityMeterTest, ANewStreamIsMadeOnlyOnceTheRetiredOneHasStopped) {
  meter_->apply(settings(Detection::meteredAudio));
  meter_->waitUntilSettled();
  streams_.holdStop(true);
  meter_->apply(settings(Detection::disabled));
  streams_.awaitLine("stop 1 begun");
  meter_->apply(settings(Detection::meteredAudio));
  streams_.holdStop(false);
  meter_->waitUntilSettled();

  // The order is the point: the second stream was asked for while stop 1 was held, yet make 2
  // comes after its end, so the two do not overlap.
  EXPECT_EQ(streams_.journal(), (std::vector<std::string>{"make 1", "stop 1 begun", "stop 1 ended", "make 2"}));
  EXPECT_TRUE(meter_->snapshot().running);
}

TEST_F(SystemAudioActivityMeterTest, AStreamThatEndsLeavesTheMeterUnavailableUntilTheNextApply) {
  auto log = std::make_shared<CapturingLogSink>();
  auto previous = setLogSink(log);
  meter_->apply(settings(Detection::meteredAudio));
  meter_->waitUntilSettled();
  auto first = streams_.made(0);
  first.onSample(0.2);

  // The stream reports its own end, yet the meter still calls stop() on it, as the journal shows
  // below. The wish to run stays true while running turns false.
  first.onStop("the server ended the stream");
  meter_->waitUntilSettled();
  auto snapshot = meter_->snapshot();
  EXPECT_TRUE(snapshot.wantsRunning);
  EXPECT_FALSE(snapshot.running);
  EXPECT_FALSE(snapshot.lastSampleAt);
  EXPECT_EQ(snapshot.lastErrorDescription, "the server ended the stream");
  EXPECT_EQ(meter_->isOutputRecentlyAudible(clock_->now()), std::nullopt);
  EXPECT_EQ(log->messages("stt.audio-meter"),
            std::vector<std::string>{"system-audio meter unavailable: the server ended the stream"});
  EXPECT_EQ(streams_.journal(), (std::vector<std::string>{"make 1", "stop 1 begun", "stop 1 ended"}))
      << "no retry by itself";

  meter_->apply(settings(Detection::meteredAudio));
  meter_->waitUntilSettled();
  first.onStop("late");   // of a replaced stream: ignored
  first.onSample(0.5);    // likewise
  snapshot = meter_->snapshot();
  EXPECT_TRUE(snapshot.running);
  EXPECT_FALSE(snapshot.lastErrorDescription);
  EXPECT_FALSE(snapshot.lastRMS);
  EXPECT_EQ(log->messages("stt.audio-meter").size(), 1u);
  setLogSink(previous);
}

TEST_F(SystemAudioActivityMeterTest, FailuresToStartOrToStopMakeTheMeterUnavailable) {
  streams_.failFactory("no default output device");
  meter_->apply(settings(Detection::meteredAudio));
  meter_->waitUntilSettled();
  EXPECT_EQ(meter_->snapshot().lastErrorDescription, "no default output device");
  EXPECT_FALSE(meter_->snapshot().running);

  // While a new start runs, the old reason stays until its stream is accepted.
  streams_.failFactory("");
  streams_.holdFactory(true);
  meter_->apply(settings(Detection::meteredAudio));
  streams_.awaitLine("make 2");
  EXPECT_EQ(meter_->snapshot().lastErrorDescription, "no default output device");
  streams_.holdFactory(false);
  meter_->waitUntilSettled();
  EXPECT_TRUE(meter_->snapshot().running);

  // A stream that would not stop fails the next start.
  streams_.failStop("stream busy");
  // The two calls follow without a wait, yet the retired stream's stop comes before the new start,
  // so its error becomes the reason the meter is unavailable.
  meter_->apply(settings(Detection::disabled));
  meter_->apply(settings(Detection::meteredAudio));
  meter_->waitUntilSettled();
  EXPECT_EQ(meter_->snapshot().lastErrorDescription, "stream busy");
  EXPECT_FALSE(meter_->snapshot().running);
}

Duration secs(double value) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value)); }

// Each row gives ages in seconds at the moment of asking. For the first, a loud sample comes at 0,
// the clock moves 0.3 - 0.2 = 0.1, a quiet sample comes, and the question is put 0.2 later: the
// loud one is then 0.3 old, inside the 0.35 window. The answer is unknown once the last sample is
// older than the larger of one second and the window: with a two-second window 1.9 still counts,
// 2.1 does not.
TEST_F(SystemAudioActivityMeterTest, RecentAudibilityFollowsTheWindowAndTheStaleness) {
  const struct {
    const char* name;
    double window;
    std::optional<double> audibleAgo;  // none: never audible
    double sampleAgo;                  // of the last sample, audible or not
    std::optional<bool> answer;
  } cases[] = {
      {"audible within the window", 0.35, 0.3, 0.2, true},
      {"audible before the window", 0.35, 0.5, 0.2, false},
      {"never audible, sampled lately", 0.35, std::nullopt, 0.1, false},
      {"last sample older than a second", 0.35, 1.2, 1.2, std::nullopt},
      // Staleness is never judged before a second, however short the window.
      {"a sample past the window but within the second", 0.35, std::nullopt, 0.8, false},
      {"a two-second window keeps older samples", 2.0, 1.9, 1.9, true},
      {"older than a two-second window", 2.0, 2.1, 2.1, std::nullopt},
      {"a sample from the future", 0.35, std::nullopt, -0.1, std::nullopt},
  };
  std::size_t streams = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Turning metering off first gives each case a fresh stream and empty readings, so the index
    // into the made streams grows by one per case.
    meter_->apply(settings(Detection::disabled));
    meter_->apply(settings(Detection::meteredAudio, c.window, 0.01));
    meter_->waitUntilSettled();
    auto made = streams_.made(streams++);
    if (c.audibleAgo) {
      made.onSample(0.5);
      clock_->advance(secs(*c.audibleAgo - c.sampleAgo));
    }
    // When both ages are equal the loud sample is itself the last one, so no quiet one follows it.
    if (!c.audibleAgo || *c.audibleAgo != c.sampleAgo) made.onSample(0.001);  // below the floor
    EXPECT_EQ(meter_->isOutputRecentlyAudible(clock_->now() + secs(c.sampleAgo)), c.answer);
    clock_->advance(10s);
  }
}

TEST_F(SystemAudioActivityMeterTest, ImpossibleLevelsNeverReachTheMeter) {
  meter_->apply(settings(Detection::meteredAudio));
  meter_->waitUntilSettled();
  auto made = streams_.made(0);
  made.onSample(0.25);
  for (double bad : {-0.1, std::numeric_limits<double>::infinity(), std::nan("")}) made.onSample(bad);
  EXPECT_EQ(meter_->snapshot().lastRMS, 0.25);
}

template <class T>
std::vector<std::byte> bytes(std::initializer_list<T> samples) {
  std::vector<std::byte> out(samples.size() * sizeof(T));
  std::memcpy(out.data(), std::data(samples), out.size());
  return out;
}

TEST(SystemAudioRMS, PoolsEveryBufferOfTheKnownFormats) {
  const AudioSampleFormat int16{false, true, 16}, int32{false, true, 32}, float32{true, false, 32},
      float64{true, false, 64}, unsigned8{false, false, 8};
  // Full scale is 32767, not 32768: dividing by the latter would miss 1.0 by about 0.00003, more
  // than the 0.000001 allowed below.
  const auto fullScale16 = bytes<std::int16_t>({32767, -32767, 32767, -32767});
  const auto silence16 = bytes<std::int16_t>({0, 0, 0});
  const auto half32 = bytes<std::int32_t>({1073741823, -1073741823});
  const auto floats = bytes<float>({0.6f, -0.8f});
  const auto doubles = bytes<double>({0.6, 0.8});
  const std::span<const std::byte> none;
  // Squares are pooled over all samples: four of 1 and three of 0 give the root of 4/7, about
  // 0.756, while the mean of the two buffers' levels would be 0.5. Silence is 0.0, but no data or
  // an unknown format gives no value.
  const struct {
    const char* name;
    std::vector<std::span<const std::byte>> buffers;
    AudioSampleFormat format;
    std::optional<double> rms;
  } cases[] = {
      {"16-bit full scale", {fullScale16}, int16, 1.0},
      {"silence", {silence16}, int16, 0.0},
      {"two buffers pooled", {fullScale16, silence16}, int16, std::sqrt(4.0 / 7.0)},
      {"32-bit half scale", {half32}, int32, 0.5},
      {"32-bit float", {floats}, float32, std::sqrt(0.5)},
      {"64-bit float", {doubles}, float64, std::sqrt(0.5)},
      {"a buffer without data is skipped", {none, floats}, float32, std::sqrt(0.5)},
      {"no data at all", {none}, float32, std::nullopt},
      {"an unknown format", {fullScale16}, unsigned8, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rms = SystemAudioActivityMeter::rms(c.buffers, c.format);
    ASSERT_EQ(rms.has_value(), c.rms.has_value());
    if (rms) {
      EXPECT_NEAR(*rms, *c.rms, 1e-6);
    }
  }
  const std::array<float, 4> interleaved{0.6f, -0.8f, 0.6f, -0.8f};
  EXPECT_NEAR(*SystemAudioActivityMeter::rms(interleaved), std::sqrt(0.5), 1e-6);
  EXPECT_EQ(SystemAudioActivityMeter::rms(std::span<const float>()), std::nullopt);
}

}  // namespace
}  // namespace kestrova

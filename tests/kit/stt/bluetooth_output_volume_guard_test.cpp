/*
 * Plays captures against an in-memory sound server and a manual clock to check how the coordinator
 * holds and restores a Bluetooth headset's volume. A guard from begin sends its events to the
 * coordinator's queue, and the fake records the writes that follow. Changes made to the fake stay
 * unnoticed until notify, a guard event or a timed check makes the coordinator look. The tests
 * therefore change the fake, trigger an event, settle the queue and only then read writes, session
 * or report. A session outlives its guard until the restored level has held, and a new capture can
 * take it over.
 */
#include "kit/stt/bluetooth_output_volume_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/stt/audio_input_device.h"
#include "test_support.h"

namespace kestrova {
namespace {

using Coordinator = BluetoothOutputVolumeCoordinator;
using Phase = Coordinator::Phase;
using testing::linesOf;
using testing::ScopedLogCapture;

constexpr auto kCategory = "stt.bluetooth-volume";

// A sound server in memory: devices by object id, one default output, a decibel rule, a
// record of every write. Thread-safe; the coordinator calls it on its queue.
class FakeVolumeHardware final : public BluetoothVolumeHardware {
 public:
  // The defaults describe a writable Bluetooth output at 0.3, so a test names just what differs.
  struct Device {
    std::string uid;
    float volume = 0.3f;
    bool bluetooth = true;
    bool writable = true;
    std::vector<std::uint32_t> channels;  // the exact volume, when the test gives one
  };
  struct Write {
    std::uint32_t id;
    float scalar;
    std::vector<std::uint32_t> exact;
  };

  // Atomic because the test thread flips these while the coordinator's queue may be reading them.
  std::atomic<bool> inputIsBluetooth = true;
  std::atomic<bool> failWrites = false;
  std::atomic<bool> refuseObservation = false;
  // Decibels of a scalar and back; none: the device converts nothing.
  std::function<std::optional<float>(float)> toDecibels;
  std::function<std::optional<float>(float)> fromDecibels;

  // Adding an id that exists replaces the whole device, which is how tests change the uid, the
  // channels or the writable flag in place.
  void add(std::uint32_t id, Device device) {
    std::lock_guard lock(mutex_);
    devices_[id] = std::move(device);
  }
  // The id need not belong to a known device; until it does, there is no default output.
  void makeDefault(std::optional<std::uint32_t> id) {
    std::lock_guard lock(mutex_);
    default_ = id;
  }
  // The default id is left as it was, so after removing the default device there is no default
  // output until makeDefault names another.
  void remove(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    devices_.erase(id);
  }
  // Another client sets the volume (no notification; see notify()).
  void setVolume(std::uint32_t id, float volume) {
    std::lock_guard lock(mutex_);
    devices_[id].volume = volume;
  }
  float volume(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    return devices_[id].volume;
  }
  // Empties the record as well, so the next call returns just the writes made since this one.
  std::vector<Write> takeWrites() {
    std::lock_guard lock(mutex_);
    return std::exchange(writes_, {});
  }
  int observations() {
    std::lock_guard lock(mutex_);
    return observeCalls_;
  }
  // Counts attempts, including those for a device that is gone or has a bad volume. A steady count
  // shows that no more checks are running.
  int attenuationReads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  // Sends a change to the live observation, as the server would.
  void notify(bool route) {
    // The handler is copied under the lock and called after it is released. A handler that came
    // back into this class while the lock was held would deadlock, since the mutex is not
    // recursive.
    ChangeHandler handler;
    {
      std::lock_guard lock(mutex_);
      // A change with nobody observing is dropped, not kept for a later observation.
      if (!live_ || live_->cancelled) return;
      handler = live_->handler;
    }
    handler(route);
  }
  bool observing() {
    std::lock_guard lock(mutex_);
    return live_ && !live_->cancelled;
  }

  // Takes no lock of its own: the flag is atomic, and defaultOutputIsBluetooth locks the mutex,
  // which must not be locked twice.
  bool bluetoothInputAndOutput() override { return inputIsBluetooth && defaultOutputIsBluetooth(); }
  bool defaultOutputIsBluetooth() override {
    std::lock_guard lock(mutex_);
    return default_ && devices_.count(*default_) && devices_[*default_].bluetooth;
  }
  std::optional<ProtectedAudioOutput> defaultOutput() override {
    std::lock_guard lock(mutex_);
    if (!default_ || !devices_.count(*default_)) return std::nullopt;
    return ProtectedAudioOutput{*default_, devices_[*default_].uid};
  }
  std::optional<OutputAttenuation> attenuation(const ProtectedAudioOutput& on) override {
    std::lock_guard lock(mutex_);
    // Counted before the device is looked up, so a failed reading counts too.
    ++reads_;
    const Device* device = carrying(on);
    // A volume that is NaN or outside 0 to 1 gives no reading at all; it is not clamped.
    if (!device || !std::isfinite(device->volume) || device->volume < 0 || device->volume > 1) return std::nullopt;
    OutputAttenuation reading{device->volume, std::nullopt, device->channels};
    // Without a converter the decibels stay unset and the reading has just its scalar and
    // channels.
    if (toDecibels) reading.decibels = toDecibels(device->volume);
    return reading;
  }
  bool canWrite(const ProtectedAudioOutput& output) override {
    std::lock_guard lock(mutex_);
    const Device* device = carrying(output);
    return device && device->writable;
  }
  std::optional<float> scalar(float decibels, const ProtectedAudioOutput& on) override {
    std::lock_guard lock(mutex_);
    if (!carrying(on) || !fromDecibels) return std::nullopt;
    return fromDecibels(decibels);
  }
  // Succeeds only on the current default output, and sends no notification: a test that wants the
  // echo of a write calls notify itself.
  bool write(float scalar, const ProtectedAudioOutput& to, std::span<const std::uint32_t> exact) override {
    std::lock_guard lock(mutex_);
    // Recorded before success is decided, so refused writes can be counted as well.
    writes_.push_back({to.id, scalar, {exact.begin(), exact.end()}});
    Device* device = carrying(to);
    if (failWrites || !device || default_ != to.id) return false;
    device->volume = scalar;
    return true;
  }
  // The queue is ignored: notify runs the handler on the thread that calls it.
  std::unique_ptr<OutputVolumeObservation> observe(const ProtectedAudioOutput& output, std::shared_ptr<SerialQueue>,
                                                   ChangeHandler changed) override {
    std::lock_guard lock(mutex_);
    ++observeCalls_;
    // Thrown after counting, so a refused attempt still shows in observations().
    if (refuseObservation || !carrying(output)) throw std::runtime_error("refused");
    // A new state for each observation: cancelling an older one, even late, marks its own state
    // and leaves the newer one live.
    live_ = std::make_shared<Observation::State>();
    live_->handler = std::move(changed);
    return std::make_unique<Observation>(live_, mutex_);
  }

 private:
  // Holds a reference to the fake's mutex, so the fake must outlive it.
  class Observation final : public OutputVolumeObservation {
   public:
    struct State {
      ChangeHandler handler;
      bool cancelled = false;
    };
    Observation(std::shared_ptr<State> state, std::mutex& mutex) : state_(std::move(state)), mutex_(mutex) {}
    ~Observation() override { cancel(); }
    // May run twice, by hand and again from the destructor; the second time changes nothing. It
    // locks the mutex, so it must not be called with the lock held.
    void cancel() override {
      std::lock_guard lock(mutex_);
      state_->cancelled = true;
    }

   private:
    std::shared_ptr<State> state_;
    std::mutex& mutex_;
  };

  // The caller must hold the mutex, also while it uses the returned pointer. The uid is compared
  // exactly, so an id that now belongs to a device with another uid is not found.
  Device* carrying(const ProtectedAudioOutput& output) {
    auto found = devices_.find(output.id);
    return found != devices_.end() && found->second.uid == output.uid ? &found->second : nullptr;
  }

  std::mutex mutex_;
  std::map<std::uint32_t, Device> devices_;
  std::optional<std::uint32_t> default_;
  std::vector<Write> writes_;
  std::shared_ptr<Observation::State> live_;
  int observeCalls_ = 0;
  int reads_ = 0;
};

constexpr std::uint32_t kHeadset = 7;
constexpr std::uint32_t kSpeakers = 3;

// A headset at 0.30 as the default output, a manual clock and a private telemetry store.
struct Rig {
  std::shared_ptr<FakeVolumeHardware> hardware = std::make_shared<FakeVolumeHardware>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Declared before the coordinator, which keeps a pointer to it: members are destroyed in reverse
  // order, so the rig lets go of the coordinator first.
  SupportTelemetry telemetry;
  std::shared_ptr<Coordinator> coordinator;

  Rig() {
    hardware->add(kHeadset, {.uid = "00:1B:66:AA:BB:CC", .channels = {}});
    hardware->add(kSpeakers, {.uid = "alsa_output.pci", .volume = 0.5f, .bluetooth = false, .channels = {}});
    hardware->makeDefault(kHeadset);
    coordinator = Coordinator::make(hardware, {}, clock, &telemetry);
  }

  // Waits until everything sent to the coordinator so far has been handled.
  std::optional<Coordinator::Session> settle() { return coordinator->session(); }
  void advance(double seconds) {
    // Events sent earlier are handled at the old time first, so that delays they start count from
    // there. The second settle waits for what the new time has set off.
    settle();
    clock->advance(durationFromSeconds(seconds));
    settle();
  }
  // Lines count from zero, and the line must exist in the report.
  std::string report(std::size_t line) { return linesOf(telemetry.report())[line]; }
};

std::vector<float> scalars(const std::vector<FakeVolumeHardware::Write>& writes) {
  std::vector<float> out;
  for (const auto& write : writes) out.push_back(write.scalar);
  return out;
}

TEST(ProtectedAudioOutput, IdentityIgnoresCaseBlanksAndDirectionSuffixes) {
  // Blanks at the ends and case are ignored, and each suffix comes off at most once in a fixed
  // order. That is why "headset:input:output" keeps its ":input": when that suffix is tried,
  // ":output" still stands at the end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"00:1B:66:AA:BB:CC", "00:1b:66:aa:bb:cc"},
      {"  00:1b:66:aa:bb:cc\n", "00:1b:66:aa:bb:cc"},
      {"00:1B:66:AA:BB:CC:output", "00:1b:66:aa:bb:cc"},
      {"00:1B:66:AA:BB:CC:INPUT", "00:1b:66:aa:bb:cc"},
      // ":input" comes off first, then ":output".
      {"headset:output:input", "headset"},
      {"headset:input:output", "headset:input"},
      {" \t", ""},
  };
  for (const auto& [uid, identity] : cases) {
    EXPECT_EQ((ProtectedAudioOutput{1, uid}.identity()), identity) << uid;
  }
}

TEST(BluetoothOutputVolumeCoordinator, BeginDecidesWhetherAndHowToProtect) {
  // noGuard means begin returned null and the capture may run unprotected; the last two mean that
  // it threw.
  enum class Outcome { noGuard, guard, unavailable, refused };
  struct Case {
    const char* name;
    // Without a value begin finds out from the hardware whether the input is Bluetooth.
    std::optional<bool> inputIsBluetooth;
    std::function<void(FakeVolumeHardware&)> setUp;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"input not Bluetooth", false, [](auto&) {}, Outcome::noGuard},
      {"default input not Bluetooth", std::nullopt, [](auto& h) { h.inputIsBluetooth = false; }, Outcome::noGuard},
      {"wired default output", true, [](auto& h) { h.makeDefault(kSpeakers); }, Outcome::noGuard},
      {"Bluetooth input and output", std::nullopt, [](auto&) {}, Outcome::guard},
      {"output without uid", true, [](auto& h) { h.add(kHeadset, {.uid = " \n", .channels = {}}); }, Outcome::unavailable},
      {"volume not settable", true, [](auto& h) { h.add(kHeadset, {.uid = "hs", .writable = false, .channels = {}}); },
       Outcome::unavailable},
      {"volume NaN", true, [](auto& h) { h.setVolume(kHeadset, std::nanf("")); }, Outcome::unavailable},
      {"volume above one", true, [](auto& h) { h.setVolume(kHeadset, 1.2f); }, Outcome::unavailable},
      {"observation refused", true, [](auto& h) { h.refuseObservation = true; }, Outcome::refused},
  };
  for (const auto& c : cases) {
    Rig rig;
    // Runs after the coordinator is made and before begin, so the change has to be seen by begin
    // itself.
    c.setUp(*rig.hardware);
    std::unique_ptr<BluetoothOutputVolumeGuard> guard;
    Outcome outcome = Outcome::guard;
    try {
      guard = rig.coordinator->begin(c.inputIsBluetooth);
      if (!guard) outcome = Outcome::noGuard;
    } catch (const Coordinator::ProtectionError& error) {
      EXPECT_EQ(error.kind(), Coordinator::ProtectionError::Kind::unavailable) << c.name;
      EXPECT_STREQ(error.what(), "Bluetooth output volume protection is unavailable; microphone start was cancelled.");
      outcome = Outcome::unavailable;
    } catch (const std::runtime_error& error) {
      // This is the fake's own error from observe, passed on by begin with its text unchanged.
      EXPECT_STREQ(error.what(), "refused") << c.name;
      outcome = Outcome::refused;
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // A begin that throws or declines must leave no session behind, or the next capture would run
    // into it.
    EXPECT_EQ(rig.settle().has_value(), outcome == Outcome::guard) << c.name;
    // Arming alone writes nothing; where a guard is given, the level already equals its baseline.
    EXPECT_TRUE(rig.hardware->takeWrites().empty()) << c.name;
  }
}

TEST(BluetoothOutputVolumeCoordinator, OneCaptureAtATimeAndARestartKeepsThePendingBaseline) {
  Rig rig;
  auto first = rig.coordinator->begin(true);
  ASSERT_TRUE(first);
  first->live();
  try {
    rig.coordinator->begin(true);
    FAIL() << "a second capture was protected";
  } catch (const Coordinator::ProtectionError& error) {
    EXPECT_EQ(error.kind(), Coordinator::ProtectionError::Kind::busy);
    EXPECT_STREQ(error.what(), "Bluetooth output volume protection is already owned by another capture.");
  }

  // Stopped, but the headset is at 0.55 and the write back has not held yet.
  first->willStop();
  // Draining still belongs to the first capture; the restoring starts with stop.
  EXPECT_EQ(rig.settle()->phase, Phase::draining);
  rig.hardware->failWrites = true;
  // Raised without a notification, so stop is what makes the coordinator find the level and try to
  // write.
  rig.hardware->setVolume(kHeadset, 0.55f);
  first->stop();
  EXPECT_EQ(rig.settle()->phase, Phase::stopping);
  EXPECT_EQ(rig.report(10), "Output volume write failures: 1");
  EXPECT_EQ(rig.report(12), "Output restoration pending: true");

  rig.hardware->failWrites = false;
  // A session that is just waiting to restore does not count as busy: the new capture takes it
  // over.
  auto second = rig.coordinator->begin(true);
  ASSERT_TRUE(second);
  const auto session = rig.settle();
  EXPECT_NE(session->id, first->id());
  // Reading the baseline anew would give 0.55 here, and the raised level would then be restored as
  // if the user had chosen it.
  EXPECT_FLOAT_EQ(session->baseline.scalar, 0.30f) << "the level before the first capture";
  EXPECT_EQ(session->phase, Phase::starting);
  EXPECT_FLOAT_EQ(rig.hardware->volume(kHeadset), 0.30f) << "the first checkpoint holds the ceiling";
  // The first guard's events no longer reach anything.
  first.reset();
  EXPECT_EQ(rig.settle()->phase, Phase::starting);
}

TEST(BluetoothOutputVolumeCoordinator, AUserDecreaseCountsOnlyWhenLiveAndSettled) {
  struct Case {
    const char* name;
    bool live;
    bool draining;
    // Chosen on either side of the 0.8 s that a route needs to settle: 0.5 falls short of it, 0.9
    // is past it.
    double secondsSinceRoute;
    bool adopted;
  };
  const std::vector<Case> cases = {
      {"live and settled", true, false, 0.9, true},
      {"live, just after a route change", true, false, 0.5, false},
      {"starting", false, false, 0.9, false},
      {"draining", true, true, 0.9, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto guard = rig.coordinator->begin(true);
    ASSERT_TRUE(guard);
    guard->checkpoint();
    if (c.live) guard->live();
    if (c.draining) guard->willStop();
    // Marks the route change from which the wait is measured; it must come before the volume
    // changes.
    rig.hardware->notify(true);
    rig.advance(c.secondsSinceRoute);

    rig.hardware->setVolume(kHeadset, 0.20f);
    rig.hardware->notify(false);
    const auto session = rig.settle();
    if (c.adopted) {
      // The ceiling follows the user down and nothing is written, as the output is already at that
      // level.
      EXPECT_FLOAT_EQ(session->captureCeiling.scalar, 0.20f) << c.name;
      EXPECT_TRUE(rig.hardware->takeWrites().empty()) << c.name;
    } else {
      // The drop is taken for a side effect of the route or of starting and stopping, so the level
      // is written back to 0.30.
      EXPECT_FLOAT_EQ(session->captureCeiling.scalar, 0.30f) << c.name;
      EXPECT_EQ(scalars(rig.hardware->takeWrites()), std::vector<float>{0.30f}) << c.name;
    }
    // The guard's own write coming back as a notification is no decrease.
    rig.hardware->notify(false);
    EXPECT_TRUE(rig.hardware->takeWrites().empty()) << c.name;
  }
}

TEST(BluetoothOutputVolumeCoordinator, ARaiseDuringCaptureIsPulledBack) {
  // The levels are logged with a full stop even where the locale writes a decimal comma.
  testing::ScopedCommaDecimalLocale commaLocale;
  // Made before begin, so that the arming message is captured too.
  ScopedLogCapture logs;
  Rig rig;
  auto guard = rig.coordinator->begin(true);
  guard->live();
  // Moves well past the settling time, so the raise is judged on its own and not as part of a
  // route change.
  rig.advance(2);
  rig.hardware->setVolume(kHeadset, 0.60f);
  rig.hardware->notify(false);
  rig.settle();
  const auto writes = rig.hardware->takeWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].id, kHeadset);
  EXPECT_FLOAT_EQ(writes[0].scalar, 0.30f);
  EXPECT_EQ(logs->messages(kCategory),
            (std::vector<std::string>{"armed Bluetooth output attenuation protection: restoreScalar=0.300000",
                                      "preserved Bluetooth output attenuation: scalar=0.300000"}));
}

TEST(BluetoothOutputVolumeCoordinator, TheBaselineComesBackAndIsConfirmedOnceItHolds) {
  ScopedLogCapture logs;
  Rig rig;
  auto guard = rig.coordinator->begin(true);
  guard->live();
  rig.settle();
  // No notification follows, so the raise is first seen when the capture stops and shows up as a
  // single write.
  rig.hardware->setVolume(kHeadset, 0.55f);
  guard->willStop();
  guard->stop();
  rig.settle();
  EXPECT_EQ(scalars(rig.hardware->takeWrites()), std::vector<float>{0.30f});
  EXPECT_EQ(rig.report(12), "Output restoration pending: true");

  // A route change while the level holds puts the confirmation off by 0.8 s.
  rig.advance(0.5);
  rig.hardware->notify(true);
  // Now 0.9 s after the stop but just 0.4 s after the route change, so the restoration must still
  // be pending.
  rig.advance(0.4);
  ASSERT_TRUE(rig.settle()) << "confirmed within 0.8 s of a route change";
  // 1.2 s after the route change, with the level at 0.30 all the while.
  rig.advance(0.8);
  EXPECT_FALSE(rig.settle()) << "confirmed once the level held and the route settled";
  // Compared by its beginning because a measured time follows.
  EXPECT_EQ(rig.report(5).rfind("Stop to restored output level: n=1", 0), 0u) << rig.report(5);
  EXPECT_EQ(rig.report(11), "Confirmed output restorations: 1");
  EXPECT_EQ(rig.report(12), "Output restoration pending: false");
  // Observation ends with the session; until then the coordinator must keep hearing about changes.
  EXPECT_FALSE(rig.hardware->observing());
  const auto lines = logs->messages(kCategory);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "Bluetooth output restoration pending: scalar=0.300000");
  EXPECT_EQ(lines[2], "preserved Bluetooth output attenuation: scalar=0.300000");
  EXPECT_EQ(lines[3].rfind("stt output restore ms=", 0), 0u);
  EXPECT_EQ(lines[4], "Bluetooth output restoration confirmed: scalar=0.300000");
}

TEST(BluetoothOutputVolumeCoordinator, ABoostedVolumeIsRestoredExactly) {
  Rig rig;
  // 130 % on two channels reads as 1.0; the raw values come back on restore.
  const std::vector<std::uint32_t> boosted = {85197, 85197};
  // Replaced before begin, so the baseline is taken with both raw channel values.
  rig.hardware->add(kHeadset, {.uid = "00:1B:66:AA:BB:CC", .volume = 1.0f, .channels = boosted});
  auto guard = rig.coordinator->begin(true);
  guard->live();
  rig.advance(1);
  // A user decrease during the capture. On the scale above 26214 is 40 %: 26214 / 85197 x 130.
  rig.hardware->add(kHeadset, {.uid = "00:1B:66:AA:BB:CC", .volume = 0.4f, .channels = {26214, 26214}});
  rig.hardware->notify(false);
  EXPECT_FLOAT_EQ(rig.settle()->captureCeiling.scalar, 0.4f);
  guard->stop();
  rig.settle();
  const auto writes = rig.hardware->takeWrites();
  // The lower ceiling applied to the capture alone: stop brings back the baseline, in one write.
  // The scalar 1.0 would lose the boost, so the raw channel values have to go along with it.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_FLOAT_EQ(writes[0].scalar, 1.0f);
  EXPECT_EQ(writes[0].exact, boosted);
}

TEST(BluetoothOutputVolumeCoordinator, AnotherDefaultOutputIsNeverTouched) {
  Rig rig;
  auto guard = rig.coordinator->begin(true);
  guard->live();
  rig.settle();
  rig.hardware->makeDefault(kSpeakers);
  rig.hardware->notify(true);
  // Far above the 0.30 ceiling, so any write to the speakers would show up in the record.
  rig.hardware->setVolume(kSpeakers, 0.9f);
  rig.hardware->notify(false);
  // Stopped while the headset is not the default output: the session has to stay pending instead
  // of writing to the speakers or giving up.
  guard->stop();
  rig.advance(1);
  EXPECT_TRUE(rig.hardware->takeWrites().empty());

  // The headset returns louder: it is protected again.
  rig.hardware->setVolume(kHeadset, 0.7f);
  // The volume is set before the headset becomes the default again, so the route notification
  // already finds it too loud.
  rig.hardware->makeDefault(kHeadset);
  rig.hardware->notify(true);
  rig.settle();
  EXPECT_EQ(scalars(rig.hardware->takeWrites()), std::vector<float>{0.30f});
}

TEST(BluetoothOutputVolumeCoordinator, TheSameDeviceUnderANewObjectIsObservedAndProtected) {
  Rig rig;
  auto guard = rig.coordinator->begin(true);
  guard->live();
  rig.settle();
  ASSERT_EQ(rig.hardware->observations(), 1);
  // A profile switch: the headset comes back as another object, its uid spelled otherwise.
  rig.hardware->remove(kHeadset);
  // Blanks, case and the ":output" suffix do not count for identity, so this is the same headset
  // under a new object id.
  rig.hardware->add(42, {.uid = " 00:1b:66:aa:bb:cc:output", .volume = 0.8f, .channels = {}});
  rig.hardware->makeDefault(42);
  rig.hardware->notify(true);
  const auto session = rig.settle();
  // The observation of the removed object cannot report changes of the new one, so a second one is
  // needed.
  EXPECT_EQ(rig.hardware->observations(), 2);
  EXPECT_EQ(session->output.id, 42u);
  const auto writes = rig.hardware->takeWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].id, 42u);
  EXPECT_FLOAT_EQ(writes[0].scalar, 0.30f);

  // The replacement cannot be watched: nothing is written to it.
  rig.hardware->refuseObservation = true;
  rig.hardware->remove(42);
  rig.hardware->add(43, {.uid = "00:1B:66:AA:BB:CC", .volume = 0.8f, .channels = {}});
  rig.hardware->makeDefault(43);
  // Begun here so that the messages of the first replacement are not in it.
  ScopedLogCapture logs;
  // Sent directly with the guard's id, which does the work of a checkpoint without going through
  // the guard.
  rig.coordinator->event(Coordinator::Event::checkpoint, guard->id());
  rig.settle();
  // At 0.8 the new object is above the ceiling, yet it stays untouched because its later changes
  // would go unseen.
  EXPECT_TRUE(rig.hardware->takeWrites().empty());
  EXPECT_EQ(logs->messages(kCategory), std::vector<std::string>{"could not observe replacement Bluetooth output"});
}

TEST(BluetoothOutputVolumeCoordinator, ALowerDecibelTargetNeverRaisesTheOutputAndStaysPending) {
  struct Case {
    float present;
    std::vector<float> writes;
  };
  // The baseline 0.30 is -20 dB; on the present route -20 dB is 0.25.
  for (const auto& c : std::vector<Case>{{0.60f, {0.25f}}, {0.10f, {}}}) {
    Rig rig;
    // Any volume reads as -20 dB, so the decibels alone never show a difference; what counts here
    // is the scalar 0.25 that they convert back to.
    rig.hardware->toDecibels = [](float) { return -20.0f; };
    rig.hardware->fromDecibels = [](float) { return 0.25f; };
    auto guard = rig.coordinator->begin(true);
    ASSERT_TRUE(guard);
    // Empties the record so that the check below sees just what stop causes.
    rig.hardware->takeWrites();
    rig.hardware->setVolume(kHeadset, c.present);
    guard->stop();
    // Goes past the five seconds in which checks are repeated, so the result is final and not just
    // early.
    rig.advance(6);
    // From 0.60 the output goes down to 0.25; from 0.10 the same target would be a raise, so
    // nothing is written.
    EXPECT_EQ(scalars(rig.hardware->takeWrites()), c.writes) << c.present;
    EXPECT_TRUE(rig.settle()) << "never confirmed";
    EXPECT_EQ(rig.report(12), "Output restoration pending: true");
  }
}

TEST(BluetoothOutputVolumeCoordinator, NoDecibelConversionWhileStoppingMeansNoWrite) {
  Rig rig;
  rig.hardware->toDecibels = [](float) { return -10.0f; };
  rig.hardware->fromDecibels = [](float) { return 0.30f; };
  auto guard = rig.coordinator->begin(true);
  // Swapped after begin: the baseline already has its decibels, but converting them back now gives
  // a value that is not finite.
  rig.hardware->fromDecibels = [](float) { return std::numeric_limits<float>::infinity(); };
  rig.hardware->setVolume(kHeadset, 0.6f);
  guard->stop();
  rig.advance(2);
  // The baseline's plain scalar 0.30 is not used instead, since on this route it may stand for
  // another loudness.
  EXPECT_TRUE(rig.hardware->takeWrites().empty());
  EXPECT_TRUE(rig.settle());
}

TEST(BluetoothOutputVolumeCoordinator, AGuardDroppedWithoutStopStillRestores) {
  Rig rig;
  auto guard = rig.coordinator->begin(true);
  guard->live();
  rig.settle();
  rig.hardware->setVolume(kHeadset, 0.55f);
  // The guard's destructor has to do the work of stop, for a capture that ends early without
  // calling it.
  guard.reset();
  EXPECT_EQ(rig.settle()->phase, Phase::stopping);
  EXPECT_EQ(scalars(rig.hardware->takeWrites()), std::vector<float>{0.30f});
  // Exactly the settling time, which is already enough to confirm.
  rig.advance(0.8);
  EXPECT_FALSE(rig.settle());
}

TEST(BluetoothOutputVolumeCoordinator, ChecksEndAfterFiveSecondsAndALaterNotificationSettles) {
  Rig rig;
  auto guard = rig.coordinator->begin(true);
  rig.hardware->failWrites = true;
  rig.hardware->setVolume(kHeadset, 0.55f);
  guard->stop();
  // 60 steps of 0.1 s make 6 s, past the five-second window. Small steps give repeated checks
  // their turn one after another.
  for (int step = 0; step < 60; ++step) rig.advance(0.1);
  const int reads = rig.hardware->attenuationReads();
  rig.advance(1);
  EXPECT_EQ(rig.hardware->attenuationReads(), reads) << "checks went on after the window";
  // The fake records refused writes too, so the number of attempts has to equal the number of
  // failures reported.
  EXPECT_EQ(rig.report(10), "Output volume write failures: " + std::to_string(rig.hardware->takeWrites().size()));

  rig.hardware->failWrites = false;
  // The timed checks have ended but the observation has not, so a notification still leads to a
  // new try.
  rig.hardware->notify(false);
  rig.settle();
  rig.advance(0.8);
  EXPECT_FALSE(rig.settle()) << "the notification restored and the recheck confirmed";
}

TEST(BluetoothOutputVolumeCoordinator, ADestroyedCoordinatorStopsObserving) {
  Rig rig;
  auto guard = rig.coordinator->begin(true);
  ASSERT_TRUE(rig.hardware->observing());
  guard.reset();
  // Drops the rig's reference while the stop may still be waiting in the queue; that waiting event
  // must not keep the observation alive.
  rig.coordinator.reset();  // the guard's stop was queued; the coordinator is gone now
  EXPECT_FALSE(rig.hardware->observing());
}

TEST(AudioInputDevice, SortsByNameWithNumbersAsNumbersAndKeepsTies) {
  // "Mic 2" comes before "Mic 10" because digits are compared as numbers, and "mic 1" comes first
  // because case is ignored. The two devices named "Mic 2" keep their given order, b before d.
  std::vector<AudioInputDevice> devices = {
      {"a", "Mic 10", 1}, {"b", "Mic 2", 2}, {"c", "USB", 3}, {"d", "Mic 2", 4}, {"e", "mic 1", 5}};
  sortByName(devices);
  std::vector<std::string> order;
  for (const auto& device : devices) order.push_back(device.uid);
  EXPECT_EQ(order, (std::vector<std::string>{"e", "b", "d", "a", "c"}));
}

}  // namespace
}  // namespace kestrova
